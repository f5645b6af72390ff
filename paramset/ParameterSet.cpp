// The parameter set, its file form and the comparison of two sets.
#include "paramset/ParameterSet.h"

#include "base/FileSave.h"

#include <QRegularExpression>
#include <algorithm>
#include <set>
#include <tuple>

namespace {

// Turns a device's parameters into file text and back, and finds where two sets differ. AllSlots
// fixes the order of the slots, and both the writer and the completeness test walk it. Reading
// goes line by line: a header picks the section, SlotOf turns a key into a slot, the value is
// checked against its table row and then stored, and the rules that tie several values run once
// the whole text is read. Bad lines are gathered as problems and reading goes on, so a returned
// set may be partial and the caller has to look at the problem list.
const QString kChannelPrefix = QStringLiteral("channel.");

QString SequenceSection(int sequence) {
    return QStringLiteral("sequence %1").arg(sequence);
}

// The table's rows in the order a section lists them.
std::vector<const DeviceParameter*> RowsOf(DevicePage page, bool perChannel) {
    std::vector<const DeviceParameter*> rows;
    for (const DeviceParameter& row : DeviceParameters())
        if (row.Page == page && IsSetParameter(row) && row.PerChannel == perChannel)
            rows.push_back(&row);
    return rows;
}

// "Off", "On" for the problem of a value that is no item.
QString ItemList(const DeviceParameter& row) {
    // Each item's index is handed to PageValueText as if it were the value, so the list shows the
    // same words that SlotValueText writes.
    QStringList items;
    for (size_t index = 0; index < row.Items.size(); ++index)
        items << QLatin1Char('"') + PageValueText(row, static_cast<int>(index)) + QLatin1Char('"');
    return items.join(QStringLiteral(", "));
}

// The position comes from pointer subtraction, so Row has to point into the vector
// DeviceParameters() returns; a copy of a row would give a meaningless order.
int Order(const ParameterSlot& slot) {
    const auto& table = DeviceParameters();
    return static_cast<int>(slot.Row - table.data());
}

} // namespace

bool ParameterSlot::operator<(const ParameterSlot& other) const {
    // File order: global sections by page, then by sequence, channel and row.
    const auto key = [](const ParameterSlot& s) {
        // A slot without a row gets -1 and sorts before the table's rows of the same sequence and
        // channel. Global slots carry sequence -1, which puts them ahead of sequence 0.
        return std::make_tuple(s.Sequence, s.Channel, s.Row ? Order(s) : -1);
    };
    return key(*this) < key(other);
}

bool ParameterSlot::operator==(const ParameterSlot& other) const {
    return Row == other.Row && Sequence == other.Sequence && Channel == other.Channel;
}

QString ParameterSlot::FileKey() const {
    if (!Row)
        return QString();
    const QString key = Row->KeyText();
    // The channel number goes in right after the prefix: "channel.burst_time" on channel 16
    // becomes "channel.16.burst_time". SlotOf takes it out again, so the two have to change
    // together.
    if (Row->PerChannel && key.startsWith(kChannelPrefix))
        return kChannelPrefix + QString::number(Channel) + QLatin1Char('.') + key.mid(kChannelPrefix.size());
    return key;
}

QString ParameterSlot::DisplayName() const {
    return Sequence >= 0 ? QStringLiteral("[") + SequenceSection(Sequence) + QStringLiteral("] ") + FileKey()
                         : FileKey();
}

bool IsSetParameter(const DeviceParameter& row) {
    // Reader and writer both rely on this test, so a row it turns down is neither written nor
    // accepted as a key.
    return !row.ReadOnly && row.WriteCode != 0 && row.WriteCode != DeviceCode::SetModifySequence;
}

QString SectionOf(DevicePage page) {
    switch (page) {
    case DevicePage::Running:
        return QStringLiteral("running");
    case DevicePage::Led:
        return QStringLiteral("led");
    case DevicePage::System:
        return QStringLiteral("system");
    case DevicePage::Sequence:
        // The sequence page has no single name. The empty result also makes SlotOf refuse a
        // sequence key under a global section, since it equals none of the three names.
        break;
    }
    return QString();
}

bool IsSequenceParameter(const DeviceParameter& row) {
    return row.Page == DevicePage::Sequence && IsSetParameter(row);
}

// Global slots come first, then for each sequence its plain values followed by channels 1 to 16.
// Sequences are taken in the order given and not sorted here; with an empty list the global slots
// alone remain.
std::vector<ParameterSlot> AllSlots(const std::vector<int>& sequences) {
    std::vector<ParameterSlot> slotList;
    for (DevicePage page : {DevicePage::Running, DevicePage::Led, DevicePage::System})
        for (const DeviceParameter* row : RowsOf(page, false))
            slotList.push_back({row, -1, 0});
    for (int sequence : sequences) {
        for (const DeviceParameter* row : RowsOf(DevicePage::Sequence, false))
            slotList.push_back({row, sequence, 0});
        for (int channel = 1; channel <= kChannels; ++channel)
            for (const DeviceParameter* row : RowsOf(DevicePage::Sequence, true))
                slotList.push_back({row, sequence, channel});
    }
    return slotList;
}

std::optional<int> ParameterSet::Value(const ParameterSlot& slot) const {
    const auto found = Values.find(slot);
    if (found == Values.end())
        return std::nullopt;
    return found->second;
}

void ParameterSet::Set(const ParameterSlot& slot, int value) {
    // Overwrites an earlier value and leaves an entry in Missing alone; the writer prefers the
    // value when a slot has both.
    Values[slot] = value;
}

bool ParameterSet::IsComplete() const {
    // Only the sequences listed in Sequences are asked for, so a set with none is complete once
    // its global values are there.
    for (const ParameterSlot& slot : AllSlots(Sequences))
        if (!Value(slot))
            return false;
    return true;
}

QString SlotValueText(const ParameterSlot& slot, const std::optional<int>& value) {
    if (!value)
        return QStringLiteral("none");
    return slot.Row ? PageValueText(*slot.Row, *value) : QString::number(*value);
}

QString WriteParameterFile(const ParameterSet& set) {
    QString text = QStringLiteral("# Glimora Communicator parameter set\n");
    // A line feed inside a comment becomes a space, because the text after it would otherwise
    // start a line without "#" and be read as a key.
    for (const QString& comment : set.Comments)
        text += QStringLiteral("# ") + QString(comment).replace(QLatin1Char('\n'), QLatin1Char(' ')) +
                QLatin1Char('\n');
    QString section;
    // Walks the slots rather than Values, so a value whose sequence is not listed in Sequences is
    // not written.
    for (const ParameterSlot& slot : AllSlots(set.Sequences)) {
        const auto value = set.Value(slot);
        const auto missing = set.Missing.find(slot);
        if (!value && missing == set.Missing.end())
            continue;
        const QString slotSection =
            slot.Sequence >= 0 ? SequenceSection(slot.Sequence) : SectionOf(slot.Row->Page);
        // The header is written at the first slot that has something to show, so empty sections
        // leave no trace. This works because AllSlots keeps the slots of one section together.
        if (slotSection != section) {
            section = slotSection;
            text += QStringLiteral("\n[") + section + QStringLiteral("]\n");
        }
        // Without a value the slot is in Missing, as the test above skipped the rest. Its line
        // starts with "#", so the reader passes over it and the key stays absent.
        if (value)
            text += slot.FileKey() + QStringLiteral(" = ") + SlotValueText(slot, value) + QLatin1Char('\n');
        else
            text += QStringLiteral("# ") + slot.FileKey() + QStringLiteral(": ") +
                    QString(missing->second).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n');
    }
    return text;
}

namespace {

// Finds the slot a key names within a section; nullopt for a key the section does not have.
std::optional<ParameterSlot> SlotOf(const QString& section, int sequence, const QString& key) {
    if (sequence >= 0) {
        // The number is cut out and the rest looked up as the table spells it:
        // "channel.16.burst_time" gives channel 16 and "channel.burst_time". Two digits let 0 and
        // 17 to 99 through, hence the range test below.
        static const QRegularExpression channelKey(QStringLiteral("^channel\\.(\\d{1,2})\\.([a-z0-9_]+)$"));
        const QRegularExpressionMatch match = channelKey.match(key);
        if (match.hasMatch()) {
            const int channel = match.captured(1).toInt();
            const DeviceParameter* row = FindParameter(QString(kChannelPrefix + match.captured(2)));
            if (!row || !row->PerChannel || !IsSetParameter(*row) || channel < 1 || channel > kChannels)
                return std::nullopt;
            return ParameterSlot{row, sequence, channel};
        }
        // A per-channel key without its number fails the pattern and lands here, where the
        // PerChannel test refuses it.
        const DeviceParameter* row = FindParameter(key);
        if (!row || !IsSequenceParameter(*row) || row->PerChannel)
            return std::nullopt;
        return ParameterSlot{row, sequence, 0};
    }
    const DeviceParameter* row = FindParameter(key);
    if (!row || !IsSetParameter(*row) || row->PerChannel || SectionOf(row->Page) != section)
        return std::nullopt;
    return ParameterSlot{row, -1, 0};
}

// The modify sequence of a "[sequence N]" header; -1 for a global section, -2 for none known.
int SequenceOfSection(const QString& section) {
    if (section == QLatin1String("running") || section == QLatin1String("led") ||
        section == QLatin1String("system"))
        return -1;
    static const QRegularExpression header(QStringLiteral("^sequence (\\d{1,2})$"));
    const QRegularExpressionMatch match = header.match(section);
    if (!match.hasMatch())
        return -2;
    const int sequence = match.captured(1).toInt();
    // Two digits can reach 99, but the highest sequence is 10: "sequence 10" gives 10, "sequence
    // 11" gives -2.
    return sequence < kModifySequences ? sequence : -2;
}

} // namespace

ParameterSet ReadParameterFile(const QString& text, std::vector<FileProblem>& problems) {
    problems.clear();
    ParameterSet set;
    // Holds the line of each key found, also when its value is then refused, so a second mention
    // still counts as a duplicate.
    std::map<ParameterSlot, int> seenAt;
    std::set<QString> sectionsSeen;
    QString section;
    int sequence = -2;
    // CR LF stands first so that the pair counts as one line end; matched singly it would add an
    // empty line and shift the line numbers reported.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(lineEnd);
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        // A comment runs from "#" to the line's end, also after a value ("= 5  # shop sign").
        const QString trimmed = lines[index].section(QLatin1Char('#'), 0, 0).trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (!trimmed.endsWith(QLatin1Char(']'))) {
                problems.push_back(
                    {lineNumber, QStringLiteral("section header without \"]\": %1").arg(trimmed)});
                // Drops the previous section, so that the keys below a broken header are not
                // stored under it. With the name empty, each of them is reported as outside any
                // section.
                section.clear();
                sequence = -2;
                continue;
            }
            section = trimmed.mid(1, trimmed.size() - 2).trimmed();
            sequence = SequenceOfSection(section);
            // A repeated section is reported but stays current, so its keys are still checked and
            // stored. Its number is not added again, which keeps Sequences free of duplicates.
            if (sequence == -2)
                problems.push_back({lineNumber, QStringLiteral("unknown section [%1]").arg(section)});
            // "[sequence 07]" is "[sequence 7]" once more.
            else if (!sectionsSeen.insert(sequence >= 0 ? SequenceSection(sequence) : section).second)
                problems.push_back({lineNumber, QStringLiteral("section [%1] given twice").arg(section)});
            else if (sequence >= 0)
                set.Sequences.push_back(sequence);
            continue;
        }
        // The first "=" splits the line; a later one belongs to the value.
        const int equals = trimmed.indexOf(QLatin1Char('='));
        if (equals < 0) {
            problems.push_back({lineNumber, QStringLiteral("not a \"key = value\" line: %1").arg(trimmed)});
            continue;
        }
        const QString key = trimmed.left(equals).trimmed();
        const QString valueText = trimmed.mid(equals + 1).trimmed();
        if (sequence == -2) {
            if (section.isEmpty())
                problems.push_back({lineNumber, QStringLiteral("key %1 outside any section").arg(key)});
            continue; // the section itself was reported
        }
        const auto slot = SlotOf(section, sequence, key);
        if (!slot) {
            problems.push_back({lineNumber, QStringLiteral("unknown key %1 in [%2]").arg(key, section)});
            continue;
        }
        if (const auto earlier = seenAt.find(*slot); earlier != seenAt.end()) {
            problems.push_back(
                {lineNumber,
                 QStringLiteral("%1 given twice (first in line %2)").arg(key).arg(earlier->second)});
            continue;
        }
        seenAt[*slot] = lineNumber;
        const DeviceParameter& row = *slot->Row;
        const std::optional<int> given = ValueFromPageText(row, valueText);
        if (!row.Items.empty() && (!given || !IsValidValue(row, *given))) {
            // All texts go into one arg call, which fills the places in a single pass; chained
            // calls would also replace a "%3" typed by the user as the value.
            problems.push_back({lineNumber, QStringLiteral("%1: \"%2\" is none of %3 (nor a number %4 to %5)")
                                                .arg(key, valueText, ItemList(row), QString::number(row.Min),
                                                     QString::number(row.Max))});
            continue;
        }
        if (!given) {
            problems.push_back({lineNumber, QStringLiteral("%1: \"%2\" is not a whole number").arg(key, valueText)});
            continue;
        }
        const int value = *given;
        if (!IsValidValue(row, value)) {
            const QString step = row.Step > 1 ? QStringLiteral(" in steps of %1").arg(row.Step) : QString();
            problems.push_back({lineNumber, QStringLiteral("%1: %2 is out of range (%3 to %4%5)")
                                                .arg(key)
                                                .arg(value)
                                                .arg(row.Min)
                                                .arg(row.Max)
                                                .arg(step)});
            continue;
        }
        set.Set(*slot, value);
    }
    // Sections may stand in any order in the file, while AllSlots follows the order of this list.
    std::sort(set.Sequences.begin(), set.Sequences.end());
    // The rules that tie values: each problem at the line of the last value it concerns, among
    // the others, which are in line order.
    const auto listAt = [&](int line, const QString& text) {
        const auto at = std::find_if(problems.begin(), problems.end(),
                                     [line](const FileProblem& p) { return p.Line > line; });
        problems.insert(at, {line, text});
    };
    // Sequence -1 and channel 0 have to match what SlotOf builds for a global key, or the lookups
    // in the set and in seenAt would miss.
    const auto slotOf = [](const char16_t* key) { return ParameterSlot{FindParameter(key), -1, 0}; };
    const auto lastLine = [&](std::initializer_list<ParameterSlot> slotList) {
        int line = 0;
        for (const ParameterSlot& slot : slotList)
            if (const auto found = seenAt.find(slot); found != seenAt.end())
                line = std::max(line, found->second);
        return line;
    };
    const ParameterSlot state = slotOf(u"led.state"), rate = slotOf(u"led.flash_rate"),
                        burst = slotOf(u"led.burst_count");
    // A value that is absent or was refused counts as 0 here.
    if (!IsOneLedSetting({set.Value(state).value_or(0), set.Value(rate).value_or(0), set.Value(burst).value_or(0)}))
        listAt(lastLine({state, rate, burst}), LedSettingProblem());
    const ParameterSlot count = slotOf(u"system.channel_count"), word1 = slotOf(u"system.word1_length"),
                        word2 = slotOf(u"system.word2_length");
    // Word lengths are checked against a channel count the file gives; without one, the load
    // checks them against the device's.
    if (set.Value(count) && !WordLengthsFit(set.Value(word1).value_or(0), set.Value(word2).value_or(0), *set.Value(count)))
        listAt(lastLine({count, word1, word2}), WordLengthProblem());
    return set;
}

std::vector<ParameterDifference> CompareSets(const ParameterSet& wanted, const ParameterSet& actual) {
    std::vector<ParameterDifference> differences;
    // Goes one way: slots that only `actual` holds are not reported. A slot it lacks does count as
    // a difference, since an empty optional equals no number.
    for (const auto& [slot, want] : wanted.Values) {
        const auto have = actual.Value(slot);
        if (want != have)
            differences.push_back({slot, want, have});
    }
    return differences;
}

bool ReadParameterFileAt(const QString& path, ParameterSet& set, std::vector<FileProblem>& problems,
                         QString& error) {
    // Clears the list for the early returns too, so that a refused file does not leave an earlier
    // file's problems behind; `set` is left as it was then.
    problems.clear();
    // Only a regular file of a sane size is read: a device, a FIFO or a folder is refused
    // before a byte is taken from it.
    const FileContents contents = ReadWholeFile(path, kMaxParameterFileBytes);
    if (!contents.Exists) {
        error = path + QStringLiteral(": no such file");
        return false;
    }
    if (!contents.Failure.isEmpty()) {
        error = path + QStringLiteral(": ") + contents.Failure;
        return false;
    }
    set = ReadParameterFile(QString::fromUtf8(contents.Data), problems);
    // True means the file was read, not that it is free of problems; the caller still has to check
    // the list.
    return true;
}
