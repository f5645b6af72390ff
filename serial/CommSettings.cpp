// The serial port settings object: applying it to the port and its status text.
#include "serial/CommSettings.h"

#include "serial/SerialPort.h"

// Turns the stored setting codes into ones to set the port by, opens and closes the port and words
// its state and errors. Both LineCodesToApply forms share one set of range checks, so a line
// without a settings object follows the same rules. ApplyToPort keeps the applied index in
// appliedPort_ and ClosePort resets it, which lets a changed Port still close the earlier one.
TCommSettings* CommSettings = nullptr;

QString BaudRateText(int32_t code) {
    static const char* const rates[] = {"110",  "300",   "1200",  "2400",  "4800",
                                        "9600", "19200", "38400", "57600", "115200"};
    if (code < 0 || code >= static_cast<int32_t>(sizeof rates / sizeof rates[0]))
        return QStringLiteral("unknown");
    return QString::fromLatin1(rates[code]);
}

QString SerialErrorText(int32_t port, int32_t code) {
    return QStringLiteral("Error code: ") + QString::number(code) + QLatin1Char('\n') +
           QString::fromStdString(SerialErrorDetail(port, code));
}

QString SerialErrorText(const SerialTransport& line, int32_t code) {
    return QStringLiteral("Error code: ") + QString::number(code) + QLatin1Char('\n') +
           QString::fromStdString(line.ErrorDetail(code));
}

AppliedLineCodes LineCodesToApply(const SerialLineCodes& s) {
    AppliedLineCodes codes{};
    // 9 is the last index of the rate table in BaudRateText; the two have to change together.
    codes.BaudRate = s.BaudRate >= 0 && s.BaudRate <= 9 ? s.BaudRate : TCommSettings::kDefaultBaudRate;
    codes.Parity = s.Parity >= 0 && s.Parity <= 4 ? s.Parity : TCommSettings::kDefaultParity;
    codes.StopBits = s.StopBits < 0 ? TCommSettings::kDefaultStopBits : s.StopBits > 1 ? 1 : s.StopBits;
    // Below 7 takes the default and above 8 is cut to 8, so 5 and 12 both give 8.
    codes.WordLength = s.WordLength < 7   ? TCommSettings::kDefaultWordLength
                       : s.WordLength > 8 ? 8
                                          : s.WordLength;
    codes.HandShake = s.HandShake == 'H' || s.HandShake == 'S' ? s.HandShake : 'N';
    return codes;
}

AppliedLineCodes LineCodesToApply(const TCommSettings& settings) {
    return LineCodesToApply(SerialLineCodes{settings.BaudRate, settings.Parity, settings.StopBits,
                                            settings.WordLength, settings.HandShake});
}

TCommSettings::~TCommSettings() {
    ClosePort();
}

int32_t TCommSettings::ApplyToPort() {
    // ClosePort needs the old index and resets it, so the new one is stored afterwards. That
    // happens before the open, so a failed open counts as applied too.
    if (appliedPort_ != Port)
        ClosePort();
    appliedPort_ = Port;
    return SerialPortTransport(Port)->OpenWith(LineCodesToApply(*this));
}

void TCommSettings::ClosePort() {
    SerialClose(Port);
    // Skips a second close of the same port and a close of -1.
    if (appliedPort_ != Port && appliedPort_ >= 0)
        SerialClose(appliedPort_);
    appliedPort_ = -1;
}

QString TCommSettings::StatusText(bool OnLine) const {
    if (!OnLine)
        return QStringLiteral("OffLine");
    // Widened so that the largest port index does not overflow.
    return QStringLiteral("OnLine, COM: ") + QString::number(static_cast<qint64>(Port) + 1) +
           QStringLiteral(" BAUD: ") + BaudRateText(BaudRate);
}
