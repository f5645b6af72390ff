// Assembly of reply lines.
#include "protocol/ReplyLine.h"

ReplyLineAssembler::Result ReplyLineAssembler::Feed(char byte) {
    const bool lineEnd = byte == '\r' || byte == '\n';
    // The expected partner lasts for one byte only: in CR, x, LF the LF is stray, while in CR, LF
    // it is taken.
    const char pairEnd = pairEnd_;
    pairEnd_ = 0;
    if (byte == '{') {
        // Drops what was collected so far, so "{12{34" and a line end give "34".
        text_.clear();
        inLine_ = true;
        return Result::Taken;
    }
    if (lineEnd) {
        if (!inLine_)
            return byte == pairEnd ? Result::Taken : Result::Stray;
        inLine_ = false;
        pairEnd_ = byte == '\r' ? '\n' : '\r';
        // An empty line is swallowed without a result, and Line() keeps the previous text.
        if (text_.isEmpty())
            return Result::Taken;
        line_ = text_;
        text_.clear();
        return Result::Line;
    }
    if (!inLine_)
        return Result::Stray;
    if (text_.size() < MaxLength)
        text_.append(QChar(static_cast<uchar>(byte)));
    return Result::Taken;
}

void ReplyLineAssembler::Reset() {
    text_.clear();
    line_.clear();
    inLine_ = false;
    pairEnd_ = 0;
}

// The assembler keeps its state between calls, so a line split over two blocks is completed by the
// second call.
ReplyLineSplit SplitReplyLines(const QByteArray& bytes, ReplyLineAssembler& assembler) {
    ReplyLineSplit split;
    for (const char byte : bytes) {
        switch (assembler.Feed(byte)) {
        case ReplyLineAssembler::Result::Line:
            split.Lines.append(assembler.Line());
            break;
        case ReplyLineAssembler::Result::Stray:
            split.Stray.append(byte);
            break;
        case ReplyLineAssembler::Result::Taken:
            break;
        }
    }
    return split;
}
