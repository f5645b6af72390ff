// The serial port settings of the one link to the device, and their application-wide object.
#pragma once

#include <QString>
#include <cstdint>

// Rate text of a baud-rate code: "110" .. "115200" for 0..9, "unknown" for any other code.
QString BaudRateText(int32_t code);

class TCommSettings {
public:
    TCommSettings() = default;
    // Closes the port Port, whether or not it is open.
    ~TCommSettings();
    // A copy would close the live port when it goes; there is one object, reached through
    // CommSettings.
    TCommSettings(const TCommSettings&) = delete;
    TCommSettings& operator=(const TCommSettings&) = delete;

    // Opens (or re-opens) Port and sets baud rate, framing and flow control from the fields.
    // Does not close a port used before; results are not checked (a failed open shows up as
    // an error code on the next read).
    void ApplyToPort();
    // "OffLine", or "OnLine, COM: <Port + 1> BAUD: <rate text>".
    QString StatusText(bool OnLine) const;

    int32_t Port = 0;     // 0 = COM1 .. 3 = COM4
    int32_t BaudRate = 6; // 19200
    int32_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int32_t WordLength = 8;
    int32_t StopBits = 0; // 0 one, 1 two
    char HandShake = 'N'; // 'H' XON/XOFF, 'S' RTS/CTS, 'N' none
    int32_t RxQueueSize = 2048;
    int32_t TxQueueSize = 1024;
};

// Created by the main window's constructor, destroyed by its close handler; nullptr outside.
extern TCommSettings* CommSettings;
