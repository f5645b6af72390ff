// The parameter file: its exact form, a round trip, and every kind of problem with its line.
#include "paramset/ParameterSet.h"

#include "tests/support/QtGTest.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Gives each slot of the set a value inside its range. Odd channels get the row's minimum plus one
// step, even channels and slots with channel 0 the plain minimum. With the range 1 to 255 of
// channel.burst_time, channel 12 therefore holds 1. The texts and numbers expected further down
// depend on this pattern.
ParameterSet FullSet(std::vector<int> sequences) {
    ParameterSet set;
    set.Sequences = std::move(sequences);
    // The slots are listed from set.Sequences and not from the parameter, which has been moved
    // from by now.
    for (const ParameterSlot& slot : AllSlots(set.Sequences))
        set.Set(slot, slot.Row->Min + (slot.Channel % 2) * slot.Row->Step);
    return set;
}

// Joins line and text into one string per problem, so that a single vector comparison checks
// wording, line number and order, and a failure prints the readable texts.
std::vector<QString> ProblemTexts(const std::vector<FileProblem>& problems) {
    std::vector<QString> texts;
    for (const FileProblem& p : problems)
        texts.push_back(QString::number(p.Line) + ": " + p.Text);
    return texts;
}

TEST(ParameterFile, SectionsInFixedOrderAndKeysOfTheTable) {
    ParameterSet set = FullSet({0, 7});
    set.Comments = {"Tool: Glimora Communicator 1.0.0", "Port: /dev/ttyUSB0"};
    const QString text = WriteParameterFile(set);
    // QStringList::value gives an empty string for an index past the end, so a text that is too
    // short fails the expectations instead of ending the run.
    const QStringList lines = text.split('\n');
    EXPECT_EQ(lines.value(0), "# Glimora Communicator parameter set");
    EXPECT_EQ(lines.value(1), "# Tool: Glimora Communicator 1.0.0");
    EXPECT_EQ(lines.value(4), "[running]");
    EXPECT_EQ(lines.value(5), "running.sequence = 1");
    EXPECT_EQ(lines.value(7), "[led]");
    // A parameter with a list of items is written as the item's word, here Off for the minimum 0,
    // while a plain number such as system.timeout stays a number.
    EXPECT_EQ(lines.value(8), "led.state = Off");
    EXPECT_TRUE(text.contains("\n[system]\nsystem.pc_control = 0\nsystem.timeout = 0\n"));
    // Channel 1 is odd, so its state is the minimum plus one step, written as On. The steps belong
    // to the sequence itself and stay at their minimum 1.
    EXPECT_TRUE(text.contains("\n[sequence 7]\nsequence.steps = 1\nchannel.1.state = On\n"));
    EXPECT_TRUE(text.contains("channel.16.fade_control = 0\n"));
    EXPECT_LT(text.indexOf("[sequence 0]"), text.indexOf("[sequence 7]"));
    EXPECT_FALSE(text.contains("modify_sequence")) << "the selector is no value of the set";
    EXPECT_FALSE(text.contains("system_time =")) << "times are information, not values";
    // Every value of the two sequences and the global ones (1 + 3 + 7 and 1 + 16 * 8 per
    // sequence with today's table).
    EXPECT_EQ(text.count(" = "), static_cast<qsizetype>(AllSlots({0, 7}).size()));
}

TEST(ParameterFile, ReadsBackWhatItWrites) {
    const ParameterSet set = FullSet({0, 3, 10});
    std::vector<FileProblem> problems;
    const ParameterSet back = ReadParameterFile(WriteParameterFile(set), problems);
    EXPECT_EQ(ProblemTexts(problems), std::vector<QString>{});
    // The sequences are not written as a value of their own; the reader has to gather them from
    // the section headings.
    EXPECT_EQ(back.Sequences, set.Sequences);
    EXPECT_TRUE(back.IsComplete());
    EXPECT_TRUE(CompareSets(set, back).empty());
    // Blanks, CR LF line ends and comments do not matter.
    QString edited = WriteParameterFile(set);
    // The order matters: the note comes last because it already ends in CR LF. Put in front before
    // the line ends are replaced, it would end in CR CR LF.
    edited.replace(" = ", "=").replace("\n", "\r\n").prepend("  # a note of the technician\r\n");
    EXPECT_TRUE(CompareSets(set, ReadParameterFile(edited, problems)).empty());
    EXPECT_TRUE(problems.empty());
}

TEST(ParameterFile, EveryProblemIsListedWithItsLine) {
    const QString text = "[running]\n"                 // 1
                         "running.sequence = 3\n"      // 2
                         "running.colour = 2\n"        // 3 unknown key
                         "running.sequence = 4\n"      // 4 duplicate
                         "[led]\n"                     // 5
                         "led.state = 1\n"             // 6
                         "led.flash_rate = 550\n"      // 7 not on the 100 ms step
                         "led.burst_count = x\n"       // 8 no number
                         "[system]\n"                  // 9
                         "system.timeout = 25600\n"    // 10 out of range
                         "just text\n"                 // 11
                         "[sequence 11]\n"             // 12 no such modify sequence
                         "sequence.steps = 3\n"        // 13 (its section was reported)
                         "[sequence 2]\n"              // 14
                         "channel.17.state = 1\n"      // 15 no such channel
                         "channel.1.burst_time = 0\n"; // 16 below its range
    std::vector<FileProblem> problems;
    ReadParameterFile(text, problems);
    const std::vector<QString> texts = ProblemTexts(problems);
    // Guards the indexing of texts[0] to texts[8]. The exact count is checked last, so that one
    // problem too many does not hide the comparison of the single texts.
    ASSERT_GE(texts.size(), 9u);
    EXPECT_EQ(texts[0], "3: unknown key running.colour in [running]");
    // The later line is reported and the earlier one named in the text, so the user finds both
    // places.
    EXPECT_EQ(texts[1], "4: running.sequence given twice (first in line 2)");
    EXPECT_EQ(texts[2], "7: led.flash_rate: 550 is out of range (0 to 900 in steps of 100)");
    EXPECT_EQ(texts[3], "8: led.burst_count: \"x\" is not a whole number");
    EXPECT_EQ(texts[4], "10: system.timeout: 25600 is out of range (0 to 25500 in steps of 100)");
    EXPECT_EQ(texts[5], "11: not a \"key = value\" line: just text");
    EXPECT_EQ(texts[6], "12: unknown section [sequence 11]");
    EXPECT_EQ(texts[7], "15: unknown key channel.17.state in [sequence 2]");
    EXPECT_EQ(texts[8], "16: channel.1.burst_time: 0 is out of range (1 to 255)");
    // A file covers what it holds: keys it does not give are no problem.
    EXPECT_EQ(texts.size(), 9u);
}

TEST(ParameterFile, AModifySequenceGivenTwiceUnderAnotherSpellingIsOneSectionTwice) {
    // The heading is added behind a complete text, so [sequence 7] has already been read when it
    // comes. Since 07 and 7 are the same number, the reader must compare numbers and not the
    // spelling.
    const QString text = WriteParameterFile(FullSet({0, 7})) + "[sequence 07]\n";
    std::vector<FileProblem> problems;
    const ParameterSet set = ReadParameterFile(text, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Text, "section [sequence 07] given twice");
    // The repeated heading must not enter the sequence a second time.
    EXPECT_EQ(set.Sequences, (std::vector<int>{0, 7}));
}

TEST(ParameterFile, TheLedHasOneSettingAtATime) {
    ParameterSet set = FullSet({0});
    // A slot outside the sequences has sequence -1 and channel 0. The flash rate alone is a valid
    // LED setting, so the first reading finds no problem.
    set.Set({FindParameter(u"led.flash_rate"), -1, 0}, 500);
    std::vector<FileProblem> problems;
    ReadParameterFile(WriteParameterFile(set), problems);
    EXPECT_TRUE(problems.empty());
    set.Set({FindParameter(u"led.burst_count"), -1, 0}, 3);
    const QString text = WriteParameterFile(set);
    ReadParameterFile(text, problems);
    ASSERT_EQ(problems.size(), 1u);
    // The expected line is worked out from the text: the line ends in front of the key, plus one.
    // The problem thus stands at the second of the two settings, where the conflict becomes
    // visible.
    EXPECT_EQ(problems[0].Line, text.left(text.indexOf("led.burst_count")).count('\n') + 1);
    EXPECT_TRUE(problems[0].Text.startsWith("the LED has one setting at a time"));
}

TEST(ParameterFile, TheLedProblemStandsAtItsLineAmongTheOthers) {
    ParameterSet set = FullSet({0});
    set.Set({FindParameter(u"led.flash_rate"), -1, 0}, 500);
    set.Set({FindParameter(u"led.burst_count"), -1, 0}, 3);
    QString text = WriteParameterFile(set);
    // FullSet leaves the timeout at 0, so this replaces exactly the line as written. The [system]
    // section comes after [led], which puts the bad number behind the LED conflict.
    text.replace("system.timeout = 0", "system.timeout = x"); // a problem in a later line
    std::vector<FileProblem> problems;
    ReadParameterFile(text, problems);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(problems[0].Text.startsWith("the LED has one setting at a time"));
    // The LED conflict depends on two lines together, yet it has to be listed in line order and
    // not after the problems of single lines.
    EXPECT_LT(problems[0].Line, problems[1].Line);
    EXPECT_EQ(problems[1].Text, "system.timeout: \"x\" is not a whole number");
}

TEST(ParameterFile, ComparisonListsExactlyTheDifferences) {
    const ParameterSet file = FullSet({0, 7});
    ParameterSet device = file;
    const ParameterSlot burst{FindParameter(u"channel.burst_time"), 7, 12};
    const ParameterSlot rate{FindParameter(u"led.flash_rate"), -1, 0};
    // The burst time is changed before the flash rate, but the differences are expected in the
    // order of the file, with the LED first.
    device.Set(burst, 99);
    device.Set(rate, 300);
    const auto differences = CompareSets(file, device);
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_EQ(differences[0].Slot.DisplayName(), "led.flash_rate");
    // The name of a channel value includes its section, since the same key occurs in each sequence
    // of the set.
    EXPECT_EQ(differences[1].Slot.DisplayName(), "[sequence 7] channel.12.burst_time");
    EXPECT_EQ(differences[1].Actual, 99);
    // Wanted is the first argument's value and Actual the second's. Channel 12 is even, so the
    // file wants 1 while the device has 99.
    EXPECT_EQ(differences[1].Wanted, file.Value(burst));
}

TEST(ParameterFile, ListValuesReadInThePagesWordsOrAsNumbersAlike) {
    struct Case {
        const char* line;
        const char16_t* key;
        int value;
    };
    // A word stands for its place in the item list, counted from 0: 19200 is the second baud rate
    // and gives 1, the same as the number 1. Case and outer blanks do not count, and a # behind
    // the value starts a comment.
    const Case cases[] = {
        {"system.comm_baud = 19200", u"system.comm_baud", 1},
        {"system.comm_baud = 1", u"system.comm_baud", 1},
        {"system.comm_type = TX only", u"system.comm_type", 2},
        {"system.comm_type =   tx ONLY  ", u"system.comm_type", 2},
        {"system.comm_type = Both RX & TX", u"system.comm_type", 3},
        {"system.comm_type = 2  # the shop sign", u"system.comm_type", 2},
    };
    for (const Case& c : cases) {
        std::vector<FileProblem> problems;
        const ParameterSet set = ReadParameterFile(QStringLiteral("[system]\n") + QString::fromLatin1(c.line), problems);
        EXPECT_EQ(ProblemTexts(problems), std::vector<QString>{}) << c.line;
        EXPECT_EQ(set.Value({FindParameter(c.key), -1, 0}), c.value) << c.line;
    }
    std::vector<FileProblem> problems;
    const ParameterSet channel =
        ReadParameterFile("[sequence 3]\nchannel.2.type = Fades then Bursts\nchannel.2.state = on\n", problems);
    EXPECT_TRUE(problems.empty());
    // The slot is given as sequence 3, channel 2, the two numbers that stand in the heading and in
    // the key.
    EXPECT_EQ(channel.Value({FindParameter(u"channel.type"), 3, 2}), 2);
    EXPECT_EQ(channel.Value({FindParameter(u"channel.state"), 3, 2}), 1);
    // 38400 is a whole number but neither an item nor a place in the list, so the message names
    // both accepted forms.
    ReadParameterFile("[system]\nsystem.comm_baud = 38400\n", problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Text, "system.comm_baud: \"38400\" is none of \"9600\", \"19200\", \"57600\", "
                                "\"115200\" (nor a number 0 to 3)");
}

TEST(ParameterFile, AFileOfTheEarlierVersionWithNumbersReadsTheSameAsOneInWords) {
    const ParameterSet set = FullSet({0, 4});
    QString numbers = WriteParameterFile(set);
    // The earlier form: every value a number.
    for (const DeviceParameter& row : DeviceParameters())
        for (size_t index = 0; index < row.Items.size(); ++index)
            numbers.replace(QRegularExpression(QStringLiteral("(%1 = )%2\n")
                                                   .arg(QRegularExpression::escape(row.KeyText().mid(row.PerChannel ? 8 : 0)),
                                                        QRegularExpression::escape(PageValueText(row, static_cast<int>(index))))),
                            QStringLiteral("\\1%1\n").arg(index));
    // Proves that the replacement took place; FullSet had written led.state = Off. Without it the
    // test could pass on a text still in words.
    EXPECT_FALSE(numbers.contains("= Off")) << numbers.toStdString();
    std::vector<FileProblem> problems;
    const ParameterSet back = ReadParameterFile(numbers, problems);
    EXPECT_EQ(ProblemTexts(problems), std::vector<QString>{});
    EXPECT_EQ(back.Values, set.Values);
    // CR and CR LF line ends as well.
    for (const char* end : {"\r", "\r\n"}) {
        // The text is copied first because replace changes the string it is called on, and the
        // second round needs the LF form again.
        const ParameterSet ended = ReadParameterFile(QString(numbers).replace("\n", end), problems);
        EXPECT_TRUE(problems.empty()) << end;
        EXPECT_EQ(ended.Values, set.Values);
    }
}

TEST(ParameterFile, APartialFileCoversWhatItHoldsAndTheWordLengthsFitTheChannelCount) {
    std::vector<FileProblem> problems;
    const ParameterSet led = ReadParameterFile("[led]\nled.flash_rate = 300\n", problems);
    EXPECT_TRUE(problems.empty());
    // Nothing is filled in: a slot the text does not give stays absent and gets no default.
    EXPECT_EQ(led.Values.size(), 1u);
    EXPECT_TRUE(led.Sequences.empty());
    const std::pair<const char*, const char*> words[] = {
        {"system.channel_count = 12\nsystem.word1_length = 9\nsystem.word2_length = 8\n",
         "4: Word Length is long then the Number of Channels"},
        {"system.word1_length = 9\nsystem.word2_length = 8\nsystem.channel_count = 16\n",
         "4: Word Length is long then the Number of Channels"},
        {"system.channel_count = 16\nsystem.word1_length = 8\nsystem.word2_length = 8\n", nullptr},
        {"system.word1_length = 9\nsystem.word2_length = 8\n", nullptr}, // checked against the device's count
    };
    for (const auto& [lines, problem] : words) {
        ReadParameterFile(QStringLiteral("[system]\n") + QString::fromLatin1(lines), problems);
        // The list is shared by all rows, so each reading has to start it afresh: the third row
        // expects it empty after the second has left a problem in it.
        EXPECT_EQ(ProblemTexts(problems), problem ? std::vector<QString>{problem} : std::vector<QString>{}) << lines;
    }
}

TEST(ParameterFile, ValuesADeviceDidNotGiveAreWrittenAsCommentsAtTheirPlaceAndReadAsAbsent) {
    ParameterSet set = FullSet({0});
    const ParameterSlot sequence{FindParameter(u"running.sequence"), -1, 0};
    // The slot moves from Values to Missing together with the reason. A slot left in both would be
    // written as a value too.
    set.Values.erase(sequence);
    set.Missing[sequence] = "the device reported running.sequence = 0, outside 1 to 20";
    const QString text = WriteParameterFile(set);
    EXPECT_TRUE(text.contains("\n[running]\n# running.sequence: the device reported running.sequence = 0, outside 1 to 20\n"));
    std::vector<FileProblem> problems;
    const ParameterSet back = ReadParameterFile(text, problems);
    EXPECT_TRUE(problems.empty());
    // The comment line is skipped by the reader, so the slot is absent again, as it was in the set
    // that was written.
    EXPECT_EQ(back.Values, set.Values);
}

} // namespace
