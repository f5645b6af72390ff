// The terminal's share of a processor while a line brings text at 115200 baud, beside the same
// text shown by picocom in a tmux session (server and an attached client, which draws it), in
// one run. The text comes the same way to both: a writer process puts it on two
// pseudo-terminals at the line rate, in the pieces a serial port hands on (chunk-ms apart:
// 1 ms is a UART's FIFO, 16 ms a USB adapter's latency timer), or byte by byte as the project's
// simulated device program paces it (device). CPU time is read from /proc for every process
// (this one holds the terminal's window, its timers and its per-byte work; the writer and the
// device programs are left out of both).
//
// bench_terminal_cpu [seconds = 60] [chunk-ms = 1 | device] [detached]
//
// With "detached" no client is attached: tmux keeps the pane's screen but draws it nowhere.
//
// Needs picocom, tmux and script (util-linux) on the PATH, and a writable temporary folder.
// QT_QPA_PLATFORM=xcb (with DISPLAY) draws the terminal on a real X server; the default is the
// offscreen platform, which lays out and paints into memory.
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_Terminal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <vector>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const kPattern = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz\r\n";

// Processor time (user and system) of a process, in clock ticks; -1 when it is gone.
long long CpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name in parentheses, which may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong(); // utime, stime
}

// The processes whose parent is pid (from /proc), for the tmux client under script.
QList<qint64> Children(qint64 pid) {
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            children.append(child);
    }
    return children;
}

QString Command(const QString& program) {
    return QStandardPaths::findExecutable(program);
}

// A simulated device program streaming the pattern at 115200 baud on a link in dir.
bool StartDevice(QProcess& device, const QString& program, const QString& link, int seconds) {
    device.setProgram(program);
    device.setArguments({"--link", link, "--baud", "115200", "--stream", QString::fromLatin1(kPattern),
                         "--duration", QString::number(seconds + 30)});
    device.start();
    if (!device.waitForStarted(5000))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(link) && waited.elapsed() < 5000)
        QThread::msleep(10);
    return QFileInfo::exists(link);
}

// Opens a pseudo-terminal whose serial side is raw; returns the master, the serial side's path.
int OpenRawPty(std::string& path) {
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return -1;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    path = name;
    // The serial side stays open here too, so the line never reads as hung up between opens.
    return master;
}

// The writer: the pattern at 115200 baud (11.52 bytes a millisecond) to every master, chunkMs
// apart, until killed. Bytes a full queue does not take are dropped, as a line would lose them.
[[noreturn]] void WriteLines(const std::vector<int>& masters, int chunkMs) {
    const std::string pattern = kPattern;
    size_t position = 0;
    double owed = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (const int master : masters)
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    for (;;) {
        next.tv_nsec += static_cast<long>(chunkMs) * 1000000L;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        owed += 11.52 * chunkMs;
        std::string chunk;
        while (owed >= 1) {
            chunk += pattern[position];
            position = (position + 1) % pattern.size();
            owed -= 1;
        }
        for (const int master : masters) {
            const ssize_t written = ::write(master, chunk.data(), chunk.size());
            (void)written;
        }
    }
}

void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const bool byDevice = argc > 2 && std::strcmp(argv[2], "device") == 0;
    const int chunkMs = argc > 2 && !byDevice ? std::max(1, std::atoi(argv[2])) : 1;
    const bool attached = !(argc > 3 && std::strcmp(argv[3], "detached") == 0);

    // The writer is forked before any thread of Qt's exists.
    std::string oursPty, theirsPty;
    pid_t writer = -1;
    if (!byDevice) {
        const int a = OpenRawPty(oursPty), b = OpenRawPty(theirsPty);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "openpty failed\n");
            return 1;
        }
        writer = fork();
        if (writer == 0)
            WriteLines({a, b}, chunkMs);
        ::close(a);
        ::close(b);
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QString deviceProgram = QStringLiteral(GLIMORA_DEVICE_SIM_PROGRAM);
    const QString picocom = Command("picocom"), tmux = Command("tmux"), script = Command("script");
    if (picocom.isEmpty() || tmux.isEmpty() || script.isEmpty()) {
        std::fprintf(stderr, "needs picocom, tmux and script on the PATH\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString ours = dir.filePath("terminal-line"), theirs = dir.filePath("picocom-line");
    const QString socket = dir.filePath("tmux-socket");

    // picocom in a tmux session, with a client attached on a pseudo-terminal of its own (script)
    // so that tmux draws; what the client draws goes nowhere.
    QProcess oursDevice, theirsDevice, client;
    if (byDevice && (!StartDevice(oursDevice, deviceProgram, ours, seconds) ||
                     !StartDevice(theirsDevice, deviceProgram, theirs, seconds))) {
        std::fprintf(stderr, "the simulated device programs did not start\n");
        return 1;
    }
    const QString theirsPath =
        byDevice ? QFileInfo(theirs).canonicalFilePath() : QString::fromStdString(theirsPty);
    const std::string oursPath = byDevice ? QFileInfo(ours).canonicalFilePath().toStdString() : oursPty;
    const QStringList tmuxBase = {"-S", socket, "-f", "/dev/null"};
    if (QProcess::execute(tmux, tmuxBase + QStringList{"new-session", "-d", "-x", "80", "-y", "24", picocom + " -q -b 115200 " + theirsPath}) != 0) {
        std::fprintf(stderr, "tmux did not start\n");
        return 1;
    }
    client.setProgram(script);
    client.setArguments({"-q", "-c", tmux + " -S " + socket + " attach", "/dev/null"});
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setProcessEnvironment([] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TERM", "xterm-256color");
        return environment;
    }());
    if (attached) {
        client.start();
        client.waitForStarted(5000);
    }

    QProcess query;
    query.start(tmux, tmuxBase + QStringList{"display-message", "-p", "#{pid} #{pane_pid}"});
    query.waitForFinished(5000);
    const QList<QByteArray> pids = query.readAllStandardOutput().trimmed().split(' ');
    const qint64 serverPid = pids.value(0).toLongLong(), picocomPid = pids.value(1).toLongLong();
    // Whatever way the run ends, the tmux server and picocom it started are stopped by their pids.
    struct StopByPid {
        qint64 server, pane;
        ~StopByPid() {
            for (const qint64 pid : {pane, server})
                if (pid > 0)
                    kill(static_cast<pid_t>(pid), SIGTERM);
        }
    } stopTmux{serverPid, picocomPid};

    // The terminal on the other line.
    SetSerialDevicePath(0, oursPath);
    TCommSettings settings;
    settings.BaudRate = 9; // 115200
    if (settings.ApplyToPort() != 0) {
        std::fprintf(stderr, "the terminal's line did not open\n");
        return 1;
    }
    TfrmTerminal terminal;
    terminal.mnuASCIIMode->setChecked(true);
    terminal.ShowTerminal(&settings);

    RunFor(3000); // both settled: the line read, the panes and the screen filled
    const QList<qint64> clientPids = attached ? Children(client.processId()) : QList<qint64>();
    const auto clientTicks = [&] {
        long long sum = 0;
        for (const qint64 pid : clientPids)
            sum += std::max(0LL, CpuTicks(pid));
        return sum;
    };
    const auto theirTicks = [&] {
        return std::max(0LL, CpuTicks(serverPid)) + std::max(0LL, CpuTicks(picocomPid)) + clientTicks();
    };
    const long long oursBefore = CpuTicks(QCoreApplication::applicationPid()), theirsBefore = theirTicks();
    const long long picocomBefore = CpuTicks(picocomPid), serverBefore = CpuTicks(serverPid),
                    clientBefore = clientTicks();
    // Characters put into the receive pane (it drops its oldest lines when full).
    uint64_t charsShown = 0;
    QObject::connect(terminal.memRecv->document(), &QTextDocument::contentsChange,
                     [&charsShown](int, int, int added) { charsShown += static_cast<uint64_t>(added); });
    QElapsedTimer elapsed;
    elapsed.start();
    RunFor(seconds * 1000);
    const double wallSeconds = elapsed.nsecsElapsed() / 1e9;
    const long long oursTicks = CpuTicks(QCoreApplication::applicationPid()) - oursBefore;
    const long long theirsTicks = theirTicks() - theirsBefore;
    const long long picocomTicks = CpuTicks(picocomPid) - picocomBefore, serverTicks = CpuTicks(serverPid) - serverBefore,
                    clientTicksUsed = clientTicks() - clientBefore;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));

    const double oursPercent = 100.0 * oursTicks / tick / wallSeconds;
    const double theirsPercent = 100.0 * theirsTicks / tick / wallSeconds;
    std::printf("delivery: %s\n", byDevice ? "the simulated device program, paced byte by byte"
                                            : qPrintable(QStringLiteral("pieces %1 ms apart").arg(chunkMs)));
    std::printf("stream_seconds: %.1f s\n", wallSeconds);
    std::printf("terminal_characters_shown: %llu chars (%llu bytes at the line rate)\n",
                static_cast<unsigned long long>(charsShown),
                static_cast<unsigned long long>(11520.0 * wallSeconds));
    std::printf("terminal_cpu: %.2f %% of a core\n", oursPercent);
    const auto percent = [&](long long ticks) { return 100.0 * ticks / tick / wallSeconds; };
    std::printf("picocom_and_tmux_cpu: %.2f %% of a core (picocom %.2f, tmux server %.2f, tmux client %.2f; %s)\n",
                theirsPercent, percent(picocomTicks), percent(serverTicks), percent(clientTicksUsed),
                attached ? "a client attached" : "detached");
    std::printf("terminal_to_picocom_and_tmux: %.2f (goal at most 2)\n",
                theirsPercent > 0 ? oursPercent / theirsPercent : 0.0);

    terminal.close();
    settings.ClosePort();
    QProcess::execute(tmux, tmuxBase + QStringList{"kill-server"});
    client.waitForFinished(3000);
    for (QProcess* device : {&oursDevice, &theirsDevice}) {
        device->terminate();
        device->waitForFinished(3000);
    }
    if (writer > 0) {
        kill(writer, SIGTERM);
        waitpid(writer, nullptr, 0);
    }
    return 0;
}
