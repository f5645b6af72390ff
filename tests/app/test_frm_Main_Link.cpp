// The main window's link state: a port that cannot be opened, a line that goes, and the
// reconnect when the same device comes back (simulated device behind a link, in-process and as
// the glimora-device-sim program).
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "protocol/CommCommands.h"
#include "serial/CommSettings.h"
#include "serial/DeviceWatch.h"
#include "serial/SerialPort.h"
#include "tests/support/AppTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace {

// COM1 is mapped to a link in a folder of the test's own; the test points it at a device (or
// at nothing) as it goes.
struct LinkFolder {
    LinkFolder() {
        if (!dir.isValid() || !QDir(dir.path()).mkdir("by-id"))
            throw std::runtime_error("no temporary folder");
    }
    std::string SlavePath() const { return Link().toStdString(); }
    QString Link() const { return dir.filePath("ttyLINK"); }
    QString File(const char* name) const { return dir.filePath(name); }
    void PointAt(const std::string& target, const QString& link) const {
        QFile::remove(link);
        if (!QFile::link(QString::fromStdString(target), link))
            throw std::runtime_error("cannot link " + link.toStdString());
    }
    QTemporaryDir dir;
};

class LinkTest : public WindowTest<LinkFolder> {
protected:
    LinkTest() {
        w.LinkWatch->setInterval(20);
        TDeviceWatch::SetByIdFolder(line.File("by-id").toStdString());
    }
    ~LinkTest() override { TDeviceWatch::SetByIdFolder(std::string()); }

    void ExpectOffLine(const QString& panel0) {
        EXPECT_FALSE(w.OnLine());
        EXPECT_EQ(w.CommThread(), nullptr);
        EXPECT_EQ(CaptionAsShown(w.mnuLineStatus->text()), "Go OnLine");
        EXPECT_FALSE(w.btnUpdate->isEnabled());
        EXPECT_FALSE(w.mnuTerminal->isEnabled());
        EXPECT_EQ(w.sbStatusPanel0->text(), panel0);
    }
    void ExpectOnLine() {
        EXPECT_TRUE(w.OnLine());
        EXPECT_NE(w.CommThread(), nullptr);
        EXPECT_EQ(CaptionAsShown(w.mnuLineStatus->text()), "Go OffLine");
        EXPECT_TRUE(w.btnUpdate->isEnabled());
        EXPECT_TRUE(w.mnuTerminal->isEnabled());
        EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 19200");
    }
    // Starts a simulated device and points the link (and the by-id names given) at it.
    std::unique_ptr<DeviceSim> StartDevice(std::initializer_list<QString> byIdNames = {}) {
        auto device = std::make_unique<DeviceSim>();
        if (!device->Start())
            throw std::runtime_error(device->ErrorText());
        line.PointAt(device->SlavePath(), line.Link());
        for (const QString& name : byIdNames)
            line.PointAt(device->SlavePath(), line.File("by-id") + "/" + name);
        return device;
    }
};

QString SelfProgram() {
    QFile comm("/proc/self/comm");
    comm.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

TEST_F(LinkTest, APortThatCannotBeOpenedIsReportedAtOnceAndTheWindowStaysOffLine) {
    const QString link = line.Link();
    DeviceSim held;
    ASSERT_TRUE(held.Start());
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString text;
    };
    int holder = -1;
    const Case cases[] = {
        {"missing", [] {}, "Error code: -6\n" + link + ": no such device"},
        {"not a serial device", [&] { line.PointAt("/dev/null", link); },
         "Error code: -8\n" + link + ": not a serial device"},
        {"busy",
         [&] {
             line.PointAt(held.SlavePath(), link);
             holder = ::open(held.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             ::flock(holder, LOCK_EX | LOCK_NB);
         },
         // The holder is this test program itself.
         "Error code: -10\n" + link + ": busy: held by " + SelfProgram() + ", pid " + QString::number(::getpid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Boxes.clear();
        c.prepare();
        w.mnuLineStatus->trigger();
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].caption, "Serial Error");
        EXPECT_EQ(boxes.Boxes[0].text, c.text);
        ExpectOffLine("OffLine");
        EXPECT_FALSE(w.WaitingForDevice());
    }
    // Once the other program lets go, one "Go OnLine" takes the line.
    ::close(holder);
    boxes.Boxes.clear();
    w.mnuLineStatus->trigger();
    ExpectOnLine();
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(LinkTest, ALineThatGoesWhileTheThreadWaitsIsNoticedWithOneBox) {
    std::unique_ptr<DeviceSim> device = StartDevice();
    GoOnLine();
    ASSERT_TRUE(WaitUntil([&] { return w.CommThread()->State() == CommThreadState::Suspended; }));
    // The link goes (the node of an unplugged adapter goes with it); the line itself stays up.
    QFile::remove(line.Link());
    ASSERT_TRUE(WaitUntil([&] { return !w.OnLine(); }));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].text, "Error code: -2\n" + line.Link() + ": device unplugged or hung up");
    ExpectOffLine("Waiting for " + line.Link());
    EXPECT_EQ(w.sbStatusPanel0->toolTip(), "Waiting for " + line.Link());
    EXPECT_TRUE(w.WaitingForDevice());
    QTest::qWait(100);
    EXPECT_EQ(boxes.Boxes.size(), 1u);
}

TEST_F(LinkTest, TheSameDeviceComingBackIsTakenOnLineAgainAndNothingIsSent) {
    std::unique_ptr<DeviceSim> device = StartDevice({"usb-Maker_Adapter_A1-if00-port0"});
    GoOnLine();
    device->HangUp();
    QFile::remove(line.Link());
    QFile::remove(line.File("by-id") + "/usb-Maker_Adapter_A1-if00-port0");
    ASSERT_TRUE(WaitUntil([&] { return w.WaitingForDevice(); }));
    EXPECT_EQ(boxes.Boxes.size(), 1u);
    ExpectOffLine("Waiting for " + line.Link());

    // Another adapter on the same path is not the device.
    std::unique_ptr<DeviceSim> other = StartDevice({"usb-Maker_Adapter_B2-if00-port0"});
    QTest::qWait(200);
    EXPECT_TRUE(w.WaitingForDevice());
    EXPECT_EQ(other->FrameCount(), 0u);

    // The first adapter again (its stable name back, on whatever node it got).
    other.reset();
    device = StartDevice({"usb-Maker_Adapter_A1-if00-port0"});
    ASSERT_TRUE(WaitUntil([&] { return w.OnLine(); }, 2000));
    ExpectOnLine();
    EXPECT_EQ(w.sbStatusPanel1->text(), "Back on line: " + line.Link());
    EXPECT_EQ(w.sbStatusPanel0->toolTip(), "");
    EXPECT_FALSE(w.WaitingForDevice());
    EXPECT_EQ(boxes.Boxes.size(), 1u);
    QTest::qWait(100);
    EXPECT_EQ(device->FrameCount(), 0u) << "nothing is sent on reconnect";

    // And the line works: a page read is answered.
    ShowPage(w.tsRunning);
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return w.edSequence->Value() == 3; }));
}

TEST_F(LinkTest, AHandOnTheLineStopsTheWaiting) {
    std::unique_ptr<DeviceSim> device = StartDevice();
    GoOnLine();
    device->HangUp();
    QFile::remove(line.Link());
    ASSERT_TRUE(WaitUntil([&] { return w.WaitingForDevice(); }));
    // "Go OnLine" while the device is away: reported, and no more waiting.
    w.mnuLineStatus->trigger();
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[1].text, "Error code: -6\n" + line.Link() + ": no such device");
    ExpectOffLine("OffLine");
    EXPECT_FALSE(w.WaitingForDevice());
    device = StartDevice();
    QTest::qWait(200);
    ExpectOffLine("OffLine");

    // Going off line by hand never waits.
    GoOnLine();
    w.mnuLineStatus->trigger();
    device->HangUp();
    QTest::qWait(200);
    ExpectOffLine("OffLine");
    EXPECT_FALSE(w.WaitingForDevice());
}

// The program publishes its serial side as a link; stopping it removes the link and hangs up
// the line, starting it again makes the link anew.
class SimProgram {
public:
    explicit SimProgram(const QString& link) {
        process_.start(GLIMORA_DEVICE_SIM_PROGRAM, {"--link", link});
        if (!process_.waitForStarted() || !WaitForLine())
            throw std::runtime_error("glimora-device-sim did not start");
    }
    ~SimProgram() { Stop(); }
    void Stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        process_.waitForFinished(5000);
    }

private:
    bool WaitForLine() {
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine() && timer.elapsed() < 5000)
            process_.waitForReadyRead(100);
        return process_.canReadLine();
    }
    QProcess process_;
};

TEST_F(LinkTest, ADeviceProgramStoppedAndStartedAgainIsBackOnLineWithinTwoSeconds) {
    auto device = std::make_unique<SimProgram>(line.Link());
    GoOnLine();
    device->Stop();
    ASSERT_TRUE(WaitUntil([&] { return w.WaitingForDevice(); }));
    EXPECT_FALSE(QFile::exists(line.Link()));
    ExpectOffLine("Waiting for " + line.Link());

    device = std::make_unique<SimProgram>(line.Link());
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(WaitUntil([&] { return w.OnLine(); }, 2000));
    EXPECT_LT(back.elapsed(), 2000);
    ExpectOnLine();
    EXPECT_EQ(w.sbStatusPanel1->text(), "Back on line: " + line.Link());
    EXPECT_EQ(boxes.Boxes.size(), 1u);
    ShowPage(w.tsRunning);
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return w.edSequence->Value() == 3; }));
}

} // namespace

namespace {

// The "Serial Error" box is a real one here, open while the device program is stopped and
// started again: the link goes on line without the box being answered, says the holder of a
// device that is back but held, and the box closes itself once the line is back.
TEST_F(LinkTest, TheSerialErrorBoxWaitsForNoOneAndAHeldDeviceNamesItsHolder) {
    auto device = std::make_unique<SimProgram>(line.Link());
    GoOnLine();
    const MessageBoxHook recorder = SetMessageBoxHook(nullptr); // real boxes from here
    QString waiting, busy;
    int holder = -1;
    bool boxSeen = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!boxSeen) {
            if (!box || box->windowTitle() != "Serial Error" || !w.WaitingForDevice())
                return;
            boxSeen = true;
            waiting = w.sbStatusPanel0->text();
            // Back, but held by another program before the tool can take it.
            w.LinkWatch->stop();
            device = std::make_unique<SimProgram>(line.Link());
            holder = ::open(line.Link().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ::flock(holder, LOCK_EX | LOCK_NB);
            w.LinkWatch->start();
            return;
        }
        if (busy.isEmpty() && w.sbStatusPanel0->text().contains("busy")) {
            busy = w.sbStatusPanel0->text();
            ::close(holder); // let go: the tool takes the line at its next look
            holder = -1;
        }
    });
    probe.start();
    QTimer failSafe; // a box still open after this long is answered, so the test ends
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->reject();
    });
    failSafe.start(10000);
    QElapsedTimer shown;
    shown.start();
    device->Stop(); // the box opens (inside the link's report) and stays until the line is back
    ASSERT_TRUE(WaitUntil([&] { return boxSeen && w.OnLine() && !QApplication::activeModalWidget(); }, 9000));
    EXPECT_TRUE(failSafe.isActive()) << "the box closed by itself";
    probe.stop();
    SetMessageBoxHook(recorder);
    if (holder >= 0)
        ::close(holder);

    EXPECT_EQ(waiting, "Waiting for " + line.Link());
    EXPECT_TRUE(busy.startsWith(line.Link() + ": busy: held by ")) << busy.toStdString();
    EXPECT_EQ(w.sbStatusPanel0->toolTip(), "");
    ExpectOnLine();
    EXPECT_EQ(w.sbStatusPanel1->text(), "Back on line: " + line.Link());
    ShowPage(w.tsRunning);
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return w.edSequence->Value() == 3; }));
}

} // namespace
