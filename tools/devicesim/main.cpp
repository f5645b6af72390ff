// glimora-device-sim: runs the simulated device on a pty and publishes its serial side as a link.
#include "tools/devicesim/DeviceSim.h"

#include "base/AppError.h"
#include "base/FileSave.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Turns the command line into DeviceSimOptions, runs one DeviceSim on its own thread and keeps the
// main thread waiting for a stop signal. Options are parsed and cross-checked first, so a bad
// command line ends the program before a device or link exists. The order after that matters:
// signals are blocked, the device starts, the link is published, a stream begins, and only then is
// the path printed. Shutdown stops the device, removes the link and saves the recording. The exit
// status is 0 after a normal stop, 2 when arguments or startup fail and 1 when the recording
// cannot be saved.
const char kUsage[] =
    "Usage: glimora-device-sim [--link PATH] [options]\n"
    "Plays the sign and lighting controller on a pseudo-terminal until SIGINT or SIGTERM.\n"
    "\n"
    "  --link PATH          make PATH a symbolic link to the serial side and print PATH\n"
    "                       (without it the serial side's own path is printed)\n"
    "  --baud N             pace the output at N baud, 10 bit times per byte (default unpaced)\n"
    "  --crlf               end reply lines with CR LF instead of CR\n"
    "  --silent             read commands but answer nothing\n"
    "  --garbage[=SEED]     answer every command with random bytes and an undecodable line\n"
    "  --delay MS           wait MS milliseconds before each answer\n"
    "  --hangup-after N     close the line after N answers\n"
    "  --limit CODE=MIN:MAX accept only MIN..MAX for the write CODE (hex, e.g. 13=1:100);\n"
    "                       repeatable; other values are answered with FC. The range must\n"
    "                       lie within what the write stores (e.g. 0..10 for 10)\n"
    "  --modify-sequences N the device has modify sequences 0 to N-1 only (1..11, default 11);\n"
    "                       selecting another is answered with FC\n"
    "  --stream TEXT        send TEXT over and over instead of answering (at --baud)\n"
    "  --stream-hex HEX     the same with the bytes given as hex pairs\n"
    "  --flood              send the reply lines of every read over and over instead of\n"
    "                       answering (at --baud, for --duration or --stream-bytes)\n"
    "  --duration SECONDS   stop the stream after SECONDS (default: until stopped)\n"
    "  --stream-bytes N     stop the stream after N bytes\n"
    "  --replay FILE        play the device recorded in the session FILE: each frame gets the\n"
    "                       answer recorded for it (in order, with its delay), an unseen frame\n"
    "                       the answer to a command the device does not have, and unsolicited\n"
    "                       bytes go out at their times after the line is first opened\n"
    "  --record FILE        write what the device was asked and answered to the session FILE\n"
    "                       when it stops\n"
    "  --help               show this text\n";

// Succeeds only when the whole text is one number that fits. "12x" leaves 12 in value but returns
// false, so callers must not use value after a failure.
bool ParseInt(const std::string& text, long long& value, int base = 10) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    value = std::strtoll(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

// Appends to bytes without clearing it, and may leave the pairs before a bad one in place. "1B7f"
// appends 0x1B and 0x7F.
bool ParseHexBytes(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        long long v = 0;
        // Both digits are checked first because strtoll alone would accept a sign or leading
        // space, such as "+5". The cast keeps negative char values out of isxdigit, where they are
        // undefined.
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])) || !ParseInt(hex.substr(i, 2), v, 16))
            return false;
        bytes += static_cast<char>(v);
    }
    return !bytes.empty();
}

// CODE=MIN:MAX with CODE in hex.
bool ParseLimit(const std::string& text, LimitTable& limits) {
    const size_t eq = text.find('=');
    // The colon is searched for from the equals sign on, so the two substrings below cannot
    // overlap. In "13=1:100", eq is 2 and colon is 4, giving code 0x13, lo 1 and hi 100.
    const size_t colon = text.find(':', eq == std::string::npos ? 0 : eq);
    long long code = 0, lo = 0, hi = 0;
    if (eq == std::string::npos || colon == std::string::npos || !ParseInt(text.substr(0, eq), code, 16) ||
        !ParseInt(text.substr(eq + 1, colon - eq - 1), lo) || !ParseInt(text.substr(colon + 1), hi) ||
        code < 0 || code > 0x7F || lo < 0 || hi > 255 || lo > hi)
        return false;
    // Only the general bounds are checked here; whether the range fits what this code stores is
    // left to CheckLimits. Giving the same code again replaces the earlier range.
    limits[static_cast<uint8_t>(code)] = {static_cast<int>(lo), static_cast<int>(hi)};
    return true;
}

// Reads the session to replay; false with the message when it cannot be read or is none.
bool LoadReplay(const std::string& path, DeviceSimOptions& options, std::string& error) {
    const FileContents file = ReadWholeFile(QString::fromLocal8Bit(path.c_str()), kMaxSessionFileBytes);
    if (!file.Exists) {
        // An empty Failure is reported as a missing file; otherwise the reader's own message is
        // kept.
        error = path + ": " + (file.Failure.isEmpty() ? std::string("there is no such file") : file.Failure.toStdString());
        return false;
    }
    SessionFile session;
    const SessionReadResult read = ReadSessionFile(file.Data, session);
    if (!read.Ok) {
        error = path + ": " + read.Error.toStdString();
        return false;
    }
    // Options are set only after the session was read successfully. The recording is held through
    // a shared pointer, so copying the options does not copy it.
    options.Replay = std::make_shared<DeviceReplay>(DeviceReplay::FromSession(session));
    return true;
}

// Turns an AppError from formatting or saving into a false return, so main can still print its
// totals and choose the exit status.
bool SaveRecording(const std::string& path, const SessionFile& session, std::string& error) {
    try {
        SaveWholeFile(QString::fromLocal8Bit(path.c_str()), WriteSessionFile(session));
    } catch (const AppError& failure) {
        error = failure.message().toStdString();
        return false;
    }
    return true;
}

// Returns the exit status instead of exiting, so main's "return Fail(...)" still runs the
// destructors of its locals, including a started device.
int Fail(const std::string& message) {
    std::fprintf(stderr, "glimora-device-sim: %s\n", message.c_str());
    return 2;
}

// Points link at target; an existing link is replaced, anything else is left alone.
bool PublishLink(const std::string& link, const std::string& target, std::string& error) {
    struct stat st {};
    // lstat looks at the link itself, so one left dangling by an earlier run still counts as a
    // link and can be replaced.
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    // The link is made under a temporary name and renamed into place, because symlink fails on an
    // existing path while rename replaces it in one step. Anyone opening the path finds the old
    // target or the new one, with no gap between.
    const std::string temp = link + ".new." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
        // The message is built before the cleanup unlink, which could overwrite errno.
        error = link + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes the link only while it still points at our serial side.
void RemoveLink(const std::string& link, const std::string& target) {
    char buffer[4096];
    // readlink does not terminate the text, so the string is built from the returned length.
    // Another instance may have repointed the link meanwhile; the comparison then leaves its link
    // in place.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n >= 0 && std::string(buffer, static_cast<size_t>(n)) == target)
        ::unlink(link.c_str());
}
} // namespace

int main(int argc, char** argv) {
    DeviceSimOptions options;
    std::string link;
    std::string stream;
    bool streamWanted = false;
    bool floodWanted = false;
    // Zero means no limit for both the duration and the byte count, and is passed on to the stream
    // calls with that meaning.
    long long durationS = 0;
    long long streamBytes = 0;
    std::string replayPath;
    std::string recordPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and advances i, so the loop does not
        // parse it again. "--baud --crlf" therefore consumes "--crlf" and fails as a bad rate.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--link") {
            if (!value(link) || link.empty())
                return Fail("--link needs a path");
        } else if (arg == "--baud") {
            if (!value(v) || !ParseInt(v, n) || n < 0 || n > 4'000'000)
                return Fail("--baud needs a rate from 0 to 4000000");
            options.Baud = static_cast<int>(n);
        } else if (arg == "--crlf") {
            options.CrLf = true;
        } else if (arg == "--silent") {
            options.Silent = true;
        } else if (arg == "--garbage" || arg.rfind("--garbage=", 0) == 0) {
            options.Garbage = true;
            // "--garbage=" is 10 characters long, so a seed exists only beyond that. "--garbage=7"
            // gives 7, while "--garbage" and "--garbage=" keep the default seed of 1.
            if (arg.size() > 10) {
                if (!ParseInt(arg.substr(10), n) || n < 1 || n > UINT32_MAX)
                    return Fail("--garbage=SEED needs a positive seed");
                options.GarbageSeed = static_cast<uint32_t>(n);
            }
        } else if (arg == "--delay") {
            if (!value(v) || !ParseInt(v, n) || n < 0 || n > 600'000)
                return Fail("--delay needs milliseconds from 0 to 600000");
            options.AnswerDelayMs = static_cast<int>(n);
        } else if (arg == "--hangup-after") {
            // 0 is a real count here; only the negative default means the line is never closed.
            if (!value(v) || !ParseInt(v, n) || n < 0 || n > INT32_MAX)
                return Fail("--hangup-after needs a count");
            options.HangUpAfterAnswers = static_cast<int>(n);
        } else if (arg == "--limit") {
            if (!value(v) || !ParseLimit(v, options.Limits))
                return Fail("--limit needs CODE=MIN:MAX, CODE a hex write code, 0 <= MIN <= MAX <= 255");
        } else if (arg == "--modify-sequences") {
            // The bound comes from kSimModifySequences, but the message and the usage text spell
            // out 11, so all three must change together.
            if (!value(v) || !ParseInt(v, n) || n < 1 || n > kSimModifySequences)
                return Fail("--modify-sequences needs a count from 1 to 11");
            options.ModifySequences = static_cast<int>(n);
        } else if (arg == "--stream") {
            if (!value(stream) || stream.empty())
                return Fail("--stream needs a text");
            streamWanted = true;
        } else if (arg == "--stream-hex") {
            // ParseHexBytes appends, so text from an earlier --stream or --stream-hex has to go
            // first.
            stream.clear();
            if (!value(v) || !ParseHexBytes(v, stream))
                return Fail("--stream-hex needs hex pairs");
            streamWanted = true;
        } else if (arg == "--flood") {
            floodWanted = true;
        } else if (arg == "--duration") {
            if (!value(v) || !ParseInt(v, n) || n < 0 || n > 86'400)
                return Fail("--duration needs seconds from 0 to 86400");
            durationS = n;
        } else if (arg == "--stream-bytes") {
            if (!value(v) || !ParseInt(v, n) || n < 0)
                return Fail("--stream-bytes needs a count");
            streamBytes = n;
        } else if (arg == "--replay") {
            if (!value(replayPath) || replayPath.empty())
                return Fail("--replay needs a session file");
        } else if (arg == "--record") {
            if (!value(recordPath) || recordPath.empty())
                return Fail("--record needs a file");
            options.Record = true;
        } else {
            return Fail("unknown option " + arg + " (see --help)");
        }
    }

    // Runs after the loop, when all --limit options have been collected.
    if (const std::string error = CheckLimits(options.Limits); !error.empty())
        return Fail("--" + error);
    if (streamWanted && floodWanted)
        return Fail("--flood and --stream exclude each other");
    if (!replayPath.empty()) {
        // Options that would replace or alter the recorded answers are refused; --baud, --delay,
        // --crlf, --hangup-after and --modify-sequences are still accepted.
        if (streamWanted || floodWanted || options.Silent || options.Garbage || !options.Limits.empty())
            return Fail("--replay plays the recorded answers: it excludes --stream, --flood, --silent, --garbage and --limit");
        std::string error;
        if (!LoadReplay(replayPath, options, error))
            return Fail(error);
    }

    // The signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A closing terminal thus takes the same orderly path as Ctrl+C, with the link removed and the
    // recording saved.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // If whoever reads stdout has gone, printing fails with an error instead of killing the
    // process before its cleanup.
    std::signal(SIGPIPE, SIG_IGN);

    DeviceSim device(options);
    if (!device.Start())
        return Fail(device.ErrorText());
    // Kept as a copy because SlavePath turns empty after a hang-up, while RemoveLink still needs
    // the path to recognise the link.
    const std::string slave = device.SlavePath();
    if (!link.empty()) {
        std::string error;
        if (!PublishLink(link, slave, error))
            return Fail(error);
    }
    // The duration was limited to 86400 seconds, so the product is at most 86,400,000 ms and fits
    // an int.
    if (streamWanted)
        device.StartStream(stream, options.Baud, static_cast<int>(durationS * 1000),
                           static_cast<uint64_t>(streamBytes));
    if (floodWanted)
        device.StartFlood(options.Baud, static_cast<int>(durationS * 1000), static_cast<uint64_t>(streamBytes));
    std::printf("%s\n", link.empty() ? slave.c_str() : link.c_str());
    // Stdout to a pipe is block-buffered, so without the flush a script waiting for the path would
    // not see it while the device runs.
    std::fflush(stdout);

    int signal = 0;
    // Blocks the main thread until one of the three signals is pending; they must already be
    // blocked for sigwait to collect them.
    sigwait(&stopSignals, &signal);
    const uint64_t sent = device.StreamBytesSent();
    const uint64_t dropped = device.DroppedAnswers();
    const uint64_t droppedBytes = device.DroppedAnswerBytes();
    device.Stop();
    if (!link.empty())
        RemoveLink(link, slave);
    int status = 0;
    // A failed save changes the status but does not return, so the totals below are still printed.
    if (!recordPath.empty()) {
        std::string error;
        if (!SaveRecording(recordPath, device.Recorded(), error)) {
            std::fprintf(stderr, "glimora-device-sim: %s\n", error.c_str());
            status = 1;
        }
    }
    if (streamWanted || floodWanted)
        std::printf("stream_bytes_sent: %llu bytes\n", static_cast<unsigned long long>(sent));
    if (dropped > 0)
        std::printf("answers_dropped: %llu answers, %llu bytes\n", static_cast<unsigned long long>(dropped),
                    static_cast<unsigned long long>(droppedBytes));
    std::fflush(stdout);
    return status;
}
