// What a Telnet COM port server sends, as the client takes it. The input is cut
// at 0xFE bytes into pieces: even pieces are device data, which the stream
// carries with 0xFF doubled; odd pieces become one well-formed Telnet command
// each, chosen by their first byte (a negotiation, a COM port answer, a
// subnegotiation of another option, a plain command). Properties: such a stream
// gives back exactly its data, also when fed in two runs at any cut, and raises
// no fault; for any bytes fed raw, nothing breaks, and without a fault two runs
// at any cut give the data one run gives.
#include "fuzz/FuzzSupport.h"
#include "serial/TelnetComPort.h"

namespace {

constexpr char kIac = static_cast<char>(0xFF);

std::string Escaped(const QByteArray& bytes) {
    std::string out;
    for (const char c : bytes) {
        out += c;
        if (c == kIac)
            out += kIac;
    }
    return out;
}

// One command made from a piece: its first byte picks the kind, the rest is its
// material.
std::string Command(const QByteArray& piece) {
    if (piece.isEmpty())
        return std::string("\xFF\xF1", 2); // NOP
    const auto kind = static_cast<uint8_t>(piece[0]);
    const QByteArray rest = piece.mid(1);
    const auto option = static_cast<char>(rest.isEmpty() ? 44 : rest[0]);
    switch (kind % 4) {
    case 0: {
        static const char verbs[] = {'\xFB', '\xFC', '\xFD', '\xFE'}; // WILL WONT DO DONT
        return std::string{kIac, verbs[(kind / 4) % 4], option};
    }
    case 1: // an answer of the COM port option
        return std::string("\xFF\xFA\x2C", 3) + Escaped(rest) + std::string("\xFF\xF0", 2);
    case 2: { // a subnegotiation of another option (never compression, which is a
              // fault)
        const char other = option == '\x56' ? '\x18' : option;
        return std::string{kIac, '\xFA', other} + Escaped(rest.mid(1)) + std::string("\xFF\xF0", 2);
    }
    default: {
        static const char plain[] = {'\xF1', '\xF3', '\xF4', '\xF5', '\xF6', '\xF7', '\xF8', '\xF9'};
        return std::string{kIac, plain[(kind / 4) % 8]};
    }
    }
}

std::string Feed(const std::string& stream, size_t cut, std::string* fault) {
    TelnetComPort port;
    port.Start();
    port.Ask(comport::kSetBaudRate, 115200);
    port.Ask(comport::kSetControl, comport::kFlowHardware);
    const size_t at = cut % (stream.size() + 1);
    port.Receive(stream.data(), at);
    std::string data = port.TakeData();
    port.Receive(stream.data() + at, stream.size() - at);
    data += port.TakeData();
    for (const std::string& note : port.Disagreements(true))
        FUZZ_CHECK(!note.empty(), fuzz::Show(stream));
    if (fault)
        *fault = port.Fault();
    return data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<QByteArray> pieces = fuzz::Split(data, size, '\xFE');
    std::string stream;
    std::string expected;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 0) {
            stream += Escaped(pieces[i]);
            expected += pieces[i].toStdString();
        } else {
            stream += Command(pieces[i]);
        }
    }
    const size_t cut = size > 0 ? data[size - 1] * 7u + size : 0;
    std::string fault;
    const std::string whole = Feed(stream, 0, &fault);
    FUZZ_CHECK(fault.empty() && whole == expected,
               fuzz::Show(stream) + " -> " + fuzz::Show(whole) + " " + fault);
    FUZZ_CHECK(Feed(stream, cut, nullptr) == expected,
               "cut at " + std::to_string(cut) + ": " + fuzz::Show(stream));

    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::string rawFault;
    const std::string once = Feed(raw, 0, &rawFault);
    std::string cutFault;
    const std::string twice = Feed(raw, cut, &cutFault);
    FUZZ_CHECK(!rawFault.empty() || !cutFault.empty() || once == twice,
               fuzz::Show(raw) + ": " + fuzz::Show(once) + " against " + fuzz::Show(twice));
    return 0;
}
