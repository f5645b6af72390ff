// The fleet window and its menu item.
#include "app/frm_Fleet.h"

#include "app/AllSettings.h"
#include "app/ParameterSetMenu.h"
#include "app/frm_Main.h"
#include "app/frm_ParameterCompare.h"
#include "controls/ErrorDisplay.h"
#include "controls/MessageBox.h"
#include "controls/WidgetFactory.h"
#include "paramset/FleetRun.h"
#include "paramset/ParameterCommand.h"
#include "protocol/DeviceLink.h"
#include "serial_ui/SerialDeviceList.h"

#include "about/ApplicationInfo.h"

#include <QAction>
#include <algorithm>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("Fleet");

// The item has no owner until setItem hands it to a table, which then deletes it. Taking
// ItemIsEditable away keeps the cell read-only even if a table's edit triggers are changed later.
QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The same text goes into the job requests and the report header, so what the jobs are given and
// the report name the tool alike.
QString ToolName() {
    const TApplicationInfo info;
    return info.ProductName() + QLatin1Char(' ') + info.GetFileInfo(QStringLiteral("ProductVersion"));
}

// A save of several devices needs a name for each: "-{port}" goes before the extension when
// the chosen name has neither {port} nor {n}.
QString SaveNamePattern(const QString& chosen, int devices) {
    // With one device, or a placeholder already in the name, the choice is used as it stands. Both
    // placeholders are accepted because either one tells the devices' files apart.
    if (devices < 2 || chosen.contains(QLatin1String("{port}")) || chosen.contains(QLatin1String("{n}")))
        return chosen;
    // suffix() is what follows the last dot, and an empty one adds no dot. For two devices
    // "/tmp/set.json" becomes "/tmp/set-{port}.json" and "/tmp/set" becomes "/tmp/set-{port}".
    // Cutting from the chosen text keeps its directory part unchanged.
    const QFileInfo info(chosen);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return chosen.left(chosen.size() - suffix.size()) + QStringLiteral("-{port}") + suffix;
}

} // namespace

// Builds its rows once from the dry run's results and keeps no reference to them. A device without
// differences gets no row and is not counted, the same test RunFinished uses to pick the devices
// to load, so the number on the Load button is the number of jobs launched.
TfrmFleetReview::TfrmFleetReview(QWidget* parent, const std::vector<FleetDeviceResult>& dryRun) : QDialog(parent) {
    setObjectName("frmFleetReview");
    setWindowTitle("Load into the Fleet");
    auto* layout = new QVBoxLayout(this);
    lblReview = NewLabel(this, "lblReview", QString());
    layout->addWidget(lblReview);
    tblReview = new QTableWidget(0, ColumnCount, this);
    tblReview->setObjectName("tblReview");
    tblReview->setHorizontalHeaderLabels({"Port", "Key", "File", "Device"});
    tblReview->verticalHeader()->hide();
    tblReview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblReview->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tblReview);
    int devices = 0;
    for (const FleetDeviceResult& device : dryRun) {
        if (device.Differences.empty())
            continue;
        ++devices;
        for (const FleetValueNote& note : device.Differences) {
            const int row = tblReview->rowCount();
            tblReview->insertRow(row);
            tblReview->setItem(row, ColumnPort, Cell(device.Port));
            tblReview->setItem(row, ColumnKey, Cell(note.Key));
            tblReview->setItem(row, ColumnFile, Cell(note.Want));
            tblReview->setItem(row, ColumnDevice, Cell(note.Other));
        }
    }
    tblReview->resizeColumnsToContents();
    // The table has one row for each differing value, so its row count is the value count: three
    // differences on one port and one on another read "4 value(s) differ in 2 device(s)".
    lblReview->setText(QStringLiteral("%1 value(s) differ in %2 device(s); these are written, then read back.")
                           .arg(tblReview->rowCount())
                           .arg(devices));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    btnReviewLoad = NewButton(this, "btnReviewLoad", QStringLiteral("Load into %1 Device(s)").arg(devices));
    btnReviewCancel = NewButton(this, "btnReviewCancel", "Cancel");
    btnReviewLoad->setDefault(true);
    buttons->addWidget(btnReviewLoad);
    buttons->addWidget(btnReviewCancel);
    layout->addLayout(buttons);
    // Both buttons end in QDialog::finished, whose answer decides in RunFinished whether the load
    // starts. Escape rejects as well, so it writes nothing.
    connect(btnReviewLoad, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnReviewCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(640, 360);
}

// Each command takes the same path: a button handler calls Start, which builds the rows and calls
// Launch, and the run's signals then fill the rows until RunFinished. IsRunning keeps a second
// command out meanwhile.
TfrmFleet::TfrmFleet(QWidget* parent) : QDialog(parent) {
    setObjectName("frmFleet");
    setWindowTitle(kCaption);
    setModal(false);
    auto* layout = new QVBoxLayout(this);

    auto* ports = new QGridLayout();
    ports->addWidget(NewLabel(this, "lblPorts", "Ports:"), 0, 0, Qt::AlignTop);
    lstPorts = new QListWidget(this);
    lstPorts->setObjectName("lstPorts");
    ports->addWidget(lstPorts, 0, 1, 1, 3);
    edPort = new QLineEdit(this);
    edPort->setObjectName("edPort");
    edPort->setPlaceholderText("/dev/ttyUSB0, rfc2217://host:port or socket://host:port");
    btnAddPort = NewButton(this, "btnAddPort", "Add");
    btnRefreshPorts = NewButton(this, "btnRefreshPorts", "Refresh");
    ports->addWidget(edPort, 1, 1);
    ports->addWidget(btnAddPort, 1, 2);
    ports->addWidget(btnRefreshPorts, 1, 3);
    ports->addWidget(NewLabel(this, "lblFile", "File:"), 2, 0);
    edFile = new QLineEdit(this);
    edFile->setObjectName("edFile");
    btnChooseFile = NewButton(this, "btnChooseFile", "...");
    ports->addWidget(edFile, 2, 1, 1, 2);
    ports->addWidget(btnChooseFile, 2, 3);
    layout->addLayout(ports);

    auto* buttons = new QHBoxLayout();
    btnCompare = NewButton(this, "btnCompare", "Compare");
    btnLoad = NewButton(this, "btnLoad", "Load");
    btnSave = NewButton(this, "btnSave", "Save");
    btnCancel = NewButton(this, "btnCancel", "Cancel");
    btnSaveReport = NewButton(this, "btnSaveReport", "Save Report...");
    for (QPushButton* button : {btnCompare, btnLoad, btnSave, btnCancel})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(btnSaveReport);
    layout->addLayout(buttons);

    tblDevices = new QTableWidget(0, ColumnCount, this);
    tblDevices->setObjectName("tblDevices");
    tblDevices->setHorizontalHeaderLabels({"Port", "Progress", "Result", "Counts", "Time"});
    tblDevices->verticalHeader()->hide();
    tblDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblDevices->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tblDevices, 1);
    lblSummary = NewLabel(this, "lblSummary", QString());
    layout->addWidget(lblSummary);

    connect(btnAddPort, &QPushButton::clicked, this, ShowingErrors(this, &TfrmFleet::btnAddPortClick));
    connect(edPort, &QLineEdit::returnPressed, this, ShowingErrors(this, &TfrmFleet::btnAddPortClick));
    connect(btnRefreshPorts, &QPushButton::clicked, this, ShowingErrors(this, &TfrmFleet::RefreshPorts));
    connect(btnChooseFile, &QPushButton::clicked, this, ShowingErrors(this, &TfrmFleet::btnChooseFileClick));
    connect(btnCompare, &QPushButton::clicked, this, ShowingErrors(this, &TfrmFleet::btnCompareClick));
    connect(btnLoad, &QPushButton::clicked, this, ShowingErrors(this, &TfrmFleet::btnLoadClick));
    connect(btnSave, &QPushButton::clicked, this, ShowingErrors(this, &TfrmFleet::btnSaveClick));
    connect(btnCancel, &QPushButton::clicked, this, ShowingErrors(this, &TfrmFleet::btnCancelClick));
    connect(btnSaveReport, &QPushButton::clicked, this, ShowingErrors(this, &TfrmFleet::btnSaveReportClick));
    // The signal also passes the column, which is dropped: a double click anywhere in a row opens
    // that device's comparison.
    connect(tblDevices, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { ShowingErrors(this, &TfrmFleet::tblDevicesDoubleClick)(row); });
    RefreshPorts();
    // With no run and no results yet, this leaves Cancel and Save Report disabled from the start.
    EnableButtons();
    resize(640, 480);
}

// Members are destroyed in reverse order of declaration, so results_ and rowOfJob_ would go before
// run_. Resetting the run first means the vectors its handlers index still exist while it shuts
// down.
TfrmFleet::~TfrmFleet() {
    // Every device is stopped where it stands and its line closed with the run.
    run_.reset();
}

void TfrmFleet::keyPressEvent(QKeyEvent* event) {
    // Enter stays in this window (the port field adds its port, a button clicks itself): without
    // a default button a dialog would pass it on to the main window, which reads a page.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Escape still gets through and hides the dialog. The run belongs to the object and not to its
    // visibility, so it goes on while the window is hidden.
    QDialog::keyPressEvent(event);
}

// The function is kept and asked anew at each Start, so a port opened or closed in the main window
// since then is noticed. Without a function no port is skipped.
void TfrmFleet::SetOnLinePort(std::function<QString()> onLinePort) {
    onLinePort_ = std::move(onLinePort);
}

// An entry for the same port stays as it is, check mark included. That lets RefreshPorts run any
// number of times without doubling entries or undoing what the user checked.
void TfrmFleet::AddPort(const QString& port, bool checked) {
    for (int i = 0; i < lstPorts->count(); ++i)
        if (IsSamePort(lstPorts->item(i)->data(Qt::UserRole).toString(), port))
            return;
    // Passing the list to the constructor appends the item and gives the list ownership.
    auto* item = new QListWidgetItem(port, lstPorts);
    // The port is stored as data apart from the shown text; comparisons and CheckedPorts read this
    // copy, so the caption could change without affecting them.
    item->setData(Qt::UserRole, port);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Replaces keptPorts_ as a whole, so it belongs before any port is typed; the menu calls for the
// settings right after creating the window.
void TfrmFleet::LoadFleetSettings(const TIniFile& ini) {
    keptPorts_ = ReadSettingList(ini, kFleetSettings.Ports);
    for (const QString& port : keptPorts_)
        if (FleetPortNameProblem(port).isEmpty())
            AddPort(port, true);
}

// Writes keptPorts_ and not the list widget: ports merely found by RefreshPorts, and the check
// marks, are not stored.
void TfrmFleet::SaveFleetSettings(TIniFile& ini) const {
    WriteSettingList(ini, kFleetSettings.Ports, keptPorts_);
}

// Adds and does not remove, so a port whose device has been unplugged stays listed. New entries
// come unchecked, and a device joins a run when the user checks it.
void TfrmFleet::RefreshPorts() {
    for (const SerialDeviceEntry& entry :
         SerialDeviceEntries(ListSerialPorts(), QStringLiteral("/dev/serial/by-id")))
        AddPort(entry.Path, false);
}

void TfrmFleet::btnAddPortClick() {
    const QString port = edPort->text().trimmed();
    // On a refused name the field keeps its text, so it can be corrected and added again.
    if (const QString problem = FleetPortNameProblem(port); !problem.isEmpty()) {
        ShowMessageBox(this, problem, kCaption, QMessageBox::Ok, QMessageBox::Warning);
        return;
    }
    AddPort(port, true);
    // keptPorts_ may hold entries that name no port. They are sorted out before IsSamePort is
    // asked, and a port already kept is not stored twice.
    if (std::none_of(keptPorts_.cbegin(), keptPorts_.cend(),
                     [&](const QString& kept) { return FleetPortNameProblem(kept).isEmpty() && IsSamePort(kept, port); }))
        keptPorts_ << port;
    edPort->clear();
}

QStringList TfrmFleet::CheckedPorts() const {
    QStringList ports;
    for (int i = 0; i < lstPorts->count(); ++i)
        if (lstPorts->item(i)->checkState() == Qt::Checked)
            ports << lstPorts->item(i)->data(Qt::UserRole).toString();
    return ports;
}

// An open review counts as running although its dry run has ended: the answer to it still needs
// results_ and set_, which another Start would replace.
bool TfrmFleet::IsRunning() const {
    return (run_ && run_->IsRunning()) || review_;
}

void TfrmFleet::btnChooseFileClick() {
    const QString path = ChooseParameterFile(this, false, "Parameter File for the Fleet");
    if (!path.isEmpty())
        edFile->setText(path);
}

// Reads the file afresh on each call, so a change on disk is picked up by the next command. When
// it returns false the user has already been told why, and callers just return.
bool TfrmFleet::ReadSet(ParameterSet& set) {
    QString problems;
    QTextStream err(&problems);
    if (edFile->text().trimmed().isEmpty()) {
        ShowMessageBox(this, "Choose the parameter file first.", kCaption, QMessageBox::Ok, QMessageBox::Warning);
        return false;
    }
    if (ReadParameterSetFile(edFile->text().trimmed(), set, err))
        return true;
    err.flush();
    ShowMessageBox(this, problems.trimmed(), "Parameter File", QMessageBox::Ok, QMessageBox::Warning);
    return false;
}

void TfrmFleet::btnCompareClick() {
    ParameterSet set;
    if (!IsRunning() && ReadSet(set))
        Start(FleetCommand::Compare, set, QString());
}

void TfrmFleet::btnLoadClick() {
    ParameterSet set;
    if (IsRunning() || !ReadSet(set))
        return;
    // First what would change on every device, for the review; nothing is written yet.
    reviewing_ = true;
    // The flag must be set before this call, since RunFinished looks at it to open the review
    // instead of ending the command. If no port is checked, Start clears it again.
    Start(FleetCommand::DryRun, set, QString());
}

void TfrmFleet::btnSaveClick() {
    if (IsRunning())
        return;
    const QString chosen = ChooseParameterFile(this, true, "Save Parameters of Each Device");
    if (chosen.isEmpty())
        return;
    // The count includes a checked port that Start will skip as on line, so two checked ports get
    // "-{port}" in the name even if one device is saved.
    Start(FleetCommand::Save, ParameterSet(), SaveNamePattern(chosen, CheckedPorts().size()));
}

// Makes one result row for each checked port, but a job only for those not on line in the main
// window. Both refusals come before any state is replaced, so a refused start leaves the previous
// rows and their report usable.
void TfrmFleet::Start(FleetCommand command, const ParameterSet& set, const QString& saveName) {
    const QStringList checked = CheckedPorts();
    if (checked.isEmpty()) {
        // Left set, the flag would make the next plain comparison end in a load review.
        reviewing_ = false;
        ShowMessageBox(this, "Check the ports of the devices first.", kCaption, QMessageBox::Ok, QMessageBox::Warning);
        return;
    }
    if (command == FleetCommand::Save) {
        if (const QString problem = FleetSaveNamesProblem(saveName, checked); !problem.isEmpty()) {
            ShowMessageBox(this, problem, kCaption, QMessageBox::Ok, QMessageBox::Warning);
            return;
        }
    }
    command_ = command;
    // Kept for the load that may follow the review: what is written is then the set that was
    // reviewed, even if the file or the file field has changed since.
    set_ = set;
    const QString onLine = onLinePort_ ? onLinePort_() : QString();
    QStringList ports;
    results_.clear();
    rowOfJob_.clear();
    for (const QString& port : checked) {
        FleetDeviceResult row;
        row.Port = port;
        row.N = static_cast<int>(results_.size()) + 1;
        if (!onLine.isEmpty() && IsSamePort(port, onLine)) {
            row.Outcome = FleetOutcome::Skipped;
            row.Message = QStringLiteral("on line in the main window: go off line there to include it");
        } else {
            // Maps job index to table row, as skipped ports have a row but no job. With A, B and C
            // checked and B on line, results_ has three rows, ports is A, C and rowOfJob_ is 0, 2,
            // so job 1 reports into row 2.
            rowOfJob_.push_back(static_cast<int>(results_.size()));
            ports << port;
        }
        results_.push_back(row);
    }
    FleetJobsRequest request;
    request.Command = command;
    request.Set = set;
    request.SaveName = saveName;
    request.Tool = ToolName();
    // Going through zero rows drops the old items and progress bars, so nothing of the last run
    // shows in the new rows.
    tblDevices->setRowCount(0);
    tblDevices->setRowCount(static_cast<int>(results_.size()));
    for (int row = 0; row < tblDevices->rowCount(); ++row) {
        auto* progress = new QProgressBar(tblDevices);
        progress->setObjectName(QStringLiteral("pbDevice%1").arg(row + 1));
        // A range of 0 to 1 at value 0 draws an empty bar; 0 to 0 would show Qt's moving busy
        // indicator.
        progress->setRange(0, 1);
        progress->setValue(0);
        // The bar has to be in place before ShowRow, which fetches it from the cell for a row that
        // is already skipped.
        tblDevices->setCellWidget(row, ColumnProgress, progress);
        ShowRow(row);
    }
    // Taken here and not in Launch, so the report of a load starts with its dry run and not with
    // the answer to the review.
    reportStarted_ = QDateTime::currentDateTime().toString(Qt::ISODate);
    Launch(MakeFleetJobs(request, ports), rowOfJob_);
}

// rows[i] is the row of jobs[i]; results_ and the table must already have those rows. Start calls
// it for a new table, the review's answer for some rows of the existing one. Assigning run_
// destroys the previous run, so this must not be called from inside one of that run's own signals.
void TfrmFleet::Launch(std::vector<FleetJob> jobs, std::vector<int> rows) {
    rowOfJob_ = std::move(rows);
    run_ = std::make_unique<FleetRun>(std::move(jobs));
    connect(run_.get(), &FleetRun::DeviceProgress, this, [this](int index, const QString& what, int done, int total) {
        const int row = rowOfJob_[static_cast<size_t>(index)];
        auto* progress = qobject_cast<QProgressBar*>(tblDevices->cellWidget(row, ColumnProgress));
        progress->setRange(0, total);
        progress->setValue(done);
        // QProgressBar replaces %p with the percentage: 3 done of 12 shows 25% after the text of
        // the step.
        progress->setFormat(what + QStringLiteral(" %p%"));
        // Changes the cell alone; results_ gets the device's outcome when DeviceFinished arrives.
        tblDevices->item(row, ColumnResult)->setText(QStringLiteral("running"));
    });
    connect(run_.get(), &FleetRun::DeviceFinished, this, [this](int index) {
        const int row = rowOfJob_[static_cast<size_t>(index)];
        results_[static_cast<size_t>(row)] = run_->Results()[static_cast<size_t>(index)];
        // The copied result brings its own number from the run, so the row's is put back: job 1
        // shown in row 2 is device 3.
        results_[static_cast<size_t>(row)].N = row + 1;
        ShowRow(row);
    });
    connect(run_.get(), &FleetRun::Finished, this, &TfrmFleet::RunFinished);
    lblSummary->setText(
        QStringLiteral("%1: %2 device(s) running").arg(FleetCommandText(command_)).arg(run_->Jobs().size()));
    // Started after the connections, so no early signal is lost, and before EnableButtons, which
    // asks whether the run is going.
    run_->Start();
    EnableButtons();
}

void TfrmFleet::ShowRow(int row) {
    const FleetDeviceResult& result = results_[static_cast<size_t>(row)];
    tblDevices->setItem(row, ColumnPort, Cell(result.Port));
    QString outcome = FleetOutcomeText(result.Outcome);
    if (!result.Message.isEmpty())
        outcome += QStringLiteral(" (") + result.Message + QLatin1Char(')');
    tblDevices->setItem(row, ColumnResult, Cell(outcome));
    tblDevices->setItem(row, ColumnCounts, Cell(FleetCountsText(result)));
    tblDevices->setItem(row, ColumnTime, Cell(QString::number(result.Seconds, 'f', 1) + QStringLiteral(" s")));
    // An ended or skipped device gets a full bar with the outcome as its text, whether it went
    // well or not. While it waits or runs, the bar is left to DeviceProgress.
    if (result.Outcome != FleetOutcome::Waiting && result.Outcome != FleetOutcome::Running) {
        auto* progress = qobject_cast<QProgressBar*>(tblDevices->cellWidget(row, ColumnProgress));
        progress->setRange(0, 1);
        progress->setValue(1);
        progress->setFormat(FleetOutcomeText(result.Outcome));
    }
}

// Ends a plain command, or decides after a dry run whether there is anything to review. A load
// passes here twice: after its dry run with reviewing_ set, and after the writing with it cleared.
void TfrmFleet::RunFinished() {
    QStringList counts;
    // The map sorts by outcome text, so the order in the summary does not depend on which device
    // finished first. Skipped rows are counted too.
    std::map<QString, int> byOutcome;
    for (const FleetDeviceResult& result : results_)
        ++byOutcome[FleetOutcomeText(result.Outcome)];
    for (const auto& [text, count] : byOutcome)
        counts << QStringLiteral("%1 %2").arg(count).arg(text);
    lblSummary->setText(QStringLiteral("%1: %2").arg(FleetCommandText(command_), counts.join(QStringLiteral(", "))));
    if (!reviewing_) {
        EnableButtons();
        emit RunEnded();
        return;
    }
    reviewing_ = false;
    const bool anyToWrite = std::any_of(results_.begin(), results_.end(),
                                        [](const FleetDeviceResult& r) { return !r.Differences.empty(); });
    // A cancelled dry run may not have covered every device, so it is not offered for loading, and
    // the summary does not claim there was nothing to load.
    if (!anyToWrite || run_->IsCancelled()) {
        if (!run_->IsCancelled())
            lblSummary->setText(lblSummary->text() + QStringLiteral("; nothing to load"));
        EnableButtons();
        emit RunEnded();
        return;
    }
    review_ = new TfrmFleetReview(this, results_);
    review_->setAttribute(Qt::WA_DeleteOnClose);
    connect(review_, &QDialog::finished, this, [this](int answer) {
        // The dialog deletes itself on closing, so the pointer is cleared first; IsRunning and
        // Review() read it.
        review_ = nullptr;
        if (answer != QDialog::Accepted) {
            lblSummary->setText(lblSummary->text() + QStringLiteral("; not loaded"));
            EnableButtons();
            emit RunEnded();
            return;
        }
        // The devices that differ take the load; the others keep their rows.
        const std::vector<FleetDeviceResult> dryRun = results_;
        // Ports come from the dry run's rows and not from the check boxes, which can be changed
        // while it runs. Differences in rows 0 and 2 give rows = {0, 2}.
        QStringList ports;
        std::vector<int> rows;
        for (size_t row = 0; row < dryRun.size(); ++row) {
            if (!dryRun[row].Differences.empty()) {
                ports << dryRun[row].Port;
                rows.push_back(static_cast<int>(row));
            }
        }
        FleetJobsRequest request;
        request.Command = FleetCommand::Load;
        request.Set = set_;
        request.Tool = ToolName();
        command_ = FleetCommand::Load;
        // Goes to Launch directly because Start would clear results_, and with it the rows of the
        // devices that already match.
        Launch(MakeFleetJobs(request, ports), rows);
    });
    // open() returns at once, so the old run's Finished signal has been handled by the time the
    // answer leads to Launch, which destroys that run.
    review_->open();
    EnableButtons();
}

void TfrmFleet::EnableButtons() {
    const bool running = IsRunning();
    for (QPushButton* button : {btnCompare, btnLoad, btnSave})
        button->setEnabled(!running);
    // Follows the run itself and not IsRunning: while the review is open there is no command to
    // stop.
    btnCancel->setEnabled(run_ && run_->IsRunning());
    btnSaveReport->setEnabled(!results_.empty());
}

void TfrmFleet::btnCancelClick() {
    if (run_ && run_->IsRunning()) {
        // Set before Cancel, so a summary written by RunFinished replaces this text and not the
        // other way round.
        lblSummary->setText(QStringLiteral("stopping every device after its command under way"));
        run_->Cancel();
    }
}

void TfrmFleet::btnSaveReportClick() {
    const QString path = ChooseParameterFile(this, true, "Save Report");
    if (path.isEmpty())
        return;
    FleetReportHeader header;
    header.Command = command_;
    header.File = edFile->text().trimmed();
    header.Tool = ToolName();
    header.Started = reportStarted_;
    header.Finished = QDateTime::currentDateTime().toString(Qt::ISODate);
    // QSaveFile writes to a temporary file and replaces the target at commit(). If opening,
    // writing or committing fails, a report already at that path stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(FleetReportJson(header, results_)) < 0 || !file.commit())
        ShowMessageBox(this, path + QStringLiteral(": ") + file.errorString(), "Save Report", QMessageBox::Ok,
                       QMessageBox::Warning);
}

void TfrmFleet::tblDevicesDoubleClick(int row) {
    // Also guards direct calls, as the handler is public.
    if (row < 0 || row >= static_cast<int>(results_.size()))
        return;
    const FleetDeviceResult& result = results_[static_cast<size_t>(row)];
    if (result.Device.Values.empty())
        return; // nothing was read from it
    // One comparison window is created on first use and filled again for each later device; as a
    // child it goes with this window.
    if (!compare_)
        compare_ = new TfrmParameterCompare(this);
    compare_->ShowSets(edFile->text().trimmed(), result.Wanted, result.Device);
    compare_->setWindowTitle(QStringLiteral("Compare with Device: ") + result.Port);
    compare_->show();
    compare_->raise();
}

TFleetMenu::TFleetMenu(TfrmMain& window) : QObject(&window), window_(window) {
    setObjectName("FleetMenu");
    mnuFleet = new QAction("&Fleet...", &window_);
    mnuFleet->setObjectName("mnuFleet");
    // Inserts before the separator N1, so the main window must have built its File menu before it
    // creates this object.
    window_.mnuFile->insertAction(window_.N1, mnuFleet);
    connect(mnuFleet, &QAction::triggered, this, ShowingErrors(this, &TFleetMenu::mnuFleetClick));
}

void TFleetMenu::mnuFleetClick() {
    // The window is created on first use and then kept, so its rows and check marks are still
    // there when it is opened again.
    if (!fleet_) {
        fleet_ = new TfrmFleet(&window_);
        LoadFleetSettings(*fleet_);
        fleet_->SetOnLinePort([this]() -> QString {
            // An empty path tells Start that there is no port to skip.
            return window_.OnLine() && window_.Link() ? window_.Link()->Path() : QString();
        });
    }
    // Picks up devices plugged in since the window was last opened.
    fleet_->RefreshPorts();
    fleet_->show();
    fleet_->raise();
    fleet_->activateWindow();
}
