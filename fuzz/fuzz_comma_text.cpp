// The comma text of a list of strings, both ways. Properties: a list of items (any characters
// but NUL, which ends a text) written as comma text reads back as the same list; and any text
// read as a list and written again reads back as that list.
#include "base/CommaText.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // First byte: even for Latin-1 items, odd for UTF-16 items; items are cut at 0xFF bytes.
    const bool wide = data[0] & 1;
    std::vector<QByteArray> pieces = fuzz::Split(data + 1, size - 1, '\xFF');
    QStringList items;
    for (const QByteArray& piece : pieces) {
        QString item = wide ? fuzz::Utf16(piece) : QString::fromLatin1(piece);
        item.remove(QChar(u'\0'));
        items << item;
    }
    // A single empty piece stands for the empty list as well as for one empty item.
    for (const QStringList& list : {items, items.size() == 1 && items[0].isEmpty() ? QStringList{} : items}) {
        const QString text = ToCommaText(list);
        const QStringList back = FromCommaText(text);
        FUZZ_CHECK(back == list, fuzz::Show(list) + " -> " + fuzz::Show(text) + " -> " + fuzz::Show(back));
    }

    // The input as a text.
    QString text = wide ? fuzz::Utf16(QByteArray(reinterpret_cast<const char*>(data + 1), size - 1))
                        : QString::fromLatin1(reinterpret_cast<const char*>(data + 1), size - 1);
    const QStringList read = FromCommaText(text);
    const QString again = ToCommaText(read);
    const QStringList reread = FromCommaText(again);
    FUZZ_CHECK(reread == read, fuzz::Show(text) + " -> " + fuzz::Show(read) + " -> " + fuzz::Show(again) + " -> " +
                                   fuzz::Show(reread));
    return 0;
}
