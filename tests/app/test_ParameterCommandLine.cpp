// The parameter file runs of the program, as a process against the simulated device: save,
// compare, load, and their exit codes and messages.
#include "paramset/ParameterPlan.h"
#include "protocol/ParameterTable.h"
#include "tools/devicesim/DeviceSim.h"
#include "tests/support/FileSystemSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <set>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/QtGTest.h"

namespace {

// Result of one finished run. Program() fills it by position in a braced list, so the order exit
// code, stdout, stderr must stay as it is; swapping the two strings would still compile.
struct ProgramRun {
    // In these tests 0 is a run with nothing to report, 1 a difference, a refusal or something
    // left out, 2 a usage or file error, 3 a link error, and 128 plus the signal number an
    // interrupted run. The -1 stands until a run fills it in.
    int exitCode = -1;
    QString out;
    QString err;
};

// Each test gets its own temporary folder and simulated device. The program runs as a separate
// process and meets the device only through its serial path, while the test looks straight into
// the simulator's memory, counters and frame log to see what the run really did.
class ParameterCommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Replaces any earlier simulator with a new object, so its memory, counters and log start
    // afresh. A test that must keep the device's state across a hang-up calls Start() on the
    // existing object instead.
    void StartDevice(DeviceSimOptions options = {}) {
        sim = std::make_unique<DeviceSim>(options);
        ASSERT_TRUE(sim->Start()) << sim->ErrorText();
    }

    // Runs the program to its end and collects its output. The calling thread blocks here, so the
    // simulator has to answer without its help. A run that outlasts the timeout is recorded as a
    // failure, but the test goes on with whatever was read.
    ProgramRun Program(QStringList arguments, int timeoutMs = 60000) {
        QProcess process;
        // A settings file the runs must not touch.
        process.setWorkingDirectory(dir.path());
        // Starts from the real environment so the program still finds its libraries, then moves
        // the user folders into the temporary one. Backups() depends on the XDG_DATA_HOME set
        // here, and the first test checks that "home" is never created.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", dir.filePath("home"));
        environment.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM), arguments);
        EXPECT_TRUE(process.waitForFinished(timeoutMs));
        // QProcess buffers both streams while it waits, so a long output does not block the child
        // and can be read whole after the end.
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // Needs a started device, since it dereferences the simulator for its path. No --baud is
    // given, so these runs use the program's own rate, which the silent device test sees reported
    // as 19200.
    ProgramRun OnDevice(const QString& option, const QString& file) {
        return Program({"--port", QString::fromStdString(sim->SlavePath()), option, file});
    }
    QString File(const char* name) const { return dir.filePath(name); }
    // Writes the bytes untouched, without text mode, so a test decides the line ends itself; the
    // LED file relies on this for its lone carriage returns.
    void Write(const char* name, const QByteArray& bytes) {
        QFile file(File(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // A file that cannot be opened is recorded as a failure and gives an empty string, so the
    // caller's own checks still run.
    QString Read(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return QString::fromUtf8(file.readAll());
    }
    // Sorted by name; a folder that does not exist gives an empty list, which is what a run that
    // made no backup leaves.
    QStringList Backups() const {
        return QDir(dir.filePath("data/glimora/backups")).entryList({"*.txt"}, QDir::Files, QDir::Name);
    }
    // The codes of the frames the device took since the last ClearLog that change a value.
    std::vector<std::string> ValueWrites() const {
        // A logged frame starts with its code as two hex digits, without the brace shown in
        // messages: "10FF" is code 0x10 with FF as its data. std::stoi throws if those two
        // characters are not a number.
        std::vector<std::string> writes;
        for (const std::string& frame : sim->LastFrames()) {
            const auto code = static_cast<uint8_t>(std::stoi(frame.substr(0, 2), nullptr, 16));
            // Selecting a modify sequence is not a read, but it changes no parameter: it only
            // chooses which sequence the following commands address. Even a dry run has to do it,
            // so counting it here would make every run look like a writing one.
            if (!DeviceCode::IsRead(code) && code != DeviceCode::SetModifySequence)
                writes.push_back(frame);
        }
        return writes;
    }
    // Saves the device to device.txt and changes three values of it on the device.
    DeviceMemory SaveThenChange() {
        const ProgramRun saved = OnDevice("--save-parameters", File("device.txt"));
        EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
        const DeviceMemory before = sim->Memory();
        sim->UpdateMemory([](DeviceMemory& m) {
            m.RunningSequence = 17;
            m.Sequences[5].Channels[0].BurstTime = 99;
            m.Sequences[9].Channels[15].ChannelType = 2;
        });
        return before;
    }

    // Declared before the simulator, so the simulator is destroyed first and the folder outlives
    // it.
    QTemporaryDir dir;
    std::unique_ptr<DeviceSim> sim;
};

// The settings file a run of the program would use: beside the program, else in the
// user's configuration folder. Its bytes, or empty when it is not there.
// The values of a whole device, as the parameter table has them.
int Whole() {
    // The tests derive their "unchanged" counts from this, as in Whole() - 3, so they follow the
    // parameter table when it grows. It is an int so that it can be subtracted from and compared
    // without unsigned arithmetic.
    return static_cast<int>(WholeDeviceSlots().size());
}

// Looks only in the program's own folder. A missing file and an empty one both give empty bytes,
// so comparing before and after a run shows changed content, not the creation of an empty file.
QByteArray SettingsFileBeside() {
    QFile file(QFileInfo(QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM)).dir().filePath("Glimora.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(ParameterCommandLine, SaveCompareChangeLoadAndCompareAgain) {
    const QByteArray settingsBefore = SettingsFileBeside();
    StartDevice();
    const ProgramRun saved = OnDevice("--save-parameters", File("device.txt"));
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    // Progress goes to stderr; stdout is kept for the differences, which is why an equal compare
    // can be checked for an entirely empty stdout.
    EXPECT_TRUE(saved.err.contains("sequence 10")) << "progress, one line per section";

    const ProgramRun same = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(same.exitCode, 0) << same.err.toStdString();
    EXPECT_EQ(same.out, "");

    const DeviceMemory before = sim->Memory();
    // The changes are made in another order than the report lists them: the expected text has
    // running, then system, then the sequences. Array indexes count from 0 and keys from 1, so
    // Channels[4] is channel.5.
    sim->UpdateMemory([](DeviceMemory& m) {
        m.Sequences[7].Channels[4].FadeTime = 99;
        m.RunningSequence = 17;
        m.PcTimeout = 200;
    });
    const ProgramRun changed = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(changed.exitCode, 1);
    // The timeout is held by the device in units of 100 and shown multiplied out: 200 in memory is
    // reported as 20000, and the saved value is scaled by the same 100 for the file side.
    EXPECT_EQ(changed.out, QString("running.sequence: file %1, device 17\n"
                                   "system.timeout: file %2, device 20000\n"
                                   "[sequence 7] channel.5.fade_time: file %3, device 99\n")
                               .arg(before.RunningSequence)
                               .arg(before.PcTimeout * 100)
                               .arg(before.Sequences[7].Channels[4].FadeTime));

    const uint64_t framesBefore = sim->FrameCount();
    const ProgramRun loaded = OnDevice("--load-parameters", File("device.txt"));
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
    // Only the three differing values are written; all others are counted as unchanged, so the two
    // numbers add up to the whole device.
    EXPECT_TRUE(loaded.out.endsWith(QString("written 3, unchanged %1, refused 0, mismatched 0\n").arg(Whole() - 3)))
        << loaded.out.toStdString();
    EXPECT_GT(sim->FrameCount(), framesBefore);
    EXPECT_EQ(sim->Memory().Sequences[7].Channels[4].FadeTime, before.Sequences[7].Channels[4].FadeTime);
    // Reading and writing the sequences moves the device's selected modify sequence, so this shows
    // that the load put it back.
    EXPECT_EQ(sim->Memory().ModifySequence, before.ModifySequence);

    const ProgramRun clean = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.out, "");
    EXPECT_FALSE(QFile::exists(dir.filePath("Glimora.ini"))) << "these runs never touch the settings file";
    EXPECT_FALSE(QFile::exists(dir.filePath("home"))) << "nor one in the user's folders";
    EXPECT_EQ(SettingsFileBeside(), settingsBefore) << "nor the one beside the program";
}

TEST_F(ParameterCommandLine, ARefusedValueIsInTheSummaryAndExitsOne) {
    DeviceSimOptions options;
    // The device accepts fade times from 1 to 50 only. The 200 put into the file below passes the
    // program's own check of the file, otherwise the run would exit 2 before sending anything, and
    // so it is the device that refuses it.
    options.Limits[DeviceCode::SetFadeTime] = {1, 50};
    StartDevice(options);
    ASSERT_EQ(OnDevice("--save-parameters", File("device.txt")).exitCode, 0);
    QFile file(File("device.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    // The same channel key occurs in every sequence section, so the search for it starts at the
    // header of sequence 4. The replacement stops short of the newline, which keeps the following
    // line intact.
    const int at = text.indexOf("[sequence 4]");
    const int key = text.indexOf("channel.3.fade_time = ", at);
    const int end = text.indexOf('\n', key);
    text.replace(key, end - key, "channel.3.fade_time = 200");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();

    const ProgramRun loaded = OnDevice("--load-parameters", File("device.txt"));
    EXPECT_EQ(loaded.exitCode, 1);
    EXPECT_TRUE(loaded.out.contains("[sequence 4] channel.3.fade_time = 200: refused by the device: Invalid Value\n"))
        << loaded.out.toStdString();
    EXPECT_TRUE(loaded.out.endsWith("refused 1, mismatched 0\n")) << loaded.out.toStdString();
}

TEST_F(ParameterCommandLine, ADeviceThatRefusesAReadSavesWhatItGivesAndListsTheRest) {
    DeviceSimOptions options;
    // The refused read is asked once for each of the modify sequences 0 to 10, which makes the 11
    // missing values expected below.
    options.RefusedReads = {DeviceCode::ReadSteps};
    StartDevice(options);
    const ProgramRun saved = OnDevice("--save-parameters", File("device.txt"));
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_TRUE(saved.err.contains("refused read {98 (sequence 0): ")) << saved.err.toStdString();
    EXPECT_TRUE(saved.err.contains("refused read {98 (sequence 10): ")) << saved.err.toStdString();
    EXPECT_TRUE(saved.err.contains("[sequence 3] sequence.steps: not given by the device: ")) << saved.err.toStdString();
    EXPECT_TRUE(saved.err.contains("11 value(s) missing; the file lists them as comments\n")) << saved.err.toStdString();
    QFile file(File("device.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The note stands inside the section it belongs to and starts with '#', so a later load or
    // compare passes over it. That is why the compare at the end exits 0 although the device's
    // steps were never saved.
    EXPECT_TRUE(text.contains("\n[sequence 3]\n# sequence.steps: not given by the device: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nchannel.16.fade_control = ")) << "every value the device gives";
    // What was saved loads, and a compare of it finds the device the same.
    const ProgramRun same = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(same.exitCode, 0) << same.err.toStdString();
}

TEST_F(ParameterCommandLine, ASilentDeviceIsALinkErrorAndKeepsItsModifySequence) {
    DeviceSimOptions options;
    options.Silent = true;
    StartDevice(options);
    const uint8_t sequence = sim->Memory().ModifySequence;
    const ProgramRun saved = OnDevice("--save-parameters", File("device.txt"));
    // A link error has its own exit code, apart from the 1 of a device that answers but refuses.
    // The message also names the rate, since a wrong rate looks the same as a silent device.
    EXPECT_EQ(saved.exitCode, 3);
    EXPECT_TRUE(saved.err.contains("link error: no answer to {90 after 5 resends\n"
                                   "no answer at 19200 baud: is the device on this port, and at this rate (--baud)?\n"))
        << saved.err.toStdString();
    EXPECT_FALSE(QFile::exists(File("device.txt"))) << "no partial set is saved";
    EXPECT_EQ(sim->Memory().ModifySequence, sequence);
    EXPECT_FALSE(saved.err.contains("modify sequence")) << "no select went out, so none is missed: " << saved.err.toStdString();
}

// A second Ctrl-C ends the run at once, and says what state the device may be left in.
TEST_F(ParameterCommandLine, ASecondInterruptExitsAtOnceSayingWhatTheDeviceMayBeLeftIn) {
    DeviceSimOptions options;
    options.AnswerDelayMs = 300; // the run is still on its first commands when it is interrupted
    StartDevice(options);
    QFile file(File("set.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[sequence 3]\nsequence.steps = 7\n[sequence 4]\nsequence.steps = 8\n");
    file.close();
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM),
                  {"--port", QString::fromStdString(sim->SlavePath()), "--load-parameters", File("set.txt")});
    ASSERT_TRUE(process.waitForStarted());
    // Gathers stderr over the whole test. Each read empties the process's buffer, so text that
    // arrives together with an awaited message would be lost to later checks if it were not kept
    // here.
    QByteArray err;
    // Returns once the text has been seen, after 30 seconds, or when the process has ended.
    // waitForReadyRead watches stdout, the default channel, so stderr is fetched after each slice
    // of at most 20 ms, whatever that call returns.
    auto waitFor = [&](const char* text) {
        QElapsedTimer timer;
        timer.start();
        while (!err.contains(text) && timer.elapsed() < 30000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(20);
            err += process.readAllStandardError();
        }
        return err.contains(text);
    };
    ASSERT_TRUE(waitFor("sequence 3")) << err.toStdString();
    // From here the device answers nothing: the command under way stays unanswered, so the run
    // is still waiting for it when the second Ctrl-C comes, however loaded the machine is.
    DeviceSimOptions silent = sim->Options();
    // Works on a copy of the current options so that only the silence changes and the answer delay
    // stays as it was.
    silent.Silent = true;
    sim->SetOptions(silent);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    // The first signal must have been handled before the second is sent: two pending SIGINTs are
    // merged into one by the system, and the program would then see a single interrupt.
    ASSERT_TRUE(waitFor("stopping after the command under way")) << err.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    err += process.readAllStandardError();
    // A process killed by the signal itself would be reported as a crash exit. A normal exit with
    // 130, which is 128 plus SIGINT's 2, shows that the program caught the interrupt and ended by
    // its own code.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_TRUE(err.contains("glimora-communicator: interrupted again: stopped at once, without putting the device "
                             "back; it may be left with another modify sequence selected and with only some of the "
                             "file's values written"))
        << err.toStdString();
}

// Ctrl-C, and a SIGHUP as a closed terminal or a dropped ssh session sends, during a save and a
// load: the run stops after the command under way and the device gets its modify sequence back.
TEST_F(ParameterCommandLine, AnInterruptOrAHangUpStopsAfterTheCommandUnderWayAndRestores) {
    DeviceSimOptions options;
    options.Baud = 19200; // a whole read takes seconds
    StartDevice(options);
    const uint8_t sequence = sim->Memory().ModifySequence;
    // An uninterrupted save made first; it proves that the device answers at this rate and
    // provides the complete file which the load row needs.
    const ProgramRun whole = OnDevice("--save-parameters", File("whole.txt"));
    ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    struct Row {
        const char* name;
        const char* option;
        QString file;
        int signal;
        const char* stopped;
    };
    // The expected text is shorter for the load because "nothing was saved" applies to saves only.
    // Both saves name the same target, which must still be absent after each row.
    const Row rows[] = {
        {"save, Ctrl-C", "--save-parameters", File("device.txt"), SIGINT, "stopped; nothing was saved\n"},
        {"save, hang-up", "--save-parameters", File("device.txt"), SIGHUP, "stopped; nothing was saved\n"},
        {"load, hang-up", "--load-parameters", File("whole.txt"), SIGHUP, "stopped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM),
                      {"--port", QString::fromStdString(sim->SlavePath()), row.option, row.file});
        ASSERT_TRUE(process.waitForStarted());
        QByteArray progress;
        QElapsedTimer timer;
        timer.start();
        // Waits until the run is well into the sequences, so that the signal comes while the
        // device has another modify sequence selected. Without that, the restore checked below
        // would have nothing to restore.
        while (!progress.contains("sequence 3") && timer.elapsed() < 20000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(50);
            progress += process.readAllStandardError();
        }
        ASSERT_TRUE(progress.contains("sequence 3")) << progress.toStdString();
        ASSERT_NE(sim->Memory().ModifySequence, sequence) << "the run has the device on another sequence";
        ::kill(static_cast<pid_t>(process.processId()), row.signal);
        ASSERT_TRUE(process.waitForFinished(10000));
        // Both streams are joined because the checks below ask only whether a message was given,
        // not on which stream.
        progress += process.readAllStandardError() + process.readAllStandardOutput();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // The exit code follows the signal of the row: 130 for SIGINT, which is 2, and 129 for
        // SIGHUP, which is 1.
        EXPECT_EQ(process.exitCode(), 128 + row.signal);
        EXPECT_TRUE(progress.contains(row.stopped)) << progress.toStdString();
        EXPECT_TRUE(progress.contains("the device's modify sequence was selected again\n")) << progress.toStdString();
        // The signal is sent once sequence 3 has been announced. Sequence 4 may still show up in
        // the meantime, so the check leaves that room and looks for sequence 5.
        EXPECT_FALSE(progress.contains("sequence 5")) << "stops after the command under way";
        EXPECT_EQ(sim->Memory().ModifySequence, sequence);
        // The wildcard also catches names that continue after "device.txt", such as a partly
        // written file with a suffix.
        EXPECT_EQ(QDir(dir.path()).entryList({"device.txt*"}, QDir::Files | QDir::Hidden), QStringList())
            << "neither the file nor a part of it";
    }
}

// The program as a child of a child that has a small full file system of its own: its exit code,
// with what it wrote to stderr in errFile (outside that file system).
int ProgramInChild(const QStringList& arguments, const QString& errFile) {
    // Owns the characters that argv points to. All strings are stored before the first pointer is
    // taken, and the vector must stay unchanged and alive until execv has used them.
    std::vector<QByteArray> bytes;
    bytes.push_back(GLIMORA_COMMUNICATOR_PROGRAM);
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = open("/dev/null", O_RDWR);
        // stderr goes to the file, while stdout and stdin are tied to /dev/null. The child leaves
        // with _exit so that it neither runs the test program's exit handlers nor flushes its
        // buffered output a second time.
        if (err < 0 || none < 0 || dup2(err, 2) < 0 || dup2(none, 1) < 0 || dup2(none, 0) < 0)
            _exit(120);
        execv(argv[0], argv.data());
        _exit(121);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A save onto a full file system keeps the file it would replace byte for byte and names the
// cause; onto a device node it is refused and the node stays.
TEST_F(ParameterCommandLine, ASaveOntoAFullFileSystemOrADeviceNodeKeepsWhatIsThere) {
    StartDevice();
    const QString small = File("small");
    ASSERT_TRUE(QDir().mkpath(small));
    const QString errFile = File("err.txt");
    const QStringList port = {"--port", QString::fromStdString(sim->SlavePath())};
    // The body reports through its return value instead of test assertions: 0 is success, and the
    // other codes are spelled out in the check below. The error file lies outside the small file
    // system, so the message can be written although that one is full.
    const int full = RunInOwnMountNamespace([&] {
        const QString target = small + "/device.txt";
        const QByteArray old = "[running]\n# an earlier save, kept\n";
        if (!FullFileSystemHolding(small, 64, target, old))
            return 50;
        const int exit = ProgramInChild(port + QStringList{"--save-parameters", target}, errFile);
        // Any exit code above 0 passes here, including the child's own 120 and 121; the message
        // looked for in the error file afterwards is what shows that the program itself failed on
        // the full file system.
        if (exit == 0 || exit < 0)
            return 52;
        QFile after(target);
        return after.open(QIODevice::ReadOnly) && after.readAll() == old ? 0 : 53;
    });
    // Skipping leaves the whole test, so the device node part below, which needs privileges for
    // mknod as well, is not reached either.
    if (full == kNoNamespace) {
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    }
    EXPECT_EQ(full, 0) << "50 set-up, 52 exit 0, 53 the old file changed";
    QFile err(errFile);
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_TRUE(err.readAll().contains("Unable to write to " + QFile::encodeName(small) +
                                       "/device.txt: No space left on device\nnothing was saved\n"));

    const QString node = File("node");
    ASSERT_EQ(mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 7)), 0); // a full device
    const ProgramRun saved = OnDevice("--save-parameters", node);
    EXPECT_NE(saved.exitCode, 0);
    EXPECT_TRUE(saved.err.contains(node + ": ") && saved.err.contains("not a regular file")) << saved.err.toStdString();
    // lstat looks at the path itself without following a link, and the device number is compared
    // too, so a node replaced by a regular file or by another device would be noticed.
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(node).constData(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 7)) << "the node stays";
}

// A parameter file's text reaches the terminal as text: its escape bytes are shown escaped.
TEST_F(ParameterCommandLine, EscapeBytesInAFileAreShownNotObeyed) {
    StartDevice();
    QFile file(File("escapes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // In C++ a hex escape runs on for as long as hex digits follow. Here '[', ']' and the 's' of
    // "speed" end each one, so a changed text must not put a digit or a letter from a to f right
    // after an escape.
    file.write("[running]\nrunning.\x1b[2J\x1b]0;owned\x07speed = 1\n");
    file.close();
    const ProgramRun bad = OnDevice("--load-parameters", File("escapes.txt"));
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_FALSE(bad.err.contains(QChar(0x1b))) << bad.err.toStdString();
    EXPECT_FALSE(bad.err.contains(QChar(0x07)));
    // The doubled backslash expects the four visible characters \x1b in place of the single byte,
    // so the message still shows what the file holds.
    EXPECT_TRUE(bad.err.contains("running.\\x1b[2J\\x1b]0;owned\\x07speed")) << bad.err.toStdString();
    // Text from the command line is escaped in the same way. The option is rejected while the
    // arguments are read, so this run needs no port.
    const ProgramRun option = Program({"--baud", "\x1b[31m"});
    EXPECT_EQ(option.exitCode, 2);
    EXPECT_TRUE(option.err.startsWith("glimora-communicator: --baud: '\\x1b[31m' is not one of")) << option.err.toStdString();
}

TEST_F(ParameterCommandLine, FileErrorsAndUsageExitTwoAndSendNothing) {
    StartDevice();
    QFile file(File("bad.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[running]\nrunning.sequence = 3\nrunning.speed = 1\nrunning.sequence = 4\n[system]\n"
               "system.channel_count = 40\n");
    file.close();
    const ProgramRun bad = OnDevice("--load-parameters", File("bad.txt"));
    EXPECT_EQ(bad.exitCode, 2);
    for (const char* line :
         {":3: unknown key running.speed in [running]", ":4: running.sequence given twice (first in line 2)",
          ":6: system.channel_count: 40 is out of range (1 to 16)"})
        EXPECT_TRUE(bad.err.contains(File("bad.txt") + line)) << line << "\n" << bad.err.toStdString();
    EXPECT_EQ(sim->FrameCount(), 0u) << "nothing is sent from a file with errors";

    const ProgramRun noPort = Program({"--save-parameters", File("x.txt")});
    EXPECT_EQ(noPort.exitCode, 2);
    EXPECT_TRUE(noPort.err.startsWith("glimora-communicator: a parameter file run needs --port (or --ports, or --retry).\n"));
    // Two parameter runs in one command are a usage error, found before the port or the files
    // matter.
    const ProgramRun two = Program({"--port", "/dev/null", "--save-parameters", "a", "--load-parameters", "b"});
    EXPECT_EQ(two.exitCode, 2);
    const ProgramRun missing = OnDevice("--compare-parameters", File("no-such-file.txt"));
    EXPECT_EQ(missing.exitCode, 2);
    // A file that cannot be written fails before anything is sent.
    const ProgramRun noFolder = OnDevice("--save-parameters", File("no-such-folder/x.txt"));
    EXPECT_EQ(noFolder.exitCode, 2);
    EXPECT_TRUE(noFolder.err.startsWith(File("no-such-folder/x.txt") + ": ")) << noFolder.err.toStdString();
    EXPECT_EQ(sim->FrameCount(), 0u) << "nothing is sent for a set that cannot be saved";

    // Each path problem named for what it is, before anything is sent.
    const ProgramRun system = OnDevice("--save-parameters", "/proc/version");
    EXPECT_EQ(system.exitCode, 2);
    EXPECT_TRUE(system.err.startsWith("/proc/version: cannot be written (")) << system.err.toStdString();
    const ProgramRun folder = OnDevice("--save-parameters", dir.path());
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_EQ(folder.err, dir.path() + ": a folder, not a file\n");
    EXPECT_EQ(sim->FrameCount(), 0u);
    const ProgramRun folderPort = Program({"--port", dir.path(), "--save-parameters", File("y.txt")});
    // A port that cannot be used counts as a link error, 3, while a target file that cannot be
    // used gives 2. The same folder is tried in both roles to show the difference.
    EXPECT_EQ(folderPort.exitCode, 3);
    EXPECT_EQ(folderPort.err, dir.path() + ": a folder, not a serial device\n");
    const ProgramRun noDevice = Program({"--port", dir.filePath("no-such-tty"), "--save-parameters", File("y.txt")});
    EXPECT_EQ(noDevice.exitCode, 3);
    EXPECT_EQ(noDevice.err, dir.filePath("no-such-tty") + ": no such device\n");
    EXPECT_FALSE(QFile::exists(File("y.txt")));
}

TEST_F(ParameterCommandLine, ADryRunPrintsThePlanAndWritesNothing) {
    StartDevice();
    const DeviceMemory before = SaveThenChange();
    // Empties the log of the save's frames, so that ValueWrites() below speaks for the dry run
    // alone.
    sim->ClearLog();
    const ProgramRun dry =
        Program({"--port", QString::fromStdString(sim->SlavePath()), "--load-parameters", File("device.txt"), "--dry-run"});
    // A dry run that finds something to write exits 1, as a compare with differences does; with
    // nothing to write it exits 0.
    EXPECT_EQ(dry.exitCode, 1) << dry.err.toStdString();
    // %4 occurs twice and both are filled by the one last argument. The channel type is shown by
    // name on both sides, so the file's value goes through PageValueText rather than being printed
    // as a number.
    EXPECT_EQ(dry.out, QString("would write running.sequence: file %1, device 17\n"
                               "would write [sequence 5] channel.1.burst_time: file %2, device 99\n"
                               "would write [sequence 9] channel.16.type: file %3, device Fades then Bursts\n"
                               "dry run: 3 value(s) would be written, %4 unchanged; nothing was written\n"
                               "written 0, unchanged %4, refused 0, mismatched 0\n")
                           .arg(before.RunningSequence)
                           .arg(before.Sequences[5].Channels[0].BurstTime)
                           .arg(PageValueText(*FindParameter(u"channel.type"), before.Sequences[9].Channels[15].ChannelType))
                           .arg(Whole() - 3));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(ValueWrites().empty()) << ValueWrites().front();
    EXPECT_EQ(sim->Memory().RunningSequence, 17);
    EXPECT_EQ(sim->Memory().ModifySequence, before.ModifySequence);
    EXPECT_TRUE(Backups().isEmpty()) << "nothing written, nothing to undo";

    // Nothing to change: exit 0.
    sim->SetMemory(before);
    const ProgramRun same =
        Program({"--port", QString::fromStdString(sim->SlavePath()), "--load-parameters", File("device.txt"), "--dry-run"});
    EXPECT_EQ(same.exitCode, 0) << same.out.toStdString();
    EXPECT_TRUE(same.out.contains(QString("dry run: 0 value(s) would be written, %1 unchanged").arg(Whole())))
        << same.out.toStdString();
}

TEST_F(ParameterCommandLine, ALoadIsBackedUpFirstAndLoadingTheBackupUndoesIt) {
    StartDevice();
    SaveThenChange();
    const DeviceMemory changed = sim->Memory();
    const ProgramRun loaded = OnDevice("--load-parameters", File("device.txt"));
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
    ASSERT_EQ(Backups().size(), 1);
    const QString backup = dir.filePath("data/glimora/backups/" + Backups()[0]);
    // The backup's name ends in the last part of the port's path: for a device at /dev/pts/5 that
    // would be "_5.txt".
    EXPECT_TRUE(Backups()[0].endsWith("_" + QFileInfo(QString::fromStdString(sim->SlavePath())).fileName() + ".txt"))
        << Backups()[0].toStdString();
    EXPECT_TRUE(loaded.out.contains("backup of the device's values before the load: " + backup + " (load it to undo)\n"))
        << loaded.out.toStdString();
    // 17 is the value the device had just before the load, not the one in the loaded file, so the
    // backup was taken before the first write.
    EXPECT_TRUE(Read(backup).contains("\nrunning.sequence = 17\n"));
    // The backup is the undo.
    const ProgramRun undone = OnDevice("--load-parameters", backup);
    EXPECT_EQ(undone.exitCode, 0) << undone.err.toStdString();
    EXPECT_TRUE(undone.out.endsWith(QString("written 3, unchanged %1, refused 0, mismatched 0\n").arg(Whole() - 3)))
        << undone.out.toStdString();
    EXPECT_EQ(sim->Memory().RunningSequence, 17);
    EXPECT_EQ(sim->Memory().Sequences[5].Channels[0].BurstTime, 99);
    EXPECT_EQ(sim->Memory().Sequences[9].Channels[15].ChannelType, changed.Sequences[9].Channels[15].ChannelType);
    // Loading the backup is a load like any other and makes a backup of its own, under another
    // name.
    EXPECT_EQ(Backups().size(), 2);
}

TEST_F(ParameterCommandLine, ALoadCutOffByAHangUpSaysWhatIsLeftAndTheSameLoadFinishesIt) {
    StartDevice();
    const DeviceMemory wanted = sim->Memory();
    ASSERT_EQ(OnDevice("--save-parameters", File("device.txt")).exitCode, 0);
    // Many values differ: every channel of sequences 2 to 8.
    sim->UpdateMemory([](DeviceMemory& m) {
        // Seven sequences of 16 channels give 112 differing values, enough for the hang-up to fall
        // among the writes. A delay of 255 would wrap to 0, which still differs from the file.
        for (int s = 2; s <= 8; ++s)
            for (SimChannel& c : m.Sequences[s].Channels)
                c.OnDelay = static_cast<uint8_t>(c.OnDelay + 1);
    });
    // How many answers the reads take: a dry run's.
    const uint64_t answersBefore = sim->AnswerCount();
    ASSERT_EQ(Program({"--port", QString::fromStdString(sim->SlavePath()), "--load-parameters", File("device.txt"),
                       "--dry-run"})
                  .exitCode,
              1);
    // The load reads as much as the dry run before it writes, so this count tells where in its
    // traffic the writes begin.
    const uint64_t readAnswers = sim->AnswerCount() - answersBefore;
    // Unplugged in the middle of the writes.
    DeviceSimOptions options = sim->Options();
    // The limit counts answers from the simulator's start, so the answers given so far are added
    // to those of the reads. The further 40 put the cut inside the writes.
    options.HangUpAfterAnswers = static_cast<int>(sim->AnswerCount() + readAnswers + 40);
    sim->SetOptions(options);
    // Taken before the hang-up, because the command the program suggests names the port this run
    // was given, and the simulator is started again later.
    const QString port = QString::fromStdString(sim->SlavePath());
    const ProgramRun cut = OnDevice("--load-parameters", File("device.txt"));
    EXPECT_EQ(cut.exitCode, 3) << cut.out.toStdString();
    const QRegularExpression left("stopped early: (\\d+) value\\(s\\) not written, in \\[sequence \\d+\\](, \\[sequence \\d+\\])*\n");
    EXPECT_TRUE(left.match(cut.out).hasMatch()) << cut.out.toStdString();
    EXPECT_TRUE(cut.out.contains("these sections now differ from the file: [sequence ")) << cut.out.toStdString();
    EXPECT_TRUE(cut.out.contains("the device's modify sequence could not be selected again\n")) << cut.out.toStdString();
    EXPECT_TRUE(cut.out.contains("to finish: run glimora-communicator --port " + port +
                                 " --load-parameters " + File("device.txt") +
                                 " (the same load again writes only what still differs)\n"))
        << cut.out.toStdString();
    // The count the program reports is used again below: the second load must write exactly this
    // many values.
    const int notWritten = left.match(cut.out).captured(1).toInt();
    EXPECT_GT(notWritten, 0);
    // More than none and fewer than all 112 values left over shows that the cut came after some
    // writes and before the last.
    EXPECT_LT(notWritten, 7 * 16);

    // Plugged in again: the same load writes what is left, and only that.
    options.HangUpAfterAnswers = -1;
    sim->SetOptions(options);
    // Starts the same simulator again, so its memory still holds what the first load managed to
    // write; a new one from StartDevice() would have lost it.
    ASSERT_TRUE(sim->Start()) << sim->ErrorText();
    const ProgramRun again = OnDevice("--load-parameters", File("device.txt"));
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
    EXPECT_TRUE(again.out.endsWith(QString("written %1, unchanged %2, refused 0, mismatched 0\n")
                                       .arg(notWritten)
                                       .arg(Whole() - notWritten)))
        << again.out.toStdString();
    EXPECT_EQ(OnDevice("--compare-parameters", File("device.txt")).exitCode, 0);
    EXPECT_EQ(sim->Memory().Sequences[8].Channels[15].OnDelay, wanted.Sequences[8].Channels[15].OnDelay);
}

TEST_F(ParameterCommandLine, ADeviceWithFewerModifySequencesIsSaidOnceAndTheRestIsNotLoaded) {
    StartDevice();
    ASSERT_EQ(OnDevice("--save-parameters", File("device.txt")).exitCode, 0);
    sim->Stop();
    DeviceSimOptions options;
    // Four modify sequences are numbered 0 to 3, so 4 to 10 of the saved file have no place on
    // this device.
    options.ModifySequences = 4;
    StartDevice(options);
    // One difference in a sequence this device does have, so the load has exactly one value to
    // write and the rest of sequences 0 to 3 counts as unchanged.
    sim->UpdateMemory([](DeviceMemory& m) { m.Sequences[1].Steps = 99; });
    const ProgramRun loaded = OnDevice("--load-parameters", File("device.txt"));
    EXPECT_EQ(loaded.exitCode, 1);
    EXPECT_EQ(loaded.out.count("the device has modify sequences 0 to 3\n"), 1) << loaded.out.toStdString();
    EXPECT_TRUE(loaded.out.contains("not loaded: the file's modify sequence(s) 4 to 10, which the device does not have\n"));
    EXPECT_FALSE(loaded.out.contains("refused by the device")) << loaded.out.toStdString();
    EXPECT_TRUE(loaded.out.endsWith(
        QString("written 1, unchanged %1, refused 0, mismatched 0\n").arg(AllSlots({0, 1, 2, 3}).size() - 1)))
        << loaded.out.toStdString();
    EXPECT_EQ(sim->Memory().Sequences[1].Steps, DefaultDeviceMemory().Sequences[1].Steps);

    // Its own save holds the sequences it has, and says so once.
    const ProgramRun saved = OnDevice("--save-parameters", File("small.txt"));
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_EQ(saved.err.count("the device has modify sequences 0 to 3\n"), 1) << saved.err.toStdString();
    EXPECT_TRUE(Read(File("small.txt")).contains("[sequence 3]"));
    EXPECT_FALSE(Read(File("small.txt")).contains("[sequence 4]"));
}

TEST_F(ParameterCommandLine, APartialFileReadsAndWritesOnlyWhatItHolds) {
    StartDevice();
    // Lines end in a lone carriage return and one value has a comment after it; both must be read
    // properly. Of the three values only the flash rate differs from the device, and its 300 is
    // stored as 3.
    Write("led.txt", "# the shop sign's LED\r[led]\rled.state = Off\rled.flash_rate = 300  # slower\rled.burst_count = 0\r");
    const ProgramRun loaded = OnDevice("--load-parameters", File("led.txt"));
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err.toStdString() << loaded.out.toStdString();
    EXPECT_TRUE(loaded.out.endsWith("written 1, unchanged 2, refused 0, mismatched 0\n")) << loaded.out.toStdString();
    EXPECT_EQ(sim->Memory().LedFlashRate, 3);
    // A set, because only the kinds of command matter here and not how often or in what order each
    // was sent.
    std::set<std::string> codes;
    for (const std::string& frame : sim->LastFrames())
        codes.insert(frame.substr(0, 2));
    EXPECT_EQ(codes, (std::set<std::string>{"90", "A0", "A1", "A2", "21", "C0"}))
        << "the LED page alone, and the firmware information for the result";
}

TEST_F(ParameterCommandLine, FilesThatAreNoRegularFileOrTooLargeAreRefusedAtOnce) {
    StartDevice();
    const QString fifo = File("fifo");
    // Opening a pipe that has no writer for reading normally blocks, and /dev/zero has no end, so
    // either would hang a program that did not look at the file's type first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Write("big.txt", QByteArray(2 * 1024 * 1024, '#'));
    const std::pair<QString, QString> cases[] = {
        {"/dev/zero", "/dev/zero: it is not a regular file\n"},
        {fifo, fifo + ": it is not a regular file\n"},
        {File("big.txt"), File("big.txt") + ": it is larger than 1 MB\n"},
        {dir.path(), dir.path() + ": it is not a regular file\n"},
    };
    for (const auto& [path, message] : cases) {
        QElapsedTimer timer;
        timer.start();
        const ProgramRun refused = OnDevice("--load-parameters", path);
        EXPECT_EQ(refused.exitCode, 2) << path.toStdString();
        EXPECT_EQ(refused.err, message) << path.toStdString();
        // Well below the 60 seconds Program() allows, so a run that hangs fails here as well as
        // there.
        EXPECT_LT(timer.elapsed(), 20000) << "no hang";
    }
    EXPECT_EQ(sim->FrameCount(), 0u);
}

TEST_F(ParameterCommandLine, WordLengthsBeyondTheChannelCountAreRefusedWithTheWindowsMessage) {
    StartDevice();
    Write("words.txt", "[system]\nsystem.channel_count = 12\nsystem.word1_length = 9\nsystem.word2_length = 8\n");
    const ProgramRun refused = OnDevice("--load-parameters", File("words.txt"));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(File("words.txt") + ":4: Word Length is long then the Number of Channels\n"))
        << refused.err.toStdString();
    EXPECT_EQ(sim->FrameCount(), 0u);
    // Without a channel count in the file, the device's is the one the words must fit (12).
    Write("words.txt", "[system]\nsystem.word1_length = 9\nsystem.word2_length = 8\n");
    const ProgramRun checked = OnDevice("--load-parameters", File("words.txt"));
    // This time the file alone cannot be judged, so the device has to be read first. The refusal
    // therefore exits 1 instead of 2 and frames are sent, but none that changes a value.
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_TRUE(checked.out.contains("Word Length is long then the Number of Channels; nothing was written\n"))
        << checked.out.toStdString();
    EXPECT_TRUE(ValueWrites().empty());
}

TEST_F(ParameterCommandLine, AValueOutsideTheTablesRangeIsNamedLeftOutAndTheFileStillLoads) {
    DeviceMemory memory = DefaultDeviceMemory();
    memory.RunningSequence = 0;
    // 255 is FF in hex, so putting this selection back would send the frame "10FF" that the loop
    // below looks for.
    memory.ModifySequence = 255; // none the device has
    // Built directly because StartDevice() takes options only and this test needs a device that
    // starts with these odd values.
    sim = std::make_unique<DeviceSim>(DeviceSimOptions{}, memory);
    ASSERT_TRUE(sim->Start());
    const ProgramRun saved = OnDevice("--save-parameters", File("device.txt"));
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_TRUE(saved.err.contains("the device reported running.sequence = 0, outside 1 to 20\n")) << saved.err.toStdString();
    EXPECT_TRUE(saved.err.contains("no modify sequence was selected again")) << saved.err.toStdString();
    for (const std::string& frame : sim->LastFrames())
        EXPECT_NE(frame, "10FF") << "only a sequence the device has is selected";
    const QString text = Read(File("device.txt"));
    EXPECT_TRUE(text.contains("\n[running]\n# running.sequence: the device reported running.sequence = 0, outside 1 to 20\n"))
        << text.toStdString();
    // The value out of range stands in the file as a comment only, so the compare does not look at
    // it and finds no difference.
    const ProgramRun compared = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(compared.exitCode, 0) << compared.err.toStdString();
}

} // namespace
