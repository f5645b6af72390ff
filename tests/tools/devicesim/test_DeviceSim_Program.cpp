// Tests of the glimora-device-sim program: options, the --link life cycle, signals.
#include "tests/support/SimLine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Starts the simulator as a child process, reads its output through a pipe and talks to it over
// the link it creates. The program prints the link path as its first line, and the tests read that
// line before opening the link, because until then it may not exist. A signal ends the run; the
// counters for streamed bytes and dropped answers are read after it, and the exit code last. Each
// test gets its own temporary directory, so links and recordings of different tests do not meet.
extern char** environ;

namespace {
// One run of the program with its stdout on a pipe.
class Program {
public:
    // withErrors: the program's error output goes to the same pipe.
    explicit Program(std::vector<std::string> args, bool withErrors = false) {
        // The vector was taken by value, so the program path can be put in front as argv[0]. The
        // pointers collected next point into these strings, which must not change before the
        // spawn.
        args.insert(args.begin(), GLIMORA_DEVICE_SIM_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        int fds[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 do
        // not carry the flag and stay open there.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (withErrors)
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // The parent's write end is closed right after this. While it was open, ReadAll could not
        // see the end of the output and would wait out its timeout.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    // A child still running, for example after a failed ASSERT, is killed and reaped. Wait sets
    // pid_ to -1 once it has reaped the child, so a number that may have been reused is not
    // signalled.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // Reads byte by byte so that nothing behind the newline is taken from later calls. The timeout
    // starts anew for each byte; at a timeout or the end of output the text so far is returned,
    // possibly empty.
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
        // At the end of the output poll still reports the pipe and read returns 0, which ends the
        // loop. With a program that keeps running, it ends after one timeout without output.
        while (::poll(&p, 1, timeoutMs) > 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    // To be called before Wait has reaped the child, since pid_ no longer names it afterwards.
    void Signal(int sig) { ::kill(pid_, sig); }
    // The exit code, or -1 when it has not ended normally within the time.
    int Wait(int timeoutMs = 5000) {
        // Tries every 10 ms without blocking, 500 times for the default timeout.
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal gives -1 as a timeout does, so a 0 after SIGTERM shows that
                // the program handled the signal and exited by itself.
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
        // mkdtemp writes the chosen name into this array, so it cannot be a string constant.
        char templ[] = "/tmp/glimora-sim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
        link = dir + "/ttyGLIMORA";
    }
    // rmdir removes empty directories only, so the link goes first, and a test that creates
    // another file there has to remove it itself.
    void TearDown() override {
        ::unlink(link.c_str());
        ::rmdir(dir.c_str());
    }
    static bool IsLink(const std::string& path) {
        // lstat looks at the link itself. stat would follow it and miss a link whose target is
        // gone.
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // Returns the first reply line raw, with "{" and line end; the rest of a longer answer stays
    // to be read.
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
        // The 09 written before the line was closed is still there.
        EXPECT_EQ(Ask(line, "81"), "{8109\r");
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(IsLink(link));
}

TEST_F(DeviceSimProgramTest, RecordsWhatItWasAskedAndRefusesASessionThatIsDamagedOrNotOne) {
    const std::string recording = dir + "/device.session";
    {
        Program sim({"--link", link, "--record", recording});
        ASSERT_EQ(sim.ReadLine(), link);
        SimLine line(link);
        EXPECT_EQ(Ask(line, "81"), "{8103\r");
        sim.Signal(SIGTERM);
        // The recording is read only after the program has ended.
        EXPECT_EQ(sim.Wait(), 0);
    }
    std::ifstream in(recording);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(" sent {81<LF>\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" line {8103<CR>\n"), std::string::npos) << text;
    {
        Program replay({"--link", link, "--replay", recording});
        ASSERT_EQ(replay.ReadLine(), link);
        SimLine line(link);
        EXPECT_EQ(Ask(line, "81"), "{8103\r");
        // A device with its normal memory answers B4, but this session never recorded it, so it is
        // refused as unknown.
        EXPECT_EQ(Ask(line, "B4"), "{FDB4\r");
        replay.Signal(SIGTERM);
        EXPECT_EQ(replay.Wait(), 0);
    }

    struct Row {
        const char* text;
        const char* message;
    };
    for (const Row& row : {Row{"glimora-session 1\n# ok so far\n0 sendt {81<LF>\n", "line 3: unknown row kind"},
                           Row{"[Comm]\nPort=1\n", "line 1: not a session file"},
                           Row{"glimora-session 1\n12 line {81<0\n", "line 2: \"<\" at column 4"}}) {
        { std::ofstream(recording) << row.text; }
        // The file was closed at the end of the statement above, so the program sees it whole.
        // Errors share the pipe to be checked.
        Program sim({"--link", link, "--replay", recording}, true);
        const std::string output = sim.ReadAll();
        EXPECT_EQ(sim.Wait(), 2);
        EXPECT_NE(output.find(recording + ": " + row.message), std::string::npos) << output;
    }
    Program missing({"--replay", dir + "/none.session"}, true);
    EXPECT_NE(missing.ReadAll().find("none.session"), std::string::npos);
    EXPECT_EQ(missing.Wait(), 2);
    ::unlink(recording.c_str());
}

TEST_F(DeviceSimProgramTest, StaleLinkIsReplacedAndSigintRemovesIt) {
    // A link to nothing, as left behind by a run that was killed.
    ASSERT_EQ(::symlink("/dev/pts/no-such-pty", link.c_str()), 0);
    Program sim({"--link", link, "--crlf", "--limit", "13=1:100"});
    ASSERT_EQ(sim.ReadLine(), link);
    SimLine line(link);
    ASSERT_TRUE(line.IsOpen());
    // The limit is written in decimal and the frame in hex: 0x65 is 101, one above 100.
    EXPECT_EQ(Ask(line, "130165"), "{FC65\r\n");
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(IsLink(link));
}

TEST_F(DeviceSimProgramTest, RegularFileAtTheLinkPathIsLeftAlone) {
    { std::ofstream(link) << "keep me\n"; }
    Program sim({"--link", link});
    // A path that is no link makes the program give up with code 2 instead of replacing it.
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
                               "--hangup-after", "--limit", "--stream", "--flood", "--duration", "--replay", "--record"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    // Among these are a range with its low end above its high end, options lacking their value, an
    // odd number of hex digits, and two stream sources at once.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--baud", "fast"}, {"--limit", "13=9:1"}, {"--delay"}, {"--stream-hex", "ABC"}, {"--what"},
             {"--flood", "--stream", "x"}, {"--replay"}, {"--record"}}) {
        Program sim(bad);
        EXPECT_EQ(sim.Wait(), 2) << bad[0];
    }
}

TEST_F(DeviceSimProgramTest, LimitsWiderThanTheMemoryAreRefusedAtStart) {
    struct Row {
        const char* limit;
        const char* reason;
    };
    const Row rows[] = {
        {"10=0:255", "write 10 stores 0 to 10 only"}, // would index past the sequences
        {"10=0:11", "write 10 stores 0 to 10 only"},
        {"01=0:20", "write 01 stores 1 to 20 only"},
        {"22=1:16", "write 22 stores 1 to 15 only"},
        {"02=0:1", "02 is no write that stores a value"},
        {"30=0:0", "30 is no write that stores a value"},
    };
    for (const Row& row : rows) {
        // The valid limit in front shows that the message names the one at fault and not simply
        // the first.
        Program sim({"--link", link, "--limit", "13=1:100", "--limit", row.limit}, true);
        const std::string text = sim.ReadAll();
        EXPECT_EQ(sim.Wait(), 2) << row.limit;
        EXPECT_NE(text.find(std::string("--limit ") + row.limit + ": " + row.reason), std::string::npos)
            << row.limit << ": " << text;
        EXPECT_FALSE(IsLink(link)) << row.limit;
    }

    // The edges of the memory's range are taken and narrow what the device accepts.
    Program sim({"--link", link, "--limit", "10=2:10", "--limit", "01=1:20"});
    ASSERT_EQ(sim.ReadLine(), link);
    SimLine line(link);
    ASSERT_TRUE(line.IsOpen());
    // The limit 2:10 refuses FF and 01, while 0A, its upper end, is stored and read back.
    EXPECT_EQ(Ask(line, "10FF"), "{FCFF\r");
    EXPECT_EQ(Ask(line, "1001"), "{FC01\r");
    EXPECT_EQ(Ask(line, "100A"), "{100A\r");
    EXPECT_EQ(Ask(line, "90"), "{900A\r");
}

TEST_F(DeviceSimProgramTest, AnswersForAReaderThatStallsAreBoundedAndCounted) {
    Program sim({"--link", link});
    ASSERT_EQ(sim.ReadLine(), link);
    SimLine line(link);
    ASSERT_TRUE(line.IsOpen());
    // 20,000 channel reads of 70 answer bytes each (1.4 MB) while nothing is read.
    constexpr size_t kFrames = 20'000;
    // Eight lines such as "{910101\r" of 8 bytes each, and the closing "{9A01\r" of 6.
    constexpr size_t kAnswerBytes = 8 * 8 + 6;
    std::string frames;
    for (size_t i = 0; i < kFrames; ++i)
        frames += "{9101\n";
    line.Write(frames);
    ::usleep(500'000);
    // Only now is anything read, after the pause has given the program time to work through the
    // frames and fill its buffers.
    const std::string received = line.Drain(500);
    EXPECT_LT(received.size(), kFrames * kAnswerBytes / 2) << "most answers are dropped";
    EXPECT_EQ(received.size() % kAnswerBytes, 0u) << "only whole answers go out";
    std::string again = Ask(line, "9101");
    // Ask returned the first line only, so the rest of the 70 bytes is fetched here.
    again += line.ReadBytes(kAnswerBytes - again.size());
    EXPECT_EQ(again, received.substr(0, kAnswerBytes)) << "the device answers as before once the reader reads";
    sim.Signal(SIGTERM);
    // If 70,000 bytes had arrived, that would be 1,000 answers delivered and 19,000 dropped. The
    // extra read above was answered and so does not enter the count.
    const size_t dropped = kFrames - received.size() / kAnswerBytes;
    EXPECT_EQ(sim.ReadLine(), "answers_dropped: " + std::to_string(dropped) + " answers, " +
                                  std::to_string(dropped * kAnswerBytes) + " bytes");
    EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(DeviceSimProgramTest, FloodSendsValidReplyLinesAtTheLineRate) {
    // Unpaced, to its byte count: every line a reply of the device's own memory.
    {
        Program sim({"--link", link, "--flood", "--stream-bytes", "20000", "--crlf"});
        ASSERT_EQ(sim.ReadLine(), link);
        SimLine line(link);
        const std::string bytes = line.ReadBytes(20'000);
        ASSERT_EQ(bytes.size(), 20'000u);
        EXPECT_EQ(line.Drain(200), "");
        // The first lines are the default sequence 3, modify sequence 2 and its 0x14 steps.
        EXPECT_EQ(bytes.substr(0, 21), "{8103\r\n{9002\r\n{980214");
        size_t lines = 0;
        // Walks over complete lines only; a last line cut short by the byte count has no CR LF and
        // is not examined.
        for (size_t at = 0; bytes.find("\r\n", at) != std::string::npos; ++lines) {
            const size_t end = bytes.find("\r\n", at);
            const std::string text = bytes.substr(at, end - at);
            ASSERT_GE(text.size(), 5u) << text;
            EXPECT_EQ(text[0], '{');
            // One "{" and whole hex pairs always give an odd length.
            EXPECT_EQ(text.size() % 2, 1u) << text;
            EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << text;
            at = end + 2;
        }
        EXPECT_GT(lines, 2000u);
        sim.Signal(SIGTERM);
        EXPECT_EQ(sim.ReadLine(), "stream_bytes_sent: 20000 bytes");
        EXPECT_EQ(sim.Wait(), 0);
    }
    // Paced, for a time: never more than the line carries, and it answers nothing meanwhile.
    Program sim({"--link", link, "--flood", "--baud", "19200", "--duration", "1"});
    ASSERT_EQ(sim.ReadLine(), link);
    SimLine line(link);
    line.Write("{0105\n");
    const std::string bytes = line.Drain(1500);
    // 19200 baud at ten bits per byte is 1920 bytes in the one second, with one byte of tolerance.
    EXPECT_LE(bytes.size(), 1920u + 1);
    EXPECT_EQ(bytes.find("{0105"), std::string::npos);
    EXPECT_EQ(bytes.substr(0, 6), "{8103\r");
    sim.Signal(SIGTERM);
    // The program's own count must match what arrived, so the whole stream has to be drained
    // before the signal.
    EXPECT_EQ(sim.ReadLine(), "stream_bytes_sent: " + std::to_string(bytes.size()) + " bytes");
    EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(DeviceSimProgramTest, StreamReportsTheBytesItSent) {
    Program sim({"--link", link, "--stream", "Hello", "--stream-bytes", "1000"});
    ASSERT_EQ(sim.ReadLine(), link);
    SimLine line(link);
    // 1,000 bytes are 200 rounds of the five-byte pattern.
    std::string bytes = line.ReadBytes(1000);
    EXPECT_EQ(bytes.substr(0, 10), "HelloHello");
    EXPECT_EQ(bytes.size(), 1000u);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.ReadLine(), "stream_bytes_sent: 1000 bytes");
    EXPECT_EQ(sim.Wait(), 0);
}
} // namespace
