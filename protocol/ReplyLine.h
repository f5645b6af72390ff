// Assembly of the device's reply lines from received bytes, one byte at a time.
//
// A reply line starts with "{" and ends at a carriage return or a line feed; a "{" inside a
// line starts it again. A line end right after the line end of a completed line (the second
// half of a CR LF or LF CR pair) belongs to that line. Any other byte outside a line is not
// part of a reply: the communication thread passes such bytes on (to the terminal). Characters
// of one line beyond MaxLength are dropped; the line is still handed over at its end.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

class ReplyLineAssembler {
public:
    static constexpr int MaxLength = 1024;

    enum class Result {
        Taken, // part of a reply line (or of its line end); nothing completed
        Line,  // completed a reply line that holds at least one character: see Line()
        Stray, // not part of any reply line
    };

    Result Feed(char byte);
    // The line completed by the last Feed that returned Line (its characters as Latin-1).
    const QString& Line() const { return line_; }
    // True between a "{" and the line end.
    bool InLine() const { return inLine_; }
    void Reset();

private:
    QString text_;
    QString line_;
    bool inLine_ = false;
    char pairEnd_ = 0; // the line end that would complete a pair with the one just seen
};

// What a run of bytes gives: the completed lines in order and the stray bytes in order.
struct ReplyLineSplit {
    QStringList Lines;
    QByteArray Stray;
};
ReplyLineSplit SplitReplyLines(const QByteArray& bytes, ReplyLineAssembler& assembler);

// How many of the commands whose answers are due (oldest first) a reply line settles, from the
// front: the last of them is the one it answers, those before it are taken as lost. A line with
// the code of a due command answers it; a further line of the last answer (see AnswerLines)
// settles none; any other line answers the oldest. codeOf gives a due command's code.
template <typename Due, typename CodeOf>
size_t DueSettledByLine(const Due& due, std::optional<uint8_t> code, bool followsALine, CodeOf codeOf) {
    if (code) {
        const auto match = std::find_if(due.begin(), due.end(), [&](const auto& d) { return codeOf(d) == *code; });
        if (match != due.end())
            return static_cast<size_t>(match - due.begin()) + 1;
    }
    return followsALine || due.empty() ? 0 : 1;
}

// Whether the answer to a command can go on over further lines, and which: the channel's
// reports after 0x91 (0x92 to 0x97, 0x99 and 0x9A, eight at most), the second word length after
// 0xB5 (one), when the first line carries the command's own code. Other answers, error answers
// among them, are one line.
int FurtherLinesOf(uint8_t command, std::optional<uint8_t> firstLineCode);
bool CanBeFurtherLineOf(uint8_t command, std::optional<uint8_t> lineCode);

// The answer the last reply lines belong to, so that a line right behind an answer is taken
// for a further line of it only when it can be one (a device streaming lines after an answer
// does not make them all part of it).
class AnswerLines {
public:
    struct Taken {
        size_t Settled; // as DueSettledByLine
        bool Further;   // a further line of the last answer
    };
    // Settles what the line answers among the due commands; followsALine: it came right behind
    // another reply line, with no other byte between.
    template <typename Due, typename CodeOf>
    Taken Take(const Due& due, std::optional<uint8_t> code, bool followsALine, CodeOf codeOf) {
        const bool further = followsALine && furtherLeft_ > 0 && CanBeFurtherLineOf(command_, code);
        const size_t settled = DueSettledByLine(due, code, further, codeOf);
        if (settled > 0) {
            command_ = codeOf(due[settled - 1]);
            furtherLeft_ = FurtherLinesOf(command_, code);
        } else if (further) {
            --furtherLeft_;
        } else {
            furtherLeft_ = 0;
        }
        return {settled, further && settled == 0};
    }
    // Further lines of the last answer still to come (0xB5's second word length, the channel's
    // reports): the answer is not whole yet.
    bool FurtherDue() const { return furtherLeft_ > 0; }
    void Reset() { furtherLeft_ = 0; }

private:
    uint8_t command_ = 0;
    int furtherLeft_ = 0;
};
