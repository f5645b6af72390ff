// The fleet's command-line run.
#include "paramset/FleetCommand.h"

#include "base/FileSave.h"
#include "paramset/FleetRun.h"
#include "paramset/ParameterCommand.h"
#include "protocol/CommCommands.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

// Ports, overrides and reports are small; anything larger is not one of them.
constexpr qint64 kInputFileLimit = 16 * 1024 * 1024;

// The whole of a regular file; false with the reason on err.
bool ReadInputFile(const QString& path, const QString& what, QByteArray& bytes, QTextStream& err) {
    // The checks run from the plainest reason to the subtlest and the first that fails sets the
    // text, so one reason is printed for a file. Opening is tried only while no problem is known.
    const QFileInfo info(path);
    QString problem;
    if (!info.exists())
        problem = QStringLiteral("no such file");
    else if (!info.isFile())
        problem = QStringLiteral("not a regular file");
    else if (info.size() > kInputFileLimit)
        problem = QStringLiteral("larger than %1 MiB, not a %2").arg(kInputFileLimit / 1024 / 1024).arg(what);
    QFile file(path);
    if (problem.isEmpty() && !file.open(QIODevice::ReadOnly))
        problem = file.errorString();
    if (problem.isEmpty()) {
        // Asking for one byte more than the limit shows a file that is larger than its reported
        // size or has grown since the check: 16777217 bytes read means too large, 16777216 is
        // still accepted.
        bytes = file.read(kInputFileLimit + 1);
        if (bytes.size() > kInputFileLimit)
            problem = QStringLiteral("larger than %1 MiB, not a %2").arg(kInputFileLimit / 1024 / 1024).arg(what);
    }
    if (!problem.isEmpty()) {
        err << path << ": " << problem << "\n";
        return false;
    }
    return true;
}

void PrintProblems(const QString& path, const std::vector<FleetProblem>& problems, QTextStream& err) {
    for (const FleetProblem& problem : problems) {
        err << path;
        if (problem.Line > 0)
            err << ":" << problem.Line;
        err << ": " << problem.Text << "\n";
    }
}

// A file the run writes at its end: its folder must be there and writable before anything is sent.
QString WritableProblem(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1: is a folder").arg(path);
    // absolutePath() gives a bare file name the current folder, so that folder is the one checked.
    // The test creates nothing and leaves an existing file as it is.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("%1: the folder %2 does not exist").arg(path, folder.filePath());
    // A new file needs a writable folder; one that exists must be writable itself as well.
    if (!folder.isWritable() || (info.exists() && !info.isWritable()))
        return QStringLiteral("%1: cannot be written").arg(path);
    return QString();
}

// The ports to run, and those an overrides file may name (a retry's: every device of the report).
bool GatherPorts(const FleetCommandRequest& request, FleetPortList& list, QStringList& known, QTextStream& err) {
    if (!request.RetryReport.isEmpty()) {
        if (!request.Ports.isEmpty() || !request.PortsFile.isEmpty()) {
            err << "--retry takes its devices from the report: give no --port or --ports with it\n";
            return false;
        }
        QByteArray bytes;
        if (!ReadInputFile(request.RetryReport, QStringLiteral("fleet report"), bytes, err))
            return false;
        QString problem;
        const auto report = ReadFleetReport(bytes, problem);
        if (!report) {
            err << request.RetryReport << ": " << problem << "\n";
            return false;
        }
        // Add cannot refuse these names, because ReadFleetReport has already passed each one
        // through FleetPortNameProblem. That is why list.Problems is not looked at here.
        for (const QString& port : FleetRetryPorts(*report))
            list.Add(port);
        // Known takes the devices that succeeded too, so the overrides file of the first run can
        // be given again unchanged: its lines for devices not run this time still name a known
        // port.
        for (const FleetDeviceResult& device : report->Devices)
            known << device.Port;
        const int succeeded = static_cast<int>(report->Devices.size()) - list.Ports.size();
        err << request.RetryReport << ": " << list.Ports.size() << " device(s) to run again, " << succeeded
            << " succeeded before\n";
        // True even with an empty list: a report in which every device succeeded is no usage
        // error, and RunFleetCommand ends it with "nothing to run".
        return true;
    }
    for (const QString& port : request.Ports)
        list.Add(port);
    // The --port problems are printed and end the run before the ports file is read, so the list
    // printed and counted after ReadPortsFile holds problems of that file alone.
    PrintProblems(QStringLiteral("--port"), list.Problems, err);
    if (!list.Problems.empty())
        return false;
    if (!request.PortsFile.isEmpty()) {
        QByteArray bytes;
        if (!ReadInputFile(request.PortsFile, QStringLiteral("ports file"), bytes, err))
            return false;
        ReadPortsFile(QString::fromUtf8(bytes), list);
        PrintProblems(request.PortsFile, list.Problems, err);
        if (!list.Problems.empty()) {
            err << request.PortsFile << ": " << list.Problems.size() << " line(s) name no port; nothing is sent\n";
            return false;
        }
    }
    // Without a retry the ports that run are also the ones an override may name. The copy is taken
    // after both sources have been added and duplicates dropped.
    known = list.Ports;
    if (list.Ports.isEmpty()) {
        err << (request.PortsFile.isEmpty() ? QStringLiteral("no port given\n")
                                            : request.PortsFile + QStringLiteral(": names no port\n"));
        return false;
    }
    return true;
}

} // namespace

int RunFleetCommand(const FleetCommandRequest& request, QTextStream& out, QTextStream& err) {
    // The way out for errors found before anything is sent: it flushes the reason to err and gives
    // the usage status.
    const auto usage = [&err] {
        err.flush();
        return kParameterExitUsage;
    };
    FleetPortList ports;
    QStringList known;
    if (!GatherPorts(request, ports, known, err))
        return usage();
    // Notes tell of ports given twice and dropped. They are information and do not stop the run.
    for (const QString& note : ports.Notes)
        err << note << "\n";
    // Reached with a retry that has nothing left to do, as GatherPorts refuses an empty list in
    // the other cases; hence the success status.
    if (ports.Ports.isEmpty()) {
        err << "nothing to run\n";
        return kParameterExitDone;
    }

    ParameterSet set;
    // For a save, File is the pattern of the names to write and is not read; the set then stays
    // empty.
    if (request.Command != FleetCommand::Save && !ReadParameterSetFile(request.File, set, err))
        return usage();
    if (request.Command == FleetCommand::Save) {
        if (const QString problem = FleetSaveNamesProblem(request.File, ports.Ports); !problem.isEmpty()) {
            err << problem << "\n";
            return usage();
        }
        // Each name is made with the same number, i + 1, that FleetSaveNamesProblem used. Testing
        // them all first means that one bad folder stops the run before any device is contacted.
        for (int i = 0; i < ports.Ports.size(); ++i) {
            if (const QString problem = WritableProblem(FleetSaveName(request.File, ports.Ports[i], i + 1));
                !problem.isEmpty()) {
                err << problem << "\n";
                return usage();
            }
        }
    }
    std::vector<FleetOverride> overrides;
    if (!request.OverridesFile.isEmpty()) {
        if (request.Command == FleetCommand::Save) {
            err << "--overrides goes with --compare-parameters or --load-parameters\n";
            return usage();
        }
        QByteArray bytes;
        if (!ReadInputFile(request.OverridesFile, QStringLiteral("overrides file"), bytes, err))
            return usage();
        std::vector<FleetProblem> problems;
        // Names are matched against known rather than ports.Ports, which on a retry is the shorter
        // list. One bad line is enough to stop the whole run.
        overrides = ReadOverridesFile(QString::fromUtf8(bytes), known, problems);
        PrintProblems(request.OverridesFile, problems, err);
        if (!problems.empty()) {
            err << request.OverridesFile << ": " << problems.size() << " problem(s); nothing is sent\n";
            return usage();
        }
    }
    // The report is written after the last device has finished, so its place is tested now, while
    // a bad name costs nothing but a new command.
    if (!request.ReportFile.isEmpty()) {
        if (const QString problem = WritableProblem(request.ReportFile); !problem.isEmpty()) {
            err << problem << "\n";
            return usage();
        }
    }

    FleetJobsRequest jobsRequest;
    jobsRequest.Command = request.Command;
    jobsRequest.Set = set;
    jobsRequest.Overrides = overrides;
    jobsRequest.SaveName = request.File;
    jobsRequest.BaudCode = request.BaudCode;
    jobsRequest.Tool = request.Tool;
    jobsRequest.ResendIntervalMs = request.ResendIntervalMs;
    jobsRequest.AgainAction = request.ReportFile.isEmpty()
                                  ? QStringLiteral("the same command again")
                                  : QStringLiteral("the same command again, or --retry ") + request.ReportFile;
    std::vector<FleetJob> jobs = MakeFleetJobs(jobsRequest, ports.Ports);

    FleetReportHeader header;
    header.Command = request.Command;
    header.File = request.File;
    header.Tool = request.Tool;
    header.Started = QDateTime::currentDateTime().toString(Qt::ISODate);

    // Both outlive the block below, which has to end before the status is returned.
    int result = 0;
    int caught = 0;
    {
        // The run lives in an inner block so that it is destroyed, with its devices' links, before
        // ShutdownCommThreads is called.
        FleetRun run(std::move(jobs));
        if (request.MaxParallel > 0)
            run.SetMaxParallel(request.MaxParallel);
        // Holds the last step printed for each device, by job index. Progress that repeats the
        // same step prints nothing, so a step of 100 values gives one line, not 100.
        std::vector<QString> sections(run.Jobs().size());
        QObject::connect(&run, &FleetRun::DeviceProgress,
                         [&](int index, const QString& what, int done, int total) {
                             if (what == sections[index])
                                 return;
                             sections[index] = what;
                             err << run.Jobs()[index].Port << ": " << what << " (" << done << " of " << total << ")\n";
                             err.flush();
                         });
        // Differences and refusals come first, then one closing line such as "/dev/ttyUSB0:
        // loaded, written 3, unchanged 40; backup old.txt". Parts that are empty take their
        // separators with them. The flush lets a reader of a pipe see each device as it ends.
        QObject::connect(&run, &FleetRun::DeviceFinished, [&](int index) {
            const FleetDeviceResult& device = run.Results()[index];
            for (const FleetValueNote& note : device.Differences)
                out << device.Port << ": " << note.Key << ": file " << note.Want << ", device " << note.Other << "\n";
            for (const FleetValueNote& note : device.Refusals)
                out << device.Port << ": " << note.Key << (note.Want.isEmpty() ? QString() : " = " + note.Want)
                    << ": refused by the device: " << note.Other << "\n";
            const QString counts = FleetCountsText(device);
            out << device.Port << ": " << FleetOutcomeText(device.Outcome) << (counts.isEmpty() ? "" : ", ") << counts
                << (device.Message.isEmpty() ? QString() : QStringLiteral(" (") + device.Message + ")")
                << (device.SavedTo.isEmpty() ? QString() : QStringLiteral(": ") + device.SavedTo)
                << (device.Backup.isEmpty() ? QString() : QStringLiteral("; backup ") + device.Backup) << "\n";
            out.flush();
        });
        QEventLoop loop;
        // Finished is what ends the loop. It has to arrive while exec() is running, since quit()
        // has no effect on a loop that has not started.
        QObject::connect(&run, &FleetRun::Finished, &loop, &QEventLoop::quit);
        const RunStopSignals stopSignals;
        QTimer stopWatch;
        // Polls for a caught signal so that Cancel is called from the event loop. IsCancelled
        // keeps the message from being repeated every 50 ms, and the loop goes on until the
        // devices have stopped and Finished comes.
        QObject::connect(&stopWatch, &QTimer::timeout, [&] {
            if (stopSignals.Caught() != 0 && !run.IsCancelled()) {
                err << "stopping every device after its command under way\n";
                err.flush();
                run.Cancel();
            }
        });
        stopWatch.start(50);
        run.Start();
        loop.exec();
        stopWatch.stop();
        // Read once more after the loop, so a signal that came after the timer's last tick still
        // decides the exit status.
        caught = stopSignals.Caught();

        header.Finished = QDateTime::currentDateTime().toString(Qt::ISODate);
        out << "\n" << FleetSummaryTable(run.Results());
        out.flush();
        // A report that cannot be saved turns a success into the differences status but never
        // hides a worse one: 0 is raised, 3 stays 3.
        result = FleetExitStatus(run.Results());
        if (!request.ReportFile.isEmpty()) {
            QString failure;
            if (!TrySaveWholeFile(request.ReportFile, FleetReportJson(header, run.Results()), failure)) {
                err << request.ReportFile << ": " << failure << "\n";
                result = std::max(result, int(kParameterExitDifferences));
            } else {
                err << "report written to " << request.ReportFile << "\n";
            }
        }
    }
    // The released threads end before the caller's application object goes.
    ShutdownCommThreads();
    err.flush();
    // A stop by signal outranks the devices' own status, by the shell's convention: SIGINT (2)
    // gives 130, SIGTERM (15) gives 143.
    return caught != 0 ? 128 + caught : result;
}
