// The reply table's formatter. Property: any format with any four values gives what the C
// library's own snprintf gives for the same integer conversions (%d %i %u %x %X %o %c with
// flags "-+ #0", up to three width digits, "." and up to three precision digits), "%%" gives
// "%", a length modifier (h, hh, l, ll) changes nothing, and every other character, a "%"
// that starts no such conversion included, is copied.
#include "fuzz/FuzzSupport.h"
#include "protocol/ReplyTable.h"

#include <array>

namespace {
bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The format worked out here, one conversion at a time through snprintf.
QString Expected(const QString& format, const std::array<uint32_t, 4>& values) {
    QString out;
    size_t next = 0;
    qsizetype pos = 0;
    while (pos < format.size()) {
        if (format[pos] != u'%') {
            out += format[pos++];
            continue;
        }
        if (pos + 1 < format.size() && format[pos + 1] == u'%') {
            out += u'%';
            pos += 2;
            continue;
        }
        std::string directive = "%";
        qsizetype i = pos + 1;
        while (i < format.size() && (format[i] == u'-' || format[i] == u'+' || format[i] == u' ' ||
                                     format[i] == u'#' || format[i] == u'0'))
            directive += static_cast<char>(format[i++].unicode());
        for (int n = 0; n < 3 && i < format.size() && IsAsciiDigit(format[i]); ++n)
            directive += static_cast<char>(format[i++].unicode());
        if (i < format.size() && format[i] == u'.') {
            directive += '.';
            ++i;
            for (int n = 0; n < 3 && i < format.size() && IsAsciiDigit(format[i]); ++n)
                directive += static_cast<char>(format[i++].unicode());
        }
        // A length modifier h, hh, l or ll changes nothing: every value is a 32-bit integer.
        if (i < format.size() && (format[i] == u'h' || format[i] == u'l')) {
            const QChar modifier = format[i++];
            if (i < format.size() && format[i] == modifier)
                ++i;
        }
        const char16_t conversion = i < format.size() ? format[i].unicode() : 0;
        const uint32_t value = next < values.size() ? values[next] : 0;
        static char buffer[8192];
        int length = -1;
        switch (conversion) {
        case u'd':
        case u'i':
            length = std::snprintf(buffer, sizeof buffer, (directive + 'd').c_str(), static_cast<int32_t>(value));
            break;
        case u'u':
        case u'x':
        case u'X':
        case u'o':
            length = std::snprintf(buffer, sizeof buffer, (directive + static_cast<char>(conversion)).c_str(),
                                   static_cast<unsigned>(value));
            break;
        case u'c':
            length = std::snprintf(buffer, sizeof buffer, (directive + 'c').c_str(), static_cast<int>(value & 0xFF));
            break;
        default:
            break;
        }
        if (length < 0) {
            out += format[pos++]; // no conversion: the "%" as it stands
            continue;
        }
        out += QString::fromLatin1(buffer, length);
        ++next;
        pos = i + 1;
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 17)
        return 0;
    std::array<uint32_t, 4> values{};
    for (size_t i = 0; i < 16; ++i)
        values[i / 4] = values[i / 4] << 8 | data[i];
    // Byte 16: even for a Latin-1 format, odd for UTF-16.
    const QByteArray rest(reinterpret_cast<const char*>(data + 17), static_cast<qsizetype>(size - 17));
    const QString format = (data[16] & 1) ? fuzz::Utf16(rest) : QString::fromLatin1(rest);
    const QString got = FormatValues(format, values);
    const QString expected = Expected(format, values);
    char shown[64];
    std::snprintf(shown, sizeof shown, " with %08X %08X %08X %08X", values[0], values[1], values[2], values[3]);
    FUZZ_CHECK(got == expected, fuzz::Show(format) + shown + " -> " + fuzz::Show(got) + ", snprintf " +
                                    fuzz::Show(expected));
    return 0;
}
