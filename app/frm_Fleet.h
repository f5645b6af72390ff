// TfrmFleet: one parameter set compared with, loaded into or saved from many devices at once.
// The ports found and those typed, each with a check box; one row a device with its progress,
// result and counts while the devices run; a device's comparison on a double click; the
// results saved as the JSON report. The window stays usable while the devices run.
#pragma once

#include "paramset/FleetRun.h"
#include "settings/SettingKeys.h"

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class TIniFile;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class TfrmParameterCompare;
class TfrmMain;

// The review before a fleet's load writes: every value that would change, of every device at
// once; "Load" writes them, "Cancel" writes nothing.
class TfrmFleetReview : public QDialog {
    Q_OBJECT
public:
    TfrmFleetReview(QWidget* parent, const std::vector<FleetDeviceResult>& dryRun);
    QLabel* lblReview;
    QTableWidget* tblReview;
    QPushButton* btnReviewLoad;
    QPushButton* btnReviewCancel;
    enum Column { ColumnPort, ColumnKey, ColumnFile, ColumnDevice, ColumnCount };
};

// The fleet window's rows in the settings file: the ports typed in it, Port1, Port2, ...
struct TFleetSettingKeys {
    TSettingKey Ports;
};
inline constexpr TFleetSettingKeys kFleetSettings = {
    {"Fleet", "Port", TSettingType::Text, ""},
};

class TfrmFleet : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFleet(QWidget* parent = nullptr);
    ~TfrmFleet() override;

    // The port the main window is on line on (empty when off line): its device is skipped.
    void SetOnLinePort(std::function<QString()> onLinePort);
    // Lists the ports found again; the typed ones and the check marks stay.
    void RefreshPorts();
    // The ports typed in the window, kept between runs: listed (checked) when the file has them;
    // an entry that names no port is not listed, and stays in the file as it is.
    void LoadFleetSettings(const TIniFile& ini);
    void SaveFleetSettings(TIniFile& ini) const;
    // The ports checked, in the list's order.
    QStringList CheckedPorts() const;
    bool IsRunning() const;
    const std::vector<FleetDeviceResult>& Results() const { return results_; }
    // The comparison a double click opened last, or none.
    TfrmParameterCompare* CompareWindow() const { return compare_; }
    // The review of a load while it is open, or none.
    TfrmFleetReview* Review() const { return review_; }

    QListWidget* lstPorts;
    QLineEdit* edPort;
    QPushButton* btnAddPort;
    QPushButton* btnRefreshPorts;
    QLineEdit* edFile;
    QPushButton* btnChooseFile;
    QPushButton* btnCompare;
    QPushButton* btnLoad;
    QPushButton* btnSave;
    QPushButton* btnCancel;
    QPushButton* btnSaveReport;
    QTableWidget* tblDevices;
    QLabel* lblSummary;

    enum Column { ColumnPort, ColumnProgress, ColumnResult, ColumnCounts, ColumnTime, ColumnCount };

    void btnAddPortClick();
    void btnChooseFileClick();
    void btnCompareClick();
    void btnLoadClick();
    void btnSaveClick();
    void btnCancelClick();
    void btnSaveReportClick();
    void tblDevicesDoubleClick(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

signals:
    // Every device of a run has ended (after a load's review: of the load).
    void RunEnded();

private:
    void AddPort(const QString& port, bool checked);
    // The entries of the settings file's list as read, then the ports typed since.
    QStringList keptPorts_;
    // The devices to run: the checked ports but the one on line in the main window.
    void Start(FleetCommand command, const ParameterSet& set, const QString& saveName);
    // Runs the jobs, each shown in its row.
    void Launch(std::vector<FleetJob> jobs, std::vector<int> rows);
    void ShowRow(int index);
    void RunFinished();
    void EnableButtons();
    bool ReadSet(ParameterSet& set);

    std::function<QString()> onLinePort_;
    std::unique_ptr<FleetRun> run_;
    FleetCommand command_ = FleetCommand::Compare;
    ParameterSet set_;
    // The rows shown: one a device of the last run (skipped ones included).
    std::vector<FleetDeviceResult> results_;
    std::vector<int> rowOfJob_;
    bool reviewing_ = false; // the dry run before a load's review
    QString reportStarted_;
    TfrmParameterCompare* compare_ = nullptr;
    TfrmFleetReview* review_ = nullptr;
};

// The "Fleet..." item of the main window's "File" menu and the window it opens.
class TFleetMenu : public QObject {
    Q_OBJECT
public:
    explicit TFleetMenu(TfrmMain& window);
    QAction* mnuFleet;
    void mnuFleetClick();
    TfrmFleet* Window() const { return fleet_; }

private:
    TfrmMain& window_;
    TfrmFleet* fleet_ = nullptr;
};
