// Tests of the Telnet COM port control client as bytes in and out: the opening, escaping, the
// SET-* requests and what the server's answers make of them.
#include "serial/TelnetComPort.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace comport;

// Taking int values lets bytes above 0x7F stand in the braces without a narrowing error, and
// appending them one at a time keeps zero bytes, which a C string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

constexpr int IAC = 0xFF, SB = 0xFA, SE = 0xF0, WILL = 0xFB, DO = 0xFD, DONT = 0xFE;

TEST(TelnetComPort, OffersTheOptionAndBinaryAndDoublesEvery0xFFOfData) {
    TelnetComPort port;
    port.Start();
    const std::string opening = port.TakeOutput();
    EXPECT_NE(opening.find(Bytes({IAC, WILL, 44})), std::string::npos);
    EXPECT_NE(opening.find(Bytes({IAC, WILL, 0})), std::string::npos);
    EXPECT_NE(opening.find(Bytes({IAC, DO, 0})), std::string::npos);

    // The literal is split because b is a hex digit and would be read as part of the \xFF escape.
    // The five bytes go out as eight, since each of the three 0xFF is doubled.
    port.SendData("a\xFF"
                  "b\xFF\xFF",
                  5);
    EXPECT_EQ(port.TakeOutput(), "a\xFF\xFF"
                                 "b\xFF\xFF\xFF\xFF");
    // The earlier call took everything, so output is handed over once.
    EXPECT_EQ(port.TakeOutput(), "");
}

TEST(TelnetComPort, RequestsGoAsSubnegotiationsWithTheirValuesEscaped) {
    TelnetComPort port;
    port.Ask(kSetBaudRate, 115200);
    // The rate travels as four bytes, highest first: 115200 is 0x0001C200.
    EXPECT_EQ(port.TakeOutput(), Bytes({IAC, SB, 44, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE}));
    port.Ask(kSetBaudRate, 0x0000FFFF); // a rate with a 0xFF byte in it
    // The two 0xFF value bytes become four IAC; the fifth IAC belongs to the closing IAC SE.
    EXPECT_EQ(port.TakeOutput(), Bytes({IAC, SB, 44, 1, 0x00, 0x00, IAC, IAC, IAC, IAC, IAC, SE}));
    port.Ask(kSetParity, kParityEven);
    EXPECT_EQ(port.TakeOutput(), Bytes({IAC, SB, 44, 3, 3, IAC, SE}));
    // Three requests were sent but two are held, one for the rate and one for parity.
    ASSERT_EQ(port.Requests().size(), 2u) << "the second rate replaced the first";
}

TEST(TelnetComPort, AnswersAgreeDisagreeOrStayAwayAndEachIsTold) {
    TelnetComPort port;
    port.Start();
    // ser2net's opening on a connection.
    const std::string opening =
        Bytes({IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44});
    // DO 44 is what settles the agreement here; the other options in the opening are negotiation
    // too, so none of it may reach the data.
    port.Receive(opening.data(), opening.size());
    EXPECT_TRUE(port.ComPortAgreed());
    EXPECT_EQ(port.TakeData(), "");

    port.Ask(kSetBaudRate, 19200);
    port.Ask(kSetControl, kFlowHardware);
    // Flow control and DTR share one command, yet this second request must not replace the first:
    // both are still awaited below.
    port.Ask(kSetControl, kDtrOn);
    EXPECT_FALSE(port.AllAnswered());
    const std::string answers = Bytes({IAC, SB, 44, 101, 0, 0, 0x4B, 0x00, IAC, SE, // 19200
                                       IAC, SB, 44, 105, 1, IAC, SE});              // flow: none
    // In two pieces, cut inside the first subnegotiation.
    port.Receive(answers.data(), 5);
    // The first piece ends after the first of the rate's four bytes, so the parser has to carry a
    // half-read value into this call.
    port.Receive(answers.data() + 5, answers.size() - 5);
    EXPECT_FALSE(port.AllAnswered()) << "DTR has no answer yet";
    // With false only answers that differ from the request are listed; true adds requests still
    // without an answer. The rate came back as asked and appears in neither.
    EXPECT_EQ(port.Disagreements(false),
              std::vector<std::string>{"the server kept no flow control (asked RTS/CTS)"});
    EXPECT_EQ(port.Disagreements(true),
              (std::vector<std::string>{"the server kept no flow control (asked RTS/CTS)",
                                        "the server did not answer DTR on"}));
    const std::string dtr = Bytes({IAC, SB, 44, 105, 8, IAC, SE});
    port.Receive(dtr.data(), dtr.size());
    // Answered does not mean agreed: the flow request counts although the server kept another
    // setting.
    EXPECT_TRUE(port.AllAnswered());
}

TEST(TelnetComPort, DataComesOutWholeWhateverTheCutsAndCommandsBetween) {
    // Doubled IAC is one data byte 0xFF, while IAC 0xF1 is a command and vanishes. The
    // subnegotiation sits between CR and 0, and both of those must still come out.
    const std::string stream =
        Bytes({'{', 'B', IAC, IAC, '1', IAC, 0xF1, '\r', IAC, SB, 44, 107, 0x30, IAC, SE, 0, IAC, IAC});
    // The first and last cuts make one piece empty, so a length of 0 is covered as well.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        TelnetComPort port;
        port.Receive(stream.data(), cut);
        port.Receive(stream.data() + cut, stream.size() - cut);
        EXPECT_EQ(port.TakeData(), Bytes({'{', 'B', 0xFF, '1', '\r', 0, 0xFF})) << "cut at " << cut;
        EXPECT_TRUE(port.Fault().empty());
    }
}

TEST(TelnetComPort, RefusalSuspensionAndCompressionAreSeen) {
    TelnetComPort port;
    port.Start();
    port.TakeOutput();
    const std::string refuse = Bytes({IAC, DONT, 44});
    port.Receive(refuse.data(), refuse.size());
    EXPECT_TRUE(port.ComPortRefused());
    EXPECT_FALSE(port.ComPortAgreed());

    const std::string suspend = Bytes({IAC, SB, 44, 108, IAC, SE});
    port.Receive(suspend.data(), suspend.size());
    EXPECT_TRUE(port.Suspended());
    const std::string resume = Bytes({IAC, SB, 44, 109, IAC, SE});
    port.Receive(resume.data(), resume.size());
    EXPECT_FALSE(port.Suspended());

    const std::string compress = Bytes({IAC, WILL, 86, IAC, SB, 86, IAC, SE, 'x'});
    port.Receive(compress.data(), compress.size());
    EXPECT_EQ(port.Fault(), "the server switched on Telnet compression");
}

TEST(ComPortCodes, TheLayersCodesAndTheirValues) {
    uint32_t baud = 0;
    uint8_t value = 0;
    // The && matters: baud is read only after the call has filled it.
    EXPECT_TRUE(BaudFromCode(0, baud) && baud == 110);
    EXPECT_TRUE(BaudFromCode(9, baud) && baud == 115200);
    EXPECT_FALSE(BaudFromCode(10, baud));
    EXPECT_TRUE(ParityFromCode(3, value) && value == kParityMark);
    EXPECT_FALSE(ParityFromCode(5, value));
    EXPECT_TRUE(StopSizeFromCode(1, value) && value == kStopTwo);
    EXPECT_FALSE(StopSizeFromCode(2, value));
    EXPECT_TRUE(DataSizeFromCode(7, value) && value == 7);
    EXPECT_FALSE(DataSizeFromCode(9, value));
    EXPECT_TRUE(FlowFromLetter('H', value) && value == kFlowXonXoff);
    // 0x100 | 'S' is 0x153, whose low byte 0x53 is 'S' again.
    EXPECT_TRUE(FlowFromLetter(0x100 | 'S', value) && value == kFlowHardware) << "only the low 8 bits count";
    EXPECT_FALSE(FlowFromLetter('X', value));
}

} // namespace
