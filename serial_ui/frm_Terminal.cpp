// The dumb terminal window: the poll of the port, the display modes, typing and the value field.
#include "serial_ui/frm_Terminal.h"

#include "controls/ErrorDisplay.h"

#include "base/AppError.h"
#include "controls/BinHexEdit.h"
#include "controls/MessageBox.h"
#include "protocol/CommPattern.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "settings/Basic_ini.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

TfrmTerminal* frmTerminal = nullptr;

namespace {
const QString kSection = QStringLiteral("Terminal");
constexpr char16_t kCarriageReturnSign = 0x21B5;

// Nibble texts of the three number formats, indexed by the nibble.
struct NibbleTexts {
    std::array<QString, 16> decimal, hexadecimal, binary;
    NibbleTexts() {
        for (int n = 0; n < 16; ++n) {
            decimal[n] = QString::number(NibbleToHexChar(static_cast<uint8_t>(n)).unicode());
            hexadecimal[n] = QStringLiteral("0") + NibbleToHexChar(static_cast<uint8_t>(n));
            binary[n] = QString::number(n, 2).rightJustified(8, u'0');
        }
    }
    const std::array<QString, 16>& For(TTerminalNumberFormat format) const {
        switch (format) {
        case TTerminalNumberFormat::HexaDecimal:
            return hexadecimal;
        case TTerminalNumberFormat::Binary:
            return binary;
        case TTerminalNumberFormat::Decimal:
            break;
        }
        return decimal;
    }
};

// The characters a key press in a text pane types: Enter is CR, Tab and Backspace their
// control characters, Ctrl+letter its control character. The pane's editing shortcuts
// (paste, copy, cut, undo, select all) and keys without a character type nothing.
QString TypedCharacters(const QKeyEvent* event) {
    static const QKeySequence::StandardKey editing[] = {QKeySequence::Paste, QKeySequence::Copy,
                                                        QKeySequence::Cut,   QKeySequence::Undo,
                                                        QKeySequence::Redo,  QKeySequence::SelectAll};
    for (const auto key : editing)
        if (event->matches(key))
            return {};
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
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
} // namespace

void AppendTerminalText(QString& text, const char* data, int count, bool asciiMode,
                        TTerminalNumberFormat format) {
    static const NibbleTexts nibbles;
    const std::array<QString, 16>& forms = nibbles.For(format);
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<uint8_t>(data[i]);
        if (b == 0)
            continue;
        if (!asciiMode) {
            text += forms[b >> 4];
            text += forms[b & 15];
        } else if (b == '\r') {
            text += QChar(kCarriageReturnSign);
        } else {
            text += QChar(b); // LF becomes the pane's line break; above 127 the Latin-1 character
        }
    }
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
    mnuDecimal = AddCheckItem(characterMode, "Decimal", "mnuDecimal");
    mnuDecimal->setChecked(true);
    mnuHexaDecimal = AddCheckItem(characterMode, "HexaDecimal", "mnuHexaDecimal");
    mnuBinary = AddCheckItem(characterMode, "Binary", "mnuBinary");
    configure->addSeparator();
    mnuClearBuffer = configure->addAction("Clear Buffer");
    mnuClearBuffer->setObjectName("mnuClearBuffer");
    configure->addSeparator();
    mnuClose = configure->addAction("Close");
    mnuClose->setObjectName("mnuClose");

    auto* client = new QWidget(this);
    client->setFixedSize(465, 364);

    memRecv = new QPlainTextEdit(client);
    memRecv->setObjectName("memRecv");
    memRecv->setGeometry(0, 0, 465, 150);
    memRecv->setReadOnly(true);
    memRecv->setFocusPolicy(Qt::ClickFocus);
    memRecv->setUndoRedoEnabled(false); // an undo record per tick would grow without end
    memRecv->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memRecv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    memXmit = new QPlainTextEdit(client);
    memXmit->setObjectName("memXmit");
    memXmit->setGeometry(0, 150, 465, 150);
    memXmit->setTabChangesFocus(false);
    memXmit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memXmit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memXmit->installEventFilter(this);

    Panel1 = new QFrame(client);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, 300, 465, 64);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);

    Label1 = new QLabel("Value", Panel1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 10, 44, 18);

    edValue = new TBinHexEdit(Panel1);
    edValue->setObjectName("edValue");
    edValue->setGeometry(56, 8, 90, 22);
    edValue->SetBaseFormat(TBaseFormat::Number);
    edValue->SetMaxValue(255);
    edValue->SetMinValue(0);
    edValue->SetAsInteger(0);
    edValue->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edValue->setMaxLength(3);
    edValue->installEventFilter(this);

    lblHex_Dec = new QLabel("Decimal", Panel1);
    lblHex_Dec->setObjectName("lblHex_Dec");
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

    btnSend = new QPushButton("Send", Panel1);
    btnSend->setObjectName("btnSend");
    btnSend->setGeometry(324, 8, 64, 25);
    btnSend->setAutoDefault(false);
    btnClose = new QPushButton("Close", Panel1);
    btnClose->setObjectName("btnClose");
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
    connect(mnuClose, &QAction::triggered, this, ShowingErrors(this, &TfrmTerminal::mnuCloseClick));
    connect(btnClose, &QPushButton::clicked, this, ShowingErrors(this, &TfrmTerminal::mnuCloseClick));
    connect(btnSend, &QPushButton::clicked, this, ShowingErrors(this, &TfrmTerminal::btnSendClick));
    connect(edValue, &TBinHexEdit::OnExit, this, ShowingErrors(this, &TfrmTerminal::edValueExit));
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, btnClose, &QPushButton::click);
}

TfrmTerminal::~TfrmTerminal() = default;

void TfrmTerminal::ShowTerminal(TCommSettings* settings) {
    settings_ = settings;
    show();
    raise();
    activateWindow();
}

void TfrmTerminal::StopPolling() {
    Timer->stop();
    settings_ = nullptr;
}

TTerminalNumberFormat TfrmTerminal::NumberFormat() const {
    if (mnuBinary->isChecked())
        return TTerminalNumberFormat::Binary;
    if (mnuHexaDecimal->isChecked())
        return TTerminalNumberFormat::HexaDecimal;
    return TTerminalNumberFormat::Decimal;
}

bool TfrmTerminal::AsciiMode() const {
    return mnuASCIIMode->isChecked();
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
        Timer->start();
    memXmit->setFocus(Qt::OtherFocusReason);
}

void TfrmTerminal::FormClose() {
    Timer->stop();
}

void TfrmTerminal::TimerTimer() {
    if (!settings_) {
        Timer->stop();
        return;
    }
    const int32_t port = settings_->Port;

    // Take everything waiting, up to the bound. The last read of a tick is always a single
    // byte read, which reports a closed port or a hung-up line that a count of 0 would hide.
    QByteArray data;
    int32_t error = 0;
    char buffer[kMaxBytesPerTick];
    while (data.size() < kMaxBytesPerTick) {
        const int room = kMaxBytesPerTick - static_cast<int>(data.size());
        const int32_t waiting = SerialBytesWaiting(port);
        if (waiting > 0) {
            const int32_t count = SerialReadBlock(port, buffer, std::min<int32_t>(waiting, room));
            if (count < 0) {
                error = count;
                break;
            }
            if (count > 0) {
                data.append(buffer, count);
                continue;
            }
        }
        const int32_t byte = SerialReadByte(port);
        if (byte == SERIAL_NOTHING_WAITING)
            break;
        if (byte < 0) {
            error = byte;
            break;
        }
        data.append(static_cast<char>(byte));
    }

    if (!data.isEmpty()) {
        QString text;
        text.reserve(data.size() * (AsciiMode() ? 1 : 16));
        AppendTerminalText(text, data.constData(), static_cast<int>(data.size()), AsciiMode(),
                           NumberFormat());
        if (!text.isEmpty())
            InsertReceived(text);
    }
    if (error != 0)
        ReportReadError(error);
}

void TfrmTerminal::InsertReceived(const QString& text) {
    QTextCursor cursor = memRecv->textCursor();
    cursor.removeSelectedText();

    // The pane lays out a whole line again on every insert, so a stream without line feeds (any
    // number format, or ASCII text ended by CR alone) would make each poll slower than the last.
    // Runs longer than kMaxLineChars are broken; as it divides every byte's width, the breaks
    // fall between bytes.
    QString broken;
    broken.reserve(text.size() + text.size() / kMaxLineChars + 1);
    int run = cursor.block().length() - 1;
    for (const QChar c : text) {
        if (c == u'\n') {
            run = 0;
        } else if (run == kMaxLineChars) {
            broken += u'\n';
            run = 1;
        } else {
            ++run;
        }
        broken += c;
    }
    cursor.insertText(broken);
    memRecv->setTextCursor(cursor);

    // Keep a long session's memory bounded: once the pane is full, drop the oldest lines, about
    // a quarter of it.
    QTextDocument* document = memRecv->document();
    if (document->characterCount() > kMaxRecvChars) {
        const QTextBlock keep = document->findBlock(document->characterCount() - kMaxRecvChars * 3 / 4);
        QTextCursor front(document);
        front.setPosition(keep.position(), QTextCursor::KeepAnchor);
        front.removeSelectedText();
    }
}

void TfrmTerminal::ReportReadError(int32_t code) {
    Timer->stop();
    // The tick ends here; the box is the whole report, nothing is raised after it.
    ShowMessageBox(this, "Error code: " + QString::number(code), "Serial Error", QMessageBox::Ok);
}

void TfrmTerminal::SendCharacter(uint8_t character) {
    if (!settings_)
        return;
    const int32_t port = settings_->Port;
    if (AsciiMode()) {
        SerialWriteByte(port, character);
    } else {
        SerialWriteByte(port, character >> 4);
        SerialWriteByte(port, character & 15);
    }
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
    const QString typed = TypedCharacters(event);
    // A character beyond Latin-1 is no single byte: the key is refused, so that the pane
    // shows only what went out.
    for (const QChar c : typed)
        if (c.unicode() > 0xFF)
            return true;
    for (const QChar c : typed)
        SendCharacter(static_cast<uint8_t>(c.unicode()));
    return false;
}

void TfrmTerminal::btnSendClick() {
    const int32_t value = edValue->AsInteger(); // a text that is no number stops here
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
    SendCharacter(static_cast<uint8_t>(value & 0xFF));
}

void TfrmTerminal::mnuComPortSettingsClick() {
    if (!settings_ || !frmCommPortConfig)
        return;
    if (frmCommPortConfig->EditSettings(settings_, "Select Serial Port") != QDialog::Accepted)
        return;
    if (!settings_) // released while the dialog ran
        return;
    settings_->ApplyToPort();
    Timer->start();
}

void TfrmTerminal::mnuASCIIModeClick() {
    mnuASCIIMode->setChecked(!mnuASCIIMode->isChecked());
}

void TfrmTerminal::SetNumberFormat(TTerminalNumberFormat format, QAction* item) {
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
        // item's own check mark has already flipped when it was triggered; the value field's
        // base still tells the format in force.
        const TBaseFormat kept = edValue->BaseFormat();
        mnuDecimal->setChecked(kept == TBaseFormat::Number);
        mnuHexaDecimal->setChecked(kept == TBaseFormat::HexaDecimal);
        mnuBinary->setChecked(kept == TBaseFormat::Binary);
        throw;
    }
    lblHex_Dec->setText(item->text());
    mnuDecimal->setChecked(item == mnuDecimal);
    mnuHexaDecimal->setChecked(item == mnuHexaDecimal);
    mnuBinary->setChecked(item == mnuBinary);
    edValue->setMaxLength(maxLength);
}

void TfrmTerminal::mnuDecimalClick() {
    SetNumberFormat(TTerminalNumberFormat::Decimal, mnuDecimal);
}
void TfrmTerminal::mnuHexaDecimalClick() {
    SetNumberFormat(TTerminalNumberFormat::HexaDecimal, mnuHexaDecimal);
}
void TfrmTerminal::mnuBinaryClick() {
    SetNumberFormat(TTerminalNumberFormat::Binary, mnuBinary);
}

void TfrmTerminal::mnuClearBufferClick() {
    memRecv->clear();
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
    // Every box follows its bit, so that the boxes match the value however it was changed.
    for (int i = 0; i < 8; ++i)
        CheckBoxes[i]->setChecked((value >> (7 - i)) & 1);
}

void TfrmTerminal::CheckBoxsClick(QCheckBox* box) {
    const auto index = std::find(CheckBoxes.begin(), CheckBoxes.end(), box) - CheckBoxes.begin();
    if (index >= 8)
        return;
    int32_t value = 0;
    try {
        value = edValue->AsInteger();
    } catch (const ConvertError&) {
        box->setChecked(!box->isChecked()); // the click changes nothing
        throw;
    }
    const int32_t bit = 1 << (7 - index);
    edValue->SetAsInteger(box->isChecked() ? (value | bit) : (value & ~bit));
}

void TfrmTerminal::LoadTerminalSettings(TBasic_ini& ini) {
    mnuASCIIMode->setChecked(ini.ReadBool(kSection, "ASCII-Mode", true));
    const QString format = ini.ReadString(kSection, "NumberFormat", "d").toLower();
    const QChar first = format.isEmpty() ? QChar() : format.at(0);
    if (first == u'b')
        mnuBinaryClick();
    else if (first == u'h')
        mnuHexaDecimalClick();
    else
        mnuDecimalClick();
}

void TfrmTerminal::SaveTerminalSettings(TBasic_ini& ini) {
    ini.WriteBool(kSection, "ASCII-Mode", mnuASCIIMode->isChecked());
    QString letter = "d";
    if (mnuBinary->isChecked())
        letter = "b";
    else if (mnuHexaDecimal->isChecked())
        letter = "h";
    ini.WriteString(kSection, "NumberFormat", letter);
}
