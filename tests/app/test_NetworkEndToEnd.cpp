// The main window, the terminal and the parameter runs over network lines: the simulated
// device behind the test's own ser2net, in RFC 2217 and in raw mode.
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "controls/StatusPanel.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Ser2NetServer.h"
#include "tests/support/StartedDevice.h"
#include "tools/devicesim/DeviceSim.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace {

// The line of these window tests: the simulated device, and ser2net in front of it; the
// window's COM1 is the server's URL.
template <Ser2NetServer::Mode mode> struct DeviceBehindSer2Net {
    DeviceBehindSer2Net() {
        if (!device.Start())
            throw std::runtime_error(device.ErrorText());
        Ser2NetServer::Options options;
        options.ServerMode = mode;
        options.Device = device.SlavePath();
        if (!server.Start(options))
            throw std::runtime_error(server.ErrorText());
    }
    std::string SlavePath() const { return server.Url(); }
    DeviceSim device;
    Ser2NetServer server;
};

speed_t PtySpeed(const std::string& path) {
    termios tio{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::tcgetattr(fd, &tio);
        ::close(fd);
    }
    return ::cfgetospeed(&tio);
}

template <class Line> class NetworkWindowTest : public WindowTest<Line> {
protected:
    using WindowTest<Line>::w;
    using WindowTest<Line>::line;
    using WindowTest<Line>::boxes;

    void Update(QWidget* page, const std::function<bool()>& filled) {
        this->ShowPage(page);
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil(filled)) << "last answer shown: " << w.sbStatusPanel1->text().toStdString();
    }

    // Every page's "Update" fills its fields from the device; the terminal shows what the
    // device streams.
    void EveryPageAndTheTerminal() {
        line.device.UpdateMemory([](DeviceMemory& m) {
            m.LedState = 1;
            m.LedFlashRate = 0;
        });
        this->GoOnLine();
        Update(w.tsRunning, [&] { return w.edSequence->Value() == 3; });
        Update(w.tsSequence, [&] { return w.edFadeControl->Value() == 8; });
        EXPECT_EQ(w.edBurstTime->Value(), 11);
        Update(w.tsLED, [&] { return w.rgLedState->ItemIndex() == 1; });
        Update(w.tsSystem, [&] { return w.edTimeOut->Value() == 1500; });
        EXPECT_EQ(w.edRunningTime->text(), "12:34:56");

        w.mnuTerminal->trigger();
        ASSERT_TRUE(frmTerminal->isVisible());
        // A command typed in the terminal, and the device's answer shown there.
        // The thread reads on for a moment after the last answer: what comes then is its.
        ASSERT_TRUE(WaitUntil([&] { return !w.Link()->ThreadReadsLine(); }));
        QTest::keyClicks(frmTerminal->memXmit, "{A1");
        QTest::keyClick(frmTerminal->memXmit, Qt::Key_Return);
        EXPECT_TRUE(WaitUntil([&] { return frmTerminal->memRecv->toPlainText().contains("{A1"); }))
            << frmTerminal->memRecv->toPlainText().toStdString();
        frmTerminal->close();
        EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].text.toStdString();
    }
};

using Rfc2217Window = NetworkWindowTest<DeviceBehindSer2Net<Ser2NetServer::Mode::Rfc2217>>;
using RawWindow = NetworkWindowTest<DeviceBehindSer2Net<Ser2NetServer::Mode::Raw>>;

TEST_F(Rfc2217Window, PagesAndTerminalWorkAndTheDevicesRateFollowsTheTool) {
    CommSettings->BaudRate = 9; // 115200
    EveryPageAndTheTerminal();
    EXPECT_EQ(PtySpeed(line.device.SlavePath()), B115200);

    // The port dialog's OK while on line sets the new rate at the server.
    WhenModal([&] {
        frmCommPortConfig->cboBaudRate->setCurrentIndex(5); // 9600
        QTest::mouseClick(frmCommPortConfig->btnOk, Qt::LeftButton);
    });
    w.mnuCommPortConfig->trigger();
    ASSERT_TRUE(w.OnLine());
    EXPECT_EQ(PtySpeed(line.device.SlavePath()), B9600);
    line.device.UpdateMemory([](DeviceMemory& m) { m.RunningSequence = 5; });
    Update(w.tsRunning, [&] { return w.edSequence->Value() == 5; });
}

TEST_F(RawWindow, PagesAndTerminalWorkAndTheRateStaysTheServers) {
    CommSettings->BaudRate = 9;
    EveryPageAndTheTerminal();
    EXPECT_EQ(PtySpeed(line.device.SlavePath()), B19200) << "ser2net's own rate";
}

TEST_F(Rfc2217Window, AServerStoppedAndStartedAgainGivesOneBoxWaitsAndComesBackByItself) {
    w.LinkWatch->setInterval(50);
    this->GoOnLine();
    const QString url = QString::fromStdString(line.server.Url());
    line.server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return w.WaitingForDevice(); }));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Serial Error");
    EXPECT_EQ(boxes.Boxes[0].text, "Error code: -2\n" + url + ": closed by the server");
    EXPECT_EQ(w.sbStatusPanel0->toolTip(), "Waiting for " + url);
    QTest::qWait(300);
    EXPECT_TRUE(w.WaitingForDevice()) << "no server, still waiting";

    ASSERT_TRUE(line.server.Restart()) << line.server.ErrorText();
    ASSERT_TRUE(WaitUntil([&] { return w.OnLine(); }, 10000));
    EXPECT_EQ(w.sbStatusPanel1->text(), "Back on line: " + url);
    EXPECT_EQ(boxes.Boxes.size(), 1u);
    Update(w.tsRunning, [&] { return w.edSequence->Value() == 3; });
}

// A program that has the device open without any lock (here cat, reading the line as well):
// going on line names it, and so does the hint of a command that had no answer.
class SharedDeviceWindow : public WindowTest<StartedDevice> {
protected:
    SharedDeviceWindow() : WindowTest(SilentDeviceOptions()) {}
};

TEST_F(SharedDeviceWindow, AnotherProgramOnTheDeviceIsNamedOnLineAndAfterAnUnansweredCommand) {
    ChildProcess cat;
    ASSERT_TRUE(cat.Start({"cat", line.SlavePath()}));
    ASSERT_TRUE(WaitForCondition([&] { return ProcessHasOpen(cat.Pid(), line.SlavePath()); }));
    const QString warning = QString::fromStdString(line.SlavePath()) + ": also open in cat, pid " +
                            QString::number(cat.Pid()) + ": answers may go to it";
    GoOnLine();
    EXPECT_EQ(w.sbStatusPanel1->text(), warning);
    EXPECT_TRUE(boxes.Boxes.empty()) << "a warning, no box";

    resend->setInterval(20);
    ShowPage(w.tsRunning);
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    auto* health = static_cast<TStatusPanel*>(w.sbStatusPanel2);
    ASSERT_TRUE(WaitUntil([&] { return health->text() == "no answer"; }, 10000))
        << health->text().toStdString();
    EXPECT_TRUE(health->toolTip().endsWith("\n" + warning)) << health->toolTip().toStdString();
}

// The parameter runs of the program name a network line with --port as they name a device.
class NetworkParameterRun : public ::testing::TestWithParam<Ser2NetServer::Mode> {};

TEST_P(NetworkParameterRun, SaveAndCompareThroughSer2Net) {
    DeviceSim device;
    ASSERT_TRUE(device.Start()) << device.ErrorText();
    Ser2NetServer server;
    Ser2NetServer::Options options;
    options.ServerMode = GetParam();
    options.Device = device.SlavePath();
    ASSERT_TRUE(server.Start(options)) << server.ErrorText();
    QTemporaryDir dir;
    const QString file = dir.filePath("device.txt");
    const QMap<QString, QString> environment = {{"HOME", dir.filePath("home")},
                                                {"XDG_CONFIG_HOME", dir.filePath("home/.config")}};
    const QString url = QString::fromStdString(server.Url());
    const ProgramRun saved(GLIMORA_COMMUNICATOR_PROGRAM,
                           {"--port", url, "--baud", "115200", "--save-parameters", file}, {}, environment);
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    if (GetParam() == Ser2NetServer::Mode::Rfc2217) {
        // A pseudo-terminal has no modem lines: ser2net leaves them unanswered, a warning only.
        EXPECT_TRUE(saved.err.contains("Warning: " + url + ": the server did not answer DTR on"))
            << saved.err.toStdString();
    }
    EXPECT_TRUE(QFile::exists(file));
    const ProgramRun same(GLIMORA_COMMUNICATOR_PROGRAM,
                          {"--port", url, "--baud", "115200", "--compare-parameters", file}, {}, environment);
    EXPECT_EQ(same.exitCode, 0) << same.err.toStdString() << same.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, NetworkParameterRun,
                         ::testing::Values(Ser2NetServer::Mode::Rfc2217, Ser2NetServer::Mode::Raw),
                         [](const auto& info) {
                             return info.param == Ser2NetServer::Mode::Rfc2217 ? "rfc2217" : "socket";
                         });

} // namespace
