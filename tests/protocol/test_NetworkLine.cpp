// Network lines against a real ser2net of the test's own, in front of the simulated device's
// pseudo-terminal (or a bare one), in RFC 2217 and raw mode; their errors against servers the
// test plays itself.
#include "protocol/CommPattern.h"
#include "protocol/ParameterTable.h"
#include "serial/NetworkTransport.h"
#include "serial/SerialLock.h"
#include "serial/SerialPort.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Ser2NetServer.h"
#include "tests/support/TestPty.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The line's settings as the pseudo-terminal has them now, read through a descriptor of the
// test's own.
termios LineSettings(const std::string& path) {
    termios tio{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::tcgetattr(fd, &tio);
        ::close(fd);
    }
    return tio;
}

// Reads from the line until count bytes came or the guard ran out.
std::string ReadFromLine(SerialTransport& line, size_t count) {
    std::string got;
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (got.size() < count && std::chrono::steady_clock::now() < giveUp) {
        if (!line.WaitForInput(100))
            continue;
        char buffer[256];
        const int32_t n =
            line.ReadBlock(buffer, static_cast<int32_t>(std::min<size_t>(sizeof buffer, count - got.size())));
        if (n < 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Sends a read command to the simulated device and returns the reply line it gets back.
std::string AskDevice(SerialTransport& line, uint8_t code) {
    CommPattern command;
    SetCommPattern(command, code);
    const std::string frame = EncodeCommand(command).toStdString();
    if (line.WriteBlock(frame.data(), static_cast<int32_t>(frame.size())) !=
        static_cast<int32_t>(frame.size()))
        return "<not written>";
    std::string reply;
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (!line.WaitForInput(100))
            continue;
        const int32_t byte = line.ReadByte();
        if (byte < 0)
            return "<error " + std::to_string(byte) + ">";
        if (byte == '\r')
            return reply;
        reply += static_cast<char>(byte);
    }
    return reply + "<no end>";
}

// "{" and the code in hex: how the device's answer to a read begins.
std::string ReplyPrefix(uint8_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "{%02X", code);
    return text;
}

speed_t Speed(const termios& tio) {
    return ::cfgetospeed(&tio);
}

class NetworkLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Ser2NetServer::Available())
            GTEST_SKIP() << "ser2net is not installed (tools/install-deps installs it)";
        ASSERT_TRUE(device.Start()) << device.ErrorText();
    }
    void StartServer(Ser2NetServer::Mode mode, bool withoutPrivilege = false) {
        Ser2NetServer::Options options;
        options.ServerMode = mode;
        options.Device = device.SlavePath();
        options.WithoutPrivilege = withoutPrivilege;
        ASSERT_TRUE(server.Start(options)) << server.ErrorText();
    }

    DeviceSim device;
    Ser2NetServer server;
};

TEST_F(NetworkLine, Rfc2217SetsTheDevicesLineAndCarriesItsAnswers) {
    StartServer(Ser2NetServer::Mode::Rfc2217);
    const std::shared_ptr<SerialTransport> line = MakeNetworkTransport(server.Url());
    SerialLineCodes codes;
    codes.BaudRate = 9; // 115200
    codes.Parity = 2;   // even
    codes.StopBits = 1; // two
    ASSERT_EQ(line->OpenWith(codes), 0) << line->ErrorDetail(line->OpenWith(codes));
    // (A pseudo-terminal keeps 8 data bits and no parity whatever it is set to: the kernel's
    // pty driver; rate, stop bits and flow control it takes.)
    termios tio = LineSettings(device.SlavePath());
    EXPECT_EQ(Speed(tio), B115200);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    // The server agreed to every setting; its line has no modem lines to raise, which it
    // leaves unanswered: a note, no failure.
    EXPECT_EQ(line->SharedUseWarning(),
              server.Url() + ": the server did not answer DTR on; the server did not answer RTS on");

    EXPECT_EQ(AskDevice(*line, DeviceCode::ReadSequence).substr(0, 3), ReplyPrefix(DeviceCode::ReadSequence));

    // A change while on line reaches the device's line too.
    EXPECT_EQ(line->SetBaud(5), 0);
    EXPECT_EQ(line->SetFraming(0, 0, 7), 0);
    EXPECT_EQ(line->SetFlowControl('S'), 0);
    tio = LineSettings(device.SlavePath());
    EXPECT_EQ(Speed(tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line->CheckLine(), 0);
    EXPECT_EQ(AskDevice(*line, DeviceCode::ReadSequence).substr(0, 3), ReplyPrefix(DeviceCode::ReadSequence));
    line->Close();
}

TEST_F(NetworkLine, EveryByteValueCrossesBothWaysInBothModes) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    all += std::string("\xFF\xFF\xFF\r\n\r\0", 7);
    for (const auto mode : {Ser2NetServer::Mode::Rfc2217, Ser2NetServer::Mode::Raw}) {
        SCOPED_TRACE(mode == Ser2NetServer::Mode::Rfc2217 ? "rfc2217" : "raw");
        TestPty pty(TestPty::RawSlave);
        Ser2NetServer bare;
        Ser2NetServer::Options options;
        options.ServerMode = mode;
        options.Device = pty.path();
        ASSERT_TRUE(bare.Start(options)) << bare.ErrorText();
        const std::shared_ptr<SerialTransport> line = MakeNetworkTransport(bare.Url());
        ASSERT_EQ(line->OpenWith(SerialLineCodes{}), 0);
        ASSERT_EQ(line->WriteBlock(all.data(), static_cast<int32_t>(all.size())),
                  static_cast<int32_t>(all.size()));
        EXPECT_EQ(pty.ReadFor(all.size(), 10s), all);
        ASSERT_TRUE(pty.WriteAll(all, 10s));
        EXPECT_EQ(ReadFromLine(*line, all.size()), all);
    }
}

TEST_F(NetworkLine, ARawLineLeavesTheRateToTheServer) {
    StartServer(Ser2NetServer::Mode::Raw);
    const std::shared_ptr<SerialTransport> line = MakeNetworkTransport(server.Url());
    SerialLineCodes codes;
    codes.BaudRate = 9;
    ASSERT_EQ(line->OpenWith(codes), 0);
    EXPECT_EQ(Speed(LineSettings(device.SlavePath())), B19200) << "the server's configured rate";
    EXPECT_EQ(AskDevice(*line, DeviceCode::ReadSequence).substr(0, 3), ReplyPrefix(DeviceCode::ReadSequence));
}

// A listening socket that accepts connections and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// What an open of url gives in a network of its own with only a loopback that is down: a
// host name lookup there goes nowhere. Empty when no such network can be made here.
std::string OpenInANetworkOfItsOwn(const std::string& url) {
    return InChild([] { return ::unshare(CLONE_NEWNET) == 0; },
                   [&] {
                       const std::shared_ptr<SerialTransport> line = MakeNetworkTransport(url);
                       const int32_t code = line->Open();
                       return std::to_string(code) + "|" + line->ErrorDetail(code);
                   });
}

TEST_F(NetworkLine, AFailedOpenNamesItsCause) {
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    const std::string quiet = "rfc2217://127.0.0.1:" + std::to_string(silent.Port());
    struct Row {
        const char* name;
        std::string url;
        int32_t code;
        std::string detail;
    };
    const Row rows[] = {
        {"nothing listens", refused, SERIAL_ERR_REFUSED, refused + ": connection refused"},
        {"accepts and says nothing", quiet, SERIAL_ERR_NO_ANSWER, quiet + ": no answer within 3 s"},
        {"no port", "socket://127.0.0.1", SERIAL_ERR_NO_DEVICE,
         "socket://127.0.0.1: no port: use rfc2217://host:port or socket://host:port"},
        {"port out of range", "rfc2217://127.0.0.1:70000", SERIAL_ERR_NO_DEVICE,
         "rfc2217://127.0.0.1:70000: the port is not between 1 and 65535: use rfc2217://host:port or "
         "socket://host:port"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::shared_ptr<SerialTransport> line = MakeNetworkTransport(row.url);
        const int32_t code = line->Open();
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(line->ErrorDetail(code), row.detail);
        EXPECT_EQ(line->ReadByte(), row.code) << "later operations tell the same";
    }
    const std::string unknown = "rfc2217://no-such-host.invalid:2217";
    const std::string text = OpenInANetworkOfItsOwn(unknown);
    if (text.empty() || text == "3")
        GTEST_SKIP() << "no network namespace of its own here (needs root): the unknown host is not tried";
    EXPECT_EQ(text.substr(0, text.find('|')), std::to_string(SERIAL_ERR_HOST_UNKNOWN)) << text;
    EXPECT_EQ(text.substr(text.find('|') + 1, unknown.size() + 16), unknown + ": host not found");
}

TEST_F(NetworkLine, AServerThatStopsClosesTheLineAndIsWaitedForUntilItIsBack) {
    StartServer(Ser2NetServer::Mode::Rfc2217);
    const std::shared_ptr<SerialTransport> line = MakeNetworkTransport(server.Url());
    ASSERT_EQ(line->OpenWith(SerialLineCodes{}), 0);
    server.Stop();
    ASSERT_TRUE(WaitForCondition([&] { return line->CheckLine() == SERIAL_ERR_HANGUP; }));
    EXPECT_EQ(line->ReadByte(), SERIAL_ERR_HANGUP);
    EXPECT_EQ(line->ErrorDetail(SERIAL_ERR_HANGUP), server.Url() + ": closed by the server");
    line->Close();

    // Waiting: no server, no device back; once it is there again, the open goes through.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(line->DeviceBack());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(server.Restart()) << server.ErrorText();
    EXPECT_TRUE(WaitForCondition([&] { return line->DeviceBack(); }));
    ASSERT_EQ(line->OpenWith(SerialLineCodes{}), 0);
    EXPECT_EQ(AskDevice(*line, DeviceCode::ReadSequence).substr(0, 3), ReplyPrefix(DeviceCode::ReadSequence));
}

TEST_F(NetworkLine, APortInUseAtTheServerSaysSo) {
    StartServer(Ser2NetServer::Mode::Rfc2217);
    const std::shared_ptr<SerialTransport> first = MakeNetworkTransport(server.Url());
    ASSERT_EQ(first->OpenWith(SerialLineCodes{}), 0);
    const std::shared_ptr<SerialTransport> second = MakeNetworkTransport(server.Url());
    const int32_t code = second->OpenWith(SerialLineCodes{});
    EXPECT_EQ(code, SERIAL_ERR_BUSY);
    EXPECT_EQ(second->ErrorDetail(code),
              server.Url() + ": port in use at the server (\"Port already in use\")");
}

TEST_F(NetworkLine, TheToolHoldingTheDeviceMakesSer2NetRefuseItsClient) {
    StartServer(Ser2NetServer::Mode::Rfc2217, true);
    const std::shared_ptr<SerialTransport> local = MakeSerialTransport(device.SlavePath());
    ASSERT_EQ(local->Open(), 0);
    const std::shared_ptr<SerialTransport> remote = MakeNetworkTransport(server.Url());
    const int32_t code = remote->OpenWith(SerialLineCodes{});
    EXPECT_EQ(code, SERIAL_ERR_BUSY);
    EXPECT_EQ(remote->ErrorDetail(code),
              server.Url() +
                  ": port in use at the server (\"Device open failure: Object was already in use\")");
    local->Close();
    EXPECT_EQ(remote->OpenWith(SerialLineCodes{}), 0) << "the device is free again";
}

// ser2net as Debian builds it takes no lock of any kind; builds with UUCP locking write the
// ten-byte pid form under the path's name below /dev, which the test writes in its place.
TEST_F(NetworkLine, Ser2NetOnTheDeviceIsNamedAsHolderOrAsAnotherUser) {
    StartServer(Ser2NetServer::Mode::Rfc2217);
    const std::shared_ptr<SerialTransport> client = MakeNetworkTransport(server.Url());
    ASSERT_EQ(client->OpenWith(SerialLineCodes{}), 0); // ser2net now has the device open
    ASSERT_TRUE(WaitForCondition([&] { return ProcessHasOpen(server.Pid(), device.SlavePath()); }));
    const std::string holder = "ser2net, pid " + std::to_string(server.Pid());

    // No lock: the tool goes on line and says who else uses the device.
    const std::shared_ptr<SerialTransport> local = MakeSerialTransport(device.SlavePath());
    ASSERT_EQ(local->Open(), 0);
    EXPECT_EQ(local->SharedUseWarning(),
              device.SlavePath() + ": also open in " + holder + ": answers may go to it");
    local->Close();

    // With its lock file: busy, held by ser2net.
    std::string below = device.SlavePath().substr(5);
    std::replace(below.begin(), below.end(), '/', '_');
    const std::string lockFile = SerialLockFolders().front() + "/LCK.." + below;
    {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(server.Pid()));
        std::ofstream(lockFile) << text;
    }
    const int32_t code = local->Open();
    EXPECT_EQ(code, SERIAL_ERR_BUSY);
    EXPECT_EQ(local->ErrorDetail(code), device.SlavePath() + ": busy: held by " + holder);
    ::unlink(lockFile.c_str());
}

} // namespace
