// The "File" menu's parameter-set items and their runs.
#include "app/ParameterSetMenu.h"

#include "about/ApplicationInfo.h"
#include "app/AllSettings.h"
#include "base/FileSave.h"
#include "app/frm_ParameterCompare.h"
#include "controls/ErrorDisplay.h"
#include "controls/MessageBox.h"
#include "controls/WindowFrame.h"
#include "paramset/ParameterRun.h"
#include "protocol/DeviceLink.h"

#include <QAction>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>

namespace {

// Adds three items to a menu and carries each through one shared path, Run. That path asks for a
// file, checks its contents when it is to be compared or loaded, starts a ParameterRun on the link
// and waits in a local event loop while a progress dialog follows it. A load pauses for the user's
// choice of values before it goes on. The outcome then goes to a comparison window, a message box
// or the status text, and running_ keeps a second run from starting meanwhile.
const QString kFilter = QStringLiteral("Parameter sets (*.txt);;All files (*)");
constexpr int kListedAtMost = 20;

QString DefaultChooser(QWidget* parent, bool forSaving, const QString& caption) {
    return forSaving ? QFileDialog::getSaveFileName(parent, caption, QString(), kFilter)
                     : QFileDialog::getOpenFileName(parent, caption, QString(), kFilter);
}

// Returns a reference to one function-local static, created at first use, so the same call serves
// for reading and for replacing the chooser.
ParameterFileChooser& Chooser() {
    static ParameterFileChooser chooser = DefaultChooser;
    return chooser;
}

// The first lines of a list, and how many more there are.
QString Listed(const QStringList& lines) {
    QStringList shown = lines.mid(0, kListedAtMost);
    // With 25 lines the first 20 are shown, followed by "... and 5 more"; exactly 20 lines get no
    // extra line.
    if (lines.size() > kListedAtMost)
        shown << QStringLiteral("... and %1 more").arg(lines.size() - kListedAtMost);
    return shown.join(QLatin1Char('\n'));
}

// "Reading sequence 3", "Writing sequence 3", "Checking", "Restoring": the section with its
// first letter raised, and "Reading" before the sections of a read.
QString ProgressText(const QString& section) {
    for (const char* verb : {"writing", "checking", "restoring"})
        if (section.startsWith(QLatin1String(verb)))
            return section.left(1).toUpper() + section.mid(1);
    return QStringLiteral("Reading ") + section;
}

} // namespace

QString ChooseParameterFile(QWidget* parent, bool forSaving, const QString& caption) {
    return Chooser()(parent, forSaving, caption);
}

void SetParameterFileChooser(ParameterFileChooser chooser) {
    // An empty function brings back the file dialogs, so Chooser() can be called without a check.
    Chooser() = chooser ? std::move(chooser) : ParameterFileChooser(DefaultChooser);
}

TParameterSetMenu::TParameterSetMenu(QWidget& window, QMenu* fileMenu, QAction* before, DeviceLink* link)
    : QObject(&window), window_(window), link_(link) {
    setObjectName("ParameterSetMenu");
    // Each action goes in directly before the same `before` item, so the menu shows them in the
    // order of these calls. They start disabled until LineStateChanged(true).
    auto newAction = [&](const char* name, const QString& caption, void (TParameterSetMenu::*handler)()) {
        auto* action = new QAction(caption, &window_);
        action->setObjectName(name);
        action->setEnabled(false);
        fileMenu->insertAction(before, action);
        connect(action, &QAction::triggered, this, ShowingErrors(this, handler));
        return action;
    };
    mnuSaveParameters =
        newAction("mnuSaveParameters", "&Save Parameters...", &TParameterSetMenu::mnuSaveParametersClick);
    mnuCompareParameters = newAction("mnuCompareParameters", "Compare with &Device...",
                                     &TParameterSetMenu::mnuCompareParametersClick);
    mnuLoadParameters =
        newAction("mnuLoadParameters", "&Load Parameters...", &TParameterSetMenu::mnuLoadParametersClick);
    fileMenu->insertSeparator(mnuSaveParameters);
}

void TParameterSetMenu::LineStateChanged(bool onLine) {
    for (QAction* action : {mnuSaveParameters, mnuCompareParameters, mnuLoadParameters})
        action->setEnabled(onLine);
}

void TParameterSetMenu::mnuSaveParametersClick() {
    Run(Kind::Save);
}

void TParameterSetMenu::mnuCompareParametersClick() {
    Run(Kind::Compare);
}

void TParameterSetMenu::mnuLoadParametersClick() {
    Run(Kind::Load);
}

// True only when the file was read without a single problem. On false the user has already been
// told why, and Run stops before anything is started.
bool TParameterSetMenu::ReadFile(const QString& path, ParameterSet& set) {
    std::vector<FileProblem> problems;
    QString error;
    if (!ReadParameterFileAt(path, set, problems, error)) {
        ShowMessageBox(&window_, error, "Parameter File", QMessageBox::Ok, QMessageBox::Warning);
        return false;
    }
    if (problems.empty())
        return true;
    QStringList lines;
    // A problem whose Line is 0 or less belongs to no particular line and is listed without a
    // number.
    for (const FileProblem& problem : problems)
        lines << (problem.Line > 0 ? QStringLiteral("Line %1: ").arg(problem.Line) : QString()) +
                     problem.Text;
    // The count is filled in before the file name is put in front, so a "%1" within a file name is
    // not taken for the placeholder. Three problems give "x.txt has 3 problem(s); ...".
    ShowMessageBox(&window_,
                   QStringLiteral("%1 problem(s); nothing was sent to the device.\n\n")
                           .arg(problems.size())
                           .prepend(QFileInfo(path).fileName() + QStringLiteral(" has ")) +
                       Listed(lines),
                   "Parameter File", QMessageBox::Ok, QMessageBox::Warning);
    return false;
}

// Returns only after the run has ended. Events are still handled meanwhile, so a menu click can
// come in here again; running_ turns it away.
void TParameterSetMenu::Run(Kind kind) {
    DeviceLink* link = link_;
    if (running_ || !link || !link->CanSend())
        return;
    // Indexed by the value of Kind, so the order must match the enum: Save, Compare, Load.
    static const char* const captions[] = {"Save Parameters", "Compare with Device", "Load Parameters"};
    const QString caption = QString::fromLatin1(captions[static_cast<int>(kind)]);
    QString path = Chooser()(&window_, kind == Kind::Save, caption);
    if (path.isEmpty())
        return;
    // A name typed without an extension gets the one the open dialog lists.
    if (kind == Kind::Save && QFileInfo(path).suffix().isEmpty() && !QFileInfo::exists(path))
        path += QStringLiteral(".txt");
    ParameterRunRequest request;
    request.Kind = kind == Kind::Save ? ParameterRunKind::Save
                   : kind == Kind::Compare ? ParameterRunKind::Compare
                                           : ParameterRunKind::Load;
    request.File = path;
    // A save has no file to read. For the other two the file must pass before RunStarted is
    // emitted, so a bad file leaves the pages undisturbed.
    if (kind != Kind::Save && !ReadFile(path, request.FileSet))
        return;
    request.Review = kind == Kind::Load;
    request.PortName = link->Path();
    const TApplicationInfo info;
    request.Comments = {QStringLiteral("Tool: ") + info.ProductName() + QLatin1Char(' ') +
                        info.GetFileInfo(QStringLiteral("ProductVersion"))};
    request.AgainAction = QStringLiteral("choose File > Load Parameters... with %1 again").arg(QFileInfo(path).fileName());

    // Set before the signal, so that slots of RunStarted already see IsRunning() as true.
    running_ = true;
    emit RunStarted();
    // The run takes the answers; the pages get them back when it ends.
    ParameterRun run(link, request);

    QProgressDialog progress(caption + QStringLiteral("..."), QStringLiteral("Cancel"), 0, 1, &window_);
    progress.setObjectName("dlgParameterProgress");
    progress.setWindowTitle(caption);
    KeepProgressDialogWidth(progress);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // Without these two calls the dialog would reset and hide itself when the value reaches the
    // maximum, though the run may still have sections to go.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    connect(&progress, &QProgressDialog::canceled, &run, &ParameterRun::Cancel);
    connect(&run, &ParameterRun::Progress, &progress,
            [&](const QString& what, int done, int total, qint64 msLeft) {
                progress.setMaximum(total);
                // The bar never moves back, even if a later report carries a smaller count.
                progress.setValue(std::max(progress.value(), done));
                QString text = QStringLiteral("%1 (%2 of %3)").arg(ProgressText(what)).arg(done).arg(total);
                // No estimate is shown for a negative msLeft, before the first step or after the
                // last. Seconds are rounded up: 2500 ms shows 3, and 1 ms shows 1 instead of 0.
                if (msLeft >= 0 && done > 0 && done < total)
                    text += QStringLiteral("\nabout %1 s left").arg((msLeft + 999) / 1000);
                progress.setLabelText(text);
            });
    // The review of a load: nothing is written before "Write N values".
    bool cancelledInReview = false;
    connect(&run, &ParameterRun::ReviewNeeded, this, [&](const std::vector<ParameterDifference>&) {
        // Queued, so the signal returns to the run before the review dialog opens its own event
        // loop.
        QMetaObject::invokeMethod(
            this,
            [&] {
                // Between the signal and this call the user may have cancelled or the line may
                // have gone, and then there is nothing left to review.
                if (!run.IsWaitingForReview())
                    return;
                TfrmParameterCompare review(&window_);
                review.setObjectName("frmParameterReview");
                review.ShowPlan(QFileInfo(path).fileName(), request.FileSet, run.Session().Result().Device);
                // Hiding does not emit canceled, as closing the dialog would, so the run keeps
                // waiting during the review.
                progress.hide();
                const bool write = review.exec() == QDialog::Accepted;
                progress.show();
                // Checked again because the run can end while the review is open; its answer is
                // then dropped.
                if (!run.IsWaitingForReview())
                    return;
                if (write) {
                    run.Proceed(review.CheckedSlots());
                } else {
                    // Noted before Cancel(), so the code after the loop can tell this stop from
                    // one made while values were being written.
                    cancelledInReview = true;
                    run.Cancel();
                }
            },
            Qt::QueuedConnection);
    });
    // A line that goes (serial error, going off line) ends the run: its session listens to the
    // link.
    QEventLoop loop;
    connect(&run, &ParameterRun::Finished, &loop, &QEventLoop::quit);
    progress.show();
    run.Start();
    // Start() may already have finished the run. A quit() sent before exec() has no effect, so
    // entering the loop then would wait for a signal that has passed.
    if (run.IsRunning())
        loop.exec();
    progress.hide();
    running_ = false;

    const ParameterRunReport& report = run.Report();
    const ParameterSessionResult& result = report.Session;
    if (kind == Kind::Compare && result.Status == ParameterSessionResult::Outcome::Done) {
        // The window is created and placed once, then reused by later comparisons with new
        // contents.
        if (!compare_) {
            compare_ = new TfrmParameterCompare(&window_);
            PlaceLaterWindow(*compare_, &window_);
        }
        compare_->ShowSets(QFileInfo(path).fileName(), request.FileSet, result.Device);
        KeepWindowFrameOnScreen(*compare_); // widened to its columns, still on the screen
        BringWindowToFront(*compare_);
    } else if (!(result.Status == ParameterSessionResult::Outcome::Cancelled && (cancelledInReview || kind != Kind::Load))) {
        // A run the user stopped before it changed anything needs no box.
        // The summary stays until the user closes its box.
        const bool clean = report.ExitCode == kParameterExitDone && !report.Cancelled;
        // A load cancelled outside the review also comes here, since it may have written some
        // values already. The information icon needs both a done exit code and no cancel.
        ShowMessageBox(&window_, Listed(report.Summary), caption, QMessageBox::Ok,
                       clean ? QMessageBox::Information : QMessageBox::Warning);
    }
    if (kind == Kind::Save && !report.SavedPath.isEmpty())
        emit StatusText(QStringLiteral("Parameters saved to ") + QFileInfo(path).fileName());
    // No return lies between RunStarted and this point, so cancelled and failed runs are also
    // followed by RunEnded.
    emit RunEnded();
}
