// Output for a terminal that shows outside text as text: a file's or a device's bytes never
// reach the terminal as its own control sequences.
#pragma once

#include <QIODevice>
#include <QString>
#include <cstdio>

// The text with every control character but line feed and tab (C0, DEL, C1) as \xNN.
QString TerminalSafeText(const QString& text);

// A write-only device over a C stream (stdout, stderr) that passes UTF-8 text on with the
// control characters TerminalSafeText escapes escaped, also when a character is split between
// two writes.
class TerminalSafeDevice : public QIODevice {
public:
    explicit TerminalSafeDevice(std::FILE* stream);
    ~TerminalSafeDevice() override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    std::FILE* stream_;
    bool pendingC2_ = false; // the first byte of a two-byte character that may be a C1 control
};
