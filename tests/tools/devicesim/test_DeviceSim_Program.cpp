// Tests of the glimora-device-sim program: options, the --link life cycle, signals.
#include "tests/support/SimLine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace {
// One run of the program with its stdout on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), GLIMORA_DEVICE_SIM_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    std::string ReadLine(int timeoutMs = 5000) {
        std::string line;
        char c;
        pollfd p{out_, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) > 0 && ::read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    // Everything up to the end of the output.
    std::string ReadAll(int timeoutMs = 5000) {
        std::string text;
        char buffer[1024];
        pollfd p{out_, POLLIN, 0};
        ssize_t n = 0;
        while (::poll(&p, 1, timeoutMs) > 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // The exit code, or -1 when it has not ended normally within the time.
    int Wait(int timeoutMs = 5000) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10'000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class DeviceSimProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/glimora-sim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
        link = dir + "/ttyGLIMORA";
    }
    void TearDown() override {
        ::unlink(link.c_str());
        ::rmdir(dir.c_str());
    }
    static bool IsLink(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    static std::string Ask(SimLine& line, const std::string& frame) {
        line.Write("{" + frame + "\n");
        return line.ReadLine();
    }

    std::string dir;
    std::string link;
};

TEST_F(DeviceSimProgramTest, LinkAppearsAnswersAndGoesOnSigterm) {
    Program sim({"--link", link});
    ASSERT_EQ(sim.ReadLine(), link);
    ASSERT_TRUE(IsLink(link));
    {
        SimLine line(link);
        ASSERT_TRUE(line.IsOpen());
        EXPECT_EQ(Ask(line, "81"), "{8103\r");
        EXPECT_EQ(Ask(line, "0109"), "{0109\r");
        line.Close();
        ASSERT_TRUE(line.Open(link)) << "the serial side can be opened again";
        EXPECT_EQ(Ask(line, "81"), "{8109\r");
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(IsLink(link));
}

TEST_F(DeviceSimProgramTest, StaleLinkIsReplacedAndSigintRemovesIt) {
    ASSERT_EQ(::symlink("/dev/pts/no-such-pty", link.c_str()), 0);
    Program sim({"--link", link, "--crlf", "--limit", "13=1:100"});
    ASSERT_EQ(sim.ReadLine(), link);
    SimLine line(link);
    ASSERT_TRUE(line.IsOpen());
    EXPECT_EQ(Ask(line, "130165"), "{FC65\r\n");
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(IsLink(link));
}

TEST_F(DeviceSimProgramTest, RegularFileAtTheLinkPathIsLeftAlone) {
    { std::ofstream(link) << "keep me\n"; }
    Program sim({"--link", link});
    EXPECT_EQ(sim.Wait(), 2);
    std::ifstream in(link);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(DeviceSimProgramTest, HelpListsTheOptionsAndBadOptionsAreRefused) {
    Program help({"--help"});
    const std::string text = help.ReadAll();
    EXPECT_EQ(help.Wait(), 0);
    for (const char* option : {"--link", "--baud", "--crlf", "--silent", "--garbage", "--delay",
                               "--hangup-after", "--limit", "--stream", "--duration"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--baud", "fast"}, {"--limit", "13=9:1"}, {"--delay"}, {"--stream-hex", "ABC"}, {"--what"}}) {
        Program sim(bad);
        EXPECT_EQ(sim.Wait(), 2) << bad[0];
    }
}

TEST_F(DeviceSimProgramTest, StreamReportsTheBytesItSent) {
    Program sim({"--link", link, "--stream", "Hello", "--stream-bytes", "1000"});
    ASSERT_EQ(sim.ReadLine(), link);
    SimLine line(link);
    std::string bytes = line.ReadBytes(1000);
    EXPECT_EQ(bytes.substr(0, 10), "HelloHello");
    EXPECT_EQ(bytes.size(), 1000u);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.ReadLine(), "stream_bytes_sent: 1000 bytes");
    EXPECT_EQ(sim.Wait(), 0);
}
} // namespace
