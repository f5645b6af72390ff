// The traffic window: every frame written and every line received, in order, with time,
// direction, raw text, meaning and notes; a filter, pause, clear and "Save As...". And the
// status bar panel with the state of the last command.
#pragma once

#include "controls/StatusPanel.h"
#include "protocol/TrafficLog.h"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class TTrafficModel;

// The file "Save As..." writes, chosen by the user (empty: cancelled). Tests replace the file
// dialog through this hook; an empty chooser restores it. Returns the previous chooser.
using TrafficFileChooser = std::function<QString(QWidget* parent)>;
TrafficFileChooser SetTrafficFileChooser(TrafficFileChooser chooser);

class TfrmTraffic : public QWidget {
    Q_OBJECT
public:
    explicit TfrmTraffic(std::shared_ptr<TrafficLog> log, QWidget* parent = nullptr);

    QComboBox* cboDirection; // "All", "TX", "RX"
    QLineEdit* edCode;       // a hex code, empty for all
    QCheckBox* cbErrorsOnly;
    QPushButton* btnPause;   // checkable
    QPushButton* btnClear;
    QPushButton* btnSaveAs;
    QTableView* tvTraffic;
    TTrafficModel* Model() const { return model_; }

    // Shows the window (in front, at the newest entry).
    void ShowTraffic();
    void SaveAsClick();
    // Writes the rows shown to the file; false with a message box when it cannot.
    bool SaveTo(const QString& path);

private:
    void FilterChanged();
    void FollowNewRows();

    std::shared_ptr<TrafficLog> log_;
    TTrafficModel* model_;
};

// The third status bar panel: the state of the last command, from the recorder, looked at on a
// short timer.
class TLinkHealthPanel : public TStatusPanel {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 100;
    TLinkHealthPanel(std::shared_ptr<TrafficLog> log, QWidget* parent = nullptr);
    void Refresh();

private:
    std::shared_ptr<TrafficLog> log_;
    uint64_t changes_ = ~uint64_t(0);
    QTimer* timer_;
};
