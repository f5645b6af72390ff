// The client side of the Telnet COM port control option (RFC 2217) as a
// byte-in, byte-out protocol object: no sockets, no clock. The Telnet layer
// below it (commands, option negotiation, 0xFF escaping) is libtelnet's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The values RFC 2217 gives the line settings.
namespace comport {
constexpr uint8_t kOption = 44;
// Client commands; the server answers with the same command plus 100.
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kFlowControlSuspend = 8;
constexpr uint8_t kFlowControlResume = 9;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;
// SET-PARITY values.
constexpr uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4, kParitySpace = 5;
// SET-STOPSIZE values.
constexpr uint8_t kStopOne = 1, kStopTwo = 2;
// SET-CONTROL values of outbound flow control and the modem lines.
constexpr uint8_t kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3;
constexpr uint8_t kDtrOn = 8, kRtsOn = 11;

// The SET-* command and value for each of the serial layer's codes; false for a
// code out of range (baud code 0..9, parity 0..4, stop bits 0/1, word length
// 7/8, handshake H/S/N).
bool BaudFromCode(int32_t code, uint32_t& baud);
bool ParityFromCode(int32_t code, uint8_t& value);
bool StopSizeFromCode(int32_t code, uint8_t& value);
bool DataSizeFromCode(int32_t code, uint8_t& value);
bool FlowFromLetter(int32_t letter, uint8_t& value);
} // namespace comport

class TelnetComPort {
public:
    // One setting asked of the server and what it said.
    struct Request {
        uint8_t Command = 0;
        uint32_t Value = 0; // the baud rate, or the one-byte value
        bool Answered = false;
        uint32_t Answer = 0;
    };

    TelnetComPort();
    ~TelnetComPort();
    TelnetComPort(const TelnetComPort&) = delete;
    TelnetComPort& operator=(const TelnetComPort&) = delete;

    // The opening: offers the COM port option (and binary, and no go-ahead) to
    // the server.
    void Start();
    // What the server sent, in any pieces.
    void Receive(const char* bytes, size_t count);
    // Data for the device: every 0xFF is doubled on the way.
    void SendData(const char* bytes, size_t count);
    // Asks the server for one setting (a SET-* command and its value).
    void Ask(uint8_t command, uint32_t value);

    // Bytes to put on the connection, in order; taking them empties the queue.
    std::string TakeOutput();
    // Data bytes from the device, in order, without Telnet commands; taking them
    // empties it.
    std::string TakeData();
    size_t DataWaiting() const { return data_.size(); }

    // The server has agreed to the COM port option / refused it.
    bool ComPortAgreed() const { return comPortAgreed_; }
    bool ComPortRefused() const { return comPortRefused_; }
    // Whether the server has sent anything at all.
    bool Heard() const { return heard_; }
    // The server asks for a pause of the data it is sent (FLOWCONTROL-SUSPEND
    // until RESUME).
    bool Suspended() const { return suspended_; }
    // Every setting asked, in order, with its answer where one came.
    const std::vector<Request>& Requests() const { return requests_; }
    // Whether every setting asked has had its answer.
    bool AllAnswered() const;
    // Answers that differ from what was asked, or requests left unanswered, as
    // plain text
    // ("the server kept flow control at none (asked RTS/CTS)"); empty when every
    // answer agreed.
    std::vector<std::string> Disagreements(bool includeUnanswered) const;
    // A Telnet fault of the server that ends the connection (compression switched
    // on, the library's own fatal error); empty while there is none.
    const std::string& Fault() const { return fault_; }

private:
    static void Event(struct telnet_t* telnet, union telnet_event_t* event, void* self);
    void OnEvent(union telnet_event_t* event);
    void OnComPortAnswer(const unsigned char* bytes, size_t size);
    void WatchForRefusal(const char* bytes, size_t count);

    struct telnet_t* telnet_ = nullptr;
    std::string output_;
    std::string data_;
    std::string fault_;
    std::vector<Request> requests_;
    bool comPortAgreed_ = false;
    bool comPortRefused_ = false;
    bool heard_ = false;
    bool suspended_ = false;
    enum class Scan { Data, Iac, Dont, Sub, SubIac } scan_ = Scan::Data;
};
