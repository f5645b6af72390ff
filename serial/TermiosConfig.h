// Settings-to-termios mapping of the serial layer: one function per part of the line.
#pragma once

#include <cstdint>
#include <termios.h>

namespace termioscfg {

// Settings of a line in the layer's own codes (see SerialPort.h for their meaning).
struct LineSettings {
    int32_t baudCode = 6;
    int32_t parity = 0;
    int32_t stopBits = 0;
    int32_t wordLength = 8;
    int32_t handshake = 'N';
};

// Each Set* function edits only its own part of the structure. A code outside its range
// leaves that part as it was and makes the function return false.

// No echo, no line editing, no signals, no CR/LF translation, no output processing, no
// XON/XOFF; receiver on, modem control lines ignored; RTS/CTS left as it was.
void MakeRaw(termios& tio);
// B110..B115200 for codes 0..9, B0 for any other code.
speed_t BaudCodeToSpeed(int32_t baudCode);
bool SetSpeed(termios& tio, int32_t baudCode);
bool SetDataBits(termios& tio, int32_t wordLength);
bool SetParity(termios& tio, int32_t parity);
bool SetStopBits(termios& tio, int32_t stopBits);
// Only the low 8 bits of the handshake argument count.
bool SetFlowControl(termios& tio, int32_t handshake);

// The whole line: raw mode on top of base, then speed, data bits, parity, stop bits and
// flow control, each left as in base when its code is out of range.
termios ConfigureTermios(const termios& base, const LineSettings& settings);

} // namespace termioscfg
