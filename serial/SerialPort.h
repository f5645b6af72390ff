// The serial layer: twelve operations on ports 0..3 (COM1..COM4) over POSIX termios.
//
// Every operation takes the port index as the first argument and is safe to call while
// another thread calls any operation for the same port (one lock per port). Results of
// the configuring and writing operations are informational; callers of this tool do not
// rely on them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Result codes of SerialReadByte (and the other operations that return int32_t).
constexpr int32_t SERIAL_NOTHING_WAITING = -100; // no byte is waiting
constexpr int32_t SERIAL_ERR_NOT_OPEN = -1;      // the port is not open, or could not be opened
constexpr int32_t SERIAL_ERR_HANGUP = -2;        // the line hung up or the device is gone
constexpr int32_t SERIAL_ERR_IO = -3;            // any other I/O error
constexpr int32_t SERIAL_ERR_BAD_PORT = -4;      // port index outside 0..3

constexpr int SERIAL_PORT_COUNT = 4;

// Opens the port (or re-opens it when already open) and puts the line in raw mode.
int32_t SerialOpen(int32_t port, int32_t rxQueueSize, int32_t txQueueSize);
// Baud-rate code 0..9 (110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200).
int32_t SerialSetBaud(int32_t port, int32_t baudCode);
// Parity code 0 none, 1 odd, 2 even, 3 mark, 4 space; stop-bits code 0 one, 1 two;
// word length 7 or 8.
int32_t SerialSetFraming(int32_t port, int32_t parity, int32_t stopBits, int32_t wordLength);
// Handshake letter: 'H' XON/XOFF, 'S' RTS/CTS, 'N' none (only the low 8 bits count).
int32_t SerialSetFlowControl(int32_t port, int32_t handshake);
// Closes the port; harmless for a port that is not open.
int32_t SerialClose(int32_t port);
// Returns at once: 0..255 the next byte, SERIAL_NOTHING_WAITING, or a negative error code.
int32_t SerialReadByte(int32_t port);
int32_t SerialWriteByte(int32_t port, int32_t byte);
int32_t SerialWriteBlock(int32_t port, const char* data, int32_t count);
// Reads up to count bytes that are waiting; returns the number read or an error code.
int32_t SerialReadBlock(int32_t port, char* buffer, int32_t count);
// Number of received bytes not yet read (FIONREAD), or an error code.
int32_t SerialBytesWaiting(int32_t port);
// Called right before each new command frame is written; leaves received bytes alone.
int32_t SerialBeforeCommand(int32_t port);
// Monotonic millisecond clock cut to 32 bits; callers compare deadlines without sign.
uint32_t SerialTick();

// Beyond the twelve: waits up to timeoutMs for input on the port (poll). Returns true when
// input (or a hang-up) is pending, false on time-out or when the port is not open.
bool SerialWaitForInput(int32_t port, int timeoutMs);

// Port index to device path. Defaults: /dev/ttyS0 .. /dev/ttyS3. A new path takes effect
// at the next SerialOpen.
std::string SerialDevicePath(int32_t port);
void SetSerialDevicePath(int32_t port, const std::string& path);
void ResetSerialDevicePaths();

// Replaces the clock behind SerialTick (tests); an empty function restores the real clock.
void SetSerialTickSource(std::function<uint32_t()> source);
