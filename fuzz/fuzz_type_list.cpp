// The reply table's type lists and the unpacking of reply values. Properties: a list of items
// written as comma text sets one type per item, the first four only ("4", "8", "16", "32" in
// any case give their type, anything else a single byte), and leaves the later slots as they
// were; a reply then unpacks into the values a reader of its data bytes in order finds (a
// word most significant byte first, a "4" slot the high half of one byte and the low half of
// the next), bytes past the fourth reading 0.
#include "base/CommaText.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/ReplyTable.h"

namespace {
// Reads the reply's data bytes in order; past the fourth it reads 0.
class ByteReader {
public:
    explicit ByteReader(const CommPattern& reply) : reply_(reply) {}
    uint32_t Next() { return at_ < 4 ? reply_.Data[at_++] : (++at_, 0u); }

private:
    const CommPattern& reply_;
    int at_ = 0;
};

uint8_t TypeOf(const QString& item) {
    const QString lower = item.toLower();
    if (lower == "4")
        return rvtNibbles;
    if (lower == "8")
        return rvtByte8;
    if (lower == "16")
        return rvtWord16;
    if (lower == "32")
        return rvtLongWord32;
    return rvtByte;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    CommPattern reply;
    reply.Code = data[0];
    for (int i = 0; i < 4; ++i)
        reply.Data[i] = data[1 + i];
    CommandDefinition_tag definition;
    for (int i = 0; i < 4; ++i)
        definition.Types[i] = data[5 + i] % 5; // what an earlier list left
    const std::array<uint8_t, 4> before = definition.Types;

    // The items, cut at NUL bytes.
    QStringList items;
    for (const QByteArray& piece : fuzz::Split(data + 9, size - 9, '\0'))
        items << QString::fromLatin1(piece);
    const QString typeList = ToCommaText(items);
    ParseTypeList(definition, typeList);
    const QStringList read = FromCommaText(typeList);
    for (int i = 0; i < 4; ++i) {
        const uint8_t expected = i < read.size() ? TypeOf(read[i]) : before[i];
        FUZZ_CHECK(definition.Types[i] == expected, fuzz::Show(typeList) + ": slot " + std::to_string(i) + " is " +
                                                        std::to_string(definition.Types[i]) + ", expected " +
                                                        std::to_string(expected));
    }

    // Unpacking, seen through a format that shows all four values.
    std::array<uint32_t, 4> values{};
    ByteReader bytes(reply);
    for (int slot = 0; slot < 4; ++slot) {
        switch (definition.Types[slot]) {
        case rvtWord16:
            values[slot] = bytes.Next() << 8;
            values[slot] |= bytes.Next();
            break;
        case rvtLongWord32:
            for (int k = 0; k < 4; ++k)
                values[slot] = values[slot] << 8 | bytes.Next();
            break;
        case rvtNibbles:
            values[slot] = bytes.Next() >> 4;
            if (slot < 3)
                values[++slot] = bytes.Next() & 0x0F;
            break;
        default:
            values[slot] = bytes.Next();
            break;
        }
    }
    definition.Format = QStringLiteral("%u|%u|%u|%u");
    const QString got = FormatReplyValues(reply, definition);
    const QString expected = QStringLiteral("%1|%2|%3|%4").arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]);
    FUZZ_CHECK(got == expected, fuzz::Show(typeList) + " -> " + fuzz::Show(got) + ", expected " + fuzz::Show(expected));

    // A table finds the definition for its code and for the code with the top bit set.
    Commands_tag table;
    BuildDefinitionTable(table);
    definition.Code = reply.Code & 0x7F;
    if (definition.Code < 0x7C) { // the built-in answers 0xFC..0xFF come first for their codes
        table.Definitions[table.Count++] = std::make_unique<CommandDefinition_tag>(definition);
        FUZZ_CHECK(FindReplyMessage(table, reply) == expected, fuzz::Show(FindReplyMessage(table, reply)));
    }
    return 0;
}
