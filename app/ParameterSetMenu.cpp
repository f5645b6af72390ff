// The "File" menu's parameter-set items and their runs.
#include "app/ParameterSetMenu.h"

#include "about/ApplicationInfo.h"
#include "app/AllSettings.h"
#include "base/FileSave.h"
#include "app/frm_Main.h"
#include "app/frm_ParameterCompare.h"
#include "controls/ErrorDisplay.h"
#include "controls/MessageBox.h"
#include "controls/WindowFrame.h"
#include "paramset/ParameterSession.h"
#include "protocol/CommCommands.h"
#include "serial/SerialPort.h"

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
#include <QTimer>

namespace {

const QString kFilter = QStringLiteral("Parameter sets (*.txt);;All files (*)");
constexpr int kListedAtMost = 20;

QString DefaultChooser(QWidget* parent, bool forSaving, const QString& caption) {
    return forSaving ? QFileDialog::getSaveFileName(parent, caption, QString(), kFilter)
                     : QFileDialog::getOpenFileName(parent, caption, QString(), kFilter);
}

ParameterFileChooser& Chooser() {
    static ParameterFileChooser chooser = DefaultChooser;
    return chooser;
}

QString ValueText(const std::optional<int>& value) {
    return value ? QString::number(*value) : QStringLiteral("none");
}

// The first lines of a list, and how many more there are.
QString Listed(const QStringList& lines) {
    QStringList shown = lines.mid(0, kListedAtMost);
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

void SetParameterFileChooser(ParameterFileChooser chooser) {
    Chooser() = chooser ? std::move(chooser) : ParameterFileChooser(DefaultChooser);
}

TParameterSetMenu::TParameterSetMenu(TfrmMain& window) : QObject(&window), window_(window) {
    setObjectName("ParameterSetMenu");
    auto newAction = [this](const char* name, const QString& caption, void (TParameterSetMenu::*handler)()) {
        auto* action = new QAction(caption, &window_);
        action->setObjectName(name);
        action->setShortcut(MenuShortcut(action->objectName()));
        action->setEnabled(false);
        window_.mnuFile->insertAction(window_.N1, action);
        connect(action, &QAction::triggered, this, ShowingErrors(this, handler));
        return action;
    };
    mnuSaveParameters =
        newAction("mnuSaveParameters", "&Save Parameters...", &TParameterSetMenu::mnuSaveParametersClick);
    mnuCompareParameters = newAction("mnuCompareParameters", "Compare with &Device...",
                                     &TParameterSetMenu::mnuCompareParametersClick);
    mnuLoadParameters =
        newAction("mnuLoadParameters", "&Load Parameters...", &TParameterSetMenu::mnuLoadParametersClick);
    window_.mnuFile->insertSeparator(mnuSaveParameters);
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

bool TParameterSetMenu::ReadFile(const QString& path, ParameterSet& set) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessageBox(&window_, path + QStringLiteral(": ") + file.errorString(), "Parameter File",
                       QMessageBox::Ok, QMessageBox::Warning);
        return false;
    }
    std::vector<FileProblem> problems;
    set = ReadParameterFile(QString::fromUtf8(file.readAll()), problems);
    if (problems.empty())
        return true;
    QStringList lines;
    for (const FileProblem& problem : problems)
        lines << (problem.Line > 0 ? QStringLiteral("Line %1: ").arg(problem.Line) : QString()) +
                     problem.Text;
    ShowMessageBox(&window_,
                   QStringLiteral("%1 has %2 problem(s); nothing was sent to the device.\n\n")
                           .arg(QFileInfo(path).fileName())
                           .arg(problems.size()) +
                       Listed(lines),
                   "Parameter File", QMessageBox::Ok, QMessageBox::Warning);
    return false;
}

void TParameterSetMenu::Run(Kind kind) {
    CommunicateCommands* thread = window_.CommThread();
    if (running_ || !window_.OnLine() || !thread)
        return;
    static const char* const captions[] = {"Save Parameters", "Compare with Device", "Load Parameters"};
    const QString caption = QString::fromLatin1(captions[static_cast<int>(kind)]);
    QString path = Chooser()(&window_, kind == Kind::Save, caption);
    if (path.isEmpty())
        return;
    // A name typed without an extension gets the one the open dialog lists.
    if (kind == Kind::Save && QFileInfo(path).suffix().isEmpty() && !QFileInfo::exists(path))
        path += QStringLiteral(".txt");
    ParameterSet file;
    if (kind != Kind::Save && !ReadFile(path, file))
        return;

    running_ = true;
    window_.Resend->stop();
    ParameterSession session(thread);
    const TApplicationInfo info;
    session.SetComments({QStringLiteral("Tool: ") + info.ProductName() + QLatin1Char(' ') +
                             info.GetFileInfo(QStringLiteral("ProductVersion")),
                         QStringLiteral("Port: ") + QString::fromStdString(SerialDevicePath(thread->Port())),
                         QStringLiteral("Saved: ") + QDateTime::currentDateTime().toString(Qt::ISODate)});
    // The session takes the answers; the pages get them back when it ends.
    session.Attach();

    QProgressDialog progress(caption + QStringLiteral("..."), QStringLiteral("Cancel"), 0, 1, &window_);
    progress.setObjectName("dlgParameterProgress");
    progress.setWindowTitle(caption);
    KeepProgressDialogWidth(progress);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    connect(&progress, &QProgressDialog::canceled, &session, &ParameterSession::Cancel);
    connect(&session, &ParameterSession::Progress, &progress, [&](const QString& what, int done, int total) {
        progress.setMaximum(total);
        progress.setValue(done);
        progress.setLabelText(QStringLiteral("%1 (%2 of %3)").arg(ProgressText(what)).arg(done).arg(total));
    });
    // A thread that ends (serial error) or a window that goes off line ends the run.
    QEventLoop loop;
    connect(&session, &ParameterSession::Finished, &loop, &QEventLoop::quit);
    QTimer watch;
    watch.setInterval(50);
    connect(&watch, &QTimer::timeout, &session, [&] {
        if (session.IsRunning() && window_.CommThread() != thread)
            session.LinkLost(QStringLiteral("the line was lost"));
    });
    watch.start();
    progress.show();
    if (kind == Kind::Load)
        session.StartLoad(file);
    else
        session.StartRead();
    if (session.IsRunning())
        loop.exec();
    watch.stop();
    progress.hide();
    if (window_.CommThread() == thread)
        thread->SetOnTerminate([this](CommunicateCommands* sender) { window_.CommThreadTerminate(sender); });
    running_ = false;

    const ParameterSessionResult result = session.Result();
    if (result.Status == ParameterSessionResult::Outcome::Done) {
        switch (kind) {
        case Kind::Save: {
            // A set with holes would not read back as a parameter file.
            if (!result.RefusedReads.isEmpty() || !result.Device.IsComplete()) {
                ShowMessageBox(&window_,
                               QStringLiteral("The device did not give every value; nothing was saved.\n\n") +
                                   Listed(result.RefusedReads),
                               caption, QMessageBox::Ok, QMessageBox::Warning);
                break;
            }
            QString failure;
            if (!TrySaveWholeFile(path, WriteParameterFile(result.Device).toUtf8(), failure))
                ShowMessageBox(&window_,
                               QStringLiteral("Unable to write to ") + path + QStringLiteral(": ") + failure,
                               caption, QMessageBox::Ok, QMessageBox::Warning);
            else
                window_.sbStatusPanel1->setText(QStringLiteral("Parameters saved to ") +
                                                QFileInfo(path).fileName());
            break;
        }
        case Kind::Compare:
            if (!compare_) {
                compare_ = new TfrmParameterCompare(&window_);
                PlaceLaterWindow(*compare_, &window_);
            }
            compare_->ShowSets(QFileInfo(path).fileName(), file, result.Device);
            BringWindowToFront(*compare_);
            break;
        case Kind::Load: {
            QStringList lines;
            for (const ParameterRefusal& refusal : result.Refused)
                lines << refusal.Slot.DisplayName() + QStringLiteral(": refused: ") + refusal.Message;
            for (const ParameterDifference& difference : result.Mismatched)
                lines << difference.Slot.DisplayName() + QStringLiteral(": wrote ") +
                             ValueText(difference.Wanted) + QStringLiteral(", read back ") +
                             ValueText(difference.Actual);
            QString text = QStringLiteral("Written: %1\nUnchanged: %2\nRefused: %3\nMismatched: %4")
                               .arg(result.Written)
                               .arg(result.Unchanged)
                               .arg(result.Refused.size())
                               .arg(result.Mismatched.size());
            if (!lines.isEmpty())
                text += QStringLiteral("\n\n") + Listed(lines);
            ShowMessageBox(&window_, text, caption, QMessageBox::Ok,
                           lines.isEmpty() ? QMessageBox::Information : QMessageBox::Warning);
            break;
        }
        }
    } else if (result.Status == ParameterSessionResult::Outcome::LinkError) {
        QString text = caption + QStringLiteral(" stopped: ") + result.LinkErrorText + QLatin1Char('.');
        if (kind == Kind::Save)
            text += QStringLiteral(" Nothing was saved.");
        if (kind == Kind::Load)
            text += QStringLiteral(" Written before: %1 (not read back).").arg(result.Written);
        if (!result.ModifySequenceRestored)
            text += QStringLiteral(" The device's modify sequence may not be the one it had.");
        ShowMessageBox(&window_, text, caption, QMessageBox::Ok, QMessageBox::Warning);
    } else if (kind == Kind::Load && result.Status == ParameterSessionResult::Outcome::Cancelled &&
               result.Written > 0) {
        // The device holds part of the file now.
        ShowMessageBox(&window_,
                       QStringLiteral("Load Parameters cancelled. Written before the cancel: %1 (not read back).")
                           .arg(result.Written),
                       caption, QMessageBox::Ok, QMessageBox::Warning);
    }
    // The pages show what the device has now.
    if (window_.OnLine() && window_.CommThread())
        window_.btnUpdateClick();
    emit RunEnded();
}
