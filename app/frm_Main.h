// TfrmMain: the main window with the link state, the four device parameter pages and the
// handling of every answer of the device.
#pragma once

#include "controls/StatusPanel.h"
#include "controls/UpDown.h"
#include "protocol/CommPattern.h"
#include "protocol/DeviceLink.h"
#include "protocol/ParameterTable.h"

#include <QKeySequence>
#include <QMainWindow>
#include <functional>
#include <memory>

class CommunicateCommands;
class UpdateProgress;
struct Commands_tag;
class TCommSettings;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class TNumEdit;
class TRadioGroup;
class TParameterSetMenu;
class TFleetMenu;
class TfrmTraffic;
class TrafficLog;

// The shortcut key of a main window menu item, by the item's objectName: the desktops' common
// keys for Exit, Save and Open (Ctrl+Q, Ctrl+S, Ctrl+O; spelled out, as not every platform
// theme names them), else Ctrl and a letter of the caption; none for About. No key that an edit
// field, a list or the page control takes.
QKeySequence MenuShortcut(const QString& objectName);
// The key that runs "Update" (the desktop's Refresh key).
QKeySequence UpdateShortcut();
// "Go OnLine" / "Go OffLine" with the mnemonic's '&'.
QString LineStatusCaption(bool onLine);

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Frame
    QMenuBar* MainMenu1;
    QMenu* mnuFile;
    QAction* mnuCommPortConfig;
    QAction* mnuLineStatus;
    QAction* mnuTerminal;
    QAction* N1;
    QAction* mnuExit;
    QMenu* mnuHelp;
    QAction* mnuAbout;
    QAction* mnuTraffic;
    QStatusBar* sbStatus;
    TStatusPanel* sbStatusPanel0; // the link state
    TStatusPanel* sbStatusPanel1; // the last answer
    QLabel* sbStatusPanel2; // the state of the last command (from the traffic recorder)
    QTabWidget* pcPages;
    QWidget* tsRunning;
    QWidget* tsSequence;
    QWidget* tsLED;
    QWidget* tsSystem;
    QPushButton* btnUpdate;
    QPushButton* btnClose;
    QTimer* Resend;
    // The link's watch: while on line it checks that the device is still there; after it
    // vanished it watches for its return (interval kLinkWatchMs; tests may shorten it).
    QTimer* LinkWatch;
    // "Save Parameters...", "Compare with Device...", "Load Parameters..." of the "File" menu.
    TParameterSetMenu* ParameterSets = nullptr;
    TFleetMenu* Fleet = nullptr; // "Fleet..." and its window
    static constexpr int kLinkWatchMs = DeviceLink::kWatchMs;

    // Running Info
    QLabel* Label19;
    TNumEdit* edSequence;
    TUpDown* upSequence;

    // Seqence Info
    QLabel* Label18;
    TNumEdit* edModSeq;
    TUpDown* udModeSeq;
    QLabel* Label21;
    TNumEdit* edSteps;
    TUpDown* upSteps;
    QGroupBox* gbChannelInfo;
    QLabel* Label11;
    TNumEdit* edChannel;
    TUpDown* udChannel;
    TRadioGroup* rgCHx_State;
    QLabel* Label12;
    TNumEdit* edOnDelay;
    TUpDown* udOnDelay;
    QLabel* Label22;
    TNumEdit* edFadeControl;
    TUpDown* udFadeControl;
    QLabel* Label14;
    TNumEdit* edBurstTime;
    TUpDown* udBurstTime;
    QLabel* Label15;
    TNumEdit* edBurstCount;
    TUpDown* udBurstCount;
    QLabel* Label13;
    TNumEdit* edFadeTime;
    TUpDown* udFadeTime;
    QLabel* Label16;
    TNumEdit* edFadeCount;
    TUpDown* udFadeCount;
    QLabel* Label17;
    QComboBox* cboChannelType;

    // LED Info
    TRadioGroup* rgLedState;
    QLabel* Label20;
    TNumEdit* edLedFlashRate;
    TUpDown* udLedFlashRate;
    QLabel* Label23;
    TNumEdit* edLedBurstCount;
    TUpDown* udLedBurstCount;

    // System Info
    QGroupBox* gbTime;
    QGroupBox* gbPC_Control;
    QGroupBox* gbChannel;
    QGroupBox* gbComm;
    QLabel* Label2;
    QLineEdit* edSystemTime;
    TUpDown* udSystemTime;
    QLabel* Label4;
    QLineEdit* edRunningTime;
    QCheckBox* cbPC_Enabled;
    QLabel* Label10;
    TNumEdit* edTimeOut;
    TUpDown* udTimeout;
    QLabel* Label5;
    TNumEdit* edNOC;
    TUpDown* udNOC;
    QLabel* Label6;
    TNumEdit* edWord1;
    TUpDown* udWord1;
    QLabel* Label7;
    TNumEdit* edWord2;
    TUpDown* udWord2;
    QLabel* Label8;
    QComboBox* cboCommType;
    QLabel* Label9;
    QComboBox* cboBaud;

    bool OnLine() const { return OnLine_; }
    // Off line after the device vanished, going on line again by itself when it is back.
    bool WaitingForDevice() const { return link_->IsWaiting(); }
    // The line to the device, which every user of the line listens to.
    DeviceLink* Link() const { return link_; }
    // The link's communication thread, or none (off line, or ended after a serial error).
    CommunicateCommands* CommThread() const { return link_->Thread(); }
    // The record the last command was built in.
    const CommPattern& Command() const { return Command_; }

    // Link and menus
    void mnuLineStatusClick();
    void ApplyLineState();
    void mnuExitClick();
    void mnuCommPortConfigClick();
    void mnuTerminalClick();
    void mnuAboutClick();
    void mnuTrafficClick();
    // The recorder of every frame and line, and its window (none before "Traffic").
    const std::shared_ptr<TrafficLog>& Traffic() const { return link_->Traffic(); }
    TfrmTraffic* TrafficWindow() const { return frmTraffic_.get(); }
    void ResendTimer();
    void LinkWatchTimer();

    // Pages
    void btnUpdateClick();
    void ReadChannelInfo(uint8_t channel);
    void edChannelExit();
    void udChannelChangingEx(bool* allowChange, int newValue, TUpDownDirection direction);
    void udLedFlashRateChangingEx(bool* allowChange, int newValue, TUpDownDirection direction);
    void udLedBurstCountChangingEx(bool* allowChange, int newValue, TUpDownDirection direction);
    void edSequenceExit();
    void edModSeqExit();
    void edStepsExit();
    void rgCHx_StateClick();
    void edOnDelayExit();
    void edBurstTimeExit();
    void edFadeTimeExit();
    void edBurstCountExit();
    void edFadeCountExit();
    void cboChannelTypeExit();
    void edFadeControlExit();
    void rgLedStateClick();
    void edLedFlashRateExit();
    void edLedBurstCountExit();
    void edSystemTimeExit();
    void cboCommTypeExit();
    void cboBaudExit();
    void edNOCExit();
    void edWordExit(QObject* Sender);
    void edTimeoutExit();

    // The communication thread's completion notification: one complete answer.
    void CommThreadTerminate(CommunicateCommands* Sender);

signals:
    // The window has closed and released its objects; the application ends.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateFrame();
    // Page building and the binding of the parameter controls (frm_Main_Pages.cpp).
    void CreateRunningPage();
    void CreateSequencePage();
    void CreateLedPage();
    void CreateSystemPage();
    void BindHandlers();
    void BindPageHandlers();
    std::function<void()> HandlerOf(const DeviceParameter& parameter, QWidget* control);

    bool CanSend() const;
    // Sends the command; false, and nothing is sent, without a line.
    bool Send(uint8_t code, std::initializer_list<int> data = {});
    uint8_t ChannelByte() const;
    DevicePage PageShown() const;
    // Writes the value the control shows with its parameter's command (the channel's value with
    // the channel number); nothing off line.
    void Write(const QWidget* control);
    void HandleReply(CommunicateCommands* Sender);
    // The LED's three exclusive settings as the window shows them: state (-1 none), rate, count.
    void ShowLedSetting(int state, int flashRate, int burstCount);
    // Writes one of the LED's three settings and clears the other two in the window.
    void WriteLedSetting(QWidget* control);
    void ShowFirmwareInfo(CommunicateCommands* thread, uint8_t announcedLength);

    // Link state helpers: the menu and buttons for OnLine_; opening the line with a fresh
    // thread through the link (0 or the serial error code).
    void ShowLineControls();
    // The port's status in the first panel, for the line as it is now (OnLine_).
    void ShowLineStatus();
    // A note about the link in the second panel ("Back on line: ..."), and its end with the state
    // change that ends it (the panel shows "RX info" again unless an answer replaced the note).
    void ShowLinkNote(const QString& note);
    void ClearLinkNote();
    // The "Serial Error" box with the text of the link.
    void ShowSerialError(const QString& text);
    int32_t OpenLine();
    void ConnectLink();
    // What the link tells: its state, a line that went by itself, a device back but not ready.
    void LinkStateChanged(DeviceLink::State state);
    void LineEnded(int32_t code, const QString& text);
    void LinkDeviceNotReady(int32_t code, const QString& detail);
    void LinkBackOnLine();

    void FormShow();
    void FormClose();
    void ReleaseOwnedObjects();

    TCommSettings* settings_ = nullptr; // the object behind CommSettings
    QString linkNote_;
    DeviceLink* link_;
    int32_t linkPort_ = -1; // the port index of the link's line
    CommPattern Command_;
    std::unique_ptr<Commands_tag> ReplyTable;
    std::unique_ptr<TfrmTraffic> frmTraffic_;
    bool OnLine_ = false;
    int serialErrorBoxes_ = 0; // "Serial Error" boxes open now
    // An Update of the LED page waiting for its answers; FlashRate is the one reported (-1 none).
    struct LedRead {
        bool Awaiting = false;
        int FlashRate = -1;
    };
    LedRead ledRead_;
    bool shown_ = false;
    bool closed_ = false;
    // The progress of the "Update" that is sending, if one is.
    UpdateProgress* updateProgress_ = nullptr;
};

// The application's main window, created first at start-up.
extern TfrmMain* frmMain;
