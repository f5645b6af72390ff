// The terminal window's receive pane. The input is steps, each a byte whose low two bits are
// the kind: bytes received (a length byte, then the bytes), a click into the pane (two bytes:
// where, and how far a selection runs from there), a display switch (one byte: ASCII, the
// three number formats, the hex dump), or Clear. Properties: the pane never holds more than
// its bound nor a line longer than its line bound; and while the display stays ASCII, the
// device's text of the pane is what was received (bytes 0 left out), wherever the user clicked
// or selected: new bytes always go to the end.
#include "fuzz/FuzzSupport.h"
#include "serial_ui/frm_Terminal.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace {
TfrmTerminal& Terminal() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_terminal_pane";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
    static TfrmTerminal* terminal = [] {
        auto* t = new TfrmTerminal;
        t->show();
        return t;
    }();
    return *terminal;
}

void SetDisplay(TfrmTerminal& t, int choice) {
    switch (choice % 5) {
    case 0:
        t.mnuASCIIMode->setChecked(true);
        break;
    case 1:
        t.mnuASCIIMode->setChecked(false);
        t.mnuDecimal->trigger();
        break;
    case 2:
        t.mnuASCIIMode->setChecked(false);
        t.mnuHexaDecimal->trigger();
        break;
    case 3:
        t.mnuASCIIMode->setChecked(false);
        t.mnuBinary->trigger();
        break;
    case 4:
        if (!t.mnuHexDump->isChecked())
            t.mnuHexDump->trigger();
        return;
    }
    if (t.mnuHexDump->isChecked())
        t.mnuHexDump->trigger();
}
} // namespace

// The window, its fonts and every display's first use are set up before the first input, so
// that what they keep for the process is no leak of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const uint8_t warmUp[] = {0, 3, 'a', '\r', '\n', 2, 1, 0, 1, 7, 2, 2, 0, 1, 7, 2, 3, 0, 1, 7,
                                     2, 4, 0, 1, 7, 1, 9, 4, 2, 0, 3};
    for (int round = 0; round < 3; ++round)
        LLVMFuzzerTestOneInput(warmUp, sizeof warmUp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TfrmTerminal& t = Terminal();
    SetDisplay(t, 0);
    t.mnuClearBufferClick();
    QPlainTextEdit* pane = t.memRecv;

    bool asciiThroughout = true;
    QString received; // the device's text of what came, while ASCII
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const uint8_t kind = next();
        switch (kind & 3) {
        case 0: {
            // Up to 255 bytes at a time, or (length byte 0) a long run of one byte.
            const uint8_t length = next();
            QByteArray bytes;
            if (length == 0)
                bytes = QByteArray(5000 + 1000 * (kind >> 2), static_cast<char>(next()));
            for (int k = 0; k < length && i < size; ++k)
                bytes += static_cast<char>(next());
            t.ShowReceivedBytes(bytes);
            QString text = QString::fromLatin1(bytes);
            text.remove(QChar(u'\0'));
            received += text;
            break;
        }
        case 1: {
            const int characters = pane->document()->characterCount();
            QTextCursor cursor(pane->document());
            cursor.setPosition(next() * characters / 256);
            const int run = next() % 32;
            cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, run);
            pane->setTextCursor(cursor);
            break;
        }
        case 2: {
            const int choice = next();
            SetDisplay(t, choice);
            asciiThroughout = asciiThroughout && choice % 5 == 0;
            break;
        }
        case 3:
            t.mnuClearBufferClick();
            received.clear();
            break;
        }
    }

    const int characters = pane->document()->characterCount();
    FUZZ_CHECK(characters <= TfrmTerminal::kMaxRecvChars + 1, "the pane holds " + std::to_string(characters));
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next())
        FUZZ_CHECK(block.length() - 1 <= TfrmTerminal::kMaxLineChars,
                   "a line of " + std::to_string(block.length() - 1) + " characters");
    if (asciiThroughout) {
        const QString shown = t.ReceivedDeviceText();
        FUZZ_CHECK(received.endsWith(shown) && (received.size() < TfrmTerminal::kMaxRecvChars / 2 || !shown.isEmpty()),
                   "received " + fuzz::Show(received.right(200)) + "\nshown " + fuzz::Show(shown.right(200)));
        if (received.size() < TfrmTerminal::kMaxRecvChars / 2)
            FUZZ_CHECK(shown == received, "received " + fuzz::Show(received.left(200)) + "\nshown " +
                                              fuzz::Show(shown.left(200)));
    }
    return 0;
}
