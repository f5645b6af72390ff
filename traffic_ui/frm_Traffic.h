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

// The file of "Save Session...", "Open Session..." and the exports (caption: the button's
// text; save: a file to write). Tests replace the dialog through this hook as above.
using TrafficSessionChooser = std::function<QString(QWidget* parent, const QString& caption, bool save)>;
TrafficSessionChooser SetTrafficSessionChooser(TrafficSessionChooser chooser);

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
    QPushButton* btnSaveSession;   // "Save Session..."
    QPushButton* btnOpenSession;   // "Open Session..."
    QPushButton* btnExportPcap;    // "Export for Wireshark..."
    QPushButton* btnExportUmockdev; // "Export for umockdev..."
    QTableView* tvTraffic;
    TTrafficModel* Model() const { return model_; }

    // Shows the window (in front, at the newest entry).
    void ShowTraffic();
    void SaveAsClick();
    // Writes the rows shown to the file; false with a message box when it cannot.
    bool SaveTo(const QString& path);
    // The session since going on line (or the one opened) as a session file, a pcapng capture,
    // or a umockdev script with the device description beside it (<path without .script>
    // .umockdev); false with a message box when it cannot be written.
    bool SaveSessionTo(const QString& path);
    bool ExportPcapTo(const QString& path);
    bool ExportUmockdevTo(const QString& path);
    // Shows the session file in a traffic window of its own (deleted when closed); null with a
    // message box naming the bad line when the file cannot be read or is no session.
    TfrmTraffic* OpenSessionFile(const QString& path);

private:
    void FilterChanged();
    bool WriteFile(const QString& path, const QByteArray& data, const QString& caption);
    void ChooseAndRun(const QString& caption, bool save, const std::function<void(const QString&)>& run);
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
    // A line added to the hint when the last command had no answer (empty: none).
    void SetNoAnswerHint(std::function<QString()> hint) { noAnswerHint_ = std::move(hint); }

private:
    std::function<QString()> noAnswerHint_;
    std::shared_ptr<TrafficLog> log_;
    uint64_t changes_ = ~uint64_t(0);
    QTimer* timer_;
};
