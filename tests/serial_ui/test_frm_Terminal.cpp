// The dumb terminal over a real pseudo-terminal: display modes, typing, Send, bit boxes, errors.
#include "app/FormPlacement.h"
#include "base/AppError.h"
#include "controls/BinHexEdit.h"
#include "controls/MessageBox.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"
#include "settings/Basic_ini.h"
#include "tests/support/PtyFixture.h"
#include "tests/support/QtGTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Runs the terminal window against a pseudo-terminal that plays the device on port 0. Received
// bytes go from the pty through the port to TimerTimer, which the tests call themselves, and end
// in memRecv; keys typed into memXmit and the Send button go the other way and are read back from
// the pty. SetUp has to create the pty and register its path before the settings are applied to
// the port, and TearDown takes things apart with the window first. Message boxes and the log file
// dialog are replaced by hooks, so a test sees each request in boxes_ and no box waits for a
// click.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        pty_ = std::make_unique<Pty>();
        ASSERT_TRUE(pty_->ok());
        SetSerialDevicePath(0, pty_->path());
        settings_ = std::make_unique<TCommSettings>();
        settings_->ApplyToPort();
        previousHook_ = SetMessageBoxHook([this](const MessageBoxRequest& request) {
            boxes_.push_back(request);
            return QMessageBox::Ok;
        });
        previousChooser_ = SetTerminalLogFileChooser([this](QWidget*) { return logPath_; });
        terminal_ = std::make_unique<TfrmTerminal>();
    }

    void TearDown() override {
        // The window goes first because it works with a plain pointer to the settings and with the
        // hooks of this fixture. The settings follow, which closes the port, and after them the
        // pty.
        terminal_.reset();
        SetTerminalLogFileChooser(previousChooser_);
        SetMessageBoxHook(previousHook_);
        settings_.reset();
        pty_.reset();
        ResetSerialDevicePaths();
    }

    // Opens the terminal as the main window does and waits until it has the keyboard.
    void Open() {
        // The window gets a plain pointer; the fixture stays the owner and must keep the settings
        // alive for as long as the window may poll with them.
        terminal_->ShowTerminal(settings_.get());
        QApplication::setActiveWindow(terminal_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(terminal_.get()));
    }

    // The device sends bytes; one tick of the terminal's timer takes them all.
    void Receive(const QByteArray& bytes) {
        ASSERT_TRUE(pty_->Send(bytes.toStdString()));
        // Waits until the port holds the whole block, so the single tick below cannot catch half
        // of it. A block must therefore fit into what a pty can hold at once; longer data has to
        // be sent in pieces.
        ASSERT_EQ(WaitForBytes(0, static_cast<int32_t>(bytes.size())), bytes.size());
        terminal_->TimerTimer();
    }

    // What the device received, up to and without a marker byte that the test types last, so
    // that "nothing else was sent" needs no waiting.
    QByteArray SentBeforeMarker() {
        // The marker has to go out as the one byte 0x17. In nibble mode it would be sent as 0x01
        // 0x07 and the loop below would not recognise it, so ASCII mode is switched on for this
        // key and then put back.
        const bool ascii = terminal_->mnuASCIIMode->isChecked();
        terminal_->mnuASCIIMode->setChecked(true);
        QTest::keyClick(terminal_->memXmit, Qt::Key_W, Qt::ControlModifier); // 0x17
        terminal_->mnuASCIIMode->setChecked(ascii);
        std::string got;
        while (got.empty() || got.back() != '\x17') {
            const std::string more = pty_->Receive(1);
            // An empty answer means nothing came in time. Leaving the loop here turns a lost
            // marker into a failed check instead of an endless wait.
            if (more.empty())
                break;
            got += more;
        }
        EXPECT_FALSE(got.empty()) << "the marker never arrived";
        if (!got.empty())
            got.pop_back();
        return QByteArray::fromStdString(got);
    }

    // The mode is set directly, while the format is triggered, so that its menu handler runs and
    // converts the value field as a user's choice would.
    void SetMode(bool ascii, QAction* format) {
        terminal_->mnuASCIIMode->setChecked(ascii);
        format->trigger();
    }

    QString Received() const { return terminal_->memRecv->toPlainText(); }

    std::unique_ptr<Pty> pty_;
    std::unique_ptr<TCommSettings> settings_;
    std::unique_ptr<TfrmTerminal> terminal_;
    // The log's lines as written to its file.
    QStringList LogLines() const {
        QFile file(logPath_);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // The line feed at the end of the file would otherwise give an extra empty entry and upset
        // tests that count lines.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::vector<MessageBoxRequest> boxes_;
    MessageBoxHook previousHook_;
    QTemporaryDir folder_;
    // Built from folder_, so it has to stay declared after it: members are initialised in the
    // order of their declaration. A test that empties it plays the user cancelling the file
    // dialog.
    QString logPath_ = folder_.filePath("terminal.log"); // what the file dialog "chooses"
    TerminalLogFileChooser previousChooser_;
};

TEST_F(TerminalTest, ShowsReceivedBytesInEveryMode) {
    Open();
    // A, NUL, LF, CR, 0xFF.
    const QByteArray bytes("\x41\x00\x0A\x0D\xFF", 5);
    struct Row {
        const char* name;
        bool ascii;
        QAction* format;
        QString shown;
        int lines;
    };
    // Outside ASCII mode a byte is shown as its two hex digits. Decimal prints the character code
    // of each digit: 0x41 is '4' and '1', so 52 and 49. Hexadecimal prints each half as two
    // digits, 04 and 01, and binary as eight bits. The NUL shows nothing in any of these modes,
    // which is why five bytes give four groups. In ASCII, LF breaks the line, CR appears as its
    // sign and 0xFF as the Latin-1 character.
    const Row rows[] = {
        {"ascii", true, terminal_->mnuDecimal, QString("A\n") + QChar(0x21B5) + QChar(0xFF), 2},
        {"ascii ignores the number format", true, terminal_->mnuBinary,
         QString("A\n") + QChar(0x21B5) + QChar(0xFF), 2},
        {"decimal", false, terminal_->mnuDecimal,
         "5249"
         "4865"
         "4868"
         "7070",
         1},
        {"hexadecimal", false, terminal_->mnuHexaDecimal,
         "0401"
         "000A"
         "000D"
         "0F0F",
         1},
        {"binary", false, terminal_->mnuBinary,
         "0000010000000001"
         "0000000000001010"
         "0000000000001101"
         "0000111100001111",
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        terminal_->mnuClearBufferClick();
        SetMode(row.ascii, row.format);
        Receive(bytes);
        EXPECT_EQ(Received(), row.shown);
        EXPECT_EQ(terminal_->memRecv->blockCount(), row.lines);
    }
}

// The 3000 characters run from '!' to 'z', all printable, so pane and data can be compared one to
// one. A tick that took only part of the waiting bytes would leave the text short.
TEST_F(TerminalTest, OneTickShowsEverythingWaiting) {
    Open();
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>('!' + i % 90);
    Receive(bytes);
    EXPECT_EQ(Received(), QString::fromLatin1(bytes));
    // Text arriving later follows at the end.
    Receive("\nend");
    EXPECT_EQ(Received(), QString::fromLatin1(bytes) + "\nend");
}

TEST_F(TerminalTest, LongSessionKeepsTheNewestTextWithinBounds) {
    Open();
    SetMode(false, terminal_->mnuBinary); // 16 characters a byte, no line feeds
    Receive(QByteArray(300, '\x5A'));
    // A run without line feeds is broken between bytes, not within one.
    const QStringList lines = Received().split(u'\n');
    // 300 bytes make 4800 characters. The first line takes 4096 of them, exactly 256 bytes, and
    // the other 44 bytes give 704 characters on the second, so the break falls between two bytes.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), TfrmTerminal::kMaxLineChars);
    EXPECT_EQ(lines[0].left(16), "0000010100001010");
    EXPECT_EQ(lines[1].left(16), "0000010100001010");
    EXPECT_EQ(lines[0].size() + lines[1].size(), 300 * 16);

    // Far more than the pane keeps: the oldest lines go, the newest text stays at the end.
    const int chunk = 3000;
    // The count is chosen to send about twice what the pane may keep: a chunk of 3000 bytes
    // becomes 48000 characters.
    for (int i = 0; i < 2 * TfrmTerminal::kMaxRecvChars / (16 * chunk); ++i)
        Receive(QByteArray(chunk, '\x5A'));
    Receive("\x01");
    const QTextDocument* document = terminal_->memRecv->document();
    EXPECT_LE(document->characterCount(), TfrmTerminal::kMaxRecvChars);
    // The lower bound matters too: trimming must not throw away more than half of the permitted
    // text.
    EXPECT_GE(document->characterCount(), TfrmTerminal::kMaxRecvChars / 2);
    // 0x5A ends in 010100001010 and 0x01 follows as fifteen zeros and a one, so the last byte to
    // arrive is still the end of the text.
    EXPECT_TRUE(Received().endsWith("0101000010100000000000000001"));
    // The remaining text begins on a byte boundary, because whole lines are removed and a line
    // break does not split a byte.
    EXPECT_TRUE(Received().startsWith("0000010100001010"));
}

TEST_F(TerminalTest, TypingSendsEachKeyAtOnce) {
    Open();
    ASSERT_EQ(QApplication::focusWidget(), terminal_->memXmit);
    struct Row {
        const char* name;
        bool ascii;
        QByteArray sent;
    };
    // Outside ASCII mode each key goes out as two bytes, its high and low half: 'A' is 0x41 and
    // becomes 04 01, Return 00 0D, Backspace 00 08. The lengths are written out because the data
    // contains NULs.
    const Row rows[] = {
        {"ascii", true, QByteArray("A0\r\tx\b", 6)},
        {"nibbles", false, QByteArray("\x04\x01\x03\x00\x00\x0D\x00\x09\x07\x08\x00\x08", 12)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        terminal_->memXmit->clear();
        terminal_->mnuASCIIMode->setChecked(row.ascii);
        QTest::keyClicks(terminal_->memXmit, "A0");
        QTest::keyClick(terminal_->memXmit, Qt::Key_Return);
        QTest::keyClick(terminal_->memXmit, Qt::Key_Tab);
        QTest::keyClick(terminal_->memXmit, Qt::Key_X);
        QTest::keyClick(terminal_->memXmit, Qt::Key_Backspace);
        EXPECT_EQ(QApplication::focusWidget(), terminal_->memXmit) << "Tab typed a tab";
        // Backspace removes the x from the pane, but its own byte has been sent as well. The pane
        // shows what was edited, the line carries each key as it was pressed.
        EXPECT_EQ(terminal_->memXmit->toPlainText(), "A0\n\t");
        EXPECT_EQ(SentBeforeMarker(), row.sent);
    }
}

TEST_F(TerminalTest, TypedLatin1GoesOutAsOneByteAndWiderCharactersAreRefused) {
    Open();
    for (const QString& typed : {QString(QChar(0xE9)), QString(QChar(0x20AC))}) {
        // The event is built by hand because these characters are given as text and not as a Qt
        // key code. 0xE9 fits into one byte; 0x20AC does not, so it reaches neither the pane nor
        // the line.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(terminal_->memXmit, &press);
    }
    EXPECT_EQ(terminal_->memXmit->toPlainText(), QString(QChar(0xE9)));
    EXPECT_EQ(SentBeforeMarker(), "\xE9");
}

// Pastes once by key and once by calling paste(). Both put the text into the pane and neither
// sends it, so sending must hang on single typed characters and not on changes of the pane's text.
TEST_F(TerminalTest, PastedTextIsNotSent) {
    Open();
    QGuiApplication::clipboard()->setText("pasted");
    QTest::keyClick(terminal_->memXmit, Qt::Key_V, Qt::ControlModifier);
    terminal_->memXmit->paste();
    EXPECT_EQ(terminal_->memXmit->toPlainText(), "pastedpasted");
    EXPECT_EQ(SentBeforeMarker(), QByteArray());
}

TEST_F(TerminalTest, SendPutsTheValueAfterTheSelectionAndSendsIt) {
    Open();
    struct Row {
        const char* name;
        QAction* format;
        bool ascii;
        QString text;
        int selectionStart, selectionEnd;
        int value;
        QString after;
        QByteArray sent;
    };
    // The pane gets the value with a prefix for its format, "." for decimal, "$" for hexadecimal
    // and "b" for binary, while the line gets the byte itself, or its two halves outside ASCII
    // mode. The text goes in behind the selection and replaces nothing: "ab" selected in "abcd"
    // gives "ab$00000041cd". The row for "q" selects backwards, so the end of the selection counts
    // and not the caret.
    const Row rows[] = {
        {"decimal at the caret", terminal_->mnuDecimal, true, "xy", 2, 2, 65, "xy.65", "A"},
        {"hexadecimal after a selection", terminal_->mnuHexaDecimal, false, "abcd", 0, 2, 65, "ab$00000041cd",
         QByteArray("\x04\x01", 2)},
        {"binary zero", terminal_->mnuBinary, true, "", 0, 0, 0, "b0", QByteArray(1, '\0')},
        {"binary zero as nibbles", terminal_->mnuBinary, false, "q", 1, 0, 0, "qb0", QByteArray(2, '\0')},
        {"binary 255", terminal_->mnuBinary, true, "", 0, 0, 255, "b11111111", "\xFF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetMode(row.ascii, row.format);
        terminal_->memXmit->setPlainText(row.text);
        QTextCursor cursor = terminal_->memXmit->textCursor();
        cursor.setPosition(row.selectionStart);
        // KeepAnchor leaves the start where it was and moves the caret alone, which makes the
        // selection; equal numbers give a bare caret.
        cursor.setPosition(row.selectionEnd, QTextCursor::KeepAnchor);
        terminal_->memXmit->setTextCursor(cursor);
        terminal_->edValue->SetAsInteger(row.value);

        QTest::mouseClick(terminal_->btnSend, Qt::LeftButton);
        EXPECT_EQ(terminal_->memXmit->toPlainText(), row.after);
        EXPECT_EQ(SentBeforeMarker(), row.sent);
    }
}

TEST_F(TerminalTest, SendWithAValueThatIsNoNumberChangesAndSendsNothing) {
    Open();
    terminal_->memXmit->setPlainText("keep");
    terminal_->edValue->setText("");
    // The handler is called directly so that the exception reaches the test. The conversion must
    // come before the insertion, or the pane would change although nothing was sent.
    EXPECT_THROW(terminal_->btnSendClick(), ConvertError);
    EXPECT_EQ(terminal_->memXmit->toPlainText(), "keep");
    EXPECT_EQ(SentBeforeMarker(), QByteArray());
}

// Box 0 stands for bit 7 and box 7 for bit 0, so these two give 128 + 1 = 129. Unticking box 0
// takes 128 away again and leaves 1. The value must be the same whichever format writes it.
TEST_F(TerminalTest, BitBoxesSetTheValueInEveryFormat) {
    Open();
    struct Row {
        QAction* format;
        QString shown;
    };
    const Row rows[] = {
        {terminal_->mnuDecimal, "129"},
        {terminal_->mnuHexaDecimal, "$00000081"},
        {terminal_->mnuBinary, "10000001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format->objectName().toStdString());
        terminal_->mnuClearBufferClick();
        row.format->trigger();
        QTest::mouseClick(terminal_->CheckBoxes[0], Qt::LeftButton); // bit 7
        QTest::mouseClick(terminal_->CheckBoxes[7], Qt::LeftButton); // bit 0
        EXPECT_EQ(terminal_->edValue->text(), row.shown);
        EXPECT_EQ(terminal_->edValue->AsInteger(), 129);
        QTest::mouseClick(terminal_->CheckBoxes[0], Qt::LeftButton);
        EXPECT_EQ(terminal_->edValue->AsInteger(), 1);
    }
}

// Boxes and field follow each other at different moments. The first key typed clears the boxes,
// since they no longer match, and they are set from the value only when the focus leaves the
// field.
TEST_F(TerminalTest, TypingClearsTheBoxesAndLeavingShowsTheValuesBits) {
    Open();
    QTest::mouseClick(terminal_->CheckBoxes[0], Qt::LeftButton);
    terminal_->edValue->setFocus();
    terminal_->edValue->selectAll();
    QTest::keyClick(terminal_->edValue, Qt::Key_5);
    for (QCheckBox* box : terminal_->CheckBoxes)
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(terminal_->edValue->AsInteger(), 5);

    QTest::keyClick(terminal_->edValue, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), terminal_->edValue);
    // 5 is binary 101, bits 2 and 0, which are boxes 5 and 7 because the boxes count down from bit
    // 7.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(terminal_->CheckBoxes[i]->isChecked(), i == 5 || i == 7) << "bit " << 7 - i;
}

TEST_F(TerminalTest, BitBoxWithAValueThatIsNoNumberChangesNothing) {
    Open();
    terminal_->edValue->setText("");
    QCheckBox* box = terminal_->CheckBoxes[3];
    box->setChecked(true); // as the click left it
    // A click has toggled the box by the time its handler runs. If the field holds no number the
    // handler has to take the tick back before it throws, or box and value would disagree.
    EXPECT_THROW(terminal_->CheckBoxsClick(box), ConvertError);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(terminal_->edValue->text(), "");
}

TEST_F(TerminalTest, NumberFormatsSetLabelBaseAndLength) {
    terminal_->edValue->SetAsInteger(129);
    struct Row {
        QAction* item;
        QString label;
        int maxLength;
        QString shown;
    };
    // The hexadecimal text "$00000081" has nine characters with a maximum length of 3, so the
    // limit must not cut a value that the field writes itself.
    const Row rows[] = {
        {terminal_->mnuBinary, "Binary", 8, "10000001"},
        {terminal_->mnuHexaDecimal, "HexaDecimal", 3, "$00000081"},
        {terminal_->mnuDecimal, "Decimal", 3, "129"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label.toStdString());
        row.item->trigger();
        EXPECT_EQ(terminal_->lblHex_Dec->text(), row.label);
        EXPECT_EQ(terminal_->edValue->maxLength(), row.maxLength);
        EXPECT_EQ(terminal_->edValue->text(), row.shown);
        EXPECT_EQ(terminal_->edValue->AsInteger(), 129);
        // Exactly one of the three items may be ticked after a choice.
        for (QAction* item : {terminal_->mnuDecimal, terminal_->mnuHexaDecimal, terminal_->mnuBinary})
            EXPECT_EQ(item->isChecked(), item == row.item) << item->objectName().toStdString();
    }
    // Choosing the checked item again keeps it checked.
    terminal_->mnuDecimal->trigger();
    EXPECT_TRUE(terminal_->mnuDecimal->isChecked());
}

TEST_F(TerminalTest, NumberFormatWithAValueThatIsNoNumberChangesNothing) {
    terminal_->mnuHexaDecimal->trigger();
    // The empty text and the bare prefix "$" both hold no digits, so neither can be converted.
    for (const char* text : {"", "$"}) {
        SCOPED_TRACE(text);
        terminal_->edValue->setText(text);
        boxes_.clear();
        // Called directly, the handler lets the error out. Through the menu, as below, it has to
        // end in a message box instead.
        EXPECT_THROW(terminal_->mnuBinaryClick(), ConvertError);
        // Chosen from the menu, the conversion error is shown once, as the application shows
        // the errors of its handlers, and nothing unwinds through the menu's signal.
        terminal_->mnuBinary->trigger();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
        EXPECT_EQ(terminal_->lblHex_Dec->text(), "HexaDecimal");
        EXPECT_EQ(terminal_->edValue->BaseFormat(), TBaseFormat::HexaDecimal);
        EXPECT_EQ(terminal_->edValue->maxLength(), 3);
        EXPECT_EQ(terminal_->edValue->text(), text);
        // Choosing a checkable item moves the tick before the handler runs, so after the failed
        // conversion the tick must be back on the old format, together with label, base and
        // length.
        for (QAction* item : {terminal_->mnuDecimal, terminal_->mnuHexaDecimal, terminal_->mnuBinary})
            EXPECT_EQ(item->isChecked(), item == terminal_->mnuHexaDecimal)
                << item->objectName().toStdString();
        EXPECT_EQ(terminal_->NumberFormat(), TTerminalNumberFormat::HexaDecimal);
    }
}

// Fills both panes and sets a bit first, so that each part has something to lose. Emptying them is
// local to the window and must put nothing on the line.
TEST_F(TerminalTest, ClearBufferEmptiesBothPanesAndResetsTheValue) {
    Open();
    Receive("hello");
    terminal_->memXmit->setPlainText("typed");
    QTest::mouseClick(terminal_->CheckBoxes[0], Qt::LeftButton);
    terminal_->mnuClearBuffer->trigger();
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(terminal_->memXmit->toPlainText(), "");
    EXPECT_EQ(terminal_->edValue->text(), "0");
    for (QCheckBox* box : terminal_->CheckBoxes)
        EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(SentBeforeMarker(), QByteArray());
}

TEST_F(TerminalTest, ReadErrorStopsThePollWithOneBox) {
    Open();
    ASSERT_TRUE(terminal_->Timer->isActive());
    pty_->CloseMaster(); // the line hangs up
    // A tick is started by a timer and has no caller to catch an error, so TimerTimer must deal
    // with a failed read itself: one box, then stop polling, with the window left open.
    EXPECT_NO_THROW(terminal_->TimerTimer());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text,
              "Error code: -2\n" + QString::fromStdString(pty_->path()) + ": device unplugged or hung up");
    EXPECT_EQ(boxes_[0].caption, "Serial Error");
    EXPECT_EQ(boxes_[0].buttons, QMessageBox::Ok);
    EXPECT_FALSE(terminal_->Timer->isActive());
    EXPECT_TRUE(terminal_->isVisible());
    QTest::qWait(250); // a poll that still ran would show a second box
    EXPECT_EQ(boxes_.size(), 1u);

    // Closing and opening again polls again.
    terminal_->close();
    // The line is still dead here. What counts is that opening starts the timer again although the
    // last poll ended in an error.
    terminal_->ShowTerminal(settings_.get());
    EXPECT_TRUE(terminal_->Timer->isActive());
}

TEST_F(TerminalTest, PortDialogOkReappliesThePortAndPollsAgain) {
    TfrmCommPortConfig dialog;
    TfrmCommPortConfig* const previous = frmCommPortConfig;
    // The terminal's menu command uses this global dialog, so the test puts its own there and
    // gives the earlier one back once the command has returned.
    frmCommPortConfig = &dialog;
    Open();
    pty_->CloseMaster();
    terminal_->TimerTimer();
    ASSERT_FALSE(terminal_->Timer->isActive());

    // A new device on the same port index.
    pty_ = std::make_unique<Pty>();
    ASSERT_TRUE(pty_->ok());
    SetSerialDevicePath(0, pty_->path());
    // The menu command below blocks in the dialog's modal loop. This timer fires inside it and
    // presses OK on its behalf.
    QTimer::singleShot(0, [] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            modal->accept();
    });
    terminal_->mnuComPortSettings->trigger();
    frmCommPortConfig = previous;
    EXPECT_EQ(dialog.windowTitle(), "Select Serial Port");
    // Neither the port index nor any other setting was changed, yet OK has to open the port anew,
    // since the old device is gone. The single box counted at the end is the one from the hang-up.
    EXPECT_TRUE(terminal_->Timer->isActive());
    Receive("back");
    EXPECT_EQ(Received(), "back");
    EXPECT_EQ(boxes_.size(), 1u);
}

// Closes the window by Escape in the send pane, by Escape in the value field and by the button.
// All three only hide it, so both texts are there on the next opening, while polling stops and
// starts with it.
TEST_F(TerminalTest, CloseHidesAndKeepsTheText) {
    EXPECT_FALSE(IsSizeableForm(*terminal_)); // placement keeps only its left and top
    Open();
    Receive("kept");
    terminal_->memXmit->setPlainText("mine");
    QTest::keyClick(terminal_->memXmit, Qt::Key_Escape);
    EXPECT_FALSE(terminal_->isVisible());
    EXPECT_FALSE(terminal_->Timer->isActive());
    Open();
    EXPECT_TRUE(terminal_->Timer->isActive());
    EXPECT_EQ(Received(), "kept");
    EXPECT_EQ(terminal_->memXmit->toPlainText(), "mine");
    terminal_->edValue->setFocus();
    QTest::keyClick(terminal_->edValue, Qt::Key_Escape);
    EXPECT_FALSE(terminal_->isVisible());
    Open();
    QTest::mouseClick(terminal_->btnClose, Qt::LeftButton);
    EXPECT_FALSE(terminal_->isVisible());
    EXPECT_FALSE(terminal_->Timer->isActive());
}

TEST_F(TerminalTest, StopPollingForgetsTheSettings) {
    Open();
    // Must come before the settings are destroyed. It makes the window drop its pointer to them,
    // after which a late tick or the port command does nothing and shows no box, instead of using
    // freed memory.
    terminal_->StopPolling();
    EXPECT_FALSE(terminal_->Timer->isActive());
    settings_.reset(); // closes the port, as the main window's close does
    terminal_->TimerTimer();
    terminal_->mnuComPortSettingsClick();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(terminal_->Timer->isActive());
}

TEST_F(TerminalTest, LoadsAndSavesTheModeInTheSettingsFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Row {
        const char* name;
        const char* file; // nullptr: no file
        bool ascii;
        QAction* format;
    };
    // Loading ignores case and accepts a longer word, as HEX shows. An unknown or empty format
    // falls back to decimal, and a flag that is missing or unreadable falls back to ASCII on; 5
    // counts as on.
    const Row rows[] = {
        {"no file", nullptr, true, terminal_->mnuDecimal},
        {"hexadecimal in capitals", "[Terminal]\nASCII-Mode=0\nNumberFormat=HEX\n", false,
         terminal_->mnuHexaDecimal},
        {"binary", "[Terminal]\nNumberFormat=b\n", true, terminal_->mnuBinary},
        {"unknown letter, unreadable flag", "[Terminal]\nASCII-Mode=yes\nNumberFormat=x\n", true,
         terminal_->mnuDecimal},
        {"empty format", "[Terminal]\nASCII-Mode=5\nNumberFormat=\n", true, terminal_->mnuDecimal},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.filePath(QString("load%1.ini").arg(n++));
        if (row.file) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.file);
        }
        // Start away from what the row expects.
        terminal_->mnuASCIIMode->setChecked(!row.ascii);
        (row.format == terminal_->mnuBinary ? terminal_->mnuHexaDecimal : terminal_->mnuBinary)->trigger();

        TBasic_ini ini(path);
        terminal_->LoadTerminalSettings(ini);
        EXPECT_EQ(terminal_->mnuASCIIMode->isChecked(), row.ascii);
        EXPECT_TRUE(row.format->isChecked());
        EXPECT_EQ(terminal_->lblHex_Dec->text(), row.format->text());
    }

    const QString saved = folder.filePath("saved.ini");
    struct SaveRow {
        bool ascii;
        QAction* format;
        QString asciiText, letter;
    };
    const SaveRow saves[] = {
        {false, terminal_->mnuHexaDecimal, "0", "h"},
        {true, terminal_->mnuBinary, "1", "b"},
        {true, terminal_->mnuDecimal, "1", "d"},
    };
    for (const SaveRow& row : saves) {
        SCOPED_TRACE(row.letter.toStdString());
        SetMode(row.ascii, row.format);
        {
            TBasic_ini ini(saved);
            terminal_->SaveTerminalSettings(ini);
            // The values have to be in the file before TIniFile opens it below to read the plain
            // text that was stored.
            ini.UpdateFile();
        }
        TIniFile file(saved);
        EXPECT_EQ(file.ReadString("Terminal", "ASCII-Mode", ""), row.asciiText);
        EXPECT_EQ(file.ReadString("Terminal", "NumberFormat", ""), row.letter);
        // A second window loading the same file closes the circle: it must arrive at the mode and
        // format that the first one saved. The rows share one file, so each save also has to
        // overwrite the one before.
        TfrmTerminal other;
        TBasic_ini ini(saved);
        other.LoadTerminalSettings(ini);
        EXPECT_EQ(other.AsciiMode(), row.ascii);
        EXPECT_EQ(other.NumberFormat(), terminal_->NumberFormat());
    }
}

TEST_F(TerminalTest, ReceivedTextGoesToTheEndWhateverTheUserClickedOrSelected) {
    Open();
    Receive("first line\nsecond line\n");
    // A click into the pane puts the caret into old text; a selection on top of that.
    QTest::mouseClick(terminal_->memRecv->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTextCursor selection = terminal_->memRecv->textCursor();
    // "first line" is ten characters long, so a caret below 10 is certainly inside old text.
    // Without this the test could pass with the caret already at the end.
    ASSERT_LT(selection.position(), 10) << "the click put the caret into the first line";
    selection.setPosition(6);
    // Positions 6 to 10 are the word "line" in the first line. The received text must neither
    // replace this selection nor move it.
    selection.setPosition(10, QTextCursor::KeepAnchor);
    terminal_->memRecv->setTextCursor(selection);

    Receive("third");
    Receive(" line\n");
    EXPECT_EQ(Received(), "first line\nsecond line\nthird line\n");
    EXPECT_EQ(terminal_->memRecv->textCursor().selectedText(), "line") << "the selection stays on its text";

    // The line bound holds after the click as well: binary bytes without LF break at the bound.
    SetMode(false, terminal_->mnuBinary);
    QTest::mouseClick(terminal_->memRecv->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    // 2304 bytes are 36864 binary characters, exactly nine lines of 4096, so five ticks give 45
    // lines. Were the line length counted from the clicked caret and not from the end of the text,
    // lines would break at the wrong place.
    for (int tick = 0; tick < 5; ++tick)
        Receive(QByteArray(2304, '\x5A'));
    const QStringList lines = Received().split(u'\n');
    ASSERT_GT(lines.size(), 10);
    for (const QString& line : lines)
        EXPECT_LE(line.size(), TfrmTerminal::kMaxLineChars);
    EXPECT_TRUE(Received().startsWith("first line\nsecond line\nthird line\n0000010100001010"));
}

// Whether the view moves depends on where it stood before the bytes came: at the bottom it goes
// along, anywhere else it keeps its position.
TEST_F(TerminalTest, AViewScrolledUpStaysAndAViewAtTheEndFollows) {
    Open();
    QByteArray many;
    for (int i = 0; i < 200; ++i)
        many += "line " + QByteArray::number(i) + "\n";
    Receive(many);
    QScrollBar* bar = terminal_->memRecv->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), bar->maximum()) << "a view at the end follows";
    // The value 10 is far from the end, which plays a user reading old text. The new lines must
    // arrive without moving the bar.
    bar->setValue(10);
    Receive("more\nand more\n");
    EXPECT_EQ(bar->value(), 10) << "a user reading older text keeps the place";
    bar->setValue(bar->maximum());
    Receive("last\n");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(Received().endsWith("and more\nlast\n"));
}

TEST_F(TerminalTest, AsciiRunsWithoutLineFeedWrapSoftlyAndCopyAsSent) {
    Open();
    // Two long runs separated by a CR, then one real CR LF, then a CR in the last line. The lone
    // CRs show as a sign and break nothing here, so the only break from the device is the one at
    // the LF.
    QByteArray sent = QByteArray(5000, 'x') + "\r" + QByteArray(4000, 'y') + "\r\nend\rz";
    for (qsizetype at = 0; at < sent.size(); at += 3000) // what a pty holds at a time
        Receive(sent.mid(at, 3000));
    // The pane shows lines within the bound, but none of the breaks is the device's.
    EXPECT_EQ(terminal_->memRecv->blockCount(), 4); // 4096 + 4096 + 810 up to the LF, then the rest
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, so that a failure does not print thousands of
    // characters. The text must come back without the breaks the pane added and with real CRs in
    // place of their signs.
    EXPECT_TRUE(terminal_->ReceivedDeviceText() == QString::fromLatin1(sent));
    terminal_->memRecv->selectAll();
    terminal_->memRecv->copy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == QString::fromLatin1(sent));
    // A part of it: from inside the first run across a soft break and the CR LF.
    QTextCursor part = terminal_->memRecv->textCursor();
    part.setPosition(4090);
    part.setPosition(9005 + 2 + 2, QTextCursor::KeepAnchor); // two soft breaks before the CR LF
    terminal_->memRecv->setTextCursor(part);
    terminal_->memRecv->copy();
    // Positions in the pane run two ahead of the sent data here because of the two soft breaks.
    // Position 9009 is offset 9007, just before the z, so the copy starts at offset 4090 and
    // includes the CR after "end".
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == QString::fromLatin1(sent.mid(4090, 9005 - 4090 + 2)));
}

// The largest value is 255, one byte. Both ways of hitting the error are tested: by the mouse,
// where leaving the field already complains, and by calling the handler, which has to check for
// itself.
TEST_F(TerminalTest, SendAndBitBoxesWithAValueOutOfRangeSendAndChangeNothing) {
    Open();
    terminal_->memXmit->setPlainText("keep");
    QTest::mouseClick(terminal_->CheckBoxes[7], Qt::LeftButton); // value 1
    terminal_->edValue->setFocus();
    terminal_->edValue->selectAll();
    QTest::keyClicks(terminal_->edValue, "999");
    ASSERT_EQ(terminal_->edValue->text(), "999");

    // A click on Send leaves the field: its one message, then nothing is sent, the field keeps
    // the focus and its text.
    QTest::mouseClick(terminal_->btnSend, Qt::LeftButton);
    // Exactly one box: the field reports the value when it loses the focus, and Send must not
    // report the same value a second time.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Value out of range!");
    EXPECT_EQ(QApplication::focusWidget(), terminal_->edValue);
    // A bit box click the same way; its check mark does not change.
    QTest::mouseClick(terminal_->CheckBoxes[0], Qt::LeftButton);
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_FALSE(terminal_->CheckBoxes[0]->isChecked());
    // Run without leaving the field, the handlers give the message themselves.
    terminal_->btnSendClick();
    EXPECT_EQ(boxes_.size(), 3u);

    EXPECT_EQ(terminal_->memXmit->toPlainText(), "keep");
    EXPECT_EQ(terminal_->edValue->text(), "999");
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(terminal_->CheckBoxes[i]->isChecked()) << "bit " << 7 - i;
    EXPECT_EQ(SentBeforeMarker(), QByteArray());

    // 255 is in range and goes.
    terminal_->edValue->selectAll();
    QTest::keyClicks(terminal_->edValue, "255");
    QTest::mouseClick(terminal_->btnSend, Qt::LeftButton);
    EXPECT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(SentBeforeMarker(), "\xFF");
}

// ShowReceivedBytes is the second way into the pane, beside the timer. Both feed the same text, so
// their bytes must appear in the order of the calls and in the current mode; the NUL between b and
// c shows nothing, as with polled bytes.
TEST_F(TerminalTest, BytesOfAnotherReaderAreShownInOrderWhileShown) {
    terminal_->ShowReceivedBytes("hidden"); // not shown, not logging: ignored
    Open();
    Receive("a");
    terminal_->ShowReceivedBytes(QByteArray("b\0c", 3));
    Receive("d\n");
    EXPECT_EQ(Received(), "abcd\n");
    SetMode(false, terminal_->mnuHexaDecimal);
    terminal_->ShowReceivedBytes("A");
    EXPECT_EQ(Received(), "abcd\n0401");
    terminal_->close();
    // With the window closed and no log running there is nobody to show the bytes to, so they are
    // dropped and do not turn up later.
    terminal_->ShowReceivedBytes("late");
    EXPECT_EQ(Received(), "abcd\n0401");
}

TEST_F(TerminalTest, EnterSendsTheChosenLineEnd) {
    Open();
    struct Row {
        QAction* item;
        bool ascii;
        QByteArray sent;
    };
    // The choice changes what goes out and not what the pane shows. Outside ASCII mode both
    // characters of CR LF are split into halves, giving four bytes.
    const Row rows[] = {
        {terminal_->mnuEnterCR, true, "\r"},
        {terminal_->mnuEnterLF, true, "\n"},
        {terminal_->mnuEnterCRLF, true, "\r\n"},
        {terminal_->mnuEnterCRLF, false, QByteArray("\x00\x0D\x00\x0A", 4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item->objectName().toStdString());
        row.item->trigger();
        for (QAction* item : {terminal_->mnuEnterCR, terminal_->mnuEnterLF, terminal_->mnuEnterCRLF})
            EXPECT_EQ(item->isChecked(), item == row.item);
        terminal_->mnuASCIIMode->setChecked(row.ascii);
        terminal_->memXmit->clear();
        QTest::keyClick(terminal_->memXmit, Qt::Key_Return);
        EXPECT_EQ(terminal_->memXmit->toPlainText(), "\n") << "the pane gets its own new line";
        EXPECT_EQ(SentBeforeMarker(), row.sent);
    }
}

TEST_F(TerminalTest, NewLineOnCrEndsLinesAtCrAndCrLfOnceAndCopiesWhatCame) {
    Open();
    // Off by default: a CR is its sign and no line break.
    EXPECT_FALSE(terminal_->mnuNewLineOnCR->isChecked());
    Receive("ab\rcd");
    EXPECT_EQ(Received(), QString("ab") + QChar(kTerminalCarriageReturnSign) + "cd");

    terminal_->mnuNewLineOnCR->trigger();
    ASSERT_TRUE(terminal_->NewLineOnCr());
    // CR alone, CR LF in one piece and split across two polls, CR CR, and LF alone.
    const QByteArray pieces[] = {"\rone\r\ntwo\r", "\nthree\r\rfive\nsix"};
    for (const QByteArray& piece : pieces)
        Receive(piece);
    EXPECT_EQ(Received(), QString("ab") + QChar(kTerminalCarriageReturnSign) + "cd\none\ntwo\nthree\n\nfive\nsix");
    const QString came = QString::fromLatin1(QByteArray("ab\rcd") + pieces[0] + pieces[1]);
    // Three kinds of line end look the same in the pane, so the original bytes have to be
    // remembered for each break; from the shown text they could not be recovered.
    EXPECT_TRUE(terminal_->ReceivedDeviceText() == came);
    terminal_->memRecv->selectAll();
    terminal_->memRecv->copy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == came) << "copying gives the bytes as they came";

    // Off again: what follows shows its CR as before; the number formats never break at CR.
    terminal_->mnuNewLineOnCR->trigger();
    // Switching the option back affects what arrives from now on; the lines already broken stay as
    // they are.
    Receive("\rx");
    EXPECT_TRUE(Received().endsWith(QString("six") + QChar(kTerminalCarriageReturnSign) + "x"));
    terminal_->mnuNewLineOnCR->trigger();
    SetMode(false, terminal_->mnuHexaDecimal);
    Receive("\r");
    EXPECT_TRUE(Received().endsWith("000D"));
}

TEST_F(TerminalTest, HexDumpShowsEveryByteInLinesOfSixteen) {
    Open();
    terminal_->mnuHexDump->trigger();
    ASSERT_TRUE(terminal_->HexDumpMode());
    EXPECT_EQ(terminal_->memRecv->lineWrapMode(), QPlainTextEdit::NoWrap) << "a dump line keeps its columns";
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Five bytes leave the first dump line open. The next tick has to replace that line with the
    // full one and not start another at offset 5.
    Receive(all.left(5)); // an unfinished line, drawn again when the rest comes
    Receive(all.mid(5));
    const QStringList lines = Received().split(u'\n');
    // 256 bytes fill sixteen lines of sixteen. The seventeenth is empty and follows the last full
    // line.
    ASSERT_EQ(lines.size(), 17);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(lines[i], TerminalDumpLine(i * 16, all.constData() + i * 16, 16));
    EXPECT_EQ(lines[4], "00000040  40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F  |@ABCDEFGHIJKLMNO|");
    Receive("xy");
    // The offset goes on counting across ticks: 256 bytes are already shown, so the two new ones
    // start a line at 256.
    EXPECT_TRUE(Received().endsWith("\n" + TerminalDumpLine(256, "xy", 2)));
    // Back to the first modes: a new line, ASCII as before.
    terminal_->mnuHexDump->trigger();
    EXPECT_EQ(terminal_->memRecv->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    Receive("ok");
    // Leaving the dump in the middle of a line must end that line, or the ASCII text would run on
    // behind the character column.
    EXPECT_TRUE(Received().endsWith("|xy|\nok"));
}

TEST_F(TerminalTest, LogWritesEverySentAndReceivedByteWithTimeAndDirection) {
    Open();
    EXPECT_EQ(terminal_->mnuLogToFile->objectName(), "mnuLogToFile");
    EXPECT_EQ(terminal_->mnuLogToFile->text(), "Log to File...");
    terminal_->mnuLogToFile->trigger();
    ASSERT_TRUE(terminal_->IsLogging());
    EXPECT_EQ(terminal_->mnuLogToFile->text(), "Stop Logging");
    QTest::keyClicks(terminal_->memXmit, "hi");
    QTest::keyClick(terminal_->memXmit, Qt::Key_Return);
    terminal_->edValue->SetAsInteger(65);
    QTest::mouseClick(terminal_->btnSend, Qt::LeftButton);
    EXPECT_EQ(SentBeforeMarker(), "hi\rA");
    Receive("ok\nmore");
    // These bytes come by the other route and complete the line that "more" began, so the log has
    // to join both sources into one RX entry.
    terminal_->ShowReceivedBytes(" from the thread\n");
    SetMode(false, terminal_->mnuHexaDecimal);
    Receive(QByteArray("\x01\x00", 2));

    // Closed, the window goes on polling for the log.
    terminal_->close();
    // Normally closing stops the timer. A running log keeps it going, since bytes would otherwise
    // be missed while the window is hidden.
    EXPECT_TRUE(terminal_->Timer->isActive());
    Receive("Z");
    terminal_->mnuLogToFile->trigger(); // "Stop Logging"
    EXPECT_FALSE(terminal_->IsLogging());
    EXPECT_FALSE(terminal_->Timer->isActive()) << "hidden and no log: no poll";
    EXPECT_EQ(terminal_->mnuLogToFile->text(), "Log to File...");

    const QStringList lines = LogLines();
    // Time with milliseconds, direction, then the text in the mode that was set at the moment. The
    // time itself is not compared, as it differs in each run.
    const QRegularExpression form("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (RX|TX) (.*)$");
    QStringList entries;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = form.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        entries << match.captured(1) + " " + match.captured(2);
    }
    // The marker 0x17 that SentBeforeMarker types is logged as well.
    EXPECT_EQ(entries, QStringList({"TX hi" + QString(QChar(0x21B5)) + "A\x17", "RX ok", "RX more from the thread",
                                    "RX 00010000", "RX 050A"}));
    EXPECT_EQ(boxes_.size(), 0u);
}

TEST_F(TerminalTest, LogEndsWhenGoingOffLineAndAtExitWithTheFileFlushed) {
    Open();
    terminal_->mnuLogToFile->trigger();
    Receive("one\n");
    // Nothing may reach the file after this call, although the window is still open and goes on
    // showing what it receives.
    terminal_->StopLogging(); // as going off line does
    EXPECT_FALSE(terminal_->IsLogging());
    Receive("not logged\n");
    ASSERT_EQ(LogLines().size(), 1);
    EXPECT_TRUE(LogLines()[0].endsWith(" RX one"));

    terminal_->mnuLogToFile->trigger(); // a new log replaces the file
    // No LF follows, so this entry is still unfinished when the window is destroyed. The
    // destructor has to write it out, and the count of one line shows that the new log replaced
    // the old.
    Receive("two");
    terminal_.reset(); // exit
    ASSERT_EQ(LogLines().size(), 1);
    EXPECT_TRUE(LogLines()[0].endsWith(" RX two"));

    // A read error (the line hung up) ends the log as well, with one box: the one of the error.
    terminal_ = std::make_unique<TfrmTerminal>();
    Open();
    terminal_->mnuLogToFile->trigger();
    Receive("three");
    // Puts the read error into the case where the window is hidden and polls for the log alone.
    // The error must then end the log and the timer together and still keep the unfinished
    // "three".
    terminal_->close(); // the log keeps the poll running
    pty_->CloseMaster();
    terminal_->TimerTimer();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Serial Error");
    EXPECT_FALSE(terminal_->IsLogging());
    EXPECT_FALSE(terminal_->Timer->isActive());
    ASSERT_EQ(LogLines().size(), 1);
    EXPECT_TRUE(LogLines()[0].endsWith(" RX three"));
}

TEST_F(TerminalTest, ALogThatCannotBeWrittenGivesOneMessageAndStaysOff) {
    Open();
    struct Row {
        QString path;
        QString cause;
    };
    // A device node is no log file: /dev/full is refused as one, never written to.
    const Row unwritable[] = {{folder_.filePath("no such folder/terminal.log"), "No such file or directory"},
                              {"/dev/full", "it is not a regular file"},
                              {folder_.path(), "it is not a regular file"}};
    // Typing and receiving go on after the refusal. The one box shows that the failure is reported
    // at the start and not again for each byte that could not be logged.
    for (const Row& row : unwritable) {
        const QString& path = row.path;
        SCOPED_TRACE(path.toStdString());
        boxes_.clear();
        logPath_ = path;
        terminal_->mnuLogToFile->trigger();
        QTest::keyClicks(terminal_->memXmit, "abc");
        Receive("def\n");
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "The terminal log cannot be written to " + path + ": " + row.cause + ". Logging is off.");
        EXPECT_FALSE(terminal_->IsLogging());
        EXPECT_EQ(terminal_->mnuLogToFile->text(), "Log to File...");
        EXPECT_EQ(SentBeforeMarker(), "abc") << "the terminal itself goes on";
    }
    // A cancelled dialog starts nothing.
    logPath_.clear();
    terminal_->mnuLogToFile->trigger();
    EXPECT_FALSE(terminal_->IsLogging());
}

TEST_F(TerminalTest, EnterChoiceIsStoredBesideTheMode) {
    struct Row {
        const char* name;
        const char* file;
        QAction* enter;
        const char* saved;
    };
    // A missing key and an unknown value both mean CR, and saving then writes CR out, so "LFCR" is
    // replaced. Small letters are accepted on loading and stored as capitals.
    const Row rows[] = {
        {"key missing", "[Terminal]\nASCII-Mode=0\nNumberFormat=h\n", terminal_->mnuEnterCR, "CR"},
        {"LF", "[Terminal]\nASCII-Mode=0\nNumberFormat=h\nEnterSends=LF\n", terminal_->mnuEnterLF, "LF"},
        {"CR LF in small letters", "[Terminal]\nASCII-Mode=0\nNumberFormat=h\nEnterSends=crlf\n",
         terminal_->mnuEnterCRLF, "CRLF"},
        {"unknown value", "[Terminal]\nASCII-Mode=0\nNumberFormat=h\nEnterSends=LFCR\n", terminal_->mnuEnterCR, "CR"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder_.filePath(QString("enter%1.ini").arg(n++));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.file);
        }
        (row.enter == terminal_->mnuEnterLF ? terminal_->mnuEnterCRLF : terminal_->mnuEnterLF)->trigger();
        {
            TBasic_ini ini(path);
            terminal_->LoadTerminalSettings(ini);
            // The test first chose another item than the row expects, so a load that changed
            // nothing fails here.
            for (QAction* item : {terminal_->mnuEnterCR, terminal_->mnuEnterLF, terminal_->mnuEnterCRLF})
                EXPECT_EQ(item->isChecked(), item == row.enter) << item->objectName().toStdString();
            terminal_->SaveTerminalSettings(ini);
            ini.UpdateFile();
        }
        // The earlier keys keep their values; the new one sits beside them.
        TIniFile file(path);
        EXPECT_EQ(file.ReadString("Terminal", "ASCII-Mode", ""), "0");
        EXPECT_EQ(file.ReadString("Terminal", "NumberFormat", ""), "h");
        EXPECT_EQ(file.ReadString("Terminal", "EnterSends", ""), row.saved);
    }
}

} // namespace
