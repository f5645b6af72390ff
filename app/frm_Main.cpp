// The main window: its frame, the link state, the parameter pages and the reply handler.
#include "app/frm_Main.h"

#include "about/MakeCommaText.h"
#include "about/frm_About.h"
#include "app/AllSettings.h"
#include "app/DeviceValues.h"
#include "app/GlimoraApplication.h"
#include "base/AppError.h"
#include "base/CommaText.h"
#include "controls/FieldExit.h"
#include "controls/MessageBox.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "protocol/CommCommands.h"
#include "protocol/ReplyTable.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <type_traits>

TfrmMain* frmMain = nullptr;

namespace {

// Runs a handler when the user leaves a plain control (an edit, a drop-down list, a check
// box) for another control of the same window.
class LeaveWatcher : public QObject {
public:
    LeaveWatcher(QWidget* field, std::function<void()> onLeave)
        : QObject(field), field_(field), onLeave_(std::move(onLeave)) {
        field->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && event->type() == QEvent::FocusOut &&
            IsFieldLeft(static_cast<QFocusEvent*>(event), field_))
            onLeave_();
        return false;
    }

private:
    QWidget* field_;
    std::function<void()> onLeave_;
};

void WhenLeft(QWidget* field, std::function<void()> onLeave) {
    new LeaveWatcher(field, std::move(onLeave));
}

// Keeps the page shown while a field on it refuses to be left (a number out of range keeps
// the focus); otherwise the page would go with the focus still in its hidden field, and the
// field would refuse once more for every focus move the change makes.
class PageChangeGuard : public QObject {
public:
    explicit PageChangeGuard(QTabWidget* pages) : QObject(pages), pages_(pages), tabBar_(pages->tabBar()) {
        tabBar_->installEventFilter(this);
        pages->installEventFilter(this);
    }

    // Nothing here calls into the page control for other events: they also arrive while it
    // is being destroyed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool onTabs = watched == tabBar_;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // The press has already tried to give the tab bar the focus.
            return onTabs && FocusKeptOnPage();
        case QEvent::Wheel:
            return onTabs && !LeavePage();
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool switchesPage = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                                      (key->modifiers() & Qt::ControlModifier);
            return watched == pages_ && switchesPage && !LeavePage();
        }
        default:
            return false;
        }
    }

private:
    bool FocusKeptOnPage() const {
        QWidget* focus = QApplication::focusWidget();
        QWidget* page = pages_->currentWidget();
        return focus && page && page->isAncestorOf(focus);
    }
    // Hands the focus from the page to the tab bar; false when the field keeps it.
    bool LeavePage() {
        if (FocusKeptOnPage())
            pages_->tabBar()->setFocus(Qt::TabFocusReason);
        return !FocusKeptOnPage();
    }

    QTabWidget* pages_;
    QObject* tabBar_;
};

// Every field keeps its hint; only some show it as a tool tip.
void SetHint(QWidget* widget, const QString& hint, bool shown = false) {
    widget->setProperty("hint", hint);
    if (shown)
        widget->setToolTip(hint);
}

QComboBox* NewDropDownList(QWidget* parent, const char* name, const QStringList& items) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setEditable(false);
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    return combo;
}

void AddFieldRow(QGridLayout* grid, int row, int column, QLabel* label, QWidget* field, QWidget* upDown) {
    grid->addWidget(label, row, column);
    grid->addWidget(field, row, column + 1);
    if (upDown)
        grid->addWidget(upDown, row, column + 2);
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmMain");
    setWindowTitle("Glimora Communicator");
    CreateFrame();
    CreateRunningPage();
    CreateSequencePage();
    CreateLedPage();
    CreateSystemPage();
    pcPages->setCurrentWidget(tsSystem);
    BindHandlers();
    resize(382, 343);
    move(202, 162);

    OnLine_ = false;
    settings_ = new TCommSettings();
    CommSettings = settings_;
    Command_ = CommPattern();
    ReplyTable = std::make_unique<Commands_tag>();
    BuildDefinitionTable(*ReplyTable);
    CommThread_ = nullptr;
}

TfrmMain::~TfrmMain() {
    // A window destroyed without being closed still lets go of its thread and port.
    if (!closed_)
        ReleaseOwnedObjects();
    if (frmMain == this)
        frmMain = nullptr;
}

// ---------------------------------------------------------------------------------------
// Controls

void TfrmMain::CreateFrame() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    setMenuBar(MainMenu1);
    auto newAction = [this](QMenu* menu, const char* name, const QString& caption) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        menu->addAction(action);
        return action;
    };
    mnuFile = MainMenu1->addMenu("File");
    mnuFile->setObjectName("mnuFile");
    mnuCommPortConfig = newAction(mnuFile, "mnuCommPortConfig", "Comm Port Config");
    mnuLineStatus = newAction(mnuFile, "mnuLineStatus", "Go OnLine");
    mnuTerminal = newAction(mnuFile, "mnuTerminal", "Terminal");
    mnuTerminal->setEnabled(false);
    N1 = mnuFile->addSeparator();
    N1->setObjectName("N1");
    mnuExit = newAction(mnuFile, "mnuExit", "Exit");
    mnuHelp = MainMenu1->addMenu("Help");
    mnuHelp->setObjectName("mnuHelp");
    mnuAbout = newAction(mnuHelp, "mnuAbout", "About");

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName("sbStatus");
    sbStatus->setSizeGripEnabled(true);
    setStatusBar(sbStatus);
    sbStatusPanel0 = new QLabel("OffLine", sbStatus);
    sbStatusPanel0->setObjectName("sbStatusPanel0");
    sbStatusPanel0->setTextFormat(Qt::PlainText);
    sbStatusPanel0->setFixedWidth(200);
    sbStatusPanel1 = new QLabel("RX info", sbStatus);
    sbStatusPanel1->setObjectName("sbStatusPanel1");
    sbStatusPanel1->setTextFormat(Qt::PlainText);
    sbStatusPanel1->setMinimumWidth(50);
    sbStatus->addWidget(sbStatusPanel0);
    // The last panel runs to the right edge, so a long answer is still readable.
    sbStatus->addWidget(sbStatusPanel1, 1);

    auto* central = new QWidget(this);
    central->setObjectName("pnlClient");
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 4);

    pcPages = new QTabWidget(central);
    pcPages->setObjectName("pcPages");
    auto newPage = [this](const char* name, const QString& caption) {
        auto* page = new QWidget(pcPages);
        page->setObjectName(name);
        pcPages->addTab(page, caption);
        return page;
    };
    tsRunning = newPage("tsRunning", "Running Info");
    tsSequence = newPage("tsSequence", "Seqence Info");
    tsLED = newPage("tsLED", "LED Info");
    tsSystem = newPage("tsSystem", "System Info");
    // A click on a tab takes the focus first, so the field being left gets its exit before
    // its page is hidden (Qt would otherwise pass the focus into the new page).
    pcPages->tabBar()->setFocusPolicy(Qt::StrongFocus);
    new PageChangeGuard(pcPages);
    layout->addWidget(pcPages, 1);

    btnUpdate = new QPushButton("Update", central);
    btnUpdate->setObjectName("btnUpdate");
    btnUpdate->setDefault(true);
    btnUpdate->setAutoDefault(false);
    btnUpdate->setEnabled(false);
    btnUpdate->setFixedSize(75, 25);
    btnClose = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), "&Close", central);
    btnClose->setObjectName("btnClose");
    btnClose->setAutoDefault(false);
    btnClose->setFixedSize(75, 25);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->addWidget(btnUpdate);
    buttons->addWidget(btnClose);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    Resend = new QTimer(this);
    Resend->setObjectName("Resend");
    Resend->setInterval(500);
    LinkWatch = new QTimer(this);
    LinkWatch->setObjectName("LinkWatch");
    LinkWatch->setInterval(kLinkWatchMs);
    connect(LinkWatch, &QTimer::timeout, this, ShowingErrors(this, &TfrmMain::LinkWatchTimer));
}

TNumEdit* TfrmMain::NewNumEdit(QWidget* parent, const char* name, const QString& hint, double minValue,
                               double maxValue, int maxLength) {
    auto* edit = new TNumEdit(parent);
    edit->setObjectName(name);
    edit->SetErrorMessage("Value out of range!");
    // The maximum first: a minimum above the current maximum would be refused.
    edit->SetMaxValue(maxValue);
    edit->SetMinValue(minValue);
    edit->SetValue(minValue);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    const int digits = maxLength > 0 ? maxLength : 3;
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString(digits + 1, '0')) + 12);
    SetHint(edit, hint);
    return edit;
}

TUpDown* TfrmMain::NewUpDown(QWidget* parent, const char* name, int minValue, int maxValue, int position,
                             QLineEdit* associate) {
    auto* upDown = new TUpDown(parent);
    upDown->setObjectName(name);
    upDown->SetMin(minValue);
    upDown->SetMax(maxValue);
    upDown->SetPosition(position);
    if (associate)
        upDown->SetAssociate(associate);
    return upDown;
}

QLabel* TfrmMain::NewLabel(QWidget* parent, const char* name, const QString& caption, QWidget* buddy,
                           Qt::Alignment alignment) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    label->setBuddy(buddy);
    return label;
}

void TfrmMain::CreateRunningPage() {
    auto* grid = new QGridLayout(tsRunning);
    edSequence = NewNumEdit(tsRunning, "edSequence", "Range of 1 to 20", 1, 20, 2);
    upSequence = NewUpDown(tsRunning, "upSequence", 1, 20, 1, edSequence);
    Label19 = NewLabel(tsRunning, "Label19", "Sequence Number  ", edSequence);
    AddFieldRow(grid, 0, 0, Label19, edSequence, upSequence);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(1, 1);
}

void TfrmMain::CreateSequencePage() {
    auto* grid = new QGridLayout(tsSequence);
    edModSeq = NewNumEdit(tsSequence, "edModSeq", "Range of 0 to 10 (0 is current sequence)", 0, 10, 2);
    udModeSeq = NewUpDown(tsSequence, "udModeSeq", 0, 10, 0, edModSeq);
    Label18 = NewLabel(tsSequence, "Label18", "Modify to Seqence", edModSeq);
    edSteps = NewNumEdit(tsSequence, "edSteps", "Range of 1 to 255 (100ms steps)", 1, 255, 0);
    upSteps = NewUpDown(tsSequence, "upSteps", 1, 255, 1, edSteps);
    Label21 = NewLabel(tsSequence, "Label21", "Steps", edSteps);
    AddFieldRow(grid, 0, 0, Label18, edModSeq, udModeSeq);
    AddFieldRow(grid, 0, 3, Label21, edSteps, upSteps);
    grid->setColumnStretch(6, 1);

    gbChannelInfo = new QGroupBox("Channel Info", tsSequence);
    gbChannelInfo->setObjectName("gbChannelInfo");
    grid->addWidget(gbChannelInfo, 1, 0, 1, 7);
    grid->setRowStretch(2, 1);

    QWidget* box = gbChannelInfo;
    auto* rows = new QGridLayout(box);
    edChannel = NewNumEdit(box, "edChannel", "Range of 1 to 16", 1, 16, 2);
    udChannel = NewUpDown(box, "udChannel", 1, 16, 1, edChannel);
    Label11 = NewLabel(box, "Label11", "Channel Number  ", edChannel);
    rgCHx_State = new TRadioGroup(QString(), box);
    rgCHx_State->setObjectName("rgCHx_State");
    rgCHx_State->SetColumns(2);
    rgCHx_State->SetItems({"Off", "On"});
    rgCHx_State->SetItemIndex(-1);

    edOnDelay = NewNumEdit(box, "edOnDelay", "Range of 0 to 255", 0, 255, 3);
    udOnDelay = NewUpDown(box, "udOnDelay", 0, 255, 0, edOnDelay);
    Label12 = NewLabel(box, "Label12", "On Delay  ", edOnDelay);
    edFadeControl = NewNumEdit(box, "edFadeControl", "Range of 0% to 100%", 0, 100, 3);
    udFadeControl = NewUpDown(box, "udFadeControl", 0, 100, 0, edFadeControl);
    Label22 = NewLabel(box, "Label22", "Fade Control  ", edFadeControl);
    edBurstTime = NewNumEdit(box, "edBurstTime", "Range of 1 to 255", 1, 255, 3);
    udBurstTime = NewUpDown(box, "udBurstTime", 1, 255, 1, edBurstTime);
    Label14 = NewLabel(box, "Label14", "Burst Time  ", edBurstTime);
    edBurstCount = NewNumEdit(box, "edBurstCount", "Range of 0 to 16", 0, 3, 2);
    udBurstCount = NewUpDown(box, "udBurstCount", 0, 3, 0, edBurstCount);
    Label15 = NewLabel(box, "Label15", "Burst Count  ", edBurstCount);
    edFadeTime = NewNumEdit(box, "edFadeTime", "Range of 1 to 255", 1, 255, 3);
    udFadeTime = NewUpDown(box, "udFadeTime", 1, 255, 1, edFadeTime);
    Label13 = NewLabel(box, "Label13", "Fade Time   ", edFadeTime);
    edFadeCount = NewNumEdit(box, "edFadeCount", "Range of 0 to 16", 0, 3, 0);
    udFadeCount = NewUpDown(box, "udFadeCount", 0, 3, 0, edFadeCount);
    Label16 = NewLabel(box, "Label16", "Fade Count  ", edFadeCount);
    cboChannelType = NewDropDownList(box, "cboChannelType",
                                     {"Disabled Channel", "Busrts then Fades", "Fades then Bursts",
                                      "1 Bursts then 1 Fade", "2 Fade then 1 Bursts", "Enabled Channel"});
    Label17 = NewLabel(box, "Label17", "Channel Type   ", cboChannelType);

    AddFieldRow(rows, 0, 0, Label11, edChannel, udChannel);
    rows->addWidget(rgCHx_State, 0, 3, 1, 3);
    AddFieldRow(rows, 1, 0, Label12, edOnDelay, udOnDelay);
    AddFieldRow(rows, 1, 3, Label22, edFadeControl, udFadeControl);
    AddFieldRow(rows, 2, 0, Label14, edBurstTime, udBurstTime);
    AddFieldRow(rows, 2, 3, Label15, edBurstCount, udBurstCount);
    AddFieldRow(rows, 3, 0, Label13, edFadeTime, udFadeTime);
    AddFieldRow(rows, 3, 3, Label16, edFadeCount, udFadeCount);
    rows->addWidget(Label17, 4, 0);
    rows->addWidget(cboChannelType, 4, 1, 1, 4);
    rows->setColumnStretch(6, 1);

    // The channel fields only show what the device reports for the channel number.
    for (QWidget* field : std::initializer_list<QWidget*>{
             edOnDelay, udOnDelay, edFadeControl, udFadeControl, edBurstTime, udBurstTime, edBurstCount,
             udBurstCount, edFadeTime, udFadeTime, edFadeCount, udFadeCount, cboChannelType})
        field->setEnabled(false);
}

void TfrmMain::CreateLedPage() {
    auto* grid = new QGridLayout(tsLED);
    rgLedState = new TRadioGroup("LED State", tsLED);
    rgLedState->setObjectName("rgLedState");
    rgLedState->SetItems({"Off", "On"});
    rgLedState->SetItemIndex(0);
    edLedFlashRate = NewNumEdit(tsLED, "edLedFlashRate", "Range of 0 to 900ms in steps of 100ms", 0, 900, 3);
    SetHint(edLedFlashRate, edLedFlashRate->property("hint").toString(), true);
    udLedFlashRate = NewUpDown(tsLED, "udLedFlashRate", 0, 900, 0, nullptr);
    udLedFlashRate->SetIncrement(100);
    Label20 = NewLabel(tsLED, "Label20", "Flash Rate (ms)  ", edLedFlashRate);
    edLedBurstCount = NewNumEdit(tsLED, "edLedBurstCount", "Range of 0 to 15 counts", 0, 15, 2);
    SetHint(edLedBurstCount, edLedBurstCount->property("hint").toString(), true);
    udLedBurstCount = NewUpDown(tsLED, "udLedBurstCount", 0, 9, 0, nullptr);
    Label23 = NewLabel(tsLED, "Label23", "Burst Count  ", edLedBurstCount);

    grid->addWidget(rgLedState, 0, 0, 1, 3);
    AddFieldRow(grid, 1, 0, Label20, edLedFlashRate, udLedFlashRate);
    AddFieldRow(grid, 2, 0, Label23, edLedBurstCount, udLedBurstCount);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);
}

void TfrmMain::CreateSystemPage() {
    auto* page = new QGridLayout(tsSystem);
    auto newGroup = [this](const char* name, const QString& caption) {
        auto* group = new QGroupBox(caption, tsSystem);
        group->setObjectName(name);
        return group;
    };
    gbTime = newGroup("gbTime", "Time Settings");
    gbPC_Control = newGroup("gbPC_Control", "PC Control Settings");
    gbChannel = newGroup("gbChannel", "Channel Settings");
    gbComm = newGroup("gbComm", "Communication Settings");
    page->addWidget(gbTime, 0, 0);
    page->addWidget(gbPC_Control, 1, 0);
    page->addWidget(gbChannel, 0, 1, 2, 1);
    page->addWidget(gbComm, 2, 0, 1, 2);
    page->setRowStretch(3, 1);

    auto* time = new QGridLayout(gbTime);
    edSystemTime = new QLineEdit("0", gbTime);
    edSystemTime->setObjectName("edSystemTime");
    SetHint(edSystemTime, "How long the system can be on for after dark");
    udSystemTime = NewUpDown(gbTime, "udSystemTime", 0, 100, 0, edSystemTime);
    Label2 = NewLabel(gbTime, "Label2", "System Time  ", edSystemTime, Qt::AlignLeft | Qt::AlignVCenter);
    edRunningTime = new QLineEdit("00:00", gbTime);
    edRunningTime->setObjectName("edRunningTime");
    SetHint(edRunningTime, "How the System has been running");
    edRunningTime->setEnabled(false);
    // Both time fields show three bytes as "255:255:255" at the most.
    for (QLineEdit* timeField : {edSystemTime, edRunningTime})
        timeField->setMinimumWidth(timeField->fontMetrics().horizontalAdvance("255:255:255") + 12);
    Label4 = NewLabel(gbTime, "Label4", "Running Time  ", edRunningTime, Qt::AlignLeft | Qt::AlignVCenter);
    AddFieldRow(time, 0, 0, Label2, edSystemTime, udSystemTime);
    AddFieldRow(time, 1, 0, Label4, edRunningTime, nullptr);

    auto* pc = new QGridLayout(gbPC_Control);
    cbPC_Enabled = new QCheckBox("Enabled", gbPC_Control);
    cbPC_Enabled->setObjectName("cbPC_Enabled");
    edTimeOut = NewNumEdit(gbPC_Control, "edTimeOut", "Range of 0 to 25.500 secs (100ms Steps)", 0, 25500, 5);
    udTimeout = NewUpDown(gbPC_Control, "udTimeout", 0, 25500, 0, edTimeOut);
    udTimeout->SetIncrement(100);
    Label10 = NewLabel(gbPC_Control, "Label10", "Timeout(ms)  ", edTimeOut);
    pc->addWidget(cbPC_Enabled, 0, 1, 1, 2);
    AddFieldRow(pc, 1, 0, Label10, edTimeOut, udTimeout);

    auto* channel = new QGridLayout(gbChannel);
    edNOC = NewNumEdit(gbChannel, "edNOC", "Range of 1 to 16", 1, 16, 3);
    udNOC = NewUpDown(gbChannel, "udNOC", 1, 16, 1, edNOC);
    Label5 = NewLabel(gbChannel, "Label5", "Number Of Channels  ", edNOC);
    edWord1 = NewNumEdit(gbChannel, "edWord1", "Range of 0 to 16", 0, 16, 2);
    udWord1 = NewUpDown(gbChannel, "udWord1", 0, 16, 0, edWord1);
    Label6 = NewLabel(gbChannel, "Label6", "Word 1 Length  ", edWord1);
    edWord2 = NewNumEdit(gbChannel, "edWord2", "Range of 0 to 16", 0, 16, 2);
    udWord2 = NewUpDown(gbChannel, "udWord2", 0, 16, 0, edWord2);
    Label7 = NewLabel(gbChannel, "Label7", "Word 2 Length  ", edWord2);
    AddFieldRow(channel, 0, 0, Label5, edNOC, udNOC);
    AddFieldRow(channel, 1, 0, Label6, edWord1, udWord1);
    AddFieldRow(channel, 2, 0, Label7, edWord2, udWord2);

    auto* comm = new QGridLayout(gbComm);
    cboCommType = NewDropDownList(gbComm, "cboCommType", {"Disabled", "RX Only", "TX only", "Both RX & TX "});
    Label8 = NewLabel(gbComm, "Label8", "Comm Type  ", cboCommType);
    cboBaud = NewDropDownList(gbComm, "cboBaud", {"9600", "19200", "57600", "115200"});
    Label9 = NewLabel(gbComm, "Label9", "Baud Rate  ", cboBaud);
    AddFieldRow(comm, 0, 0, Label8, cboCommType, nullptr);
    AddFieldRow(comm, 0, 2, Label9, cboBaud, nullptr);
}

void TfrmMain::BindHandlers() {
    connect(mnuCommPortConfig, &QAction::triggered, this,
            ShowingErrors(this, &TfrmMain::mnuCommPortConfigClick));
    connect(mnuLineStatus, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuLineStatusClick));
    connect(mnuTerminal, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuTerminalClick));
    connect(mnuExit, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuExitClick));
    connect(mnuAbout, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuAboutClick));
    connect(btnUpdate, &QPushButton::clicked, this, ShowingErrors(this, &TfrmMain::btnUpdateClick));
    connect(btnClose, &QPushButton::clicked, this, ShowingErrors(this, &TfrmMain::mnuExitClick));
    connect(pcPages, &QTabWidget::currentChanged, this, ShowingErrors(this, &TfrmMain::btnUpdateClick));
    connect(Resend, &QTimer::timeout, this, ShowingErrors(this, &TfrmMain::ResendTimer));

    auto onExit = [this](auto* control, void (TfrmMain::*handler)()) {
        connect(control, &std::remove_pointer_t<decltype(control)>::OnExit, this,
                ShowingErrors(this, handler));
    };
    onExit(edSequence, &TfrmMain::edSequenceExit);
    onExit(upSequence, &TfrmMain::edSequenceExit);
    onExit(edModSeq, &TfrmMain::edModSeqExit);
    onExit(udModeSeq, &TfrmMain::edModSeqExit);
    onExit(edSteps, &TfrmMain::edStepsExit);
    onExit(upSteps, &TfrmMain::edStepsExit);
    connect(edChannel, &TNumEdit::OnEnter, this, ShowingErrors(this, &TfrmMain::edChannelExit));
    connect(udChannel, &TUpDown::OnChangingEx, this, ShowingErrors(this, &TfrmMain::udChannelChangingEx));
    connect(rgCHx_State, &TRadioGroup::OnClick, this, ShowingErrors(this, &TfrmMain::rgCHx_StateClick));
    onExit(edOnDelay, &TfrmMain::edOnDelayExit);
    onExit(udOnDelay, &TfrmMain::edOnDelayExit);
    onExit(edFadeControl, &TfrmMain::edFadeControlExit);
    onExit(udFadeControl, &TfrmMain::edFadeControlExit);
    onExit(edBurstTime, &TfrmMain::edBurstTimeExit);
    onExit(udBurstTime, &TfrmMain::edBurstTimeExit);
    onExit(edBurstCount, &TfrmMain::edBurstCountExit);
    onExit(udBurstCount, &TfrmMain::edBurstCountExit);
    onExit(edFadeTime, &TfrmMain::edFadeTimeExit);
    onExit(udFadeTime, &TfrmMain::edFadeTimeExit);
    onExit(edFadeCount, &TfrmMain::edFadeCountExit);
    onExit(udFadeCount, &TfrmMain::edFadeCountExit);
    WhenLeft(cboChannelType, [this] { cboChannelTypeExit(); });

    connect(rgLedState, &TRadioGroup::OnClick, this, ShowingErrors(this, &TfrmMain::rgLedStateClick));
    onExit(edLedFlashRate, &TfrmMain::edLedFlashRateExit);
    connect(udLedFlashRate, &TUpDown::OnChangingEx, this,
            ShowingErrors(this, &TfrmMain::udLedFlashRateChangingEx));
    onExit(edLedBurstCount, &TfrmMain::edLedBurstCountExit);
    connect(udLedBurstCount, &TUpDown::OnChangingEx, this,
            ShowingErrors(this, &TfrmMain::udLedBurstCountChangingEx));

    WhenLeft(edSystemTime, [this] { edSystemTimeExit(); });
    onExit(udSystemTime, &TfrmMain::edSystemTimeExit);
    WhenLeft(cbPC_Enabled, [this] { cboCommTypeExit(); });
    onExit(edTimeOut, &TfrmMain::edTimeoutExit);
    onExit(udTimeout, &TfrmMain::edTimeoutExit);
    onExit(edNOC, &TfrmMain::edNOCExit);
    onExit(udNOC, &TfrmMain::edNOCExit);
    for (QObject* word : std::initializer_list<QObject*>{edWord1, udWord1, edWord2, udWord2}) {
        if (auto* edit = qobject_cast<TNumEdit*>(word))
            connect(edit, &TNumEdit::OnExit, this, ShowingErrors([this, word] { edWordExit(word); }));
        else
            connect(static_cast<TUpDown*>(word), &TUpDown::OnExit, this,
                    ShowingErrors([this, word] { edWordExit(word); }));
    }
    WhenLeft(cboCommType, [this] { cboCommTypeExit(); });
    WhenLeft(cboBaud, [this] { cboBaudExit(); });
}

// ---------------------------------------------------------------------------------------
// Showing, closing, keys

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmMain::FormShow() {
    LoadAllSettings(this);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    // A step that fails leaves the window open with the link as it was.
    try {
        FormClose();
    } catch (const std::exception& error) {
        ShowHandlerError(this, error);
        event->ignore();
        return;
    }
    event->accept();
    emit Closed();
}

void TfrmMain::FormClose() {
    // A settings file that cannot be written is reported, and closing goes on: the tool can
    // always be left.
    try {
        SaveAllSettings(this);
    } catch (const AppError& error) {
        ShowHandlerError(this, error);
    }
    ReleaseOwnedObjects();
    closed_ = true;
}

void TfrmMain::ReleaseOwnedObjects() {
    Resend->stop();
    LinkWatch->stop();
    ReleaseCommThread(CommThread_);
    // The terminal polls the port of these settings; it must stop before they go.
    if (frmTerminal)
        frmTerminal->StopPolling();
    if (CommSettings == settings_)
        CommSettings = nullptr;
    delete settings_; // closes the port
    settings_ = nullptr;
    ReplyTable.reset();
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    // Keys reach the window only when the focused control did not take them.
    switch (event->key()) {
    case Qt::Key_Escape:
        if (event->modifiers() == Qt::NoModifier) {
            btnClose->click();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
            button && button->window() == this) {
            button->click();
            return;
        }
        if (btnUpdate->isEnabled()) {
            btnUpdate->click();
            return;
        }
        break;
    default:
        break;
    }
    QMainWindow::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------
// Link and menus

void TfrmMain::mnuLineStatusClick() {
    // A hand on the line ends any waiting for a vanished device.
    deviceWatch_.Forget();
    OnLine_ = !OnLine_;
    ShowLineControls();
    ApplyLineState();
}

void TfrmMain::ShowLineControls() {
    btnUpdate->setEnabled(OnLine_);
    mnuLineStatus->setText(OnLine_ ? "Go OffLine" : "Go OnLine");
    mnuTerminal->setEnabled(OnLine_);
}

void TfrmMain::ApplyLineState() {
    if (!settings_)
        return;
    if (OnLine_) {
        const int32_t result = OpenLine();
        if (result != 0) {
            // A port that cannot be used is reported now, and the window says off line.
            LineEnded(false);
            ShowMessageBox(this, SerialErrorText(settings_->Port, result), "Serial Error", QMessageBox::Ok,
                           QMessageBox::NoIcon);
            return;
        }
    } else {
        deviceWatch_.Forget();
        LinkWatch->stop();
        ReleaseCommThread(CommThread_);
        settings_->ClosePort();
    }
    sbStatusPanel0->setText(settings_->StatusText(OnLine_));
}

int32_t TfrmMain::OpenLine() {
    ReleaseCommThread(CommThread_);
    const int32_t result = settings_->ApplyToPort();
    if (result != 0) {
        settings_->ClosePort();
        return result;
    }
    QPointer<TfrmMain> self(this);
    CommThreadHost host;
    host.PostToMain = [](std::function<void()> call) {
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
    };
    host.ShowMessage = [self](const QString& text, const QString& caption) {
        ShowMessageBox(self.data(), text, caption, QMessageBox::Ok, QMessageBox::NoIcon);
    };
    CommThread_ = StartCommThread(
        settings_->Port, [this](CommunicateCommands* sender) { CommThreadTerminate(sender); }, host);
    // A thread that ended after a serial error is never used again; the window goes off line.
    CommThread_->SetOnFinishedBySelf([self](CommunicateCommands* thread) {
        if (self && self->CommThread_ == thread)
            self->CommThreadEndedBySelf();
    });
    deviceWatch_.Remember(SerialDevicePath(settings_->Port));
    LinkWatch->start();
    return 0;
}

void TfrmMain::CommThreadEndedBySelf() {
    CommThread_ = nullptr;
    if (!OnLine_ || !settings_)
        return;
    // Its box has been shown. A line that hung up or whose device is gone is waited for.
    LineEnded(SerialCheckLine(settings_->Port) == SERIAL_ERR_HANGUP);
}

void TfrmMain::LineEnded(bool vanished) {
    ReleaseCommThread(CommThread_);
    settings_->ClosePort();
    OnLine_ = false;
    ShowLineControls();
    if (vanished && deviceWatch_.Remembering()) {
        LinkWatch->start();
        sbStatusPanel0->setText("Waiting for " + QString::fromStdString(deviceWatch_.Path()));
    } else {
        deviceWatch_.Forget();
        LinkWatch->stop();
        sbStatusPanel0->setText(settings_->StatusText(false));
    }
}

void TfrmMain::LinkWatchTimer() {
    if (!settings_)
        return;
    if (OnLine_) {
        // A thread that met the error itself shows the box and ends; this watch covers a line
        // that goes while the thread is suspended.
        if (CommThread_ && CommThread_->State() == CommThreadState::ErrorShown)
            return;
        const int32_t line = SerialCheckLine(settings_->Port);
        if (line != SERIAL_ERR_HANGUP)
            return;
        ReleaseCommThread(CommThread_); // it would report the same loss once more
        LineEnded(true);
        ShowMessageBox(this, SerialErrorText(settings_->Port, line), "Serial Error", QMessageBox::Ok,
                       QMessageBox::NoIcon);
        return;
    }
    if (!deviceWatch_.Remembering()) {
        LinkWatch->stop();
        return;
    }
    // Not while a modal window (a box, the port dialog) waits for the user.
    if (QApplication::activeModalWidget() || !deviceWatch_.DeviceBack())
        return;
    if (OpenLine() != 0)
        return; // not usable yet (permissions still being set, busy): try again next time
    const QString path = QString::fromStdString(deviceWatch_.Path());
    OnLine_ = true;
    ShowLineControls();
    sbStatusPanel0->setText(settings_->StatusText(true));
    sbStatusPanel1->setText("Back on line: " + path);
}

void TfrmMain::mnuExitClick() {
    close();
}

void TfrmMain::mnuCommPortConfigClick() {
    if (!settings_ || !frmCommPortConfig)
        return;
    if (frmCommPortConfig->EditSettings(settings_, "Select Serial Port") == QDialog::Accepted)
        ApplyLineState();
}

void TfrmMain::mnuTerminalClick() {
    if (settings_ && frmTerminal)
        frmTerminal->ShowTerminal(settings_);
}

void TfrmMain::mnuAboutClick() {
    if (!frmAbout)
        return;
    if (OnLine_) {
        frmAbout->btnMore->setEnabled(true);
        frmAbout->btnMore->setToolTip(QString());
        if (CanSend()) {
            Send(0xC0);
            Resend->start();
        }
        frmAbout->ShowAbout("Firmware not Available!!!");
    } else {
        frmAbout->btnMore->setEnabled(false);
        frmAbout->btnMore->setToolTip("System OffLine");
        frmAbout->ShowAbout(QString());
    }
}

void TfrmMain::ResendTimer() {
    if (!ResendTimerTick(CommThread_))
        Resend->stop();
}

// ---------------------------------------------------------------------------------------
// Pages

bool TfrmMain::CanSend() const {
    return OnLine_ && CommThread_ != nullptr;
}

void TfrmMain::Send(uint8_t code, std::initializer_list<int> data) {
    SetCommPattern(Command_, code, data);
    CommThread_->SendCommand(Command_);
}

uint8_t TfrmMain::ChannelByte() const {
    return ToDataByte(edChannel->Value());
}

void TfrmMain::WriteValue(uint8_t code, TNumEdit* field) {
    if (CanSend())
        Send(code, {ToDataByte(field->Value())});
}

void TfrmMain::WriteChannelValue(uint8_t code, TNumEdit* field) {
    if (CanSend())
        Send(code, {ChannelByte(), ToDataByte(field->Value())});
}

void TfrmMain::btnUpdateClick() {
    if (!CanSend())
        return;
    QWidget* page = pcPages->currentWidget();
    if (page == tsRunning) {
        Send(0x81);
    } else if (page == tsSequence) {
        Send(0x90);
        Send(0x98);
        edChannel->SetValue(1);
        ReadChannelInfo(255);
    } else if (page == tsLED) {
        Send(0xA0);
        Send(0xA1);
        Send(0xA2);
        if (edLedFlashRate->Value() == 0 && edLedBurstCount->Value() == 0)
            Send(0xA0);
    } else if (page == tsSystem) {
        for (uint8_t code : {0xB0, 0xB1, 0xB4, 0xB5, 0xB2, 0xB3, 0xB6})
            Send(code);
    }
}

void TfrmMain::ReadChannelInfo(uint8_t channel) {
    if (!CanSend())
        return;
    if (channel == 255)
        channel = ChannelByte();
    Send(0x91, {channel});
}

void TfrmMain::edChannelExit() {
    ReadChannelInfo(255);
}

void TfrmMain::udChannelChangingEx(bool* allowChange, int newValue, TUpDownDirection) {
    ReadChannelInfo(static_cast<uint8_t>(newValue & 0xFF));
    *allowChange = true;
}

void TfrmMain::udLedFlashRateChangingEx(bool*, int newValue, TUpDownDirection) {
    edLedFlashRate->SetValue(static_cast<int16_t>(newValue));
    edLedFlashRateExit();
}

void TfrmMain::udLedBurstCountChangingEx(bool*, int newValue, TUpDownDirection) {
    edLedBurstCount->SetValue(static_cast<int16_t>(newValue));
    edLedBurstCountExit();
}

void TfrmMain::edSequenceExit() {
    WriteValue(0x01, edSequence);
}

void TfrmMain::edModSeqExit() {
    WriteValue(0x10, edModSeq);
}

void TfrmMain::edStepsExit() {
    WriteValue(0x18, edSteps);
}

void TfrmMain::rgCHx_StateClick() {
    if (CanSend())
        Send(0x11, {ChannelByte(), ToDataByte(rgCHx_State->ItemIndex())});
}

void TfrmMain::edOnDelayExit() {
    WriteChannelValue(0x12, edOnDelay);
}

void TfrmMain::edBurstTimeExit() {
    WriteChannelValue(0x13, edBurstTime);
}

void TfrmMain::edFadeTimeExit() {
    WriteChannelValue(0x14, edFadeTime);
}

void TfrmMain::edBurstCountExit() {
    WriteChannelValue(0x15, edBurstCount);
}

void TfrmMain::edFadeCountExit() {
    WriteChannelValue(0x16, edFadeCount);
}

void TfrmMain::cboChannelTypeExit() {
    if (CanSend())
        Send(0x17, {ChannelByte(), ToDataByte(cboChannelType->currentIndex())});
}

void TfrmMain::edFadeControlExit() {
    WriteChannelValue(0x19, edFadeControl);
}

void TfrmMain::rgLedStateClick() {
    if (!CanSend())
        return;
    Send(0x20, {ToDataByte(rgLedState->ItemIndex())});
    edLedFlashRate->SetValue(0);
    edLedBurstCount->SetValue(0);
}

void TfrmMain::edLedFlashRateExit() {
    if (!CanSend() || edLedFlashRate->Value() == 0)
        return;
    Send(0x21, {ToDataByte(edLedFlashRate->Value() / 100)});
    rgLedState->SetItemIndex(-1);
    edLedBurstCount->SetValue(0);
}

void TfrmMain::edLedBurstCountExit() {
    if (!CanSend() || edLedBurstCount->Value() == 0)
        return;
    Send(0x22, {ToDataByte(edLedBurstCount->Value())});
    rgLedState->SetItemIndex(-1);
    edLedFlashRate->SetValue(0);
}

void TfrmMain::edSystemTimeExit() {
    if (!CanSend())
        return;
    // The command is built but not sent: the field shows the device's time as h:m:s, which
    // is no single data byte. A text that is no decimal integer builds nothing.
    bool isNumber = false;
    const int value = edSystemTime->text().trimmed().toInt(&isNumber, 10);
    if (isNumber)
        SetCommPattern(Command_, 0x30, {ToDataByte(value)});
}

void TfrmMain::cboCommTypeExit() {
    if (CanSend())
        Send(0x32, {CommTypeByte(cboCommType->currentIndex(), cbPC_Enabled->isChecked())});
}

void TfrmMain::cboBaudExit() {
    if (CanSend())
        Send(0x33, {ToDataByte(cboBaud->currentIndex())});
}

void TfrmMain::edNOCExit() {
    WriteValue(0x34, edNOC);
}

void TfrmMain::edWordExit(QObject* Sender) {
    if (!CanSend())
        return;
    if (edWord1->Value() + edWord2->Value() > edNOC->Value()) {
        ShowMessageBox(this, "Word Length is long then the Number of Channels", "Error with setting",
                       QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon);
        return;
    }
    if (Sender == edWord1 || Sender == udWord1)
        Send(0x35, {1, ToDataByte(edWord1->Value())});
    else
        Send(0x35, {2, ToDataByte(edWord2->Value())});
}

void TfrmMain::edTimeoutExit() {
    if (CanSend())
        Send(0x36, {ToDataByte(edTimeOut->Value() / 100)});
}

// ---------------------------------------------------------------------------------------
// Answers of the device

void TfrmMain::CommThreadTerminate(CommunicateCommands* Sender) {
    // The thread waits for this handler to return: an error (a field holding no number) is
    // shown here and must not unwind through the hand-over.
    try {
        HandleReply(Sender);
    } catch (const std::exception& error) {
        ShowHandlerError(this, error);
    }
}

void TfrmMain::HandleReply(CommunicateCommands* Sender) {
    Resend->stop();
    sbStatusPanel1->setText("RX info: " + Sender->GetLastReply());
    CommPattern reply;
    Sender->ParseLastReply(reply);
    if ((reply.Code & 0x80) == 0)
        return;

    const uint8_t d1 = reply.Data[0];
    const uint8_t d2 = reply.Data[1];
    const auto channelMatches = [&] { return d1 == ChannelByte(); };
    switch (reply.Code) {
    case 0x81:
        edSequence->SetValue(d1);
        break;
    case 0x90:
        edModSeq->SetValue(d1);
        break;
    case 0x91:
        if (channelMatches())
            rgCHx_State->SetItemIndex(d2);
        break;
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x96:
    case 0x99:
        if (channelMatches())
            if (TNumEdit* field = ChannelReportField(reply.Code))
                field->SetValue(d2);
        break;
    case 0x97:
        if (channelMatches())
            cboChannelType->setCurrentIndex(d2);
        break;
    case 0x98:
        edSteps->SetValue(d2);
        break;
    case 0x9A:
        break;
    case 0xA0:
        rgLedState->SetItemIndex(d1);
        edLedFlashRate->SetValue(0);
        edLedBurstCount->SetValue(0);
        break;
    case 0xA1:
        if (d1 != 0) {
            rgLedState->SetItemIndex(-1);
            edLedFlashRate->SetValue(d1 * 100);
            edLedBurstCount->SetValue(0);
        }
        break;
    case 0xA2:
        if (d1 != 0) {
            rgLedState->SetItemIndex(-1);
            edLedFlashRate->SetValue(0);
            edLedBurstCount->SetValue(d1);
        }
        break;
    case 0xB0:
        edSystemTime->setText(DeviceTimeText(reply));
        break;
    case 0xB1:
        edRunningTime->setText(DeviceTimeText(reply));
        break;
    case 0xB2:
        cboCommType->setCurrentIndex(d1 & 0x03);
        cbPC_Enabled->setChecked((d1 & 0x04) != 0);
        break;
    case 0xB3:
        cboBaud->setCurrentIndex(d1);
        break;
    case 0xB4:
        edNOC->SetValue(d1);
        break;
    case 0xB5:
        if (d1 == 1)
            edWord1->SetValue(d2);
        else if (d1 == 2)
            edWord2->SetValue(d2);
        break;
    case 0xB6:
        edTimeOut->SetValue(d1 * 100);
        break;
    case 0xC0:
        ShowFirmwareInfo(Sender, d1);
        break;
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
        if (ReplyTable)
            ShowMessageBox(this, FindReplyMessage(*ReplyTable, reply), "Device Comm Error", QMessageBox::Ok,
                           QMessageBox::NoIcon);
        break;
    default:
        Resend->start();
        break;
    }
}

TNumEdit* TfrmMain::ChannelReportField(uint8_t code) const {
    switch (code) {
    case 0x92:
        return edOnDelay;
    case 0x93:
        return edBurstTime;
    case 0x94:
        return edFadeTime;
    case 0x95:
        return edBurstCount;
    case 0x96:
        return edFadeCount;
    case 0x99:
        return edFadeControl;
    default:
        return nullptr;
    }
}

void TfrmMain::ShowFirmwareInfo(CommunicateCommands* thread, uint8_t announcedLength) {
    const QStringList items = FromCommaText(thread->ReadBlock(announcedLength));
    if (items.size() != 4) {
        Resend->start();
        return;
    }
    if (frmAbout)
        SetMemoLinesFromCommaText(frmAbout->memExtraInfo, MakeCommaText(FirmwareInfoText(items)));
}
