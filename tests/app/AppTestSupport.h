// Shared pieces of the main window tests: a fast serial clock, recorded message boxes, a raw
// pseudo-terminal standing in for the device, and the application's windows on COM1.
#pragma once

#include "MessageBox.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;
class TfrmMain;

// The serial layer's clock running twenty times faster than real time, so the design's
// 1000 ms waits last 50 ms. Restores the real clock when it goes.
class FastSerialClock {
public:
    FastSerialClock();
    ~FastSerialClock();
};

// Answers every message box with Ok (or a chosen button) and keeps what was asked.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    std::vector<MessageBoxRequest> Boxes;
    QMessageBox::StandardButton Answer = QMessageBox::Ok;
};

// A pseudo-terminal whose serial side the tool opens; the test reads the frames the tool
// writes and writes the device's answers.
class PtyLine {
public:
    PtyLine();
    ~PtyLine();
    std::string SlavePath() const { return slavePath_; }
    void Write(const std::string& bytes);
    // Waits (pumping Qt events) for count complete frames, each up to and with its line feed.
    std::vector<std::string> ReadFrames(size_t count, int timeoutMs = 5000);
    // Everything written after a short quiet spell (pumping Qt events meanwhile).
    std::string ReadRest(int quietMs = 150);
    // Closes both sides the test holds, as an unplugged device would.
    void HangUp();

private:
    std::string Drain();
    int master_ = -1;
    int slaveKeep_ = -1;
    std::string slavePath_;
    std::string pending_;
};

// Maps COM1 to a device path, creates the four windows as start-up does and shows the main
// window active; destroys them again.
class AppWindows {
public:
    explicit AppWindows(const std::string& com1Path);
    ~AppWindows();
    TfrmMain& Main() const;
};

// Types text into a field that gets the focus by Tab, replacing what it held.
void TypeInto(QWidget* field, const QString& text);
// Moves the focus from the focused field to another control of the window, as Tab would.
void LeaveTo(QWidget* next);
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Runs action once the next modal dialog's event loop is running.
void WhenModal(std::function<void()> action);
