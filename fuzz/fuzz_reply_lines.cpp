// The communication thread's assembly of reply lines from received bytes. The input is cut at
// NUL bytes into pieces: even pieces are bytes outside any line, odd ones a line's characters,
// each line ended as the piece's first byte chooses (CR, LF, CR LF, LF CR). Properties: such a
// stream gives back exactly its non-empty lines (cut to MaxLength characters) and exactly its
// stray bytes; for any bytes, no line is empty or longer than MaxLength or holds "{", CR or
// LF, no stray byte is "{", and the bytes fed in two runs at any cut give what one run gives.
#include "fuzz/FuzzSupport.h"
#include "protocol/ReplyLine.h"

namespace {
QByteArray Without(QByteArray bytes, const char* drop) {
    for (const char* c = drop; *c; ++c)
        bytes.replace(*c, QByteArray());
    return bytes;
}

void CheckAnyBytes(const QByteArray& bytes, size_t cut) {
    ReplyLineAssembler whole;
    const ReplyLineSplit split = SplitReplyLines(bytes, whole);
    for (const QString& line : split.Lines)
        FUZZ_CHECK(!line.isEmpty() && line.size() <= ReplyLineAssembler::MaxLength && !line.contains(u'{') &&
                       !line.contains(u'\r') && !line.contains(u'\n'),
                   fuzz::Show(bytes) + " -> " + fuzz::Show(line));
    FUZZ_CHECK(!split.Stray.contains('{'), fuzz::Show(bytes) + " -> stray " + fuzz::Show(split.Stray));

    const qsizetype at = static_cast<qsizetype>(cut % (static_cast<size_t>(bytes.size()) + 1));
    ReplyLineAssembler pieces;
    ReplyLineSplit first = SplitReplyLines(bytes.left(at), pieces);
    const ReplyLineSplit second = SplitReplyLines(bytes.mid(at), pieces);
    first.Lines += second.Lines;
    first.Stray += second.Stray;
    FUZZ_CHECK(first.Lines == split.Lines && first.Stray == split.Stray,
               "cut at " + std::to_string(at) + ": " + fuzz::Show(first.Lines) + " " + fuzz::Show(first.Stray) +
                   " against " + fuzz::Show(split.Lines) + " " + fuzz::Show(split.Stray));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<QByteArray> pieces = fuzz::Split(data, size, '\0');
    QByteArray stream;
    QStringList lines;
    QByteArray stray;
    static const char* const kEnds[] = {"\r", "\n", "\r\n", "\n\r"};
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 0) {
            const QByteArray outside = Without(pieces[i], "{\r\n");
            stream += outside;
            stray += outside;
        } else {
            const char* end = kEnds[pieces[i].isEmpty() ? 0 : static_cast<uint8_t>(pieces[i][0]) % 4];
            const QByteArray text = Without(pieces[i].mid(1), "{\r\n");
            stream += '{' + text + end;
            if (!text.isEmpty())
                lines << QString::fromLatin1(text.left(ReplyLineAssembler::MaxLength));
        }
    }
    ReplyLineAssembler assembler;
    const ReplyLineSplit split = SplitReplyLines(stream, assembler);
    FUZZ_CHECK(split.Lines == lines && split.Stray == stray,
               fuzz::Show(stream) + " -> " + fuzz::Show(split.Lines) + " stray " + fuzz::Show(split.Stray) +
                   ", sent " + fuzz::Show(lines) + " stray " + fuzz::Show(stray));

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const size_t cut = size >= 2 ? data[0] * 256u + data[1] : 0;
    CheckAnyBytes(bytes, cut);
    CheckAnyBytes(stream, cut);
    return 0;
}
