// The simulated device's frame answering (AnswerIncoming). The input: one byte of options
// (bit 0 CR LF line ends, bit 1 a limit from the next three bytes: code, lowest, highest, any
// of them, as a caller could set it), then the bytes the device receives. Properties: the
// answer is nothing but reply lines ("{", two to ten upper-case hex digits, the line end), the
// firmware answer followed by exactly the block it announces, each line read by the tool's own
// decoder as the same bytes; the bytes cut at any point and
// fed in two calls give the same answer and memory; and the memory holds only values its
// writes accept.
#include "fuzz/FuzzSupport.h"
#include "protocol/CommPattern.h"
#include "tools/devicesim/DeviceMemory.h"


namespace {
// Every value of the memory as a text, sequences and channels included.
std::string Dump(const DeviceMemory& m) {
    std::string text;
    auto add = [&text](int v) { text += std::to_string(v) + ","; };
    for (const int v : {m.RunningSequence, m.ModifySequence, m.LedState, m.LedFlashRate, m.LedBurstCount,
                        m.SystemTime[0], m.SystemTime[1], m.SystemTime[2], m.RunningTime[0], m.RunningTime[1],
                        m.RunningTime[2], m.CommType, m.CommBaud, m.ChannelCount, m.WordLength[0],
                        m.WordLength[1], m.PcTimeout})
        add(v);
    for (const SimSequence& s : m.Sequences) {
        add(s.Steps);
        for (const SimChannel& c : s.Channels)
            for (const int v : {c.State, c.OnDelay, c.BurstTime, c.FadeTime, c.BurstCount, c.FadeCount,
                                c.ChannelType, c.FadeControl})
                add(v);
    }
    return text + m.FirmwareBlock;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void CheckAnswerForm(const std::string& answer, const std::string& lineEnd, const DeviceMemory& memory) {
    size_t at = 0;
    while (at < answer.size()) {
        FUZZ_CHECK(answer[at] == '{', fuzz::Show(answer.substr(at)));
        const size_t end = answer.find(lineEnd, at);
        FUZZ_CHECK(end != std::string::npos, fuzz::Show(answer.substr(at)));
        const std::string hex = answer.substr(at + 1, end - at - 1);
        FUZZ_CHECK(hex.size() >= 2 && hex.size() <= 10 && hex.size() % 2 == 0, fuzz::Show(hex));
        for (const char c : hex)
            FUZZ_CHECK(HexValue(c) >= 0, fuzz::Show(hex));
        // The tool's decoder, a separate codec, reads the same bytes from the line.
        CommPattern decoded;
        DecodeReply(QString::fromLatin1(answer.substr(at + 1, end - at - 1 + lineEnd.size()).c_str()), decoded);
        const uint8_t* fields[5] = {&decoded.Code, &decoded.Data[0], &decoded.Data[1], &decoded.Data[2],
                                    &decoded.Data[3]};
        for (size_t k = 0; k < 5; ++k) {
            const int expected = 2 * k < hex.size() ? HexValue(hex[2 * k]) * 16 + HexValue(hex[2 * k + 1]) : 0;
            FUZZ_CHECK(*fields[k] == expected, fuzz::Show(hex) + ": the tool reads byte " + std::to_string(k) +
                                                   " as " + std::to_string(*fields[k]));
        }
        at = end + lineEnd.size();
        if (hex.substr(0, 2) == "C0") {
            FUZZ_CHECK(hex.size() == 4, fuzz::Show(hex));
            const size_t block = static_cast<size_t>(HexValue(hex[2]) * 16 + HexValue(hex[3])) + 1;
            FUZZ_CHECK(answer.substr(at, block) == memory.FirmwareBlock.substr(0, block),
                       fuzz::Show(answer.substr(at, block)));
            at += block;
        }
    }
}

void CheckMemory(const DeviceMemory& m) {
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    FUZZ_CHECK(in(m.RunningSequence, 1, 20) && in(m.ModifySequence, 0, kSimModifySequences - 1) &&
                   in(m.LedState, 0, 1) && in(m.LedFlashRate, 0, 9) && in(m.LedBurstCount, 0, 15) &&
                   in(m.CommType, 0, 7) && in(m.CommBaud, 0, 3) && in(m.ChannelCount, 1, 16) &&
                   in(m.WordLength[0], 0, 16) && in(m.WordLength[1], 0, 16),
               "a value outside its range");
    FUZZ_CHECK((m.LedState != 0) + (m.LedFlashRate != 0) + (m.LedBurstCount != 0) <= 1, "two LED settings");
    for (const SimSequence& s : m.Sequences) {
        FUZZ_CHECK(s.Steps >= 1, "no steps");
        for (const SimChannel& c : s.Channels)
            FUZZ_CHECK(in(c.State, 0, 1) && in(c.BurstTime, 1, 255) && in(c.FadeTime, 1, 255) &&
                           in(c.BurstCount, 0, 3) && in(c.FadeCount, 0, 3) && in(c.ChannelType, 0, 5) &&
                           in(c.FadeControl, 0, 100),
                       "a channel value outside its range");
    }
}

DeviceMemory StartMemory() {
    DeviceMemory m = DefaultDeviceMemory();
    m.LedFlashRate = 0; // one LED setting at a time, so that the memory starts as writes leave it
    m.LedState = 1;
    return m;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const std::string lineEnd = (data[0] & 1) ? "\r\n" : "\r";
    LimitTable limits;
    if (data[0] & 2)
        limits[data[1]] = {data[2], data[3]};
    const std::string received(reinterpret_cast<const char*>(data + 4), size - 4);

    DeviceMemory whole = StartMemory();
    FrameReader reader;
    const DeviceMemory before = whole;
    const std::string answer = AnswerIncoming(received, reader, whole, limits, lineEnd);
    CheckAnswerForm(answer, lineEnd, before);
    CheckMemory(whole);

    const size_t cut = received.empty() ? 0 : (data[1] * 256u + data[2]) % (received.size() + 1);
    DeviceMemory pieces = StartMemory();
    FrameReader pieceReader;
    std::string twice = AnswerIncoming(received.substr(0, cut), pieceReader, pieces, limits, lineEnd);
    twice += AnswerIncoming(received.substr(cut), pieceReader, pieces, limits, lineEnd);
    FUZZ_CHECK(twice == answer, "cut at " + std::to_string(cut) + ": " + fuzz::Show(twice) + " against " +
                                    fuzz::Show(answer));
    FUZZ_CHECK(Dump(pieces) == Dump(whole), "cut at " + std::to_string(cut) + ": the memory differs");
    return 0;
}
