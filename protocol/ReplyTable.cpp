// Reply definitions: building the table, unpacking reply values and formatting messages.
#include "protocol/ReplyTable.h"

#include "base/CommaText.h"
#include "protocol/ParameterTable.h"

#include <algorithm>
#include <cstdio>

namespace {
// Data byte i (0-based) of the reply; nothing is read past the record.
uint32_t DataByte(const CommPattern& reply, int index) {
    return index < 4 ? reply.Data[index] : 0;
}

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Up to three ASCII digits from pos on, appended to text; returns the position after them.
qsizetype TakeDigits(const QString& format, qsizetype pos, QByteArray& text) {
    for (int digits = 0; pos < format.size() && IsAsciiDigit(format[pos]) && digits < 3; ++digits)
        text += char(format[pos++].unicode());
    return pos;
}

// One conversion of FormatValues: flags, width, precision and a length modifier, then the
// conversion letter. The text handed to snprintf is built here from the flag characters,
// ASCII digits and one integer conversion letter only; a length modifier (h, hh, l, ll) is
// read and left out, since every value is passed as a 32-bit integer.
// Returns the number of format characters used, or 0 when the text is no conversion.
qsizetype FormatOne(const QString& format, qsizetype pos, uint32_t value, QString& out) {
    static const QString kFlags = QStringLiteral("-+ #0");
    qsizetype i = pos + 1;
    QByteArray conversionText("%");
    while (i < format.size() && kFlags.contains(format[i]))
        conversionText += char(format[i++].unicode());
    i = TakeDigits(format, i, conversionText);
    if (i < format.size() && format[i] == u'.') {
        conversionText += '.';
        i = TakeDigits(format, i + 1, conversionText);
    }
    for (const QChar modifier : {u'h', u'l'}) {
        if (i < format.size() && format[i] == modifier) {
            ++i;
            if (i < format.size() && format[i] == modifier)
                ++i;
            break;
        }
    }
    if (i >= format.size())
        return 0;
    const QChar conversion = format[i];
    // Room for a width or precision of 999 with sign and prefix.
    char buffer[1024];
    int length = 0;
    if (conversion == u'd' || conversion == u'i') {
        conversionText += 'd';
        length = std::snprintf(buffer, sizeof buffer, conversionText.constData(), static_cast<int32_t>(value));
    } else if (conversion == u'u' || conversion == u'x' || conversion == u'X' || conversion == u'o') {
        conversionText += char(conversion.unicode());
        length = std::snprintf(buffer, sizeof buffer, conversionText.constData(), static_cast<unsigned>(value));
    } else if (conversion == u'c') {
        conversionText += 'c';
        length = std::snprintf(buffer, sizeof buffer, conversionText.constData(), static_cast<int>(value & 0xFF));
    } else {
        return 0;
    }
    // By its length, so that a %c of 0 keeps the padding after it.
    out += QString::fromLatin1(buffer, std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1));
    return i - pos + 1;
}
} // namespace

void BuildDefinitionTable(Commands_tag& table) {
    int slot = 0;
    // The error answers of the parameter table, the one place that spells them.
    for (const ErrorAnswerRow& row : kErrorAnswers) {
        auto definition = std::make_unique<CommandDefinition_tag>();
        definition->Code = row.Code;
        definition->Name = QString::fromLatin1(row.Name);
        definition->Format = QString::fromLatin1(row.Format);
        ParseTypeList(*definition, QString::fromLatin1(row.Types));
        table.Definitions[slot++] = std::move(definition);
    }
    table.Count = slot;
}

void ParseTypeList(CommandDefinition_tag& definition, const QString& typeList) {
    const QStringList items = FromCommaText(typeList);
    for (qsizetype i = 0; i < items.size() && i < 4; ++i) {
        const QString item = items[i].toLower();
        uint8_t type = rvtByte;
        if (item == QLatin1String("4"))
            type = rvtNibbles;
        else if (item == QLatin1String("8"))
            type = rvtByte8;
        else if (item == QLatin1String("16"))
            type = rvtWord16;
        else if (item == QLatin1String("32"))
            type = rvtLongWord32;
        definition.Types[i] = type;
    }
}

QString FormatReplyValues(const CommPattern& reply, const CommandDefinition_tag& definition) {
    std::array<uint32_t, 4> values{{0, 0, 0, 0}};
    int position = 0; // index of the next data byte
    for (int slot = 0; slot < 4; ++slot) {
        switch (definition.Types[slot]) {
        case rvtWord16:
            values[slot] = DataByte(reply, position) << 8 | DataByte(reply, position + 1);
            position += 2;
            break;
        case rvtLongWord32:
            values[slot] = DataByte(reply, position) << 24 | DataByte(reply, position + 1) << 16 |
                           DataByte(reply, position + 2) << 8 | DataByte(reply, position + 3);
            position += 4;
            break;
        case rvtNibbles:
            // High four bits of this byte, low four bits of the next, filling two slots.
            values[slot] = DataByte(reply, position) >> 4;
            if (slot + 1 < 4)
                values[slot + 1] = DataByte(reply, position + 1) & 0x0F;
            position += 2;
            ++slot;
            break;
        default:
            values[slot] = DataByte(reply, position);
            position += 1;
            break;
        }
    }
    return FormatValues(definition.Format, values);
}

QString FindReplyMessage(const Commands_tag& table, const CommPattern& reply) {
    for (int slot = 0; slot < table.Count && slot < Commands_tag::Capacity; ++slot) {
        const CommandDefinition_tag* definition = table.Definitions[slot].get();
        if (definition == nullptr)
            continue;
        if (definition->Code == reply.Code || (definition->Code | 0x80) == reply.Code)
            return FormatReplyValues(reply, *definition);
    }
    return QString();
}

QString FormatValues(const QString& format, const std::array<uint32_t, 4>& values) {
    QString out;
    size_t next = 0;
    for (qsizetype pos = 0; pos < format.size();) {
        if (format[pos] != u'%') {
            out += format[pos++];
            continue;
        }
        if (pos + 1 < format.size() && format[pos + 1] == u'%') {
            out += u'%';
            pos += 2;
            continue;
        }
        const uint32_t value = next < values.size() ? values[next] : 0;
        const qsizetype used = FormatOne(format, pos, value, out);
        if (used == 0) {
            out += format[pos++];
            continue;
        }
        ++next;
        pos += used;
    }
    return out;
}
