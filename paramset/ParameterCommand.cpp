// The command-line runs of parameter sets.
#include "paramset/ParameterCommand.h"

#include "protocol/CommCommands.h"
#include "protocol/DeviceLink.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>
#include <atomic>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A save's file is tried before anything is sent: a path that cannot be written fails the run at
// once. A file that is there already is left as it is until the whole set is.
// Each problem is named for what it is: a folder, no regular file, a folder that is not there or
// takes no new file, a file that cannot be written (one of the system's, under /proc, say).
bool CanWriteSetFile(const QString& path, QTextStream& err) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (info.isDir()) {
        err << path << ": a folder, not a file\n";
        return false;
    }
    if (info.exists() && !info.isFile()) {
        err << path << ": not a regular file\n";
        return false;
    }
    if (!info.exists()) {
        if (!QFileInfo(folder).isDir()) {
            err << path << ": the folder " << folder << " does not exist\n";
            return false;
        }
        QTemporaryFile probe(folder + QStringLiteral("/.glimora-probe-XXXXXX"));
        if (!probe.open()) {
            err << path << ": cannot be written: the folder " << folder << " takes no new file (" << probe.errorString()
                << ")\n";
            return false;
        }
        return true;
    }
    // A file that is there is only opened to append and asked for its end: nothing changes in it.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const bool writable = fd >= 0 && ::lseek(fd, 0, SEEK_END) >= 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!writable) {
        err << path << ": cannot be written (" << QString::fromLocal8Bit(std::strerror(error)) << ")\n";
        return false;
    }
    return true;
}

QString Minutes(qint64 ms) {
    const qint64 seconds = (ms + 999) / 1000;
    return seconds >= 60 ? QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'))
                         : QStringLiteral("%1 s").arg(seconds);
}

// The line opened on COM1 and a communication thread on it, both gone with the object.
class Link {
public:
    Link(const QString& path, int baudCode, QTextStream& err) : err_(err) {
        // The port settings' checks and defaults apart from the rate: 8N1, no handshake. (No
        // TCommSettings: one going away closes COM1.)
        SerialLineCodes codes;
        codes.BaudRate = baudCode;
        link_.SetLine(MakeSerialTransport(path.toStdString()));
        link_.SetLineCodes(LineCodesToApply(codes));
        QObject::connect(&link_, &DeviceLink::Lost, [this](int32_t, const QString& text) {
            err_ << "Serial Error: " << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) << "\n";
            err_.flush();
        });
        const int32_t opened = link_.GoOnLine();
        if (opened < 0)
            err_ << QString::fromStdString(link_.Line()->ErrorDetail(opened)) << "\n";
        // Another program on the device without a lock, or a server that kept a setting.
        else if (const std::string note = link_.Line()->SharedUseWarning(); !note.empty())
            err_ << "Warning: " << QString::fromStdString(note) << "\n";
    }
    ~Link() {
        link_.GoOffLine();
        ShutdownCommThreads();
    }
    DeviceLink* Get() { return link_.IsOnLine() ? &link_ : nullptr; }

private:
    QTextStream& err_;
    DeviceLink link_;
};

} // namespace

bool ReadParameterSetFile(const QString& path, ParameterSet& set, QTextStream& err) {
    std::vector<FileProblem> problems;
    QString error;
    if (!ReadParameterFileAt(path, set, problems, error)) {
        err << error << "\n";
        return false;
    }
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
// The note a second interrupt writes: filled before the handlers are in place, read only by
// the handler (write(2) and _exit are safe in a signal handler).
char g_leftStateNote[512] = {};
std::atomic<size_t> g_leftStateNoteSize{0};

extern "C" void StopRunOnSignal(int signal) {
    if (g_stopSignal.exchange(signal) == 0)
        return; // the run stops after the command under way and puts the device back
    const size_t size = g_leftStateNoteSize.load();
    if (size > 0) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_leftStateNote, size);
    }
    ::_exit(128 + signal);
}

} // namespace

RunStopSignals::RunStopSignals() {
    g_stopSignal.store(0);
    SetLeftStateNote(QStringLiteral("interrupted again: stopped at once, without putting the device back; it may be "
                                    "left with another modify sequence selected"));
    previousInt_ = std::signal(SIGINT, StopRunOnSignal);
    previousTerm_ = std::signal(SIGTERM, StopRunOnSignal);
    // A closed terminal window or a dropped ssh session: the device is put back all the same.
    previousHup_ = std::signal(SIGHUP, StopRunOnSignal);
}

RunStopSignals::~RunStopSignals() {
    std::signal(SIGINT, previousInt_);
    std::signal(SIGTERM, previousTerm_);
    std::signal(SIGHUP, previousHup_);
}

int RunStopSignals::Caught() const {
    return g_stopSignal.load();
}

void RunStopSignals::SetLeftStateNote(const QString& note) {
    const QByteArray text = (QStringLiteral("glimora-communicator: ") + note + QLatin1Char('\n')).toLocal8Bit();
    const size_t size = std::min(sizeof g_leftStateNote, static_cast<size_t>(text.size()));
    g_leftStateNoteSize.store(0);
    std::memcpy(g_leftStateNote, text.constData(), size);
    g_leftStateNoteSize.store(size);
}

int RunParameterCommand(const ParameterCommandRequest& request, QTextStream& out, QTextStream& err) {
    ParameterRunRequest run;
    run.File = request.File;
    run.PortName = request.PortPath;
    run.Comments = request.Comments;
    run.DryRun = request.DryRun;
    run.ResendIntervalMs = request.ResendIntervalMs;
    run.AgainAction = request.AgainCommand.isEmpty() ? QString() : QStringLiteral("run ") + request.AgainCommand;
    switch (request.Kind) {
    case ParameterCommandKind::Save:
        run.Kind = ParameterRunKind::Save;
        break;
    case ParameterCommandKind::Compare:
        run.Kind = ParameterRunKind::Compare;
        break;
    case ParameterCommandKind::Load:
        run.Kind = ParameterRunKind::Load;
        break;
    case ParameterCommandKind::None:
        err << "no parameter command given\n";
        return kParameterExitUsage;
    }
    if (request.Kind != ParameterCommandKind::Save && !ReadParameterSetFile(request.File, run.FileSet, err))
        return kParameterExitUsage;
    if (request.Kind == ParameterCommandKind::Save && !CanWriteSetFile(request.File, err))
        return kParameterExitUsage;

    Link link(request.PortPath, request.BaudCode, err);
    if (!link.Get())
        return kParameterExitLink;

    ParameterRun parameterRun(link.Get(), run);
    QString section;
    QObject::connect(&parameterRun, &ParameterRun::Progress,
                     [&](const QString& what, int done, int total, qint64 msLeft) {
                         if (what == section || what == QLatin1String("done"))
                             return;
                         section = what;
                         err << what << " (" << done << " of " << total;
                         if (msLeft >= 0 && done > 0)
                             err << ", about " << Minutes(msLeft) << " left";
                         err << ")\n";
                         err.flush();
                     });
    QEventLoop loop;
    QObject::connect(&parameterRun, &ParameterRun::Finished, &loop, &QEventLoop::quit);
    RunStopSignals stopSignals;
    if (request.Kind == ParameterCommandKind::Load)
        stopSignals.SetLeftStateNote(QStringLiteral("interrupted again: stopped at once, without putting the device back; "
                                             "it may be left with another modify sequence selected and with only "
                                             "some of the file's values written (the same load again writes what "
                                             "still differs)"));
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &parameterRun, [&] {
        if (stopSignals.Caught() != 0 && parameterRun.IsRunning()) {
            stopWatch.stop();
            err << "stopping after the command under way\n";
            err.flush();
            parameterRun.Cancel();
        }
    });
    stopWatch.start(50);
    parameterRun.Start();
    if (parameterRun.IsRunning())
        loop.exec();
    stopWatch.stop();

    const ParameterRunReport& report = parameterRun.Report();
    for (const QString& read : report.Session.RefusedReads)
        err << "refused read " << read << "\n";
    if (request.Kind == ParameterCommandKind::Compare && report.Session.Status == ParameterSessionResult::Outcome::Done)
        for (const ParameterDifference& difference : report.Differences)
            out << DifferenceText(difference) << "\n";
    // The summary: a load's on out, the others' on err; its last lines stay on the terminal.
    QTextStream& summary = request.Kind == ParameterCommandKind::Load ? out : err;
    for (const QString& line : report.Summary) {
        summary << line << "\n";
        // A device that never answered at all is most often set to another rate.
        if (line.startsWith(QLatin1String("link error: no answer")) && report.Session.Device.Values.empty())
            summary << "no answer at " << BaudRateText(request.BaudCode)
                    << " baud: is the device on this port, and at this rate (--baud)?\n";
    }
    if (report.Cancelled && stopSignals.Caught() != 0)
        return 128 + stopSignals.Caught();
    return report.ExitCode;
}
