// Assembly of reply lines.
#include "protocol/ReplyLine.h"

#include "protocol/ParameterTable.h"

ReplyLineAssembler::Result ReplyLineAssembler::Feed(char byte) {
    const bool lineEnd = byte == '\r' || byte == '\n';
    const char pairEnd = pairEnd_;
    // The expected second half is forgotten on each byte, so only the byte directly behind a line
    // end can pair with it; the copy taken above still serves the test below.
    pairEnd_ = 0;
    if (byte == '{') {
        text_.clear();
        inLine_ = true;
        return Result::Taken;
    }
    if (lineEnd) {
        if (!inLine_)
            return byte == pairEnd ? Result::Taken : Result::Stray;
        inLine_ = false;
        // After a CR only an LF counts as the rest of the pair: behind a line with text, CR LF
        // gives Line then Taken, CR CR gives Line then Stray. An empty line sets this too, so its
        // LF does not turn up as stray.
        pairEnd_ = byte == '\r' ? '\n' : '\r';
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

// The assembler keeps its state between calls, so "{91" in one call and "01" with a CR in the next
// give one line, "9101", from the second call.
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

int FurtherLinesOf(uint8_t command, std::optional<uint8_t> firstLineCode) {
    // Only an answer that starts with the command's own code goes on.
    if (!firstLineCode || *firstLineCode != command)
        return 0;
    switch (command) {
    case DeviceCode::ReadChannel:
        return 8;
    case DeviceCode::ReadWordLength:
        return 1;
    default:
        return 0;
    }
}

bool CanBeFurtherLineOf(uint8_t command, std::optional<uint8_t> lineCode) {
    if (!lineCode)
        return false;
    namespace C = DeviceCode;
    switch (command) {
    case C::ReadChannel:
        // 0x98 falls between these codes and is refused, as it is the code of a read command and
        // not a channel report.
        return (*lineCode >= C::ReportOnDelay && *lineCode <= C::ReportChannelType) ||
               *lineCode == C::ReportFadeControl || *lineCode == C::ReportChannelEnd;
    case C::ReadWordLength:
        return *lineCode == C::ReadWordLength;
    default:
        return false;
    }
}
