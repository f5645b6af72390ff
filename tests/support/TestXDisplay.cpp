// Xvfb and openbox for the window tests, and the X server's own view of their windows.
#include "tests/support/TestXDisplay.h"

#include "tests/support/AppTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Displays below this are left to the machine's own sessions and other tools.
constexpr int kLowestDisplay = 200;
constexpr int kDisplayRange = 30000;
constexpr int kStartTimeoutMs = 20000;
constexpr int kStartAttempts = 3;

// fork + exec with the environment given added; the child dies with the test program, so a
// crashed test leaves no server behind. keepFd stays open in the child (-1: none).
pid_t Spawn(const QStringList& argv, const QStringList& environment, int keepFd) {
    std::vector<QByteArray> args;
    for (const QString& a : argv)
        args.push_back(QFile::encodeName(a));
    std::vector<QByteArray> env;
    for (const QString& e : environment)
        env.push_back(e.toLocal8Bit());
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    for (const QByteArray& e : env)
        putenv(const_cast<char*>(e.constData()));
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        if (qEnvironmentVariableIsEmpty("GLIMORA_X_VERBOSE"))
            dup2(devnull, STDERR_FILENO);
    }
    const long maxFd = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < maxFd && fd < 1024; ++fd)
        if (fd != keepFd)
            close(fd);
    std::vector<char*> raw;
    for (QByteArray& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
}

// True once the child has ended; it is then reaped and pid becomes -1, so that its number,
// free for reuse, is never signalled again.
bool Exited(pid_t& pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
    }
    return false;
}

QString Run(const QStringList& argv) {
    QProcess process;
    process.start(argv.front(), argv.mid(1));
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString Hex(unsigned long window) {
    return QStringLiteral("0x%1").arg(window, 0, 16);
}

// The numbers after the type in an xprop line such as "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 23, 4"
// or "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x400004"; none for "...:  not found.".
std::vector<unsigned long> PropertyNumbers(const QString& text) {
    std::vector<unsigned long> numbers;
    const qsizetype eq = text.indexOf(QLatin1Char(')'));
    if (eq < 0)
        return numbers;
    static const QRegularExpression number(QStringLiteral("(0x[0-9a-fA-F]+|\\d+)"));
    auto it = number.globalMatch(text.mid(eq + 1));
    while (it.hasNext()) {
        bool ok = false;
        const unsigned long value = it.next().captured(1).toULong(&ok, 0);
        if (ok)
            numbers.push_back(value);
    }
    return numbers;
}

} // namespace

TestXDisplay::TestXDisplay() {
    // On a machine loaded by a parallel test run openbox can come up slowly or give up; a
    // fresh server and window manager are tried again before the tests are told.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        error_.clear();
        if (!StartServer())
            return;
        if (StartWindowManager())
            return;
        Stop(manager_);
        Stop(server_);
        if (!configDir_.isEmpty())
            QDir(configDir_).removeRecursively();
        configDir_.clear();
    }
}

TestXDisplay::~TestXDisplay() {
    Stop(manager_);
    Stop(server_);
    if (!configDir_.isEmpty())
        QDir(configDir_).removeRecursively();
}

void TestXDisplay::Stop(pid_t& pid) {
    if (Exited(pid))
        return;
    kill(pid, SIGTERM);
    QElapsedTimer timer;
    timer.start();
    while (!Exited(pid)) {
        if (timer.elapsed() > 5000) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            return;
        }
        QThread::msleep(10);
    }
}

bool TestXDisplay::StartServer() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number =
            kLowestDisplay + static_cast<int>(QRandomGenerator::global()->bounded(kDisplayRange));
        // A number whose lock or socket is there belongs to another server.
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
            QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            continue;
        int ready[2];
        if (pipe(ready) != 0) {
            error_ = QStringLiteral("pipe failed");
            return false;
        }
        // Xvfb writes the display number to the pipe once it accepts connections; a number
        // another server took meanwhile makes it exit instead (its lock file decides).
        server_ = Spawn({QStringLiteral("Xvfb"), QStringLiteral(":%1").arg(number),
                         QStringLiteral("-displayfd"), QString::number(ready[1]), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-noreset")},
                        {}, ready[1]);
        close(ready[1]);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        while (!answer.contains('\n') && timer.elapsed() < kStartTimeoutMs) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[32];
                const ssize_t n = read(ready[0], buffer, sizeof buffer);
                if (n <= 0)
                    break; // the server exited
                answer.append(buffer, n);
            }
        }
        close(ready[0]);
        if (server_ > 0 && answer.trimmed() == QByteArray::number(number)) {
            name_ = QStringLiteral(":%1").arg(number);
            return true;
        }
        Stop(server_);
    }
    error_ = QStringLiteral("Xvfb did not start (is it installed? tools/install-deps installs it)");
    return false;
}

bool TestXDisplay::StartWindowManager() {
    QTemporaryDir config(QDir::tempPath() + QStringLiteral("/glimora-openbox-XXXXXX"));
    config.setAutoRemove(false);
    configDir_ = config.path();
    // Its own configuration and cache folders: nothing of the machine's user is read or written.
    manager_ = Spawn({QStringLiteral("openbox"), QStringLiteral("--sm-disable")},
                     {QStringLiteral("DISPLAY=") + name_, QStringLiteral("XDG_CONFIG_HOME=") + configDir_,
                      QStringLiteral("XDG_CACHE_HOME=") + configDir_, QStringLiteral("HOME=") + configDir_},
                     -1);
    QElapsedTimer timer;
    timer.start();
    const QByteArray previous = qgetenv("DISPLAY");
    qputenv("DISPLAY", name_.toLocal8Bit());
    bool managed = false;
    while (!managed && timer.elapsed() < kStartTimeoutMs && !Exited(manager_)) {
        // openbox sets the check window on the root once it manages the screen.
        managed = !PropertyNumbers(Run({QStringLiteral("xprop"), QStringLiteral("-root"),
                                        QStringLiteral("_NET_SUPPORTING_WM_CHECK")}))
                       .empty();
        if (!managed)
            QThread::msleep(20);
    }
    // A window mapped while openbox is still starting is managed as one that was there before
    // and does not get the focus. A probe window that gets it shows that openbox runs; one that
    // came too early is replaced by the next.
    if (managed) {
        bool focused = false;
        while (!focused && timer.elapsed() < kStartTimeoutMs) {
            pid_t probe = Spawn({QStringLiteral("xmessage"), QStringLiteral("-name"),
                                 QStringLiteral("glimora-probe"), QStringLiteral("probe")},
                                {QStringLiteral("DISPLAY=") + name_}, -1);
            QElapsedTimer probing;
            probing.start();
            while (!focused && probing.elapsed() < 1000 && !Exited(probe)) {
                focused = XServerView::ActiveWindow() != 0;
                if (!focused)
                    QThread::msleep(20);
            }
            Stop(probe);
        }
        if (!focused)
            error_ = QStringLiteral("openbox on %1 gave no new window the focus within %2 ms")
                         .arg(name_)
                         .arg(timer.elapsed());
        managed = focused;
    } else {
        error_ = QStringLiteral("openbox did not start on %1").arg(name_);
    }
    if (previous.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", previous);
    return managed;
}

namespace XServerView {

QRect ClientArea(unsigned long window) {
    const QString info = Run({QStringLiteral("xwininfo"), QStringLiteral("-id"), Hex(window)});
    auto field = [&info](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(label)));
        const QRegularExpressionMatch m = re.match(info);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    if (info.isEmpty())
        return QRect();
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

QRect FrameArea(unsigned long window) {
    const QRect client = ClientArea(window);
    const std::vector<unsigned long> extents = PropertyNumbers(Run(
        {QStringLiteral("xprop"), QStringLiteral("-id"), Hex(window), QStringLiteral("_NET_FRAME_EXTENTS")}));
    if (client.isNull() || extents.size() != 4)
        return client;
    return client.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
}

std::vector<unsigned long> StackingOrder() {
    return PropertyNumbers(
        Run({QStringLiteral("xprop"), QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}));
}

unsigned long ActiveWindow() {
    const std::vector<unsigned long> ids = PropertyNumbers(
        Run({QStringLiteral("xprop"), QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}));
    return ids.empty() ? 0 : ids.front();
}

unsigned long TransientFor(unsigned long window) {
    const std::vector<unsigned long> ids = PropertyNumbers(Run(
        {QStringLiteral("xprop"), QStringLiteral("-id"), Hex(window), QStringLiteral("WM_TRANSIENT_FOR")}));
    return ids.empty() ? 0 : ids.front();
}

QStringList AllowedActions(unsigned long window) {
    const QString text = Run({QStringLiteral("xprop"), QStringLiteral("-id"), Hex(window),
                              QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {};
    QStringList actions;
    for (const QString& part : text.mid(eq + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        actions << part.trimmed();
    return actions;
}

bool WaitFramed(QWidget& window) {
    const bool framed = WaitUntil([&window] {
        const QRect frame = FrameArea(window.winId());
        return window.isVisible() && frame != ClientArea(window.winId()) && window.frameGeometry() == frame;
    });
    if (!framed) {
        auto text = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4")
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height())
                .toStdString();
        };
        ADD_FAILURE() << window.objectName().toStdString() << " not framed: X frame "
                      << text(FrameArea(window.winId())) << ", X client " << text(ClientArea(window.winId()))
                      << ", Qt frame " << text(window.frameGeometry()) << ", Qt geometry "
                      << text(window.geometry());
    }
    return framed;
}

} // namespace XServerView
