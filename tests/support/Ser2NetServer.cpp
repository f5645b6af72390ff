// The tests' ser2net: configuration, start on a free loopback port, readiness,
// stop.
#include "tests/support/Ser2NetServer.h"

#include <QDir>
#include <arpa/inet.h>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs one ser2net process in front of a serial device and takes its readiness from the kernel's
// tables under /proc. Start makes a fresh folder, picks a port and calls Launch, which writes the
// configuration, starts the process and waits until the listening socket is that process's own. A
// port can be taken between the choice and its use, so Start repeats both steps up to three times.
// Restart reuses the stored options, folder and port, and so depends on an earlier Start.
constexpr int kStartAttempts = 3;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The inode of the socket that listens on 127.0.0.1:port, or 0.
unsigned long ListeningInode(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::getline(tcp, line); // the heading
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The two queue sizes are joined by a colon into one field, as are the timer and its
        // expiry, so the inode is the tenth field.
        fields >> slot >> localAddress >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // 0A is the listening state; without this check an accepted connection with the same local
        // address could match.
        if (localAddress == local && state == "0A")
            return inode;
    }
    return 0;
}

// Descriptors in /proc/<pid>/fd are links, and a socket's link reads like "socket:[12345]". A
// process that has gone, or whose folder may not be read, counts as not having the socket.
bool HasSocket(pid_t pid, unsigned long inode) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    char target[128];
    while (dirent* entry = ::readdir(dir)) {
        // readlink adds no terminating zero, so the text is built from the returned length; "."
        // and ".." are no links and fail here.
        const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The zeroed address holds port 0, which lets the kernel choose; getsockname then tells the
    // choice. On failure the result stays 0, and Start skips Launch for that attempt.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool Ser2NetServer::Available() {
    return ::access("/usr/sbin/ser2net", X_OK) == 0 || ::access("/usr/bin/ser2net", X_OK) == 0;
}

std::string Ser2NetServer::Url() const {
    return std::string(options_.ServerMode == Mode::Rfc2217 ? "rfc2217" : "socket") +
           "://127.0.0.1:" + std::to_string(port_);
}

std::string Ser2NetServer::Output() const {
    return dir_ ? ReadText(dir_->filePath("ser2net.log").toStdString()) : std::string();
}

bool Ser2NetServer::Start(const Options& options) {
    Stop();
    options_ = options;
    // Replacing the pointer deletes the previous folder with its configuration and log, which is
    // why the old server is stopped first.
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error_ = "no temporary folder";
        return false;
    }
    const bool dropRoot = options.WithoutPrivilege && ::geteuid() == 0;
    if (dropRoot) {
        // nobody reads the configuration and owns the device while it is the
        // server's.
        ::chmod(dir_->path().toLocal8Bit().constData(), 0755);
        if (const passwd* nobody = ::getpwnam("nobody"))
            if (::chown(options.Device.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)) != 0)
                error_ = "cannot give the device to nobody";
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ != 0 && Launch())
            return true;
        // A failed Launch can leave a process that runs but does not listen; it must go before the
        // next attempt.
        process_.Stop();
    }
    return false;
}

// The port stays the same, so an address obtained from Url earlier remains valid.
bool Ser2NetServer::Restart() {
    process_.Stop();
    return dir_ && Launch();
}

bool Ser2NetServer::Launch() {
    const std::string config = dir_->filePath("ser2net.yaml").toStdString();
    {
        // The inner block closes the stream, so the configuration is completely written before
        // ser2net reads it.
        std::ofstream out(config);
        // "local": the modem lines of a pseudo-terminal are not there to watch.
        out << "connection: &line\n"
            << "  accepter: " << (options_.ServerMode == Mode::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
            << ",127.0.0.1," << port_ << "\n"
            << "  connector: serialdev," << options_.Device << "," << options_.Baud << "n81,local\n"
            << "  options:\n"
            << "    kickolduser: false\n"
            << (options_.NoCharDelay ? "    chardelay: false\n" : "");
    }
    ::chmod(config.c_str(), 0644);
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (options_.WithoutPrivilege && ::geteuid() == 0)
        if (const passwd* nobody = ::getpwnam("nobody")) {
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
        }
    // -n: in the foreground, so that the pid is the server's own; no pid file.
    if (!process_.Start({"ser2net", "-n", "-c", config}, dir_->filePath("ser2net.log").toStdString(), uid,
                        gid)) {
        error_ = "ser2net could not be started";
        return false;
    }
    // The process's exit ends the wait too, so an early failure is noticed at once; the second
    // Listening call then tells success from that.
    if (!WaitForCondition([&] { return Listening() || !process_.Running(); }) || !Listening()) {
        error_ = "ser2net did not listen on 127.0.0.1:" + std::to_string(port_) + ": " + Output();
        return false;
    }
    return true;
}

// Comparing the socket's owner keeps another program on the same port from passing for this
// server.
bool Ser2NetServer::Listening() const {
    const unsigned long inode = ListeningInode(port_);
    return inode != 0 && HasSocket(process_.Pid(), inode);
}

// The folder, port and options are kept, so Output can still be read and Restart can follow.
void Ser2NetServer::Stop() {
    process_.Stop();
}
