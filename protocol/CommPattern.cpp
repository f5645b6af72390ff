// Frame codec of the device protocol: records to command frames, reply texts to records.
#include "protocol/CommPattern.h"

namespace {
void AppendHexByte(QString& text, uint8_t value) {
    text += NibbleToHexChar(value >> 4);
    // The whole byte can be passed because NibbleToHexChar looks only at the low four bits: 0xB5
    // gives "B", then "5".
    text += NibbleToHexChar(value);
}

// One hex pair of a reply text (possibly one digit or empty); anything else gives 0.
uint8_t PairValue(const QString& pair) {
    bool ok = false;
    const uint value = pair.toUInt(&ok, 16);
    // toUInt accepts a leading blank or sign; a reply pair must be digits only.
    for (const QChar c : pair)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return 0;
    // An empty pair passes the digit loop untouched, but its conversion fails, so it gives 0 too.
    return ok ? static_cast<uint8_t>(value & 0xFF) : 0;
}
} // namespace

// Values beyond the fourth are dropped and missing ones become 0, so nothing of the record's
// earlier contents survives.
void SetCommPattern(CommPattern& pattern, uint8_t code, std::initializer_list<int> data) {
    pattern.Code = code;
    int i = 0;
    for (const int value : data) {
        if (i == 4)
            break;
        pattern.Data[i++] = static_cast<uint8_t>(value & 0xFF);
    }
    for (; i < 4; ++i)
        pattern.Data[i] = 0;
}

CommPattern MakeCommPattern(uint8_t code, std::initializer_list<int> data) {
    CommPattern pattern;
    SetCommPattern(pattern, code, data);
    return pattern;
}

QString EncodeCommand(const CommPattern& pattern) {
    QString frame;
    frame.reserve(12);
    frame += u'{';
    AppendHexByte(frame, pattern.Code);
    // Zero data is left out pair by pair, and the second pair goes out only behind a nonzero
    // first. Code 0x91 with data 0, 5, 0, 0 becomes "{910005" and a line feed.
    if (pattern.Data[0] != 0 || pattern.Data[1] != 0) {
        AppendHexByte(frame, pattern.Data[0]);
        AppendHexByte(frame, pattern.Data[1]);
        if (pattern.Data[2] != 0 || pattern.Data[3] != 0) {
            AppendHexByte(frame, pattern.Data[2]);
            AppendHexByte(frame, pattern.Data[3]);
        }
    }
    frame += u'\n';
    return frame;
}

void DecodeReply(const QString& replyText, CommPattern& pattern) {
    QString text = replyText;
    text.remove(u'\r');
    text.remove(u'\n');
    const qsizetype dollar = text.indexOf(u'$');
    if (dollar >= 0)
        text.truncate(dollar);
    uint8_t* fields[5] = {&pattern.Code, &pattern.Data[0], &pattern.Data[1], &pattern.Data[2],
                          &pattern.Data[3]};
    // Past the end of the text mid() returns an empty string, so a short reply still sets all five
    // fields: "B51" gives Code 0xB5, Data[0] 1 and zeros.
    for (int k = 0; k < 5; ++k)
        *fields[k] = PairValue(text.mid(2 * k, 2));
}

QStringList SplitReplyBlock(const QString& block) {
    QString text = block;
    // Must precede the removal of carriage returns, since the last one marks where the unfinished
    // tail is cut off.
    const qsizetype lastCr = text.lastIndexOf(u'\r');
    if (lastCr >= 0)
        text.truncate(lastCr);
    text.remove(u'\r');
    text.remove(u'\n');
    const qsizetype first = text.indexOf(u'$');
    if (first >= 0)
        text.remove(0, first + 1);
    // "12$AB$CD" yields "AB" and "CD"; an empty block yields one empty entry, not an empty list.
    return text.split(u'$');
}

QChar NibbleToHexChar(uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    return QLatin1Char(digits[value & 0x0F]);
}
