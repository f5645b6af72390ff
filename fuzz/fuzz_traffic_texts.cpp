// The traffic recorder and the texts made of its entries, fed what the line brings. The input
// is steps: a byte choosing the hook (command sent, reply line, block, stray bytes, terminal
// bytes, resend limit, give-up), a length byte, then that many bytes. Properties: every entry's
// raw text shows no control character (they are shown as <XX>), nor do its meaning (a block's
// quoted text included), notes and the link panel's texts; a saved
// line is one line of exactly seven tab-separated fields with no control character but the
// tabs between them; and no entry links to one recorded after it.
#include "fuzz/FuzzSupport.h"
#include "protocol/TrafficLog.h"
#include "protocol/TrafficText.h"

namespace {

bool HasControl(const QString& text, bool tabAllowed) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && !(tabAllowed && u == '\t')) || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrafficLog log(64, 64 * 1024);
    uint32_t tick = 1000;
    log.SetTickSource([&tick] { return tick; });
    log.GoneOnLine();
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const char* bytes = reinterpret_cast<const char*>(data + at + 2);
        const QString text = QString::fromLatin1(bytes, static_cast<qsizetype>(length));
        at += 2 + length;
        tick += kind >> 3;
        switch (kind % 8) {
        case 0:
            log.MarkWritten(log.RecordSent(length > 0 ? static_cast<uint8_t>(bytes[0]) : 0, text, kind % 3));
            break;
        case 1:
            log.RecordReceived(text, (kind & 8) != 0, (kind & 16) ? '\n' : '\r');
            break;
        case 2:
            log.RecordBlock(text);
            break;
        case 3:
            log.RecordStray(bytes, static_cast<int>(length));
            break;
        case 4:
            log.RecordTerminal((kind & 8) != 0, bytes, static_cast<int>(length));
            break;
        case 5:
            log.RecordResendLimit();
            break;
        case 6:
            log.RecordGaveUp();
            break;
        default:
            log.RecordLineEndTail((kind & 8) ? '\n' : '\r');
            break;
        }
    }
    log.Visit(log.FirstSeq(), [](const TrafficEntry& entry) {
        const QString raw = TrafficRawText(entry);
        FUZZ_CHECK(!HasControl(raw, false), "raw text " + fuzz::Show(raw));
        const QString meaning = TrafficMeaning(entry);
        FUZZ_CHECK(!HasControl(meaning, false), "meaning " + fuzz::Show(meaning));
        const QString notes = TrafficNotes(entry);
        FUZZ_CHECK(!HasControl(notes, false), "notes " + fuzz::Show(notes));
        const QString line = TrafficFileLine(entry);
        const QStringList fields = line.split(QLatin1Char('\t'));
        FUZZ_CHECK(fields.size() == 7, "saved line " + fuzz::Show(line));
        for (const QString& field : fields)
            FUZZ_CHECK(!HasControl(field, false), "saved field " + fuzz::Show(field));
        FUZZ_CHECK(entry.Link < entry.Seq || entry.Link == 0 || entry.Direction == TrafficDirection::Sent,
                   "entry " + std::to_string(entry.Seq) + " links to " + std::to_string(entry.Link));
    });
    const LinkHealth health = log.Health();
    FUZZ_CHECK(!HasControl(LinkHealthText(health), false), "panel tip " + fuzz::Show(LinkHealthText(health)));
    FUZZ_CHECK(!HasControl(LinkHealthShortText(health), false), "panel " + fuzz::Show(LinkHealthShortText(health)));
    return 0;
}
