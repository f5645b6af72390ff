// The parameter file reader (ReadParameterFile) and writer. The input: a first byte choosing
// the mode, then either a file's text (UTF-8) or the bytes a set is made of. Properties: for
// any text, the problems are in line order, every line number lies within the file, and every value the set holds is one its parameter takes; a
// set read without problems is written, read back the same without problems, and written
// again byte for byte the same; and a set of valid values for chosen modify sequences (the
// LED with one setting) is written and read back the same without problems.
#include "fuzz/FuzzSupport.h"
#include "paramset/ParameterSet.h"

namespace {
std::string ShowProblems(const std::vector<FileProblem>& problems) {
    std::string text;
    for (const FileProblem& p : problems)
        text += std::to_string(p.Line) + ": " + fuzz::Show(p.Text) + "\n";
    return text;
}

void CheckWrittenReadsBack(const ParameterSet& set, const std::string& context) {
    const QString written = WriteParameterFile(set);
    std::vector<FileProblem> problems;
    const ParameterSet back = ReadParameterFile(written, problems);
    FUZZ_CHECK(problems.empty(), context + "\nwritten " + fuzz::Show(written.left(600)) + "\n" + ShowProblems(problems));
    FUZZ_CHECK(back.Values == set.Values && back.Sequences == set.Sequences,
               context + "\nwritten " + fuzz::Show(written.left(600)) + " reads back other values");
    FUZZ_CHECK(WriteParameterFile(back) == written, context + ": a second write differs");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if (data[0] & 1) {
        // A set made of the bytes: the modify sequences from a bit mask, then one byte per value.
        const int mask = rest.size() >= 2 ? (static_cast<uint8_t>(rest[0]) | static_cast<uint8_t>(rest[1]) << 8) : 0;
        ParameterSet set;
        for (int s = 0; s < kModifySequences; ++s)
            if (mask & (1 << s))
                set.Sequences.push_back(s);
        qsizetype at = 2;
        int ledChoice = -1;
        for (const ParameterSlot& slot : AllSlots(set.Sequences)) {
            const DeviceParameter& row = *slot.Row;
            const int step = std::max(row.Step, 1);
            const int choices = (row.Max - row.Min) / step + 1;
            const uint8_t b = at < rest.size() ? static_cast<uint8_t>(rest[at++]) : 0;
            int value = row.Min + (b % choices) * step;
            const QString key = row.KeyText();
            if (key.startsWith("led.")) {
                // One LED setting: the first LED value that is not 0 keeps it, the others are 0.
                if (ledChoice >= 0 && IsValidValue(row, 0))
                    value = 0;
                else if (value != 0)
                    ledChoice = 1;
            }
            set.Set(slot, value);
        }
        // The word lengths within the channel count: word 2 shortened to what is left.
        const ParameterSlot count{FindParameter(u"system.channel_count"), -1, 0};
        const ParameterSlot word1{FindParameter(u"system.word1_length"), -1, 0};
        const ParameterSlot word2{FindParameter(u"system.word2_length"), -1, 0};
        if (!WordLengthsFit(*set.Value(word1), *set.Value(word2), *set.Value(count)))
            set.Set(word2, std::max(0, *set.Value(count) - *set.Value(word1)));
        if (!WordLengthsFit(*set.Value(word1), *set.Value(word2), *set.Value(count)))
            set.Set(word1, *set.Value(count));
        CheckWrittenReadsBack(set, "a made set");
        return 0;
    }

    const QString text = QString::fromUtf8(rest);
    std::vector<FileProblem> problems;
    const ParameterSet set = ReadParameterFile(text, problems);
    // Lines end with LF, CR or CR LF.
    const int lines = static_cast<int>(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).count(u'\n') +
                                       text.count(u'\r') - text.count(QStringLiteral("\r\n"))) + 1;
    int last = 1;
    bool missingSeen = false;
    for (const FileProblem& p : problems) {
        FUZZ_CHECK(p.Line >= 0 && p.Line <= lines, ShowProblems(problems));
        if (p.Line == 0) {
            missingSeen = true;
        } else {
            FUZZ_CHECK(!missingSeen && p.Line >= last, "problems out of line order:\n" + ShowProblems(problems));
            last = p.Line;
        }
    }
    for (const auto& [slot, value] : set.Values)
        FUZZ_CHECK(IsValidValue(*slot.Row, value), slot.DisplayName().toStdString() + " = " + std::to_string(value));
    if (problems.empty())
        CheckWrittenReadsBack(set, "read from " + fuzz::Show(text.left(600)));
    return 0;
}
