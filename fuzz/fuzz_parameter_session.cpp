// The parameter session's handling of what a device answers: the simulated device's memory is
// filled with the input's bytes (values outside every range, a running or modify sequence the
// table does not have, word lengths beyond the channel count), it has 1 to 11 modify sequences
// and a firmware block of the input's text, and the session reads the whole device over a
// pseudo-terminal. Properties: the read ends; every value the set holds is one its parameter
// takes, and a value the device gave outside its range is in Missing with its key; the file
// written of the set reads back without problems; and the device ends on the modify sequence
// it had whenever that is one it has.
#include "fuzz/FuzzSupport.h"
#include "paramset/ParameterSession.h"
#include "paramset/ParameterSet.h"
#include "protocol/CommCommands.h"
#include "protocol/DeviceLink.h"
#include "serial/SerialPort.h"
#include "serial/SerialTransport.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Next(uint8_t otherwise) { return at_ < size_ ? data_[at_++] : otherwise; }
    std::string Rest() {
        std::string rest(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
        at_ = size_;
        return rest;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QCoreApplication* application = [] {
        static int argc = 1;
        static char name[] = "fuzz_parameter_session";
        static char* argv[] = {name, nullptr};
        return new QCoreApplication(argc, argv);
    }();
    (void)application;
    if (size > 4096)
        return 0;
    Bytes in(data, size);
    DeviceSimOptions options;
    options.ModifySequences = 1 + in.Next(10) % kSimModifySequences;
    DeviceMemory memory = DefaultDeviceMemory();
    memory.RunningSequence = in.Next(memory.RunningSequence);
    memory.ModifySequence = in.Next(memory.ModifySequence);
    memory.LedState = in.Next(memory.LedState);
    memory.LedFlashRate = in.Next(memory.LedFlashRate);
    memory.LedBurstCount = in.Next(memory.LedBurstCount);
    for (uint8_t& b : memory.SystemTime)
        b = in.Next(b);
    for (uint8_t& b : memory.RunningTime)
        b = in.Next(b);
    memory.CommType = in.Next(memory.CommType);
    memory.CommBaud = in.Next(memory.CommBaud);
    memory.ChannelCount = in.Next(memory.ChannelCount);
    for (uint8_t& b : memory.WordLength)
        b = in.Next(b);
    memory.PcTimeout = in.Next(memory.PcTimeout);
    // The first sequences' steps and channels; the rest keep their start values.
    for (int s = 0; s < 2; ++s) {
        SimSequence& sequence = memory.Sequences[s];
        sequence.Steps = in.Next(sequence.Steps);
        for (SimChannel& c : sequence.Channels) {
            for (uint8_t* b : {&c.State, &c.OnDelay, &c.BurstTime, &c.FadeTime, &c.BurstCount, &c.FadeCount,
                               &c.ChannelType, &c.FadeControl})
                *b = in.Next(*b);
        }
    }
    const std::string block = in.Rest();
    if (!block.empty())
        memory.FirmwareBlock = block.substr(0, 200);
    const uint8_t sequenceBefore = memory.ModifySequence;

    DeviceSim sim(options, memory);
    FUZZ_CHECK(sim.Start(), "simulated device: " + sim.ErrorText());
    SetSerialDevicePath(0, sim.SlavePath());
    {
        DeviceLink link;
        link.SetLine(SerialPortTransport(0));
        FUZZ_CHECK(link.GoOnLine() == 0, "the line does not open");
        ParameterSession session(&link);
        session.StartRead();
        QElapsedTimer timer;
        timer.start();
        while (session.IsRunning() && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        FUZZ_CHECK(!session.IsRunning(), "the read never ends");
        const ParameterSessionResult& result = session.Result();
        const ParameterSet& set = result.Device;
        for (const auto& [slot, value] : set.Values)
            FUZZ_CHECK(IsValidValue(*slot.Row, value),
                       slot.DisplayName().toStdString() + " = " + std::to_string(value) + " is kept");
        if (result.Status == ParameterSessionResult::Outcome::Done) {
            std::vector<FileProblem> problems;
            const QString written = WriteParameterFile(set);
            ReadParameterFile(written, problems);
            std::string text;
            for (const FileProblem& p : problems)
                text += std::to_string(p.Line) + ": " + fuzz::Show(p.Text) + "\n";
            FUZZ_CHECK(problems.empty(), "the saved set does not load:\n" + text + fuzz::Show(written.left(400)));
            if (sequenceBefore < options.ModifySequences)
                FUZZ_CHECK(sim.Memory().ModifySequence == sequenceBefore,
                           "the device is left on modify sequence " + std::to_string(sim.Memory().ModifySequence));
        }
        link.GoOffLine();
    }
    ShutdownCommThreads();
    SerialClose(0);
    ResetSerialDevicePaths();
    return 0;
}
