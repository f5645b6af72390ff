// The splitter of a follow-on block into its "$" items. Properties: no item holds "$", CR or
// LF; the items joined by "$" are the block's text between its first "$" and its last CR; and
// items put into a block ("$" before each, CR at the end, anything before the first "$" and
// after the CR) come back as they were.
#include "fuzz/FuzzSupport.h"
#include "protocol/CommPattern.h"

#include <QStringList>

namespace {
QString WithoutLineBreaks(QString text) {
    text.remove(u'\r');
    text.remove(u'\n');
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<QByteArray> pieces = fuzz::Split(data, size, '\0');

    // The whole input (its first piece) as a block.
    const QString block = QString::fromLatin1(pieces[0]);
    const QStringList items = SplitReplyBlock(block);
    for (const QString& item : items)
        FUZZ_CHECK(!item.contains(u'$') && !item.contains(u'\r') && !item.contains(u'\n'),
                   fuzz::Show(block) + " -> " + fuzz::Show(items));
    QString body = block;
    if (body.lastIndexOf(u'\r') >= 0)
        body.truncate(body.lastIndexOf(u'\r'));
    body = WithoutLineBreaks(body);
    if (body.indexOf(u'$') >= 0)
        body.remove(0, body.indexOf(u'$') + 1);
    FUZZ_CHECK(items.join(u'$') == body, fuzz::Show(block) + " -> " + fuzz::Show(items));

    // The other pieces as the items of a block: a lead-in, the items, the CR, a tail.
    if (pieces.size() >= 2) {
        const QString leadIn = WithoutLineBreaks(QString::fromLatin1(pieces[0])).remove(u'$');
        QStringList sent;
        for (size_t i = 1; i < pieces.size(); ++i)
            sent << WithoutLineBreaks(QString::fromLatin1(pieces[i])).remove(u'$');
        const QString tail = leadIn.left(3);
        const QString made = leadIn + u'$' + sent.join(u'$') + u'\r' + tail;
        const QStringList back = SplitReplyBlock(made);
        FUZZ_CHECK(back == sent, fuzz::Show(made) + " -> " + fuzz::Show(back) + ", sent " + fuzz::Show(sent));
    }
    return 0;
}
