// The command-line runs of parameter sets.
#include "paramset/ParameterCommand.h"

#include "paramset/ParameterSession.h"
#include "protocol/CommCommands.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <atomic>
#include <csignal>

namespace {

QString ValueText(const std::optional<int>& value) {
    return value ? QString::number(*value) : QStringLiteral("none");
}

// The file a save writes, opened before anything is sent: a file that cannot be written
// fails the run at once, and the old file stays as it was until the whole set is there.
bool OpenSetFile(QSaveFile& file, QTextStream& err) {
    if (!file.open(QIODevice::WriteOnly)) {
        err << file.fileName() << ": " << file.errorString() << "\n";
        return false;
    }
    return true;
}

bool WriteSetFile(QSaveFile& file, const ParameterSet& set, QTextStream& err) {
    if (file.write(WriteParameterFile(set).toUtf8()) < 0 || !file.commit()) {
        err << file.fileName() << ": " << file.errorString() << "\n";
        return false;
    }
    return true;
}

// The line opened on COM1 and a communication thread on it, both gone with the object.
class Link {
public:
    Link(const QString& path, int baudCode, QTextStream& err) : err_(err) {
        SetSerialDevicePath(0, path.toStdString());
        const int32_t opened = SerialOpen(0, settings_.RxQueueSize, settings_.TxQueueSize);
        if (opened < 0) {
            err_ << QString::fromStdString(SerialPathErrorDetail(path.toStdString(), opened)) << "\n";
            return;
        }
        settings_.BaudRate = baudCode;
        SerialSetBaud(0, settings_.BaudRate);
        SerialSetFraming(0, settings_.Parity, settings_.StopBits, settings_.WordLength);
        SerialSetFlowControl(0, static_cast<unsigned char>(settings_.HandShake));
        CommThreadHost host;
        host.PostToMain = [](std::function<void()> call) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
        };
        host.ShowMessage = [this](const QString& text, const QString& caption) {
            err_ << caption << ": " << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) << "\n";
            err_.flush();
        };
        thread_ = StartCommThread(0, nullptr, host);
    }
    ~Link() {
        ReleaseCommThread(thread_);
        ShutdownCommThreads();
    }
    CommunicateCommands* Thread() const { return thread_; }

private:
    QTextStream& err_;
    TCommSettings settings_; // closes the port when it goes
    CommunicateCommands* thread_ = nullptr;
};

void PrintSummary(const ParameterSessionResult& result, QTextStream& out) {
    for (const ParameterRefusal& refusal : result.Refused)
        out << refusal.Slot.DisplayName() << ": refused: " << refusal.Message << "\n";
    for (const ParameterDifference& difference : result.Mismatched)
        out << difference.Slot.DisplayName() << ": wrote " << ValueText(difference.Wanted) << ", read back "
            << ValueText(difference.Actual) << "\n";
    out << "written " << result.Written << ", unchanged " << result.Unchanged << ", refused "
        << result.Refused.size() << ", mismatched " << result.Mismatched.size() << "\n";
}

} // namespace

bool ReadParameterSetFile(const QString& path, ParameterSet& set, QTextStream& err) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err << path << ": " << file.errorString() << "\n";
        return false;
    }
    std::vector<FileProblem> problems;
    set = ReadParameterFile(QString::fromUtf8(file.readAll()), problems);
    for (const FileProblem& problem : problems) {
        err << path;
        if (problem.Line > 0)
            err << ":" << problem.Line;
        err << ": " << problem.Text << "\n";
    }
    if (!problems.empty())
        err << path << ": " << problems.size() << " problem(s); nothing is sent to the device\n";
    return problems.empty();
}

namespace {

std::atomic<int> g_stopSignal{0};

extern "C" void StopRunOnSignal(int signal) {
    g_stopSignal.store(signal);
    std::signal(signal, SIG_DFL);
}

} // namespace

RunStopSignals::RunStopSignals() {
    g_stopSignal.store(0);
    previousInt_ = std::signal(SIGINT, StopRunOnSignal);
    previousTerm_ = std::signal(SIGTERM, StopRunOnSignal);
}

RunStopSignals::~RunStopSignals() {
    std::signal(SIGINT, previousInt_);
    std::signal(SIGTERM, previousTerm_);
}

int RunStopSignals::Caught() const {
    return g_stopSignal.load();
}

int RunParameterCommand(const ParameterCommandRequest& request, QTextStream& out, QTextStream& err) {
    ParameterSet file;
    if (request.Kind != ParameterCommandKind::Save && !ReadParameterSetFile(request.File, file, err))
        return kParameterExitUsage;
    if (request.Kind == ParameterCommandKind::None) {
        err << "no parameter command given\n";
        return kParameterExitUsage;
    }
    QSaveFile saveFile(request.File);
    if (request.Kind == ParameterCommandKind::Save && !OpenSetFile(saveFile, err))
        return kParameterExitUsage;

    Link link(request.PortPath, request.BaudCode, err);
    if (!link.Thread())
        return kParameterExitLink;

    ParameterSession session(link.Thread());
    session.SetResendIntervalMs(request.ResendIntervalMs);
    QStringList comments = request.Comments;
    comments << QStringLiteral("Port: ") + request.PortPath
             << QStringLiteral("Saved: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    session.SetComments(comments);
    session.Attach();
    QPointer<ParameterSession> alive(&session);
    link.Thread()->SetOnFinishedBySelf([alive](CommunicateCommands*) {
        if (alive)
            alive->LinkLost(QStringLiteral("serial error"));
    });
    QString section;
    QObject::connect(&session, &ParameterSession::Progress, [&](const QString& what, int done, int total) {
        if (what == section || what == QLatin1String("done"))
            return;
        section = what;
        err << what << " (" << done << " of " << total << ")\n";
        err.flush();
    });
    QEventLoop loop;
    QObject::connect(&session, &ParameterSession::Finished, &loop, &QEventLoop::quit);
    const RunStopSignals stopSignals;
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &session, [&] {
        if (stopSignals.Caught() != 0 && session.IsRunning()) {
            stopWatch.stop();
            err << "stopping after the command under way\n";
            err.flush();
            session.Cancel();
        }
    });
    stopWatch.start(50);
    if (request.Kind == ParameterCommandKind::Load)
        session.StartLoad(file);
    else
        session.StartRead();
    if (session.IsRunning())
        loop.exec();
    link.Thread()->SetOnFinishedBySelf(nullptr);

    stopWatch.stop();

    const ParameterSessionResult& result = session.Result();
    if (result.Status == ParameterSessionResult::Outcome::Cancelled) {
        err << (request.Kind == ParameterCommandKind::Save ? "stopped; nothing was saved\n" : "stopped\n");
        err << (result.ModifySequenceRestored ? "the device's modify sequence was selected again\n"
                                              : "the device's modify sequence could not be selected again\n");
        if (request.Kind == ParameterCommandKind::Load)
            PrintSummary(result, out);
        return 128 + stopSignals.Caught();
    }
    if (result.Status != ParameterSessionResult::Outcome::Done) {
        err << "link error: " << result.LinkErrorText << "\n";
        // A device that never answered at all is most often set to another rate.
        if (result.Device.Values.empty() && result.LinkErrorText.startsWith(QLatin1String("no answer")))
            err << "no answer at " << BaudRateText(request.BaudCode)
                << " baud: is the device on this port, and at this rate (--baud)?\n";
        err << (result.ModifySequenceRestored ? "the device's modify sequence was selected again\n"
                                              : "the device's modify sequence could not be selected again\n");
        if (request.Kind == ParameterCommandKind::Load)
            PrintSummary(result, out);
        return kParameterExitLink;
    }
    for (const QString& read : result.RefusedReads)
        err << "refused read " << read << "\n";
    switch (request.Kind) {
    case ParameterCommandKind::Save:
        // A set with holes would not read back as a parameter file.
        if (!result.RefusedReads.isEmpty() || !result.Device.IsComplete()) {
            err << "the device did not give every value; nothing was saved\n";
            return kParameterExitDifferences;
        }
        if (!WriteSetFile(saveFile, result.Device, err))
            return kParameterExitUsage;
        err << "saved " << request.File << "\n";
        return kParameterExitDone;
    case ParameterCommandKind::Compare: {
        const auto differences = CompareSets(file, result.Device);
        for (const ParameterDifference& difference : differences)
            out << difference.Slot.DisplayName() << ": file " << ValueText(difference.Wanted) << ", device "
                << ValueText(difference.Actual) << "\n";
        err << differences.size() << " difference(s)\n";
        return differences.empty() ? kParameterExitDone : kParameterExitDifferences;
    }
    case ParameterCommandKind::Load:
        PrintSummary(result, out);
        return result.Refused.empty() && result.Mismatched.empty() ? kParameterExitDone
                                                                   : kParameterExitDifferences;
    case ParameterCommandKind::None:
        break;
    }
    return kParameterExitUsage;
}
