// The traffic table over the recorder's ring.
#include "traffic_ui/TrafficModel.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QStyle>
#include <QTimer>
#include <vector>

// Keeps a list of entry numbers, not entries, in rows_ and asks the log for an entry when a cell,
// a file line or a caller needs it. A timer calls Refresh, which drops rows the ring has lost,
// then shows changed marks, then appends what Visit reports from seen_ on. Rebuild instead starts
// over from the whole ring and resets rows_, seen_, both mark counts and the cache together.
// Numbers in rows_ go in as Visit hands them out, and DropGone counts on them rising.
TTrafficModel::TTrafficModel(std::shared_ptr<TrafficLog> log, QObject* parent)
    : QAbstractTableModel(parent), log_(std::move(log)), timer_(new QTimer(this)) {
    timer_->setObjectName("TrafficRefresh");
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TTrafficModel::Refresh);
    timer_->start();
    Rebuild();
}

int TTrafficModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TTrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// A single cached entry serves repeated calls for the same row. A failed fetch leaves cacheValid_
// false, so the next call asks the log again whatever cached_ then holds.
bool TTrafficModel::EntryAt(int row, TrafficEntry& entry) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size())
        return false;
    const uint64_t seq = rows_[static_cast<size_t>(row)];
    if (!cacheValid_ || cached_.Seq != seq) {
        cacheValid_ = log_->Entry(seq, cached_);
        if (!cacheValid_)
            return false;
    }
    entry = cached_;
    return true;
}

QVariant TTrafficModel::data(const QModelIndex& index, int role) const {
    TrafficEntry entry;
    if (!index.isValid() || !EntryAt(index.row(), entry))
        return {};
    const bool problem = IsTrafficProblem(entry);
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case colNumber:
            return QString::number(entry.Seq);
        case colTime:
            return QString::number(entry.SinceOnLineMs);
        case colClock:
            return TrafficClockText(entry.ClockMs);
        case colDirection:
            return TrafficDirectionText(entry.Direction);
        case colRaw:
            return TrafficRawText(entry);
        case colMeaning:
            return TrafficMeaning(entry);
        case colNotes:
            return TrafficNotes(entry);
        default:
            return {};
        }
    case Qt::ForegroundRole:
        // The problem colour is tested first, so a sent entry with a problem is red, not blue.
        if (problem)
            return QBrush(QColor(0xA0, 0x00, 0x00));
        if (entry.Direction == TrafficDirection::Sent)
            return QBrush(QColor(0x00, 0x30, 0x90));
        return {};
    case Qt::BackgroundRole:
        return problem ? QVariant(QBrush(QColor(0xFF, 0xE4, 0xE4))) : QVariant();
    case Qt::DecorationRole:
        if (problem && index.column() == colMeaning)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == colNumber || index.column() == colTime)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant TTrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colNumber:
        return QStringLiteral("#");
    case colTime:
        return QStringLiteral("ms");
    case colClock:
        return QStringLiteral("Time");
    case colDirection:
        return QStringLiteral("Dir");
    case colRaw:
        return QStringLiteral("Raw");
    case colMeaning:
        return QStringLiteral("Meaning");
    case colNotes:
        return QStringLiteral("Notes");
    default:
        return {};
    }
}

// Stops at the first row still held, so it looks only at the front of the list. With rows 100,
// 102, 103 and a first held number of 103, gone becomes 2 and rows 0 to 1 are removed; Qt takes
// the last row inclusively.
void TTrafficModel::DropGone() {
    const uint64_t first = log_->FirstSeq();
    size_t gone = 0;
    while (gone < rows_.size() && rows_[gone] < first)
        ++gone;
    if (gone == 0)
        return;
    beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(gone));
    endRemoveRows();
}

void TTrafficModel::Refresh() {
    // Runs before the pause check, so a paused table also loses rows that the ring has dropped.
    DropGone();
    // An entry that became a problem later (a command given up) now passes the problem
    // filter: the rows are taken in again. Any other mark (an answer linked) only redraws.
    if (filter_.ProblemsOnly && !paused_ && log_->ProblemMarkCount() != problemMarks_) {
        Rebuild();
        return;
    }
    const uint64_t marks = log_->MarkCount();
    if (marks != marks_) {
        marks_ = marks;
        // The cached copy may carry the old marks, so it must go before the view asks for the
        // cells again.
        cacheValid_ = false;
        if (!rows_.empty())
            emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
    }
    if (paused_)
        return;
    std::vector<uint64_t> added;
    uint64_t end = seen_;
    log_->Visit(seen_, [&](const TrafficEntry& entry) {
        if (filter_.Passes(entry))
            added.push_back(entry.Seq);
        // Counts entries the filter turns away too, so they are not visited again. With seen_ at
        // 10, entries 10 to 12 visited and only 11 passing, one row is added and seen_ becomes 13.
        end = entry.Seq + 1;
    });
    seen_ = std::max(end, seen_);
    if (added.empty())
        return;
    const int from = static_cast<int>(rows_.size());
    beginInsertRows({}, from, from + static_cast<int>(added.size()) - 1);
    rows_.insert(rows_.end(), added.begin(), added.end());
    endInsertRows();
    emit RowsAppended();
}

void TTrafficModel::Rebuild() {
    beginResetModel();
    rows_.clear();
    cacheValid_ = false;
    // Both counts are read before the visit: a mark made during it then still differs from the
    // saved count at the next Refresh.
    marks_ = log_->MarkCount();
    problemMarks_ = log_->ProblemMarkCount();
    uint64_t end = 0;
    log_->Visit(0, [&](const TrafficEntry& entry) {
        if (filter_.Passes(entry))
            rows_.push_back(entry.Seq);
        end = entry.Seq + 1;
    });
    // With nothing visited end stays 0, and the log's first number becomes the place to go on
    // from.
    seen_ = std::max(end, log_->FirstSeq());
    endResetModel();
}

void TTrafficModel::SetFilter(const TrafficFilter& filter) {
    filter_ = filter;
    Rebuild();
}

void TTrafficModel::SetPaused(bool paused) {
    if (paused_ == paused)
        return;
    paused_ = paused;
    // Takes in what was recorded during the pause at once, without waiting for the next tick.
    if (!paused_)
        Refresh();
}

void TTrafficModel::Clear() {
    log_->Clear();
    Rebuild();
}

QStringList TTrafficModel::FileLines() const {
    QStringList lines{TrafficFileHeader()};
    TrafficEntry entry;
    for (int row = 0; row < rowCount(); ++row) {
        // An entry dropped since the last Refresh is left out, so there may be fewer lines than
        // rows plus the header.
        if (EntryAt(row, entry))
            lines << TrafficFileLine(entry);
    }
    return lines;
}
