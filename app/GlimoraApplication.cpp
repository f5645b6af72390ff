// The application object's error display and the creation of the application's windows.
#include "app/GlimoraApplication.h"

#include "about/AppIcon.h"
#include "about/frm_About.h"
#include "app/AllSettings.h"
#include "app/frm_Main.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"

#include <QPointer>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

// Builds and tears down the four global windows, sets the application's title and icon, and turns
// end signals into an ordinary window close. A signal travels as one byte through a socket pair
// into the event loop, where a notifier closes the window. The windows are deleted in the reverse
// order of their creation.
const char* const kApplicationTitle = "Glimora Communicator";

namespace {

int EndSignalPipe[2] = {-1, -1};

// Runs in signal context, so it does no Qt work. Restoring SIG_DFL here makes a second signal of
// the same number end the process.
extern "C" void NoteEndSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(EndSignalPipe[1], &byte, 1);
    std::signal(signal, SIG_DFL);
}

} // namespace

void CloseOnEndSignals(QWidget& window) {
    // A later call reuses the existing pair. When the pair cannot be made, no handler is installed
    // and the signals keep their former effect.
    if (EndSignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, EndSignalPipe) != 0)
        return;
    // The handler only writes a byte; the window closes on the main thread.
    auto* notifier = new QSocketNotifier(EndSignalPipe[0], QSocketNotifier::Read, &window);
    QPointer<QWidget> target(&window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [target] {
        char byte = 0;
        // Both ends are non-blocking, so the loop ends once the pending bytes are drained.
        while (::read(EndSignalPipe[0], &byte, 1) == 1) {
        }
        if (target)
            target->close();
    });
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        std::signal(signal, NoteEndSignal);
}

GlimoraApplication::GlimoraApplication(int& argc, char** argv) : ErrorDisplayApplication(argc, argv) {}

void SetUpApplication(QApplication& application) {
    application.setApplicationName(kApplicationTitle);
    application.setWindowIcon(GlimoraAppIcon());
    // The desktop entry the installed tool belongs to (its icon on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.glimora.communicator"));
}

void CreateApplicationWindows() {
    // frmMain comes first because two of the other constructors take it.
    frmMain = new TfrmMain();
    frmCommPortConfig = new TfrmCommPortConfig(frmMain);
    frmTerminal = new TfrmTerminal();
    frmAbout = new TfrmAbout(frmMain);
}

void DestroyApplicationWindows() {
    SetRunOnlySettings({});
    delete frmAbout;
    frmAbout = nullptr;
    delete frmTerminal;
    frmTerminal = nullptr;
    delete frmCommPortConfig;
    frmCommPortConfig = nullptr;
    delete frmMain;
    frmMain = nullptr;
}
