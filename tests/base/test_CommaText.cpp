// Comma text of string lists: quoting on the way out, splitting and unquoting on the way in.
#include "base/CommaText.h"

#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {
// Checks the conversion of string lists to comma text and back, driven by two tables. Each
// CommaCase row is checked in both directions: the list must give exactly the text, and that text
// must parse back to the list. ParseCase rows go from text to items alone and cover looser input,
// such as blanks as separators or a quote left open.
struct CommaCase {
    const char* name;
    QStringList items;
    const char* text;
};

class ToCommaTextTest : public ::testing::TestWithParam<CommaCase> {};

TEST_P(ToCommaTextTest, TextAndBack) {
    const CommaCase& c = GetParam();
    EXPECT_EQ(ToCommaText(c.items), QString::fromLatin1(c.text));
    // Whatever a list holds, its comma text reads back as the same list, except that a
    // trailing empty item is only kept when the text ends with the comma.
    EXPECT_EQ(FromCommaText(ToCommaText(c.items)), c.items);
}

// Quoting is decided for each item: V 1.0 is quoted for its blank while its neighbour x stays
// bare. An empty item between others needs no quotes, but a lone one is written as a pair of
// quotes to tell it from an empty list.
INSTANTIATE_TEST_SUITE_P(
    Lists, ToCommaTextTest,
    ::testing::Values(CommaCase{"Plain", {"V1.0", "01/02/00", "12:00", "3"}, "V1.0,01/02/00,12:00,3"},
                      CommaCase{"Blank", {"V 1.0", "x"}, "\"V 1.0\",x"},
                      CommaCase{"Comma", {"a,b"}, "\"a,b\""},
                      CommaCase{"Quote", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
                      CommaCase{"ControlCharacter", {"a\tb"}, "\"a\tb\""},
                      CommaCase{"OneEmptyItem", {""}, "\"\""},
                      CommaCase{"EmptyInMiddle", {"a", "", "b"}, "a,,b"},
                      CommaCase{"EmptyAtEnd", {"a", ""}, "a,"}, CommaCase{"NoItems", {}, ""}),
    [](const ::testing::TestParamInfo<CommaCase>& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    const char* text;
    QStringList items;
};

class FromCommaTextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FromCommaTextTest, Items) {
    EXPECT_EQ(FromCommaText(QString::fromLatin1(GetParam().text)), GetParam().items);
}

// A blank after the last comma matters: "a, " gives one item, while "a," in the table above reads
// back as two.
INSTANTIATE_TEST_SUITE_P(Texts, FromCommaTextTest,
                         ::testing::Values(ParseCase{"BlanksSeparate", "U8 16", {"U8", "16"}},
                                           ParseCase{"LeadingAndTrailingBlanks", "  a , b  ", {"a", "b"}},
                                           ParseCase{"TrailingCommaThenBlank", "a, ", {"a"}},
                                           ParseCase{"LeadingComma", ",a", {"", "a"}},
                                           ParseCase{"UnclosedQuote", "\"abc,def", {"abc,def"}},
                                           ParseCase{"TextAfterQuote", "\"ab\"cd", {"ab", "cd"}},
                                           ParseCase{"DoubledQuote", "\"a\"\"b\",c", {"a\"b", "c"}},
                                           ParseCase{"ControlCharacters", "a\r\nb", {"a", "b"}}),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             // GoogleTest appends this to the test name, so row names must be
                             // unique within a table and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });
} // namespace
