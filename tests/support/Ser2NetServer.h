// A ser2net of the test's own: its own configuration file and folder, a free
// port of 127.0.0.1, in front of one serial device (the simulated device's
// pseudo-terminal), in raw or RFC 2217 mode; stopped by its pid.
#pragma once

#include "tests/support/ChildProcess.h"

#include <QTemporaryDir>
#include <memory>
#include <string>

class Ser2NetServer {
public:
    enum class Mode { Raw, Rfc2217 };
    struct Options {
        Mode ServerMode = Mode::Rfc2217;
        std::string Device;
        int Baud = 19200; // the device's rate until a client sets another (RFC 2217)
        // Runs it as the user nobody (when the test is root), so the device's
        // exclusive mode keeps it out as it keeps out any program without
        // privilege; the device file is given to nobody for it.
        bool WithoutPrivilege = false;
        // ser2net holds the device's bytes back for a few character times (up to 20 ms) to send
        // them together; this turns that off ("chardelay: false").
        bool NoCharDelay = false;
    };

    Ser2NetServer() = default;
    ~Ser2NetServer() { Stop(); }
    Ser2NetServer(const Ser2NetServer&) = delete;
    Ser2NetServer& operator=(const Ser2NetServer&) = delete;

    // Writes the configuration and starts ser2net on a free port; returns once it
    // listens. False (with ErrorText) when it does not come up.
    bool Start(const Options& options);
    // Starts it again after Stop, on the same port and with the same
    // configuration.
    bool Restart();
    void Stop();

    int Port() const { return port_; }
    pid_t Pid() const { return process_.Pid(); }
    // "rfc2217://127.0.0.1:<port>" or "socket://127.0.0.1:<port>".
    std::string Url() const;
    std::string ErrorText() const { return error_; }
    // What ser2net has written to its output so far.
    std::string Output() const;

    // Whether ser2net is installed here.
    static bool Available();

private:
    bool Launch();
    bool Listening() const;

    Options options_;
    std::unique_ptr<QTemporaryDir> dir_;
    ChildProcess process_;
    int port_ = 0;
    std::string error_;
};

// A free TCP port of 127.0.0.1 at this moment (bound and let go by the kernel's
// choice).
int FreeLoopbackPort();
