// The main window: its frame, the link state, the parameter pages and the reply handler.
#include "app/frm_Main.h"

#include "about/ApplicationInfo.h"
#include "about/MakeCommaText.h"
#include "about/frm_About.h"
#include "app/AllSettings.h"
#include "app/DeviceValues.h"
#include "app/GlimoraApplication.h"
#include "app/ParameterFields.h"
#include "app/frm_Fleet.h"
#include "app/ParameterSetMenu.h"
#include "app/UpdateProgress.h"
#include "base/AppError.h"
#include "base/CommaText.h"
#include "controls/MessageBox.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "controls/WidgetFactory.h"
#include "protocol/CommCommands.h"
#include "protocol/ReplyTable.h"
#include "protocol/TrafficLog.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"
#include "traffic_ui/frm_Traffic.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

TfrmMain* frmMain = nullptr;

namespace {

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

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent), link_(new DeviceLink(this)) {
    setObjectName("frmMain");
    setWindowTitle("Glimora Communicator");
    CreateFrame();
    CreateRunningPage();
    CreateSequencePage();
    CreateLedPage();
    CreateSystemPage();
    pcPages->setCurrentWidget(tsSystem);
    BindHandlers();
    ParameterSets = new TParameterSetMenu(*this, mnuFile, N1, link_);
    for (QAction* item : {ParameterSets->mnuSaveParameters, ParameterSets->mnuCompareParameters,
                          ParameterSets->mnuLoadParameters})
        item->setShortcut(MenuShortcut(item->objectName()));
    connect(ParameterSets, &TParameterSetMenu::RunStarted, Resend, &QTimer::stop);
    connect(ParameterSets, &TParameterSetMenu::StatusText, sbStatusPanel1, &QLabel::setText);
    // The pages show what the device has now.
    connect(ParameterSets, &TParameterSetMenu::RunEnded, this, ShowingErrors(this, &TfrmMain::btnUpdateClick));
    Fleet = new TFleetMenu(*this);
    ShowRangesInToolTips(this);
    resize(382, 343);
    move(202, 162);

    OnLine_ = false;
    settings_ = new TCommSettings();
    CommSettings = settings_;
    Command_ = CommPattern();
    ReplyTable = std::make_unique<Commands_tag>();
    BuildDefinitionTable(*ReplyTable);
    ConnectLink();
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

QKeySequence MenuShortcut(const QString& objectName) {
    static const struct {
        const char* item;
        QKeySequence key;
    } kShortcuts[] = {
        {"mnuCommPortConfig", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {"mnuLineStatus", QKeySequence(Qt::CTRL | Qt::Key_L)},
        {"mnuTerminal", QKeySequence(Qt::CTRL | Qt::Key_T)},
        {"mnuSaveParameters", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"mnuCompareParameters", QKeySequence(Qt::CTRL | Qt::Key_D)},
        {"mnuLoadParameters", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"mnuExit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"mnuTraffic", QKeySequence(Qt::CTRL | Qt::Key_R)},
    };
    for (const auto& shortcut : kShortcuts)
        if (objectName == QLatin1String(shortcut.item))
            return shortcut.key;
    return {};
}

QKeySequence UpdateShortcut() {
    return QKeySequence(Qt::Key_F5);
}

QString LineStatusCaption(bool onLine) {
    return onLine ? QStringLiteral("Go &OffLine") : QStringLiteral("Go &OnLine");
}

void TfrmMain::CreateFrame() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    setMenuBar(MainMenu1);
    // Captions carry their mnemonic as '&' before one of their own letters; shortcut keys are
    // none that an edit field or the page control takes (MenuShortcuts).
    auto newAction = [this](QMenu* menu, const char* name, const QString& caption) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        action->setShortcut(MenuShortcut(name));
        menu->addAction(action);
        return action;
    };
    mnuFile = MainMenu1->addMenu("&File");
    mnuFile->setObjectName("mnuFile");
    mnuCommPortConfig = newAction(mnuFile, "mnuCommPortConfig", "&Comm Port Config");
    mnuLineStatus = newAction(mnuFile, "mnuLineStatus", LineStatusCaption(false));
    mnuTerminal = newAction(mnuFile, "mnuTerminal", "&Terminal");
    mnuTerminal->setEnabled(false);
    N1 = mnuFile->addSeparator();
    N1->setObjectName("N1");
    mnuExit = newAction(mnuFile, "mnuExit", "E&xit");
    mnuHelp = MainMenu1->addMenu("&Help");
    mnuHelp->setObjectName("mnuHelp");
    mnuAbout = newAction(mnuHelp, "mnuAbout", "&About");
    mnuTraffic = newAction(mnuHelp, "mnuTraffic", "T&raffic");

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName("sbStatus");
    sbStatus->setSizeGripEnabled(true);
    setStatusBar(sbStatus);
    // The panels shorten a text that does not fit in the middle, with all of it in the tip.
    sbStatusPanel0 = new TStatusPanel("OffLine", sbStatus);
    sbStatusPanel0->setObjectName("sbStatusPanel0");
    sbStatusPanel0->setFixedWidth(200);
    sbStatusPanel1 = new TStatusPanel("RX info", sbStatus);
    sbStatusPanel1->setObjectName("sbStatusPanel1");
    sbStatusPanel1->setMinimumWidth(50);
    sbStatus->addWidget(sbStatusPanel0);
    // The last panel runs to the right edge, so a long answer is still readable.
    sbStatus->addWidget(sbStatusPanel1, 1);
    auto* healthPanel = new TLinkHealthPanel(link_->Traffic(), sbStatus);
    // An unanswered command may have been answered to another program on the device.
    healthPanel->SetNoAnswerHint([this] {
        return link_->OpenedLine() ? QString::fromStdString(link_->OpenedLine()->SharedUseWarning()) : QString();
    });
    sbStatusPanel2 = healthPanel;
    sbStatusPanel2->setObjectName("sbStatusPanel2");
    sbStatusPanel2->setMinimumWidth(60);
    sbStatus->addWidget(sbStatusPanel2);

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
    tsRunning = newPage("tsRunning", PageCaption(DevicePage::Running));
    tsSequence = newPage("tsSequence", PageCaption(DevicePage::Sequence));
    tsLED = newPage("tsLED", PageCaption(DevicePage::Led));
    tsSystem = newPage("tsSystem", PageCaption(DevicePage::System));
    // A click on a tab takes the focus first, so the field being left gets its exit before
    // its page is hidden (Qt would otherwise pass the focus into the new page).
    pcPages->tabBar()->setFocusPolicy(Qt::StrongFocus);
    new PageChangeGuard(pcPages);
    layout->addWidget(pcPages, 1);

    // A click on a button first leaves the field; a field that refuses stops the click.
    btnUpdate = NewButton(central, "btnUpdate", "Update");
    btnUpdate->setDefault(true);
    btnUpdate->setAutoDefault(false);
    btnUpdate->setEnabled(false);
    btnUpdate->setToolTip(UpdateShortcut().toString(QKeySequence::NativeText));
    btnUpdate->setFixedSize(75, 25);
    btnClose = NewButton(central, "btnClose", "&Close");
    btnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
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
    LinkWatch = link_->WatchTimer();
}

void TfrmMain::BindHandlers() {
    connect(mnuCommPortConfig, &QAction::triggered, this,
            ShowingErrors(this, &TfrmMain::mnuCommPortConfigClick));
    connect(mnuLineStatus, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuLineStatusClick));
    connect(mnuTerminal, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuTerminalClick));
    connect(mnuExit, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuExitClick));
    connect(mnuAbout, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuAboutClick));
    connect(mnuTraffic, &QAction::triggered, this, ShowingErrors(this, &TfrmMain::mnuTrafficClick));
    connect(btnUpdate, &QPushButton::clicked, this, ShowingErrors(this, &TfrmMain::btnUpdateClick));
    connect(btnClose, &QPushButton::clicked, this, ShowingErrors(this, &TfrmMain::mnuExitClick));
    connect(pcPages, &QTabWidget::currentChanged, this, ShowingErrors(this, &TfrmMain::btnUpdateClick));
    connect(Resend, &QTimer::timeout, this, ShowingErrors(this, &TfrmMain::ResendTimer));
    BindPageHandlers();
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
    // Before anything goes on line: the defaults apply, and COM1's may be a console.
    if (const QString report = TakeSettingsNotReadReport(); !report.isEmpty())
        ShowMessageBox(this, report, "Settings File", QMessageBox::Ok, QMessageBox::Warning);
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
    link_->GoOffLine();
    if (frmTraffic_)
        frmTraffic_->close();
    // The terminal polls the port of these settings; it must stop before they go.
    if (frmTerminal) {
        frmTerminal->SetLink(nullptr);
        frmTerminal->SetTrafficTap(nullptr);
        frmTerminal->StopPolling();
    }
    if (CommSettings == settings_)
        CommSettings = nullptr;
    delete settings_; // closes the port
    settings_ = nullptr;
    ReplyTable.reset();
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    // Keys reach the window only when the focused control did not take them.
    if (QKeySequence(event->keyCombination()) == UpdateShortcut()) {
        if (btnUpdate->isEnabled())
            btnUpdate->click();
        return;
    }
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
    OnLine_ = !OnLine_;
    ShowLineControls();
    ApplyLineState();
}

void TfrmMain::ShowLineControls() {
    btnUpdate->setEnabled(OnLine_);
    mnuLineStatus->setText(LineStatusCaption(OnLine_));
    mnuTerminal->setEnabled(OnLine_);
    if (ParameterSets)
        ParameterSets->LineStateChanged(OnLine_);
    // The terminal sees the line while it is on line: off line its poll and a log end (a poll
    // of the closed port would report an error that is none), back on line it polls again.
    if (frmTerminal) {
        if (OnLine_)
            frmTerminal->ResumePolling(settings_);
        else
            frmTerminal->StopPolling();
    }
}

void TfrmMain::ApplyLineState() {
    if (!settings_)
        return;
    if (OnLine_) {
        const int32_t result = OpenLine();
        if (result != 0) {
            // A port that cannot be used is reported now, and the window says off line.
            ShowSerialError(link_->ErrorText(result));
            return;
        }
    } else {
        // A hand on the line also ends any waiting for a vanished device.
        link_->GoOffLine();
    }
    ShowLineStatus();
}

void TfrmMain::ShowLineStatus() {
    sbStatusPanel0->setText(settings_->StatusText(OnLine_));
    sbStatusPanel0->setToolTip(QString());
}

void TfrmMain::ShowSerialError(const QString& text) {
    ++serialErrorBoxes_;
    struct Closed {
        int& open;
        ~Closed() { --open; }
    } closed{serialErrorBoxes_};
    ShowMessageBox(this, text, "Serial Error", QMessageBox::Ok, QMessageBox::NoIcon);
}

namespace {
// What a traffic session goes on line with: the tool's version, the port and its settings.
TrafficSessionInfo TrafficSessionOf(const TCommSettings& settings) {
    const AppliedLineCodes codes = LineCodesToApply(settings);
    static const char kParities[] = "NOEMS";
    TrafficSessionInfo info;
    QString version;
    for (const auto& [name, value] : BuiltVersionValues()) {
        if (name == QLatin1String("FileVersion"))
            version = value;
    }
    info.Tool = QStringLiteral("glimora-communicator %1").arg(version).trimmed();
    info.Port = QStringLiteral("COM%1").arg(settings.Port + 1);
    info.Device = QString::fromStdString(SerialDevicePath(settings.Port));
    info.Line = QStringLiteral("%1 %2%3%4 %5")
                    .arg(BaudRateText(codes.BaudRate))
                    .arg(codes.WordLength)
                    .arg(QLatin1Char(kParities[std::clamp(codes.Parity, 0, 4)]))
                    .arg(codes.StopBits == 1 ? 2 : 1)
                    .arg(codes.HandShake == 'H'   ? QStringLiteral("xon/xoff")
                         : codes.HandShake == 'S' ? QStringLiteral("rts/cts")
                                                  : QStringLiteral("none"));
    return info;
}
} // namespace

void TfrmMain::ConnectLink() {
    link_->SetWaitSlice(KeepDesktopAnsweredSlice);
    // While a parameter-set run goes, the answers are the run's.
    connect(link_, &DeviceLink::Answer, this, [this] {
        if (CommunicateCommands* thread = link_->Thread(); thread && !(ParameterSets && ParameterSets->IsRunning()))
            CommThreadTerminate(thread);
    });
    connect(link_, &DeviceLink::StateChanged, this, ShowingErrors(this, &TfrmMain::LinkStateChanged));
    // The box is shown while the link watches on: the device coming back closes it.
    connect(link_, &DeviceLink::Lost, this, &TfrmMain::LineEnded);
    connect(link_, &DeviceLink::DeviceNotReady, this, &TfrmMain::LinkDeviceNotReady);
    connect(link_, &DeviceLink::BackOnLine, this, ShowingErrors(this, &TfrmMain::LinkBackOnLine));
}

int32_t TfrmMain::OpenLine() {
    // A port index of its own: the line follows the port's mapping (SerialDevicePath).
    if (!link_->Line() || linkPort_ != settings_->Port) {
        link_->SetLine(SerialPortTransport(settings_->Port));
        linkPort_ = settings_->Port;
    }
    link_->SetLineCodes(LineCodesToApply(*settings_));
    link_->SetTrafficSession(TrafficSessionOf(*settings_));
    const int32_t result = link_->GoOnLine();
    if (result != 0)
        return result;
    // A line the terminal finds gone is this window's to report.
    if (frmTerminal) {
        // The terminal shares the line: it takes the thread's stray bytes and hands a read error
        // to the link; its port dialog's OK opens the line again here.
        frmTerminal->SetLink(link_);
        connect(frmTerminal, &TfrmTerminal::PortSettingsChanged, this, &TfrmMain::ApplyLineState,
                Qt::UniqueConnection);
        // What the terminal sends and reads itself belongs to the session as well: what it
        // reads in rows of a line (or of 100 ms without a line end), what it sends as sent.
        // It taps every poll, also one that read nothing, so a row without a line end ends.
        auto rows = std::make_shared<TrafficRawRows>();
        frmTerminal->SetTrafficTap([traffic = link_->Traffic(), rows](bool sent, const QByteArray& bytes) {
            const auto record = [&traffic](bool out) {
                return [&traffic, out](const QByteArray& row) {
                    traffic->RecordTerminal(out, row.constData(), static_cast<int>(row.size()));
                };
            };
            if (!sent) {
                rows->Add(bytes.constData(), static_cast<int>(bytes.size()), SerialTick(), record(false));
                rows->Flush(SerialTick(), false, record(false));
                return;
            }
            rows->Flush(SerialTick(), true, record(false)); // what came before goes first
            record(true)(bytes);
        });
    }
    // Another program that has the device open without a lock ("answers may go to it"), or a
    // server that kept a setting: told in the answer panel, the whole text in its tip.
    if (const std::string note = link_->Line()->SharedUseWarning(); !note.empty())
        ShowLinkNote(QString::fromStdString(note));
    return 0;
}

void TfrmMain::LinkStateChanged(DeviceLink::State state) {
    const bool onLine = state == DeviceLink::State::OnLine;
    if (!onLine)
        ClearLinkNote(); // "Back on line" no longer holds
    if (OnLine_ != onLine) {
        OnLine_ = onLine;
        ShowLineControls();
    }
    if (state == DeviceLink::State::WaitingForDevice) {
        // A by-id path is longer than the panel: shortened in the middle, all of it in the tip.
        sbStatusPanel0->setText("Waiting for " + link_->Path());
        sbStatusPanel0->setToolTip(sbStatusPanel0->text());
    } else if (settings_) {
        ShowLineStatus();
    }
}

void TfrmMain::LineEnded(int32_t, const QString& text) {
    if (!closed_)
        ShowSerialError(text);
}

void TfrmMain::LinkDeviceNotReady(int32_t, const QString& detail) {
    if (!link_->IsWaiting())
        return;
    sbStatusPanel0->setText(detail);
    sbStatusPanel0->setToolTip(detail);
}

void TfrmMain::LinkBackOnLine() {
    // The box that told of the loss has nothing more to say: it goes by itself.
    if (serialErrorBoxes_ > 0)
        CloseMessageBoxes("Serial Error");
    ShowLinkNote("Back on line: " + link_->Path());
}

void TfrmMain::LinkWatchTimer() {
    link_->WatchTick();
}

void TfrmMain::ShowLinkNote(const QString& note) {
    sbStatusPanel1->setText(note);
    linkNote_ = note;
}

void TfrmMain::ClearLinkNote() {
    // Only while the panel still shows the note: a later answer has replaced it already.
    if (!linkNote_.isEmpty() && sbStatusPanel1->text() == linkNote_)
        sbStatusPanel1->setText("RX info");
    linkNote_.clear();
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
            Send(DeviceCode::ReadFirmwareInfo);
            Resend->start();
        }
        frmAbout->ShowAbout("Firmware not Available!!!");
    } else {
        frmAbout->btnMore->setEnabled(false);
        frmAbout->btnMore->setToolTip("System OffLine");
        frmAbout->ShowAbout(QString());
    }
}

void TfrmMain::mnuTrafficClick() {
    if (!frmTraffic_) {
        frmTraffic_ = std::make_unique<TfrmTraffic>(link_->Traffic());
        PlaceLaterWindow(*frmTraffic_, this);
    }
    frmTraffic_->ShowTraffic();
}

void TfrmMain::ResendTimer() {
    if (!link_->ResendTick())
        Resend->stop();
}

// ---------------------------------------------------------------------------------------
// Pages

bool TfrmMain::CanSend() const {
    return OnLine_ && link_->CanSend();
}

bool TfrmMain::Send(uint8_t code, std::initializer_list<int> data) {
    // Each send looks again: what runs inside a command wait (a timer, the link watch) may
    // have taken the line away.
    if (!CanSend())
        return false;
    if (updateProgress_)
        updateProgress_->Sending();
    SetCommPattern(Command_, code, data);
    return link_->Send(Command_);
}

uint8_t TfrmMain::ChannelByte() const {
    return ToDataByte(edChannel->Value());
}

DevicePage TfrmMain::PageShown() const {
    QWidget* page = pcPages->currentWidget();
    if (page == tsRunning)
        return DevicePage::Running;
    if (page == tsSequence)
        return DevicePage::Sequence;
    if (page == tsLED)
        return DevicePage::Led;
    return DevicePage::System;
}

void TfrmMain::Write(const QWidget* control) {
    const DeviceParameter* parameter = FindParameterByField(control->objectName());
    if (!CanSend() || !parameter || parameter->WriteCode == 0)
        return;
    const uint8_t channel = parameter->PerChannel ? ChannelByte() : 0;
    // Every value the write carries (comm type and PC control share one), each from its control.
    std::vector<WriteValue> values;
    for (const DeviceParameter* row : RowsWrittenWith(*parameter))
        if (const QWidget* shown = row == parameter ? control : findChild<QWidget*>(QLatin1String(row->Field)))
            values.push_back({row, ShownValue(shown)});
    BuildWrite(Command_, values, channel);
    link_->Send(Command_);
}

namespace {
// The commands "Update" sends on the page, for its progress.
int UpdateCommandCount(DevicePage page) {
    const int reads = static_cast<int>(PageReads(page).size());
    return page == DevicePage::Sequence ? reads + 1 : reads; // and the channel
}
} // namespace

void TfrmMain::btnUpdateClick() {
    if (!CanSend())
        return;
    const DevicePage page = PageShown();
    UpdateProgress progress(sbStatusPanel1, pcPages->tabText(pcPages->currentIndex()),
                            UpdateCommandCount(page));
    const QScopedValueRollback<UpdateProgress*> sending(updateProgress_, &progress);
    // The LED page's last read depends on the answers to these (HandleReply).
    if (page == DevicePage::Led)
        ledRead_ = LedRead{true, -1};
    for (uint8_t code : PageReads(page))
        if (!Send(code))
            return; // the line went during the read: the rest is not sent
    if (page == DevicePage::Sequence) {
        edChannel->SetValue(1);
        ReadChannelInfo(255);
    }
}

void TfrmMain::ReadChannelInfo(uint8_t channel) {
    if (!CanSend())
        return;
    if (channel == 255)
        channel = ChannelByte();
    Send(DeviceCode::ReadChannel, {channel});
}

void TfrmMain::edChannelExit() {
    ReadChannelInfo(255);
}

namespace {
// Before an untied up-down's step acts on its field, another field of the window being edited
// is left for that field, as a click on a tied up-down leaves it; false when it refuses (its
// one message is shown, it keeps the focus and its text).
bool LeaveEditedFieldFor(QWidget* field) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == field || focus->window() != field->window() || !qobject_cast<QLineEdit*>(focus))
        return true;
    field->setFocus(Qt::OtherFocusReason);
    return QApplication::focusWidget() == field;
}
} // namespace

void TfrmMain::udChannelChangingEx(bool* allowChange, int newValue, TUpDownDirection) {
    ReadChannelInfo(static_cast<uint8_t>(newValue & 0xFF));
    *allowChange = true;
}

// The LED up-downs step from the number their field shows, within the field's range; the
// step is written at once.
void TfrmMain::udLedFlashRateChangingEx(bool* allowChange, int newValue, TUpDownDirection) {
    if (!LeaveEditedFieldFor(edLedFlashRate)) {
        *allowChange = false;
        return;
    }
    edLedFlashRate->SetValue(static_cast<int16_t>(newValue));
    edLedFlashRateExit();
}

void TfrmMain::udLedBurstCountChangingEx(bool* allowChange, int newValue, TUpDownDirection) {
    if (!LeaveEditedFieldFor(edLedBurstCount)) {
        *allowChange = false;
        return;
    }
    edLedBurstCount->SetValue(static_cast<int16_t>(newValue));
    edLedBurstCountExit();
}

void TfrmMain::edSequenceExit() {
    Write(edSequence);
}

void TfrmMain::edModSeqExit() {
    Write(edModSeq);
}

void TfrmMain::edStepsExit() {
    Write(edSteps);
}

void TfrmMain::rgCHx_StateClick() {
    Write(rgCHx_State);
}

void TfrmMain::edOnDelayExit() {
    Write(edOnDelay);
}

void TfrmMain::edBurstTimeExit() {
    Write(edBurstTime);
}

void TfrmMain::edFadeTimeExit() {
    Write(edFadeTime);
}

void TfrmMain::edBurstCountExit() {
    Write(edBurstCount);
}

void TfrmMain::edFadeCountExit() {
    Write(edFadeCount);
}

void TfrmMain::cboChannelTypeExit() {
    Write(cboChannelType);
}

void TfrmMain::edFadeControlExit() {
    Write(edFadeControl);
}

void TfrmMain::rgLedStateClick() {
    WriteLedSetting(rgLedState);
}

void TfrmMain::edLedFlashRateExit() {
    WriteLedSetting(edLedFlashRate);
}

void TfrmMain::edLedBurstCountExit() {
    WriteLedSetting(edLedBurstCount);
}

void TfrmMain::WriteLedSetting(QWidget* control) {
    const DeviceParameter& row = *FindParameterByField(control->objectName());
    const int value = static_cast<int>(ShownValue(control));
    if (!CanSend() || !LedWriteSetsSomething(row, value))
        return;
    Write(control);
    // The LED has one setting: the others are cleared in the window, the written one kept.
    const LedSetting after = LedSettingAfterWrite(row, value);
    if (control != rgLedState)
        ShowValue(rgLedState, ParameterKind::Choice, after.State);
    if (control != edLedFlashRate)
        edLedFlashRate->SetValue(after.FlashRate);
    if (control != edLedBurstCount)
        edLedBurstCount->SetValue(after.BurstCount);
}

void TfrmMain::edSystemTimeExit() {
    if (!CanSend())
        return;
    // The command is built but not sent: the field shows the device's time as h:m:s, which
    // is no single data byte. A text that is no decimal integer builds nothing.
    bool isNumber = false;
    const int value = edSystemTime->text().trimmed().toInt(&isNumber, 10);
    if (isNumber)
        SetCommPattern(Command_, DeviceCode::SetSystemTime, {ToDataByte(value)});
}

void TfrmMain::cboCommTypeExit() {
    // Comm type and PC control share one data byte; no comm type selected sends 0xFF whole.
    Write(cboCommType);
}

void TfrmMain::cboBaudExit() {
    Write(cboBaud);
}

void TfrmMain::edNOCExit() {
    Write(edNOC);
}

void TfrmMain::edWordExit(QObject* Sender) {
    if (!CanSend())
        return;
    if (!WordLengthsFit(edWord1->Value(), edWord2->Value(), edNOC->Value())) {
        ShowMessageBox(this, WordLengthProblem(), "Error with setting",
                       QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon);
        return;
    }
    Write(Sender == edWord1 || Sender == udWord1 ? edWord1 : edWord2);
}

void TfrmMain::edTimeoutExit() {
    Write(edTimeOut);
}

void TfrmMain::ShowLedSetting(int state, int flashRate, int burstCount) {
    ShowValue(rgLedState, ParameterKind::Choice, state);
    edLedFlashRate->SetValue(flashRate);
    edLedBurstCount->SetValue(burstCount);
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
    namespace C = DeviceCode;
    Resend->stop();
    sbStatusPanel1->setText("RX info: " + Sender->GetLastReply());
    CommPattern reply;
    Sender->ParseLastReply(reply);
    if (!C::IsRead(reply.Code))
        return;

    // The handler sends nothing itself: what it shows is the device's, never written back.
    const uint8_t d1 = reply.Data[0];
    switch (reply.Code) {
    case C::ReadLedState:
        ShowLedSetting(d1, 0, 0);
        return;
    case C::ReadLedFlashRate:
        if (d1 != 0)
            ShowLedSetting(-1, ValueInAnswer(*FindParameterByField(u"edLedFlashRate"), reply), 0);
        if (ledRead_.Awaiting)
            ledRead_.FlashRate = d1;
        return;
    case C::ReadLedBurstCount:
        if (d1 != 0)
            ShowLedSetting(-1, 0, d1);
        // A steady LED reported neither a rate nor a count: its state is asked once more, after
        // this answer has been handled.
        if (ledRead_.Awaiting && ledRead_.FlashRate == 0 && d1 == 0)
            QMetaObject::invokeMethod(this, ShowingErrors([this] {
                                          if (CanSend())
                                              Send(C::ReadLedState);
                                      }),
                                      Qt::QueuedConnection);
        ledRead_ = LedRead{};
        return;
    case C::ReadFirmwareInfo:
        ShowFirmwareInfo(Sender, d1);
        return;
    default:
        break;
    }
    if (C::IsErrorAnswer(reply.Code)) {
        if (ReplyTable)
            ShowMessageBox(this, FindReplyMessage(*ReplyTable, reply), "Device Comm Error", QMessageBox::Ok,
                           QMessageBox::NoIcon);
        return;
    }

    const std::vector<const DeviceParameter*> parameters = ParametersInAnswer(reply);
    // A code the command table does not know is answered by the resend of the last command;
    // a known one that carries nothing here (0x9A, a word number other than 1 or 2) by nothing.
    if (parameters.empty()) {
        if (CommandName(reply.Code).isEmpty())
            Resend->start();
        return;
    }
    for (const DeviceParameter* parameter : parameters) {
        // A channel report for another channel than the one shown is not ours.
        if (parameter->PerChannel && d1 != ChannelByte())
            continue;
        if (QWidget* control = findChild<QWidget*>(QLatin1String(parameter->Field)))
            ShowAnswer(control, *parameter, reply);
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
