// The frame encoder and the reply decoder. Properties: every record encodes to the frame form
// ("{", two, six or ten upper-case hex digits as the data bytes ask, a line feed) and decodes
// back to what the frame carries (data bytes 3 and 4 only behind non-zero 1 or 2), whatever
// follows the pairs ("\r", "$" and a block); any text decodes pair by
// pair as the hex digits say, a pair that is not all hex digits giving 0, and decoding is
// stable under encoding again.
#include "fuzz/FuzzSupport.h"
#include "protocol/CommPattern.h"

namespace {
bool SamePattern(const CommPattern& a, const CommPattern& b) {
    return a.Code == b.Code && a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2] &&
           a.Data[3] == b.Data[3];
}

std::string ShowPattern(const CommPattern& p) {
    char text[64];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X", p.Code, p.Data[0], p.Data[1], p.Data[2], p.Data[3]);
    return text;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// What a reply text means, worked out here character by character.
CommPattern ExpectedDecode(const QString& reply) {
    QString text;
    for (const QChar c : reply) {
        if (c == u'$')
            break;
        if (c != u'\r' && c != u'\n')
            text += c;
    }
    uint8_t fields[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < 5; ++k) {
        const qsizetype at = 2 * k;
        if (at >= text.size())
            break;
        int value = HexValue(text[at].unicode());
        if (at + 1 < text.size()) {
            const int low = HexValue(text[at + 1].unicode());
            value = value < 0 || low < 0 ? -1 : value * 16 + low;
        }
        fields[k] = value < 0 ? 0 : static_cast<uint8_t>(value);
    }
    CommPattern p;
    p.Code = fields[0];
    for (int i = 0; i < 4; ++i)
        p.Data[i] = fields[i + 1];
    return p;
}

void CheckEncode(const CommPattern& p) {
    const QString frame = EncodeCommand(p);
    const bool first = p.Data[0] || p.Data[1];
    const bool second = first && (p.Data[2] || p.Data[3]);
    const qsizetype pairs = second ? 5 : first ? 3 : 1;
    CommPattern carried = p;
    if (!second)
        carried.Data[2] = carried.Data[3] = 0;
    FUZZ_CHECK(frame.size() == 2 * pairs + 2 && frame.front() == u'{' && frame.back() == u'\n',
               ShowPattern(p) + " -> " + fuzz::Show(frame));
    for (qsizetype i = 1; i + 1 < frame.size(); ++i) {
        const QChar c = frame[i];
        FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'), ShowPattern(p) + " -> " + fuzz::Show(frame));
    }
    const QString body = frame.mid(1);
    for (const QString& reply : {body, body.chopped(1) + u'\r', body.chopped(1) + "\r\n",
                                 body.chopped(1) + "$V1$x\r"}) {
        CommPattern back;
        back.Code = 0x5A; // every field is written, whatever it held
        back.Data[3] = 0xA5;
        DecodeReply(reply, back);
        FUZZ_CHECK(SamePattern(back, carried), ShowPattern(p) + " -> " + fuzz::Show(reply) + " -> " + ShowPattern(back));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first five bytes as a record.
    CommPattern p;
    if (size >= 1)
        p.Code = data[0];
    for (size_t i = 1; i < 5 && i < size; ++i)
        p.Data[i - 1] = data[i];
    CheckEncode(p);

    // The whole input as a reply text: Latin-1 bytes, and UTF-16 code units.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& reply : {QString::fromLatin1(bytes), fuzz::Utf16(bytes)}) {
        CommPattern decoded;
        DecodeReply(reply, decoded);
        const CommPattern expected = ExpectedDecode(reply);
        FUZZ_CHECK(SamePattern(decoded, expected),
                   fuzz::Show(reply) + " -> " + ShowPattern(decoded) + ", expected " + ShowPattern(expected));
        CheckEncode(decoded);
    }
    return 0;
}
