// The device link against simulated devices: many links at once, each on a line of its own;
// every listener hears the answers; a line that goes is told once and waited for; no command
// goes out without a line.
#include "protocol/DeviceLink.h"

#include "protocol/CommCommands.h"
#include "protocol/ParameterTable.h"
#include "protocol/TrafficLog.h"
#include "serial/SerialPort.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Runs real DeviceLink objects against DeviceSim instances and checks the answers, states and
// frame counts that result. RunUntil pumps the Qt event loop while it polls a condition, so events
// posted to this thread are handled while a test waits; it evaluates the condition once more at
// the end, so success in the last pass still counts. The first test keeps 32 separate pairs of
// simulator and link going together. The second keeps one link and replaces the simulator behind
// it.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

CommPattern Read(uint8_t code) {
    CommPattern pattern;
    SetCommPattern(pattern, code, {});
    return pattern;
}

// Members are destroyed in reverse order, so the link goes before the simulator whose terminal it
// uses.
struct LinkedDevice {
    LinkedDevice() {
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed start throws,
        // which ends the test as a failure.
        if (!device.Start())
            throw std::runtime_error(device.ErrorText());
        link.SetLine(MakeSerialTransport(device.SlavePath()));
    }
    DeviceSim device;
    DeviceLink link;
};

TEST(DeviceLink, ThirtyTwoLinksAtOnceEachAnswerEveryListenerOfTheirOwn) {
    constexpr int kLinks = 32;
    std::vector<std::unique_ptr<LinkedDevice>> devices;
    std::vector<std::vector<QString>> heard(kLinks), heardToo(kLinks);
    for (int i = 0; i < kLinks; ++i) {
        devices.push_back(std::make_unique<LinkedDevice>());
        DeviceLink& link = devices.back()->link;
        QObject::connect(&link, &DeviceLink::Answer, [&heard, i](const QString& line) { heard[i].push_back(line); });
        QObject::connect(&link, &DeviceLink::Answer, [&heardToo, i](const QString& line) { heardToo[i].push_back(line); });
        ASSERT_EQ(link.GoOnLine(), 0) << i;
        ASSERT_TRUE(link.IsOnLine());
    }
    // Each device gets a different modify sequence selected, then every link reads it back.
    for (int i = 0; i < kLinks; ++i) {
        CommPattern select;
        // The remainder keeps the number within 0 to 9: link 13 selects 3, as links 3 and 23 do.
        SetCommPattern(select, DeviceCode::SetModifySequence, {i % 10});
        ASSERT_TRUE(devices[i]->link.Send(select));
    }
    // Every link must have its first answer before the reads go out; otherwise the count of two
    // awaited below would not tell the rounds apart.
    ASSERT_TRUE(RunUntil([&] {
        for (int i = 0; i < kLinks; ++i)
            if (heard[i].size() < 1)
                return false;
        return true;
    }));
    for (int i = 0; i < kLinks; ++i)
        ASSERT_TRUE(devices[i]->link.Send(Read(DeviceCode::ReadModifySequence)));
    ASSERT_TRUE(RunUntil([&] {
        for (int i = 0; i < kLinks; ++i)
            if (heard[i].size() < 2)
                return false;
        return true;
    }));
    for (int i = 0; i < kLinks; ++i) {
        SCOPED_TRACE(i);
        CommPattern answer;
        // With two answers in, the last one belongs to the read.
        DecodeReply(heard[i].back(), answer);
        EXPECT_EQ(answer.Code, DeviceCode::ReadModifySequence);
        EXPECT_EQ(answer.Data[0], i % 10) << "each link talks to its own device";
        EXPECT_EQ(heard[i], heardToo[i]) << "both listeners hear every answer";
        // One select and one read make two frames; a repeated or stray frame would raise the
        // count.
        EXPECT_EQ(devices[i]->device.FrameCount(), 2u);
    }
    for (auto& device : devices)
        device->link.GoOffLine();
}

TEST(DeviceLink, OffLineNothingIsSentAndALineThatGoesIsToldOnceAndWaitedFor) {
    QTemporaryDir dir;
    // A symbolic link gives the line a fixed name, whatever terminal path each simulator gets.
    const QString path = dir.filePath("ttyLINK");
    auto device = std::make_unique<DeviceSim>();
    ASSERT_TRUE(device->Start());
    ASSERT_TRUE(QFile::link(QString::fromStdString(device->SlavePath()), path));

    DeviceLink link;
    // At 20 ms, about 250 timer periods fit into RunUntil's default 5000 ms.
    link.WatchTimer()->setInterval(20);
    link.SetLine(MakeSerialTransport(path.toStdString()));
    std::vector<DeviceLink::State> states;
    std::vector<QString> lost;
    int back = 0;
    QObject::connect(&link, &DeviceLink::StateChanged, [&](DeviceLink::State state) { states.push_back(state); });
    QObject::connect(&link, &DeviceLink::Lost, [&](int32_t, const QString& text) { lost.push_back(text); });
    QObject::connect(&link, &DeviceLink::BackOnLine, [&] { ++back; });

    EXPECT_FALSE(link.Send(Read(DeviceCode::ReadSequence))) << "off line";
    ASSERT_EQ(link.GoOnLine(), 0);
    ASSERT_TRUE(link.Send(Read(DeviceCode::ReadSequence)));
    // The command must have arrived before the simulator is destroyed, so the loss that follows
    // meets an idle line.
    ASSERT_TRUE(RunUntil([&] { return device->FrameCount() == 1; }));

    // The device goes: told once, and waited for.
    device.reset();
    // QFile::link does not replace an existing name, so the old link has to go before the path can
    // be set up again.
    QFile::remove(path);
    ASSERT_TRUE(RunUntil([&] { return link.IsWaiting(); }));
    EXPECT_EQ(link.Thread(), nullptr);
    EXPECT_FALSE(link.Send(Read(DeviceCode::ReadSequence)));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "Error code: -2\n" + path + ": device unplugged or hung up");
    EXPECT_EQ(states.back(), DeviceLink::State::WaitingForDevice);

    // Back on the same path: on line by itself, nothing sent on the way.
    device = std::make_unique<DeviceSim>();
    ASSERT_TRUE(device->Start());
    ASSERT_TRUE(QFile::link(QString::fromStdString(device->SlavePath()), path));
    ASSERT_TRUE(RunUntil([&] { return link.IsOnLine(); }));
    EXPECT_EQ(back, 1);
    EXPECT_EQ(lost.size(), 1u);
    // The new simulator counts from zero, so this also shows that the command refused during the
    // wait was not kept and sent later.
    EXPECT_EQ(device->FrameCount(), 0u);
    ASSERT_TRUE(link.Send(Read(DeviceCode::ReadSequence)));
    EXPECT_TRUE(RunUntil([&] { return device->FrameCount() == 1; }));

    // By hand off line: no loss told, no waiting, nothing more sent.
    link.GoOffLine();
    // No events are pumped in between, so the state has to be told before GoOffLine returns.
    EXPECT_EQ(states.back(), DeviceLink::State::OffLine);
    EXPECT_FALSE(link.Send(Read(DeviceCode::ReadSequence)));
    EXPECT_EQ(lost.size(), 1u);
    ShutdownCommThreads();
}

} // namespace
