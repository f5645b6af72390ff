// The serial port settings object: applying it to the port and its status text.
#include "serial/CommSettings.h"

#include "serial/SerialPort.h"

TCommSettings* CommSettings = nullptr;

QString BaudRateText(int32_t code) {
    static const char* const rates[] = {"110",  "300",   "1200",  "2400",  "4800",
                                        "9600", "19200", "38400", "57600", "115200"};
    if (code < 0 || code >= static_cast<int32_t>(sizeof rates / sizeof rates[0]))
        return QStringLiteral("unknown");
    return QString::fromLatin1(rates[code]);
}

TCommSettings::~TCommSettings() {
    SerialClose(Port);
}

void TCommSettings::ApplyToPort() {
    SerialOpen(Port, RxQueueSize, TxQueueSize);
    SerialSetBaud(Port, BaudRate);
    // The library takes stop bits before the word length.
    SerialSetFraming(Port, Parity, StopBits, WordLength);
    SerialSetFlowControl(Port, static_cast<unsigned char>(HandShake));
}

QString TCommSettings::StatusText(bool OnLine) const {
    if (!OnLine)
        return QStringLiteral("OffLine");
    // Widened so that the largest port index does not overflow.
    return QStringLiteral("OnLine, COM: ") + QString::number(static_cast<qint64>(Port) + 1) +
           QStringLiteral(" BAUD: ") + BaudRateText(BaudRate);
}
