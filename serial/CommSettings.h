// The serial port settings of the one link to the device, and their application-wide object.
#pragma once

#include "serial/SerialTransport.h"

#include <QString>
#include <cstdint>

// Rate text of a baud-rate code: "110" .. "115200" for 0..9, "unknown" for any other code.
QString BaudRateText(int32_t code);

// The text of the "Serial Error" box for an error code of the port: "Error code: <code>",
// then one line with the device path and the cause.
QString SerialErrorText(int32_t port, int32_t code);
QString SerialErrorText(const SerialTransport& line, int32_t code);

class TCommSettings;

// The codes a line is set to: each field as it stands when it is in range, otherwise what the
// port dialog shows for it (a handshake letter other than "H" or "S" shows "None", a word
// length above 8 shows "8", a stop-bits code above 1 shows "2") or, where the dialog shows no
// selection, the field's default (19200 baud, no parity, 8 data bits, one stop bit).
using AppliedLineCodes = SerialLineCodes;
AppliedLineCodes LineCodesToApply(const TCommSettings& settings);
// The same for codes given without a settings object (a line that is none of the four ports).
AppliedLineCodes LineCodesToApply(const SerialLineCodes& wanted);

class TCommSettings {
public:
    TCommSettings() = default;
    // Closes the port (ClosePort), whether or not it is open.
    ~TCommSettings();
    // A copy would close the live port when it goes; there is one object, reached through
    // CommSettings.
    TCommSettings(const TCommSettings&) = delete;
    TCommSettings& operator=(const TCommSettings&) = delete;

    // Opens (or re-opens) Port and sets baud rate, framing and flow control by
    // LineCodesToApply. A port applied before under another index is closed first. Returns 0,
    // or the code of the first step that failed (the open's: no device, permission denied,
    // not a terminal, busy); after a failed open the port stays closed and later operations
    // on it return the same code.
    int32_t ApplyToPort();
    // Closes Port and the port last applied, discarding output not yet sent.
    void ClosePort();
    // "OffLine", or "OnLine, COM: <Port + 1> BAUD: <rate text>".
    QString StatusText(bool OnLine) const;

    static constexpr int32_t kDefaultBaudRate = 6; // 19200
    static constexpr int32_t kDefaultParity = 0;
    static constexpr int32_t kDefaultWordLength = 8;
    static constexpr int32_t kDefaultStopBits = 0;

    int32_t Port = 0; // 0 = COM1 .. 3 = COM4
    int32_t BaudRate = kDefaultBaudRate;
    int32_t Parity = kDefaultParity; // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int32_t WordLength = kDefaultWordLength;
    int32_t StopBits = kDefaultStopBits; // 0 one, 1 two
    char HandShake = 'N';                // 'H' XON/XOFF, 'S' RTS/CTS, 'N' none
    int32_t RxQueueSize = 2048;
    int32_t TxQueueSize = 1024;

private:
    int32_t appliedPort_ = -1; // the port ApplyToPort last opened, until ClosePort
};

// Created by the main window's constructor, destroyed by its close handler; nullptr outside.
extern TCommSettings* CommSettings;
