// The traffic window's table: rows over the recorder's ring, the filter applied, new entries
// taken in batches on a timer. What a row shows is worked out only when the view asks for it.
#pragma once

#include "protocol/TrafficLog.h"
#include "protocol/TrafficText.h"

#include <QAbstractTableModel>
#include <deque>
#include <memory>

class QTimer;

class TTrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { colNumber, colTime, colClock, colDirection, colRaw, colMeaning, colNotes, ColumnCount };
    // How often new entries are taken in.
    static constexpr int kRefreshMs = 100;

    TTrafficModel(std::shared_ptr<TrafficLog> log, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Takes in what was recorded since the last time (nothing new while paused), drops rows
    // the ring no longer holds and shows changed marks. The timer calls it.
    void Refresh();
    void SetFilter(const TrafficFilter& filter);
    const TrafficFilter& Filter() const { return filter_; }
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // Empties the recorder and the table.
    void Clear();
    // The entry a row shows; false when the ring has dropped it meanwhile.
    bool EntryAt(int row, TrafficEntry& entry) const;
    // The rows shown as file lines (with the header line first).
    QStringList FileLines() const;

signals:
    // Rows were appended at the end (the view may follow them).
    void RowsAppended();

private:
    void Rebuild();
    void DropGone();

    std::shared_ptr<TrafficLog> log_;
    TrafficFilter filter_;
    bool paused_ = false;
    std::deque<uint64_t> rows_;
    uint64_t seen_ = 0; // entries before this one have been looked at
    uint64_t marks_ = 0;
    uint64_t problemMarks_ = 0; // of the rows taken in: those the problem filter has seen
    QTimer* timer_;
    // The last entry fetched: the view asks for every column and role of a row in turn.
    mutable TrafficEntry cached_;
    mutable bool cacheValid_ = false;
};
