// The dumb terminal window: the poll of the port, the display modes, typing and the value field.
#include "serial_ui/frm_Terminal.h"

#include "controls/ErrorDisplay.h"

#include "base/AppError.h"
#include "controls/BinHexEdit.h"
#include "controls/MessageBox.h"
#include "controls/WidgetFactory.h"
#include "controls/WindowFrame.h"
#include "protocol/CommCommands.h"
#include "serial/CommSettings.h"
#include "protocol/DeviceLink.h"
#include "serial/SerialPort.h"
#include "serial/SerialTransport.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "settings/Basic_ini.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

TfrmTerminal* frmTerminal = nullptr;

namespace {
// Block property of memRecv: the block continues the line before it after a soft break.
constexpr int kSoftBreakProperty = QTextFormat::UserProperty + 1;
// Block property of memRecv: the device's text of the break before the block when it is not
// LF ("\r" or "\r\n" with "New line on CR").
constexpr int kBreakTextProperty = QTextFormat::UserProperty + 2;
// The design's client area.
constexpr int kClientWidth = 465;
constexpr int kClientHeight = 364;

TerminalLogFileChooser& LogFileChooser() {
    static TerminalLogFileChooser chooser;
    return chooser;
}

// The receive pane: copying (and dragging) gives the device's text, without the soft breaks
// and with CR in place of its return arrow.
class TReceivePane : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    // The device's text of the range from start to end.
    QString DeviceText(int start, int end) const {
        QString text;
        const QTextDocument* document = this->document();
        for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() <= end;
             block = block.next()) {
            if (block.position() > start && !block.blockFormat().boolProperty(kSoftBreakProperty)) {
                const QString breakText = block.blockFormat().stringProperty(kBreakTextProperty);
                text += breakText.isEmpty() ? QStringLiteral("\n") : breakText;
            }
            const int from = std::max(start, block.position()) - block.position();
            const int to = std::min(end, block.position() + block.length() - 1) - block.position();
            if (to > from)
                text += block.text().mid(from, to - from);
        }
        return TerminalDeviceText(text);
    }

protected:
    QMimeData* createMimeDataFromSelection() const override {
        const QTextCursor cursor = textCursor();
        auto* data = new QMimeData;
        data->setText(DeviceText(cursor.selectionStart(), cursor.selectionEnd()));
        return data;
    }
};

// The characters a key press in a text pane types: Enter is CR, LF or CR LF as chosen, Tab and Backspace their
// control characters, Ctrl+letter its control character. The pane's editing shortcuts
// (paste, copy, cut, undo, select all) and keys without a character type nothing.
QString TypedCharacters(const QKeyEvent* event, TTerminalEnter enter = TTerminalEnter::CR) {
    static const QKeySequence::StandardKey editing[] = {QKeySequence::Paste, QKeySequence::Copy,
                                                        QKeySequence::Cut,   QKeySequence::Undo,
                                                        QKeySequence::Redo,  QKeySequence::SelectAll};
    for (const auto key : editing)
        if (event->matches(key))
            return {};
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        switch (enter) {
        case TTerminalEnter::LF:
            return QStringLiteral("\n");
        case TTerminalEnter::CRLF:
            return QStringLiteral("\r\n");
        case TTerminalEnter::CR:
            break;
        }
        return QStringLiteral("\r");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Backspace:
        return QStringLiteral("\b");
    case Qt::Key_Escape:
    case Qt::Key_Delete:
    case Qt::Key_Backtab:
        return {};
    default:
        break;
    }
    if ((event->modifiers() & Qt::ControlModifier) && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
        return QString(QChar(event->key() - Qt::Key_A + 1));
    return event->text();
}

QAction* AddCheckItem(QMenu* menu, const QString& caption, const char* name) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(true);
    return item;
}

const QString kLogToFileCaption = QStringLiteral("Log to File...");
const QString kStopLoggingCaption = QStringLiteral("Stop Logging");

struct EnterKey {
    TTerminalEnter enter;
    const char* key; // its value in the settings file
};
constexpr EnterKey kEnterKeys[] = {
    {TTerminalEnter::CR, "CR"}, {TTerminalEnter::LF, "LF"}, {TTerminalEnter::CRLF, "CRLF"}};
} // namespace

TerminalLogFileChooser SetTerminalLogFileChooser(TerminalLogFileChooser chooser) {
    TerminalLogFileChooser previous = LogFileChooser();
    LogFileChooser() = std::move(chooser);
    return previous;
}

TfrmTerminal::TfrmTerminal(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("frmTerminal");
    setWindowTitle("Dumb Terminal");
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* menuBar = new QMenuBar(this);
    QMenu* configure = menuBar->addMenu("Configure");
    mnuComPortSettings = configure->addAction("Com Port Settings");
    mnuComPortSettings->setObjectName("mnuComPortSettings");
    QMenu* characterMode = configure->addMenu("Character Mode");
    mnuASCIIMode = AddCheckItem(characterMode, "ASCII", "mnuASCIIMode");
    mnuASCIIMode->setChecked(true);
    characterMode->addSeparator();
    NumberFormatItems = new QActionGroup(this);
    NumberFormatItems->setExclusive(true);
    auto addFormat = [&](const char* caption, const char* name, TTerminalNumberFormat format) {
        QAction* item = AddCheckItem(characterMode, caption, name);
        item->setData(static_cast<int>(format));
        NumberFormatItems->addAction(item);
        return item;
    };
    mnuDecimal = addFormat("Decimal", "mnuDecimal", TTerminalNumberFormat::Decimal);
    mnuDecimal->setChecked(true);
    mnuHexaDecimal = addFormat("HexaDecimal", "mnuHexaDecimal", TTerminalNumberFormat::HexaDecimal);
    mnuBinary = addFormat("Binary", "mnuBinary", TTerminalNumberFormat::Binary);
    characterMode->addSeparator();
    mnuHexDump = AddCheckItem(characterMode, "Hex dump", "mnuHexDump");
    QMenu* enterSends = configure->addMenu("Enter Sends");
    EnterItems = new QActionGroup(this);
    EnterItems->setExclusive(true);
    auto addEnter = [&](const char* caption, const char* name, TTerminalEnter enter) {
        QAction* item = AddCheckItem(enterSends, caption, name);
        item->setData(static_cast<int>(enter));
        EnterItems->addAction(item);
        return item;
    };
    mnuEnterCR = addEnter("CR", "mnuEnterCR", TTerminalEnter::CR);
    mnuEnterCR->setChecked(true);
    mnuEnterLF = addEnter("LF", "mnuEnterLF", TTerminalEnter::LF);
    mnuEnterCRLF = addEnter("CR LF", "mnuEnterCRLF", TTerminalEnter::CRLF);
    mnuNewLineOnCR = AddCheckItem(configure, "New line on CR", "mnuNewLineOnCR");
    configure->addSeparator();
    mnuClearBuffer = configure->addAction("Clear Buffer");
    mnuClearBuffer->setObjectName("mnuClearBuffer");
    mnuLogToFile = configure->addAction(kLogToFileCaption);
    mnuLogToFile->setObjectName("mnuLogToFile");
    configure->addSeparator();
    mnuClose = configure->addAction("Close");
    mnuClose->setObjectName("mnuClose");

    auto* client = new QWidget(this);
    client_ = client;
    client->setFixedSize(kClientWidth, kClientHeight);

    memRecv = NewNamed<TReceivePane>(client, "memRecv");
    memRecv->setGeometry(0, 0, 465, 150);
    memRecv->setReadOnly(true);
    memRecv->setFocusPolicy(Qt::ClickFocus);
    memRecv->setUndoRedoEnabled(false); // an undo record per tick would grow without end
    memRecv->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memRecv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    memXmit = NewNamed<QPlainTextEdit>(client, "memXmit");
    memXmit->setGeometry(0, 150, 465, 150);
    memXmit->setTabChangesFocus(false);
    memXmit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memXmit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memXmit->installEventFilter(this);

    Panel1 = NewNamed<QFrame>(client, "Panel1");
    Panel1->setGeometry(0, 300, 465, 64);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);

    Label1 = NewLabel(Panel1, "Label1", "Value");
    Label1->setGeometry(8, 10, 44, 18);

    edValue = NewNamed<TBinHexEdit>(Panel1, "edValue");
    edValue->setGeometry(56, 8, 90, 22);
    edValue->SetBaseFormat(TBaseFormat::Number);
    edValue->SetMaxValue(255);
    edValue->SetMinValue(0);
    edValue->SetAsInteger(0);
    edValue->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edValue->setMaxLength(3);
    edValue->installEventFilter(this);

    lblHex_Dec = NewLabel(Panel1, "lblHex_Dec", "Decimal");
    lblHex_Dec->setGeometry(56, 34, 100, 18);

    for (int i = 0; i < 8; ++i) {
        auto* box = new QCheckBox(Panel1);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        box->setGeometry(158 + i * 20, 10, 18, 20);
        box->setToolTip(QStringLiteral("Bit %1").arg(7 - i));
        box->setFocusPolicy(Qt::ClickFocus);
        connect(box, &QCheckBox::clicked, this, ShowingErrors([this, box] { CheckBoxsClick(box); }));
        CheckBoxes[i] = box;
    }

    // A click on a button first leaves the value field; a value it refuses stops the click.
    btnSend = NewButton(Panel1, "btnSend", "Send");
    btnSend->setGeometry(324, 8, 64, 25);
    btnSend->setAutoDefault(false);
    btnClose = NewButton(Panel1, "btnClose", "Close");
    btnClose->setGeometry(394, 8, 64, 25);
    btnClose->setAutoDefault(false);

    setTabOrder(memXmit, edValue);
    setTabOrder(edValue, btnSend);
    setTabOrder(btnSend, btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar);
    layout->addWidget(client);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->activate();

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(200);

    connect(Timer, &QTimer::timeout, this, ShowingErrors(this, &TfrmTerminal::TimerTimer));
    connect(mnuComPortSettings, &QAction::triggered, this,
            ShowingErrors(this, &TfrmTerminal::mnuComPortSettingsClick));
    connect(mnuDecimal, &QAction::triggered, this, ShowingErrors(this, &TfrmTerminal::mnuDecimalClick));
    connect(mnuHexaDecimal, &QAction::triggered, this,
            ShowingErrors(this, &TfrmTerminal::mnuHexaDecimalClick));
    connect(mnuBinary, &QAction::triggered, this, ShowingErrors(this, &TfrmTerminal::mnuBinaryClick));
    connect(mnuClearBuffer, &QAction::triggered, this,
            ShowingErrors(this, &TfrmTerminal::mnuClearBufferClick));
    connect(mnuHexDump, &QAction::triggered, this, ShowingErrors(this, &TfrmTerminal::mnuHexDumpClick));
    connect(mnuLogToFile, &QAction::triggered, this, ShowingErrors(this, &TfrmTerminal::mnuLogToFileClick));
    for (QAction* item : EnterItems->actions()) {
        const auto enter = static_cast<TTerminalEnter>(item->data().toInt());
        connect(item, &QAction::triggered, this, ShowingErrors([this, enter] { mnuEnterClick(enter); }));
    }
    connect(mnuNewLineOnCR, &QAction::triggered, this, ShowingErrors(this, &TfrmTerminal::mnuNewLineOnCRClick));
    connect(mnuClose, &QAction::triggered, this, ShowingErrors(this, &TfrmTerminal::mnuCloseClick));
    connect(btnClose, &QPushButton::clicked, this, ShowingErrors(this, &TfrmTerminal::mnuCloseClick));
    connect(btnSend, &QPushButton::clicked, this, ShowingErrors(this, &TfrmTerminal::btnSendClick));
    connect(edValue, &TBinHexEdit::OnExit, this, ShowingErrors(this, &TfrmTerminal::edValueExit));
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, btnClose, &QPushButton::click);
}

TfrmTerminal::~TfrmTerminal() {
    EndLog(true);
    if (link_)
        link_->SetOtherReader(false);
}

void TfrmTerminal::SetPolling(bool on) {
    if (on)
        Timer->start();
    else
        Timer->stop();
    // While this window polls the line, the link leaves it to it whenever no answer is due.
    if (link_)
        link_->SetOtherReader(on);
}

void TfrmTerminal::ShowTerminal(TCommSettings* settings) {
    settings_ = settings;
    BringWindowToFront(*this);
}

void TfrmTerminal::StopPolling() {
    EndLog(true);
    SetPolling(false);
    settings_ = nullptr;
}

void TfrmTerminal::ResumePolling(TCommSettings* settings) {
    settings_ = settings;
    if (settings_ && (isVisible() || IsLogging()))
        SetPolling(true);
}

void TfrmTerminal::SetTrafficTap(std::function<void(bool sent, const QByteArray& bytes)> tap) {
    trafficTap_ = std::move(tap);
}

void TfrmTerminal::SetLink(DeviceLink* link) {
    if (link_) {
        disconnect(link_, nullptr, this, nullptr);
        link_->SetOtherReader(false);
    }
    link_ = link;
    if (link) {
        connect(link, &DeviceLink::StrayBytes, this, &TfrmTerminal::ShowReceivedBytes);
        link->SetOtherReader(Timer->isActive());
    }
}

std::shared_ptr<SerialTransport> TfrmTerminal::Line() const {
    if (link_ && link_->OpenedLine())
        return link_->OpenedLine();
    return settings_ ? SerialPortTransport(settings_->Port) : nullptr;
}

TTerminalNumberFormat TfrmTerminal::NumberFormat() const {
    const QAction* item = NumberFormatItems->checkedAction();
    return item ? static_cast<TTerminalNumberFormat>(item->data().toInt()) : TTerminalNumberFormat::Decimal;
}

QAction* TfrmTerminal::NumberFormatItem(TTerminalNumberFormat format) const {
    for (QAction* item : NumberFormatItems->actions())
        if (static_cast<TTerminalNumberFormat>(item->data().toInt()) == format)
            return item;
    return mnuDecimal;
}

bool TfrmTerminal::AsciiMode() const {
    return mnuASCIIMode->isChecked();
}

bool TfrmTerminal::HexDumpMode() const {
    return mnuHexDump->isChecked();
}

TTerminalDisplay TfrmTerminal::Display() const {
    return TerminalDisplayFor(AsciiMode(), NumberFormat(), HexDumpMode());
}

TTerminalEnter TfrmTerminal::EnterSends() const {
    const QAction* item = EnterItems->checkedAction();
    return item ? static_cast<TTerminalEnter>(item->data().toInt()) : TTerminalEnter::CR;
}

bool TfrmTerminal::NewLineOnCr() const {
    return mnuNewLineOnCR->isChecked();
}

void TfrmTerminal::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new opening.
    if (!event->spontaneous())
        FormShow();
}

void TfrmTerminal::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TfrmTerminal::FormShow() {
    if (settings_)
        SetPolling(true);
    memXmit->setFocus(Qt::OtherFocusReason);
}

void TfrmTerminal::FormClose() {
    // A running log goes on taking what the line brings while the window is hidden.
    if (!IsLogging())
        SetPolling(false);
}

void TfrmTerminal::UpdatePolling() {
    if (!isVisible() && !IsLogging())
        SetPolling(false);
}

void TfrmTerminal::TimerTimer() {
    if (!settings_) {
        SetPolling(false);
        return;
    }
    const std::shared_ptr<SerialTransport> line = Line();
    // While the communication thread reads the line for an answer, or the main thread waits
    // inside a command, the line is the thread's; the bytes it takes that belong to no reply
    // are passed on to this window in order. A later tick reads on.
    if (link_ ? link_->ThreadReadsLine() : CommThreadReadsPort(settings_->Port))
        return;

    // Take everything waiting, up to the bound. The last read of a tick is always a single
    // byte read, which reports a closed port or a hung-up line that a count of 0 would hide.
    QByteArray data;
    int32_t error = 0;
    char buffer[kMaxBytesPerTick];
    while (data.size() < kMaxBytesPerTick) {
        const int room = kMaxBytesPerTick - static_cast<int>(data.size());
        const int32_t waiting = line->BytesWaiting();
        if (waiting > 0) {
            const int32_t count = line->ReadBlock(buffer, std::min<int32_t>(waiting, room));
            if (count < 0) {
                error = count;
                break;
            }
            if (count > 0) {
                data.append(buffer, count);
                continue;
            }
        }
        const int32_t byte = line->ReadByte();
        if (byte == SERIAL_NOTHING_WAITING)
            break;
        if (byte < 0) {
            error = byte;
            break;
        }
        data.append(static_cast<char>(byte));
    }

    if (trafficTap_)
        trafficTap_(false, data);
    Received(data);
    if (error != 0)
        ReportReadError(error);
}

void TfrmTerminal::ShowReceivedBytes(const QByteArray& bytes) {
    if (isVisible() || IsLogging())
        Received(bytes);
}

void TfrmTerminal::Received(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    Log(TTerminalDirection::Received, bytes);
    const TTerminalText text = RenderTerminalBytes(render_, bytes, Display());
    if (!text.text.isEmpty() || text.replaceChars > 0)
        InsertReceived(text);
}

void TfrmTerminal::InsertReceived(const TTerminalText& text) {
    // Received text always goes to the end, wherever the user clicked or selected; the user's
    // caret and selection stay on the text they were on. A view scrolled up to older text
    // stays there; a view at the end follows the new text.
    QScrollBar* bar = memRecv->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    int top = bar->value();

    QTextDocument* document = memRecv->document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    // One edit: the line drawn again and the new text are laid out together, once.
    end.beginEditBlock();
    if (text.replaceChars > 0) {
        end.setPosition(std::max(end.position() - text.replaceChars, end.block().position()),
                        QTextCursor::KeepAnchor);
        end.removeSelectedText();
    }
    // Breaks go in as blocks of their own kind, so that copying can leave the soft ones out.
    // Each block is laid out again on every insert; the line bound keeps that short.
    QTextBlockFormat hardBreak;
    QTextBlockFormat softBreak;
    softBreak.setProperty(kSoftBreakProperty, true);
    QTextBlockFormat crBreak;
    crBreak.setProperty(kBreakTextProperty, QStringLiteral("\r"));
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.text.size(); ++i) {
        const bool last = i == text.text.size();
        const QChar c = last ? QChar() : text.text.at(i);
        if (!last && c != u'\n' && c != QChar(kTerminalSoftBreak) && c != QChar(kTerminalCrBreak) &&
            c != QChar(kTerminalLfAfterCrBreak))
            continue;
        if (i > from)
            end.insertText(text.text.mid(from, i - from));
        if (c == QChar(kTerminalLfAfterCrBreak)) {
            // The line the CR began was started by CR LF.
            QTextBlockFormat crLf = end.blockFormat();
            crLf.setProperty(kBreakTextProperty, QStringLiteral("\r\n"));
            end.setBlockFormat(crLf);
        } else if (!last) {
            end.insertBlock(c == u'\n' ? hardBreak : c == QChar(kTerminalCrBreak) ? crBreak : softBreak,
                            end.charFormat());
        }
        from = i + 1;
    }
    end.endEditBlock();

    // Keep a long session's memory bounded: once the pane is full, drop the oldest lines, about
    // a quarter of it.
    if (document->characterCount() > kMaxRecvChars) {
        const QTextBlock keep = document->findBlock(document->characterCount() - kMaxRecvChars * 3 / 4);
        for (QTextBlock block = document->begin(); block.isValid() && block != keep; block = block.next())
            top -= std::max(1, block.lineCount());
        QTextCursor front(document);
        front.setPosition(keep.position(), QTextCursor::KeepAnchor);
        front.removeSelectedText();
        // The first kept block no longer continues a line shown before it.
        QTextCursor first(document);
        if (first.blockFormat().boolProperty(kSoftBreakProperty))
            first.setBlockFormat(hardBreak);
    }
    bar->setValue(following ? bar->maximum() : std::max(0, top));
}

QString TfrmTerminal::ReceivedDeviceText() const {
    return static_cast<const TReceivePane*>(memRecv)->DeviceText(0, memRecv->document()->characterCount() - 1);
}

void TfrmTerminal::ReportReadError(int32_t code) {
    SetPolling(false);
    // The line is gone: a running log ends here, with what it has, rather than waiting for
    // a poll that no longer runs.
    EndLog(true);
    // A line on line is the link's: it ends the line and tells it once (its owner's box).
    if (link_ && link_->IsOnLine()) {
        link_->LineFailed(code);
        return;
    }
    // The tick ends here; the box is the whole report, nothing is raised after it.
    ShowMessageBox(this, SerialErrorText(settings_ ? settings_->Port : -1, code), "Serial Error",
                   QMessageBox::Ok);
}

void TfrmTerminal::SendCharacter(uint8_t character) {
    if (AsciiMode()) {
        SendBytes(QByteArray(1, static_cast<char>(character)));
    } else {
        const char nibbles[] = {static_cast<char>(character >> 4), static_cast<char>(character & 15)};
        SendBytes(QByteArray(nibbles, 2));
    }
}

void TfrmTerminal::SendBytes(const QByteArray& bytes) {
    const std::shared_ptr<SerialTransport> line = Line();
    if (!line)
        return;
    if (trafficTap_)
        trafficTap_(true, bytes);
    for (const char byte : bytes)
        line->WriteBlock(&byte, 1);
    Log(TTerminalDirection::Sent, bytes);
}

bool TfrmTerminal::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == memXmit) {
            if (memXmitKeyPress(key))
                return true;
        } else if (watched == edValue && !TypedCharacters(key).isEmpty()) {
            edValueKeyPress();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmTerminal::memXmitKeyPress(QKeyEvent* event) {
    const QString typed = TypedCharacters(event, EnterSends());
    // A character beyond Latin-1 is no single byte: the key is refused, so that the pane
    // shows only what went out.
    for (const QChar c : typed)
        if (c.unicode() > 0xFF)
            return true;
    for (const QChar c : typed)
        SendCharacter(static_cast<uint8_t>(c.unicode()));
    return false;
}

bool TfrmTerminal::ValueByte(int32_t& value) {
    value = edValue->AsInteger(); // a text that is no number stops here
    if (value >= 0 && value <= 255) {
        valueRefusedOnExit_ = false;
        return true;
    }
    // The field's one message: leaving it has reported the value already when the click that
    // runs this took the focus from it. The focus goes back to the field, with its text.
    if (!valueRefusedOnExit_)
        edValue->InvalidEntry();
    valueRefusedOnExit_ = false;
    edValue->setFocus(Qt::OtherFocusReason);
    return false;
}

void TfrmTerminal::btnSendClick() {
    int32_t value = 0;
    if (!ValueByte(value))
        return;
    QString valueText;
    switch (NumberFormat()) {
    case TTerminalNumberFormat::Decimal:
        valueText = "." + QString::number(value);
        break;
    case TTerminalNumberFormat::HexaDecimal:
        valueText = edValue->AsHex();
        break;
    case TTerminalNumberFormat::Binary:
        valueText = "b" + edValue->AsBin();
        break;
    }
    // The selection stays and the value's text follows it.
    QTextCursor cursor = memXmit->textCursor();
    cursor.setPosition(cursor.selectionEnd());
    cursor.insertText(valueText);
    memXmit->setTextCursor(cursor);
    SendCharacter(static_cast<uint8_t>(value));
}

void TfrmTerminal::mnuComPortSettingsClick() {
    if (!settings_ || !frmCommPortConfig)
        return;
    if (frmCommPortConfig->EditSettings(settings_, "Select Serial Port") != QDialog::Accepted)
        return;
    if (!settings_) // released while the dialog ran
        return;
    if (link_ && link_->IsOnLine())
        emit PortSettingsChanged();
    else
        settings_->ApplyToPort();
    SetPolling(true);
}

void TfrmTerminal::mnuASCIIModeClick() {
    mnuASCIIMode->setChecked(!mnuASCIIMode->isChecked());
}

void TfrmTerminal::SetNumberFormat(TTerminalNumberFormat format) {
    QAction* item = NumberFormatItem(format);
    TBaseFormat base = TBaseFormat::Number;
    int maxLength = 3;
    if (format == TTerminalNumberFormat::HexaDecimal) {
        base = TBaseFormat::HexaDecimal;
    } else if (format == TTerminalNumberFormat::Binary) {
        base = TBaseFormat::Binary;
        maxLength = 8;
    }
    try {
        edValue->SetBaseFormat(base);
    } catch (const ConvertError&) {
        // A value that is no number cannot be re-rendered: the format stays as it was. The
        // item triggered is checked already; the value field's base still tells the format in
        // force, whose item is checked again.
        const TBaseFormat kept = edValue->BaseFormat();
        NumberFormatItem(kept == TBaseFormat::Binary        ? TTerminalNumberFormat::Binary
                         : kept == TBaseFormat::HexaDecimal ? TTerminalNumberFormat::HexaDecimal
                                                            : TTerminalNumberFormat::Decimal)
            ->setChecked(true);
        throw;
    }
    lblHex_Dec->setText(item->text());
    item->setChecked(true);
    edValue->setMaxLength(maxLength);
}

void TfrmTerminal::mnuDecimalClick() {
    SetNumberFormat(TTerminalNumberFormat::Decimal);
}
void TfrmTerminal::mnuHexaDecimalClick() {
    SetNumberFormat(TTerminalNumberFormat::HexaDecimal);
}
void TfrmTerminal::mnuBinaryClick() {
    SetNumberFormat(TTerminalNumberFormat::Binary);
}

void TfrmTerminal::mnuClearBufferClick() {
    memRecv->clear();
    render_ = {};
    render_.newLineOnCr = NewLineOnCr();
    memXmit->clear();
    edValue->SetAsInteger(0);
    for (QCheckBox* box : CheckBoxes)
        box->setChecked(false);
}

void TfrmTerminal::mnuCloseClick() {
    close();
}

void TfrmTerminal::edValueKeyPress() {
    for (QCheckBox* box : CheckBoxes)
        box->setChecked(false);
}

void TfrmTerminal::edValueExit() {
    int32_t value = 0;
    try {
        value = edValue->AsInteger();
    } catch (const ConvertError&) {
        return; // Send and the bit boxes report the text; leaving the field does not
    }
    // The field reports a value out of range itself, right after this; the boxes stay.
    valueRefusedOnExit_ = value < edValue->MinValue() || value > edValue->MaxValue();
    if (valueRefusedOnExit_)
        return;
    // Every box follows its bit, so that the boxes match the value however it was changed.
    for (int i = 0; i < 8; ++i)
        CheckBoxes[i]->setChecked((value >> (7 - i)) & 1);
}

void TfrmTerminal::CheckBoxsClick(QCheckBox* box) {
    const auto index = std::find(CheckBoxes.begin(), CheckBoxes.end(), box) - CheckBoxes.begin();
    if (index >= 8)
        return;
    int32_t value = 0;
    bool inRange = false;
    try {
        inRange = ValueByte(value);
    } catch (const ConvertError&) {
        box->setChecked(!box->isChecked()); // the click changes nothing
        throw;
    }
    if (!inRange) {
        box->setChecked(!box->isChecked());
        return;
    }
    const int32_t bit = 1 << (7 - index);
    edValue->SetAsInteger(box->isChecked() ? (value | bit) : (value & ~bit));
}

void TfrmTerminal::LoadTerminalSettings(TBasic_ini& ini) {
    const TTerminalSettingKeys& keys = kTerminalSettings;
    mnuASCIIMode->setChecked(ReadSetting<bool>(ini, keys.AsciiMode));
    const QString format = ReadSetting<QString>(ini, keys.NumberFormat).toLower();
    const QChar first = format.isEmpty() ? QChar() : format.at(0);
    if (first == u'b')
        mnuBinaryClick();
    else if (first == u'h')
        mnuHexaDecimalClick();
    else
        mnuDecimalClick();
    const QString enter = ReadSetting<QString>(ini, keys.EnterSends).trimmed().toUpper();
    TTerminalEnter chosen = TTerminalEnter::CR;
    for (const EnterKey& key : kEnterKeys)
        if (enter == QLatin1String(key.key))
            chosen = key.enter;
    mnuEnterClick(chosen);
    mnuHexDump->setChecked(ReadSetting<bool>(ini, keys.HexDump));
    mnuHexDumpClick();
    mnuNewLineOnCR->setChecked(ReadSetting<bool>(ini, keys.NewLineOnCr));
    mnuNewLineOnCRClick();
}

void TfrmTerminal::SaveTerminalSettings(TBasic_ini& ini) {
    const TTerminalSettingKeys& keys = kTerminalSettings;
    WriteSetting(ini, keys.AsciiMode, mnuASCIIMode->isChecked());
    QString letter = "d";
    if (NumberFormat() == TTerminalNumberFormat::Binary)
        letter = "b";
    else if (NumberFormat() == TTerminalNumberFormat::HexaDecimal)
        letter = "h";
    WriteSetting(ini, keys.NumberFormat, letter);
    for (const EnterKey& key : kEnterKeys)
        if (key.enter == EnterSends())
            WriteSetting(ini, keys.EnterSends, QString::fromLatin1(key.key));
    WriteSetting(ini, keys.HexDump, HexDumpMode());
    WriteSetting(ini, keys.NewLineOnCr, NewLineOnCr());
}

void TfrmTerminal::mnuHexDumpClick() {
    // The item's check mark has flipped when it was triggered; it is the mode's only store.
    // While dumping, lines are not wrapped, so that each keeps its columns, and the window is
    // wide enough for a whole line: nothing needs scrolling sideways.
    memRecv->setLineWrapMode(HexDumpMode() ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    FitDisplayWidth();
}

void TfrmTerminal::FitDisplayWidth() {
    int width = kClientWidth;
    if (HexDumpMode()) {
        // A dump line, the pane's frame and document margins, and its vertical scroll bar.
        const QFontMetrics metrics(memRecv->font());
        const int line = metrics.horizontalAdvance(QString(kTerminalDumpLineChars, u'0'));
        const int margins = 2 * memRecv->frameWidth() +
                            2 * static_cast<int>(std::ceil(memRecv->document()->documentMargin())) +
                            memRecv->contentsMargins().left() + memRecv->contentsMargins().right();
        const int bar = memRecv->verticalScrollBar()->sizeHint().width();
        width = std::max(kClientWidth, line + margins + bar + metrics.averageCharWidth());
    }
    if (client_->width() == width)
        return;
    client_->setFixedSize(width, kClientHeight);
    for (QWidget* part : {static_cast<QWidget*>(memRecv), static_cast<QWidget*>(memXmit), static_cast<QWidget*>(Panel1)})
        part->resize(width, part->height());
    layout()->activate();
    // A window that grew past the right edge of its screen moves back onto it.
    if (isVisible()) {
        if (const QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            const QRect frame = frameGeometry();
            if (frame.right() > area.right())
                MoveWindowFrame(*this, QPoint(std::max(area.left(), area.right() - frame.width() + 1), frame.top()));
        }
    }
}

void TfrmTerminal::mnuNewLineOnCRClick() {
    // The item's check mark has flipped when it was triggered; what follows is rendered with it.
    render_.newLineOnCr = NewLineOnCr();
}

void TfrmTerminal::mnuEnterClick(TTerminalEnter enter) {
    for (QAction* item : EnterItems->actions())
        if (static_cast<TTerminalEnter>(item->data().toInt()) == enter)
            item->setChecked(true);
}

void TfrmTerminal::mnuLogToFileClick() {
    if (IsLogging()) {
        StopLogging();
        return;
    }
    const TerminalLogFileChooser& chooser = LogFileChooser();
    const QString path = chooser ? chooser(this)
                                 : QFileDialog::getSaveFileName(this, kLogToFileCaption, QString(),
                                                                QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    if (!path.isEmpty())
        StartLogging(path);
}

void TfrmTerminal::StartLogging(const QString& path) {
    EndLog(true);
    QString failure;
    if (!log_.Open(path, failure)) {
        LogFailed(path, failure);
        return;
    }
    logLines_ = {};
    mnuLogToFile->setText(kStopLoggingCaption);
    // The log takes what the line brings also while the window is hidden.
    if (settings_)
        SetPolling(true);
}

void TfrmTerminal::StopLogging() {
    EndLog(true);
}

void TfrmTerminal::EndLog(bool flush) {
    if (!log_.IsOpen())
        return;
    QString failure;
    if (flush && (!log_.Write(logLines_.Finish().toUtf8(), failure) || !log_.Close(failure))) {
        LogFailed(log_.FileName(), failure);
        return;
    }
    log_.Abandon();
    logLines_ = {};
    mnuLogToFile->setText(kLogToFileCaption);
    UpdatePolling();
}

void TfrmTerminal::Log(TTerminalDirection direction, const QByteArray& bytes) {
    if (!IsLogging())
        return;
    WriteLog(logLines_.Add(direction, bytes.constData(), static_cast<int>(bytes.size()), Display(),
                           QTime::currentTime()));
}

void TfrmTerminal::WriteLog(const QString& lines) {
    if (lines.isEmpty())
        return;
    // Written at once, so that a full disk is seen at the line that did not fit.
    QString failure;
    if (!log_.Write(lines.toUtf8(), failure))
        LogFailed(log_.FileName(), failure);
}

void TfrmTerminal::LogFailed(const QString& path, const QString& reason) {
    if (log_.IsOpen()) {
        log_.Abandon(); // what could not be written is gone; nothing more is tried
        logLines_ = {};
        mnuLogToFile->setText(kLogToFileCaption);
        UpdatePolling();
    }
    ShowMessageBox(this, QStringLiteral("The terminal log cannot be written to %1: %2. Logging is off.").arg(path, reason),
                   kLogToFileCaption, QMessageBox::Ok, QMessageBox::Warning);
}
