// The dumb terminal: raw serial traffic shown and typed as ASCII or as nibbles.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

class QAction;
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

// How received bytes are shown when ASCII mode is off (and how the value field's base is set).
enum class TTerminalNumberFormat { Decimal, HexaDecimal, Binary };

// The text of received bytes in the given mode, appended to text: byte 0 shows nothing; in
// ASCII mode LF is a line break, CR the return arrow U+21B5 (a CR handed to the text pane
// would start a new line; the arrow is in the common fixed-pitch fonts) and any other byte
// its Latin-1 character; in the number formats
// each byte is its high then its low nibble, in decimal as the character code of the nibble's
// hex digit, in hexadecimal as two digits, in binary as eight digits.
void AppendTerminalText(QString& text, const char* data, int count, bool asciiMode,
                        TTerminalNumberFormat format);

class TfrmTerminal : public QWidget {
    Q_OBJECT
public:
    explicit TfrmTerminal(QWidget* parent = nullptr);
    ~TfrmTerminal() override;

    // Binds the settings and shows the window (brings it to the front when shown already).
    void ShowTerminal(TCommSettings* settings);
    // Stops the poll and forgets the bound settings. The owner of the settings calls this
    // before it destroys them; a later ShowTerminal binds and polls again.
    void StopPolling();

    void LoadTerminalSettings(TBasic_ini& ini);
    void SaveTerminalSettings(TBasic_ini& ini);

    // Most bytes one poll takes from the port: 200 ms of 115200 baud is 2304 bytes.
    static constexpr int kMaxBytesPerTick = 8192;
    // memRecv keeps at most this many characters; older lines are dropped from the front.
    static constexpr int kMaxRecvChars = 512 * 1024;
    // Longest line memRecv holds; a longer run without a line feed continues on a new line.
    static constexpr int kMaxLineChars = 4096;

    // Event handlers, public so that the window's owner and tests can run them.
    void FormShow();
    void FormClose();
    void TimerTimer();
    // Sends the character the way a key typed into memXmit is sent.
    void SendCharacter(uint8_t character);
    void btnSendClick();
    void mnuComPortSettingsClick();
    void mnuASCIIModeClick();
    void mnuDecimalClick();
    void mnuHexaDecimalClick();
    void mnuBinaryClick();
    void mnuClearBufferClick();
    void mnuCloseClick();
    void edValueExit();
    void edValueKeyPress();
    void CheckBoxsClick(QCheckBox* box);

    TTerminalNumberFormat NumberFormat() const;
    bool AsciiMode() const;

    QAction* mnuComPortSettings = nullptr;
    QAction* mnuASCIIMode = nullptr;
    QAction* mnuDecimal = nullptr;
    QAction* mnuHexaDecimal = nullptr;
    QAction* mnuBinary = nullptr;
    QAction* mnuClearBuffer = nullptr;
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

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sends the characters of a key typed into memXmit; true when the key is refused.
    bool memXmitKeyPress(QKeyEvent* event);
    void SetNumberFormat(TTerminalNumberFormat format, QAction* item);
    void InsertReceived(const QString& text);
    void ReportReadError(int32_t code);

    TCommSettings* settings_ = nullptr;
};

// The application's one terminal window, created at start-up after the port dialog.
extern TfrmTerminal* frmTerminal;
