// RFC 2217 client over libtelnet: the option's negotiation, its SET-* requests
// and answers.
#include "serial/TelnetComPort.h"

#include <libtelnet.h>

namespace comport {

// Turns serial line settings into RFC 2217 requests and tracks the server's answers, with
// libtelnet doing the Telnet framing. The helpers give values in the form Ask sends; Ask records a
// Request and queues the subnegotiation. Receive feeds server bytes to the library, which calls
// back through Event into OnEvent, where they become device data, bytes to send, agreement flags,
// a fault, or an answer matched to its Request. Nothing here writes to a connection: what Start,
// Ask, SendData and the library's own replies produce gathers in output_ until TakeOutput.
bool BaudFromCode(int32_t code, uint32_t& baud) {
    static const uint32_t rates[] = {110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    if (code < 0 || code > 9)
        return false;
    baud = rates[code];
    return true;
}

// Codes count from 0 while the option's values count from 1, so code 2 (even) gives 3. A code out
// of range leaves value untouched.
bool ParityFromCode(int32_t code, uint8_t& value) {
    static const uint8_t values[] = {kParityNone, kParityOdd, kParityEven, kParityMark, kParitySpace};
    if (code < 0 || code > 4)
        return false;
    value = values[code];
    return true;
}

bool StopSizeFromCode(int32_t code, uint8_t& value) {
    if (code != 0 && code != 1)
        return false;
    value = code == 0 ? kStopOne : kStopTwo;
    return true;
}

bool DataSizeFromCode(int32_t code, uint8_t& value) {
    if (code != 7 && code != 8)
        return false;
    value = static_cast<uint8_t>(code);
    return true;
}

bool FlowFromLetter(int32_t letter, uint8_t& value) {
    // Only the low byte counts: 0x153 is read as 0x53, 'S'. Lower-case letters fail.
    switch (static_cast<char>(letter & 0xFF)) {
    case 'H':
        value = kFlowXonXoff;
        return true;
    case 'S':
        value = kFlowHardware;
        return true;
    case 'N':
        value = kFlowNone;
        return true;
    default:
        return false;
    }
}

} // namespace comport

namespace {

using namespace comport;

// What this client does: the COM port option on its side, binary data both
// ways, no go-ahead. Everything else a server offers is refused by the library.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

std::string ValueText(uint8_t command, uint32_t value) {
    switch (command) {
    case kSetBaudRate:
        return std::to_string(value) + " baud";
    case kSetDataSize:
        return std::to_string(value) + " data bits";
    case kSetParity: {
        static const char* names[] = {"asked", "none", "odd", "even", "mark", "space"};
        // value is unsigned, so one comparison keeps the index inside the table. An answer can
        // hold any byte; 9 reads "parity 9".
        return value <= 5 ? std::string(names[value]) + " parity" : "parity " + std::to_string(value);
    }
    case kSetStopSize: {
        static const char* names[] = {"asked", "one stop bit", "two stop bits", "1.5 stop bits"};
        return value <= 3 ? std::string(names[value]) : "stop size " + std::to_string(value);
    }
    case kSetControl:
        switch (value) {
        case kFlowNone:
            return "no flow control";
        case kFlowXonXoff:
            return "XON/XOFF";
        case kFlowHardware:
            return "RTS/CTS";
        case kDtrOn:
            return "DTR on";
        case kRtsOn:
            return "RTS on";
        default:
            return "control " + std::to_string(value);
        }
    default:
        return "command " + std::to_string(command) + " value " + std::to_string(value);
    }
}

// The control values that answer a request of the same group (RFC 2217: 1..3
// and 13..19 outbound/inbound flow, 4..6 break, 7..9 DTR, 10..12 RTS).
int ControlGroup(uint32_t value) {
    // 0 falls in the flow group with 1..3. Whatever is left after these tests, 10..12 as well as
    // 20 and up, lands in group 3.
    if (value <= 3 || (value >= 13 && value <= 19))
        return 0;
    if (value <= 6)
        return 1;
    if (value <= 9)
        return 2;
    return 3;
}

} // namespace

TelnetComPort::TelnetComPort() {
    // The library hands this pointer back to Event, so the object must stay at one address; the
    // class deletes copying. telnet_init gives null when it runs out of memory, hence the tests of
    // telnet_ in the other methods.
    telnet_ = telnet_init(kOptions, &TelnetComPort::Event, 0, this);
}

TelnetComPort::~TelnetComPort() {
    if (telnet_)
        telnet_free(telnet_);
}

void TelnetComPort::Start() {
    if (!telnet_)
        return;
    // Each call delivers its bytes through TELNET_EV_SEND, so the offers reach output_ in this
    // order. Binary is agreed separately per direction: WILL for what this side sends, DO for what
    // the server sends.
    telnet_negotiate(telnet_, TELNET_WILL, kOption);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetComPort::Receive(const char* bytes, size_t count) {
    // Once fault_ is set, later input is dropped unread and the flags and answers stay as they
    // were.
    if (!telnet_ || count == 0 || !fault_.empty())
        return;
    heard_ = true;
    WatchForRefusal(bytes, count);
    telnet_recv(telnet_, bytes, count);
}

// The library reports a DONT that answers a WILL of ours (a refusal) with no event, so the
// stream is watched for it here: IAC DONT 44 outside a subnegotiation, IAC IAC being data.
void TelnetComPort::WatchForRefusal(const char* bytes, size_t count) {
    constexpr unsigned char kIac = 0xFF, kDont = 0xFE, kSb = 0xFA, kSe = 0xF0;
    // scan_ outlives the call, so a refusal split as FF FE in one piece and 2C in the next is
    // still found.
    for (size_t i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        switch (scan_) {
        case Scan::Data:
            scan_ = b == kIac ? Scan::Iac : Scan::Data;
            break;
        case Scan::Iac:
            // Any other byte goes back to Data: the second FF of an escaped pair is data, and the
            // option byte after WILL, WONT or DO is passed over in the same way.
            scan_ = b == kDont ? Scan::Dont : b == kSb ? Scan::Sub : Scan::Data;
            break;
        case Scan::Dont:
            if (b == comport::kOption) {
                comPortAgreed_ = false;
                comPortRefused_ = true;
            }
            scan_ = Scan::Data;
            break;
        case Scan::Sub:
            scan_ = b == kIac ? Scan::SubIac : Scan::Sub;
            break;
        case Scan::SubIac:
            // Only IAC SE closes a subnegotiation. Any other pair returns to Sub, so FF FE 2C
            // inside one is not taken for a refusal.
            scan_ = b == kSe ? Scan::Data : Scan::Sub;
            break;
        }
    }
}

void TelnetComPort::SendData(const char* bytes, size_t count) {
    if (telnet_ && count > 0)
        telnet_send(telnet_, bytes, count);
}

void TelnetComPort::Ask(uint8_t command, uint32_t value) {
    if (!telnet_)
        return;
    char payload[5];
    size_t size = 1;
    payload[0] = static_cast<char>(command);
    if (command == kSetBaudRate) {
        // Most significant byte first: 9600 is 0x2580 and goes out as 00 00 25 80. An FF in the
        // payload is not doubled here, because telnet_subnegotiation does that.
        for (int i = 0; i < 4; ++i)
            payload[1 + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
        size = 5;
    } else {
        payload[1] = static_cast<char>(value & 0xFF);
        size = 2;
    }
    // A newer request of the same kind replaces the one before.
    for (auto it = requests_.begin(); it != requests_.end();)
        if (it->Command == command &&
            (command != kSetControl || ControlGroup(it->Value) == ControlGroup(value)))
            it = requests_.erase(it);
        else
            ++it;
    // The list now holds one request per command, or per control group for SET-CONTROL. DTR on
    // after RTS/CTS keeps both; XON/XOFF after RTS/CTS drops the older one, answered or not.
    requests_.push_back(Request{command, value, false, 0});
    telnet_subnegotiation(telnet_, kOption, payload, size);
}

std::string TelnetComPort::TakeOutput() {
    std::string out;
    // The swap hands over the bytes and leaves the member empty, so nothing is taken twice.
    out.swap(output_);
    return out;
}

std::string TelnetComPort::TakeData() {
    std::string out;
    out.swap(data_);
    return out;
}

bool TelnetComPort::AllAnswered() const {
    // With nothing asked yet the loop has no work and the result is true.
    for (const Request& request : requests_)
        if (!request.Answered)
            return false;
    return true;
}

std::vector<std::string> TelnetComPort::Disagreements(bool includeUnanswered) const {
    std::vector<std::string> notes;
    for (const Request& request : requests_) {
        if (!request.Answered) {
            if (includeUnanswered)
                notes.push_back("the server did not answer " + ValueText(request.Command, request.Value));
        } else if (request.Answer != request.Value) {
            // Asked 115200 and answered 9600, this reads "the server kept 9600 baud (asked 115200
            // baud)".
            notes.push_back("the server kept " + ValueText(request.Command, request.Answer) + " (asked " +
                            ValueText(request.Command, request.Value) + ")");
        }
    }
    return notes;
}

void TelnetComPort::Event(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetComPort*>(self)->OnEvent(event);
}

void TelnetComPort::OnEvent(telnet_event_t* event) {
    switch (event->type) {
    case TELNET_EV_DATA:
        // The buffer is the library's and holds only during the callback, so the bytes are copied
        // out now.
        data_.append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_SEND:
        output_.append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_DO:
        if (event->neg.telopt == kOption)
            comPortAgreed_ = true;
        break;
    case TELNET_EV_DONT:
        // Covers a server that withdraws the option after agreeing; WatchForRefusal catches the
        // refusal of the first offer.
        if (event->neg.telopt == kOption) {
            comPortAgreed_ = false;
            comPortRefused_ = true;
        }
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event->sub.telopt == kOption)
            OnComPortAnswer(reinterpret_cast<const unsigned char*>(event->sub.buffer), event->sub.size);
        break;
    case TELNET_EV_COMPRESS:
        // A serial server has no reason to compress; data after this would be read
        // as compressed without the client having asked for it.
        if (event->compress.state)
            fault_ = "the server switched on Telnet compression";
        break;
    case TELNET_EV_ERROR:
        fault_ = std::string("Telnet error: ") + (event->error.msg ? event->error.msg : "unknown");
        break;
    default:
        // Warnings (a malformed command) are the library's to recover from; the
        // other events belong to options this client refused.
        break;
    }
}

void TelnetComPort::OnComPortAnswer(const unsigned char* bytes, size_t size) {
    if (size < 1)
        return;
    const unsigned command = bytes[0];
    // 108 and 109 are the server's own notices, not answers, so they are handled before the search
    // for a request.
    if (command == kServerOffset + kFlowControlSuspend) {
        suspended_ = true;
        return;
    }
    if (command == kServerOffset + kFlowControlResume) {
        suspended_ = false;
        return;
    }
    // Answers start at 101. The test also keeps the subtraction below from wrapping.
    if (command <= kServerOffset)
        return;
    const uint8_t asked = static_cast<uint8_t>(command - kServerOffset);
    uint32_t value = 0;
    if (asked == kSetBaudRate) {
        // An answer cut short is ignored and its request stays unanswered.
        if (size < 5)
            return;
        // 00 01 C2 00 gives 115200. Widening each byte first keeps the shift by 24 out of signed
        // int.
        value =
            (uint32_t{bytes[1]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 8) | bytes[4];
    } else {
        if (size < 2)
            return;
        value = bytes[1];
    }
    for (Request& request : requests_) {
        if (request.Command != asked || request.Answered)
            continue;
        // SET-CONTROL answers share one command, so the value has to tell them apart: 8 (DTR on,
        // group 2) must not settle a waiting 3 (RTS/CTS, group 0).
        if (asked == kSetControl && ControlGroup(request.Value) != ControlGroup(value))
            continue;
        // An answered request is skipped from now on, so a repeated answer does not overwrite the
        // first.
        request.Answered = true;
        request.Answer = value;
        return;
    }
}
