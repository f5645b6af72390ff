// The dumb terminal: raw serial traffic shown and typed as ASCII or as nibbles.
#pragma once

#include "base/FileSave.h"
#include "serial_ui/TerminalText.h"
#include "settings/SettingKeys.h"

#include <QByteArray>
#include <QPointer>
#include <QFile>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TBasic_ini;
class TBinHexEdit;
class TCommSettings;
class DeviceLink;
class SerialTransport;

// The file a "Log to File..." writes to, chosen by the user (empty: cancelled). Tests replace
// the file dialog through this hook.
using TerminalLogFileChooser = std::function<QString(QWidget* parent)>;
// Replaces the file dialog; an empty chooser restores it. Returns the previous chooser.
TerminalLogFileChooser SetTerminalLogFileChooser(TerminalLogFileChooser chooser);

// What Enter typed into memXmit sends.
enum class TTerminalEnter { CR, LF, CRLF };

// The terminal's rows of the settings file: its display choices.
struct TTerminalSettingKeys {
    TSettingKey AsciiMode, NumberFormat, EnterSends, HexDump, NewLineOnCr;
};
inline constexpr TTerminalSettingKeys kTerminalSettings = {
    {"Terminal", "ASCII-Mode", TSettingType::Bool, "1"},
    {"Terminal", "NumberFormat", TSettingType::Text, "d"}, // d, h or b: the first letter counts
    {"Terminal", "EnterSends", TSettingType::Text, "CR"},  // CR, LF or CRLF
    {"Terminal", "HexDump", TSettingType::Bool, "0"},
    {"Terminal", "NewLineOnCR", TSettingType::Bool, "0"},
};

class TfrmTerminal : public QWidget {
    Q_OBJECT
public:
    explicit TfrmTerminal(QWidget* parent = nullptr);
    ~TfrmTerminal() override;

    // Binds the settings and shows the window (brings it to the front when shown already).
    void ShowTerminal(TCommSettings* settings);
    // Stops the poll and forgets the bound settings. The owner of the settings calls this
    // before it destroys them and when the line goes off line; a later ShowTerminal or
    // ResumePolling binds and polls again.
    void StopPolling();
    // Binds the settings and polls again while the window is shown, leaving it where it is in
    // the stacking (the line is back on line).
    void ResumePolling(TCommSettings* settings);
    // The line the terminal shares with the communication thread (none: the port of the bound
    // settings alone). With a link the terminal reads and writes the link's line, leaves it
    // alone while the thread reads it, shows the bytes the thread took that are no reply
    // (StrayBytes), and hands a read error to the link, which ends the line and tells it (no
    // box of the terminal's own). Its port dialog's OK then asks for the line to be opened
    // again (PortSettingsChanged) instead of re-opening the port itself.
    void SetLink(DeviceLink* link);
    // Told every byte the terminal writes to the line and reads from it itself (not the bytes
    // the communication thread passes on), for the traffic recorder; each poll tells what it
    // read, nothing included.
    void SetTrafficTap(std::function<void(bool sent, const QByteArray& bytes)> tap);

    // Bytes another reader of the port (the communication thread) took from the line and that
    // belong to the terminal: shown after what the terminal received itself, and logged, while
    // the terminal is shown or logging; ignored otherwise. Main thread only (a thread hands the
    // bytes over through a queued signal).
    void ShowReceivedBytes(const QByteArray& bytes);

    // Ends the terminal log, if one runs, with its file flushed and closed (going off line,
    // exit).
    void StopLogging();
    bool IsLogging() const { return log_.IsOpen(); }
    // The device's text of the receive pane in ASCII mode (its own line breaks left out, CR
    // as received); what copying the whole pane gives.
    QString ReceivedDeviceText() const;

    void LoadTerminalSettings(TBasic_ini& ini);
    void SaveTerminalSettings(TBasic_ini& ini);

    // Most bytes one poll takes from the port: 200 ms of 115200 baud is 2304 bytes.
    static constexpr int kMaxBytesPerTick = 8192;
    // memRecv keeps at most this many characters; older lines are dropped from the front.
    static constexpr int kMaxRecvChars = 512 * 1024;
    // Longest line memRecv holds; a longer run without a line feed continues on a new line
    // (in ASCII mode a soft break, left out when the pane is copied).
    static constexpr int kMaxLineChars = kTerminalMaxLineChars;

    // Event handlers, public so that the window's owner and tests can run them.
    void FormShow();
    void FormClose();
    void TimerTimer();
    // Starts or stops the line's polling (Timer) and tells the link whether this window reads.
    void SetPolling(bool on);
    // Sends the character the way a key typed into memXmit is sent.
    void SendCharacter(uint8_t character);
    void btnSendClick();
    void mnuComPortSettingsClick();
    void mnuASCIIModeClick();
    void mnuDecimalClick();
    void mnuHexaDecimalClick();
    void mnuBinaryClick();
    void mnuClearBufferClick();
    void mnuHexDumpClick();
    // "Log to File..." asks for a file and starts the log; while logging, "Stop Logging".
    void mnuLogToFileClick();
    void mnuEnterClick(TTerminalEnter enter);
    // "New line on CR": in ASCII mode a received CR (or CR LF) ends the line.
    void mnuNewLineOnCRClick();
    void mnuCloseClick();
    void edValueExit();
    void edValueKeyPress();
    void CheckBoxsClick(QCheckBox* box);

    TTerminalNumberFormat NumberFormat() const;
    bool AsciiMode() const;
    bool HexDumpMode() const;
    TTerminalDisplay Display() const;
    TTerminalEnter EnterSends() const;
    bool NewLineOnCr() const;

    QAction* mnuComPortSettings = nullptr;
    QAction* mnuASCIIMode = nullptr;
    QAction* mnuDecimal = nullptr;
    QAction* mnuHexaDecimal = nullptr;
    QAction* mnuBinary = nullptr;
    QAction* mnuHexDump = nullptr;
    QAction* mnuEnterCR = nullptr;
    QAction* mnuEnterLF = nullptr;
    QAction* mnuEnterCRLF = nullptr;
    QAction* mnuNewLineOnCR = nullptr;
    // The number format items and the Enter items, each exclusive; each item's data is its
    // TTerminalNumberFormat or TTerminalEnter.
    QActionGroup* NumberFormatItems = nullptr;
    QActionGroup* EnterItems = nullptr;
    QAction* mnuClearBuffer = nullptr;
    QAction* mnuLogToFile = nullptr;
    QAction* mnuClose = nullptr;
    QPlainTextEdit* memRecv = nullptr;
    QPlainTextEdit* memXmit = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    TBinHexEdit* edValue = nullptr;
    QLabel* lblHex_Dec = nullptr;
    std::array<QCheckBox*, 8> CheckBoxes{}; // CheckBox1 (bit 7) .. CheckBox8 (bit 0)
    QPushButton* btnSend = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* Timer = nullptr;

signals:
    // The port dialog ended with OK while the terminal has a link: the line's owner opens it
    // again with the new settings.
    void PortSettingsChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sends the characters of a key typed into memXmit; true when the key is refused.
    bool memXmitKeyPress(QKeyEvent* event);
    void SetNumberFormat(TTerminalNumberFormat format);
    QAction* NumberFormatItem(TTerminalNumberFormat format) const;
    // The window's width for the display: wide enough for a whole hex dump line while dumping,
    // the design's width otherwise.
    void FitDisplayWidth();
    // Shows and logs received bytes.
    void Received(const QByteArray& bytes);
    void InsertReceived(const TTerminalText& text);
    void ReportReadError(int32_t code);
    // Writes bytes to the port (and the log) as typed characters go.
    void SendBytes(const QByteArray& bytes);
    void Log(TTerminalDirection direction, const QByteArray& bytes);
    void WriteLog(const QString& lines);
    void StartLogging(const QString& path);
    void EndLog(bool flush);
    void LogFailed(const QString& path, const QString& reason);
    // Polling runs while the window is shown, and while a log runs.
    void UpdatePolling();
    // The value field's byte for Send and the bit boxes; false (and nothing changes) when the
    // value lies outside 0 to 255. A text that is no number throws ConvertError.
    bool ValueByte(int32_t& value);

    TCommSettings* settings_ = nullptr;
    // The line polled and written: the link's while it has one, else the bound port's.
    std::shared_ptr<SerialTransport> Line() const;
    QPointer<DeviceLink> link_;
    std::function<void(bool sent, const QByteArray& bytes)> trafficTap_;
    TTerminalRenderState render_;
    QWidget* client_ = nullptr;
    FileStream log_;
    TTerminalLogLines logLines_;
    bool valueRefusedOnExit_ = false; // leaving edValue reported its value out of range
};

// The application's one terminal window, created at start-up after the port dialog.
extern TfrmTerminal* frmTerminal;
