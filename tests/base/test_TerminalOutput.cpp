// Tests of the terminal output filter: control characters escaped, text and line ends kept.
#include "base/TerminalOutput.h"

#include <QTemporaryFile>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

TEST(TerminalOutput, ControlCharactersAreEscapedEvenWhenSplitBetweenWrites) {
    EXPECT_EQ(TerminalSafeText(QString::fromUtf8("a\x1b[2Jb\tc\nd\x7f\u0085\u00e9\r")),
              QString::fromUtf8("a\\x1b[2Jb\tc\nd\\x7f\\x85\u00e9\\x0d"));
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        TerminalSafeDevice device(file);
        // "é" is C3 A9 and stays; U+009B (a C1 escape) is C2 9B, split here between two writes,
        // and U+00A0 is C2 A0, which stays.
        const QByteArray parts[] = {"x\x1b]0;title\x07 \xc3\xa9 \xc2", "\x9b" "31m \xc2\xa0 end\n"};
        for (const QByteArray& part : parts)
            ASSERT_EQ(device.write(part), part.size());
    }
    std::rewind(file);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    EXPECT_EQ(QByteArray(buffer, static_cast<int>(n)), QByteArray("x\\x1b]0;title\\x07 \xc3\xa9 \\x9b" "31m \xc2\xa0 end\n"));
}

} // namespace
