// Meaning, notes, file lines and filter of traffic entries, and the link panel's text.
#include "protocol/TrafficText.h"

#include "protocol/CommPattern.h"
#include "protocol/ParameterTable.h"
#include "protocol/ReplyTable.h"

#include <QDateTime>
#include <QStringList>

namespace {

// Builds texts from an entry's fields and flags at the moment of the call; what is kept is the
// reply table, filled on first use and shared by error answers in entries and in the link panel. A
// meaning runs from TrafficMeaning, which sorts by flag and direction, to CodeMeaning, which
// decodes the text and chooses the write, read or answer form from the parameter rows. Entries
// flagged Terminal skip this and get a fixed meaning. TrafficFileLine gathers raw text, meaning
// and notes and escapes them last.
const Commands_tag& Replies() {
    static const Commands_tag table = [] {
        Commands_tag built;
        BuildDefinitionTable(built);
        return built;
    }();
    return table;
}

QString Hex(uint8_t code) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

QString Capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// "led.flash_rate" gives "LED flash rate", "system.comm_type" "comm type"; a channel value
// names its channel.
QString ParameterName(const DeviceParameter& row, const CommPattern& pattern) {
    const QString key = row.KeyText();
    // A key without a dot gives -1, and left(-1) and mid(0) then both take the whole key.
    const qsizetype dot = key.indexOf(u'.');
    const QString group = key.left(dot);
    QStringList words = key.mid(dot + 1).split(u'_');
    for (QString& word : words) {
        if (word == QLatin1String("pc"))
            word = QStringLiteral("PC");
    }
    QString name = words.join(u' ');
    // Any other group is dropped from the name, so rows that differ only in such a group read
    // alike. The channel number comes from the message, so pattern has to be the one the row was
    // found for.
    if (group == QLatin1String("led"))
        name = QStringLiteral("LED ") + name;
    else if (group == QLatin1String("channel"))
        name = QStringLiteral("channel %1 ").arg(pattern.Data[0]) + name;
    else if (group == QLatin1String("running"))
        name = QStringLiteral("running ") + name;
    return name;
}

QString ValueText(const DeviceParameter& row, int value) {
    const QString unit = QString::fromLatin1(row.Unit);
    return unit.isEmpty() ? QString::number(value) : QString::number(value) + u' ' + unit;
}

QString AnswerValue(const DeviceParameter& row, const CommPattern& answer) {
    // A time fills three data values, while ValueInAnswer yields one number. The parts are not
    // padded: 9, 5 and 0 read "9:5:0".
    if (row.Kind == ParameterKind::Time)
        return QStringLiteral("%1:%2:%3").arg(answer.Data[0]).arg(answer.Data[1]).arg(answer.Data[2]);
    return ValueText(row, ValueInAnswer(row, answer));
}

// "ReadFirmwareInfo" gives "Read firmware info".
QString SpokenName(uint8_t code) {
    const QString name = CommandName(code);
    QString spoken;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // Each capital after the first letter starts a word, so a run of capitals comes apart:
        // "ReadLED" would give "Read l e d".
        if (i > 0 && name[i].isUpper())
            spoken += u' ';
        spoken += i > 0 ? name[i].toLower() : name[i];
    }
    return spoken;
}

QString WriteMeaning(const CommPattern& command) {
    QStringList parts;
    for (const DeviceParameter* row : ParametersWrittenBy(command))
        parts << Capitalised(ParameterName(*row, command)) + QStringLiteral(" := ") + ValueText(*row, ValueInCommand(*row, command));
    return parts.join(QStringLiteral(", "));
}

QString ReadMeaning(const CommPattern& command) {
    if (command.Code == DeviceCode::ReadChannel)
        return QStringLiteral("Read channel %1").arg(command.Data[0]);
    QStringList names;
    for (const DeviceParameter& row : DeviceParameters()) {
        if (row.ReadCode == command.Code && !row.PerChannel)
            names << ParameterName(row, command);
    }
    // Without this the bare "Read " would count as a meaning and hide the fallback in CodeMeaning.
    if (names.isEmpty())
        return QString();
    return QStringLiteral("Read ") + names.join(QStringLiteral(" and "));
}

QString AnswerMeaning(const CommPattern& answer) {
    if (DeviceCode::IsErrorAnswer(answer.Code))
        return FindReplyMessage(Replies(), answer);
    QStringList parts;
    for (const DeviceParameter* row : ParametersInAnswer(answer))
        parts << Capitalised(ParameterName(*row, answer)) + QStringLiteral(" = ") + AnswerValue(*row, answer);
    return parts.join(QStringLiteral(", "));
}

// The meaning of a command or reply text (without its "{"): code and what it carries.
QString CodeMeaning(const QString& text, bool sent) {
    CommPattern pattern;
    DecodeReply(text, pattern);
    QString what;
    // The direction matters for read codes only: any other code takes the write form both ways. An
    // error answer gets its message in AnswerMeaning, so IsRead has to hold for its code as well.
    if (!DeviceCode::IsRead(pattern.Code))
        what = WriteMeaning(pattern);
    else if (sent)
        what = ReadMeaning(pattern);
    else
        what = AnswerMeaning(pattern);
    // Two fallbacks, in this order: the command's name when no row matched, then a fixed text when
    // the code has no name either.
    if (what.isEmpty())
        what = SpokenName(pattern.Code);
    if (what.isEmpty())
        what = sent ? QStringLiteral("unknown command") : QStringLiteral("unknown answer");
    return Hex(pattern.Code) + u' ' + what;
}

// Printable ASCII, 0x20 to 0x7E, passes unchanged; 0x1B becomes "<1B>" and 0x7F "<7F>".
QString Visible(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r')
            shown += QLatin1String("<CR>");
        else if (u == '\n')
            shown += QLatin1String("<LF>");
        else if (u < 0x20 || u >= 0x7F)
            shown += QStringLiteral("<%1>").arg(static_cast<unsigned>(u), 2, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

// A negative time means none was measured and adds nothing, while 0 still gives " in 0 ms". The
// leading space lets callers append the result as it is.
QString After(int32_t ms) {
    return ms >= 0 ? QStringLiteral(" in %1 ms").arg(ms) : QString();
}

} // namespace

QString TrafficDirectionText(TrafficDirection direction) {
    switch (direction) {
    case TrafficDirection::Sent:
        return QStringLiteral("TX");
    case TrafficDirection::Received:
        return QStringLiteral("RX");
    case TrafficDirection::Event:
        break;
    }
    return QStringLiteral("--");
}

QString TrafficRawText(const TrafficEntry& entry) {
    if (entry.Has(TrafficFlag::Terminal))
        return Visible(entry.Text);
    if (entry.Direction == TrafficDirection::Sent) {
        QString frame = entry.Text;
        if (frame.endsWith(u'\n'))
            frame.chop(1);
        return Visible(frame);
    }
    // A reply line is stored without its "{", so it is put back here. Stray bytes and follow-on
    // blocks get none.
    if (entry.Direction == TrafficDirection::Received && !entry.Has(TrafficFlag::Stray) &&
        !entry.Has(TrafficFlag::Block))
        return u'{' + Visible(entry.Text);
    return Visible(entry.Text);
}

QString TrafficMeaning(const TrafficEntry& entry) {
    if (entry.Has(TrafficFlag::Terminal))
        return entry.Direction == TrafficDirection::Sent ? QStringLiteral("Terminal: sent")
                                                          : QStringLiteral("Terminal: received");
    switch (entry.Direction) {
    case TrafficDirection::Sent: {
        QString text = entry.Text;
        // Sent frames can hold their "{" in Text and received lines do not; CodeMeaning expects it
        // gone.
        if (text.startsWith(u'{'))
            text.remove(0, 1);
        return CodeMeaning(text, true);
    }
    case TrafficDirection::Received:
        // These three flags mark text that holds no code to decode, so they have to be tested
        // before CodeMeaning.
        if (entry.Has(TrafficFlag::Stray))
            return QStringLiteral("Bytes outside any reply line");
        if (entry.Has(TrafficFlag::Block))
            // The device's own text: its control characters shown as the raw text shows them.
            return QStringLiteral("Follow-on block: ") + Visible(SplitReplyBlock(entry.Text).join(QStringLiteral(" | ")));
        if (entry.Has(TrafficFlag::NoCode))
            return QStringLiteral("No code");
        return CodeMeaning(entry.Text, false);
    case TrafficDirection::Event:
        break;
    }
    // Events end here, and one without the ResendLimit flag counts as a missing answer. A further
    // kind of event needs its own test before the last return.
    if (entry.Has(TrafficFlag::ResendLimit))
        return QStringLiteral("Exceeded Resend Limit");
    return QStringLiteral("No answer to %1").arg(Hex(entry.Code));
}

QString TrafficNotes(const TrafficEntry& entry) {
    if (entry.Has(TrafficFlag::Terminal))
        return QString();
    switch (entry.Direction) {
    case TrafficDirection::Sent: {
        // The first match wins. A command with a resend count shows "resend 2 of 5" even when it
        // was answered, and an entry with both answer flags reads as an error.
        if (entry.ResendCount > 0)
            return QStringLiteral("resend %1 of %2").arg(entry.ResendCount).arg(TrafficLog::kResendLimit);
        if (entry.Has(TrafficFlag::AnsweredWithError))
            return QStringLiteral("error answer #%1").arg(entry.Link) + After(entry.RoundTripMs);
        if (entry.Has(TrafficFlag::Answered))
            return QStringLiteral("answered by #%1").arg(entry.Link) + After(entry.RoundTripMs);
        if (entry.Has(TrafficFlag::Unanswered))
            return QStringLiteral("no answer");
        return QString();
    }
    case TrafficDirection::Received:
        if (entry.Link == 0)
            return QString();
        if (entry.Has(TrafficFlag::Block))
            return QStringLiteral("after #%1").arg(entry.Link);
        if (entry.Has(TrafficFlag::FurtherLine))
            return QStringLiteral("further line for #%1").arg(entry.Link) + After(entry.RoundTripMs);
        return QStringLiteral("answers #%1").arg(entry.Link) + After(entry.RoundTripMs);
    case TrafficDirection::Event:
        break;
    }
    QString notes = entry.Link != 0 ? QStringLiteral("#%1").arg(entry.Link) : QString();
    // Replaces the plain "#4" rather than adding to it: link 4 with 1500 ms gives "no answer to #4
    // after 1500 ms", and a negative time leaves out the last part.
    if (entry.Has(TrafficFlag::Unanswered))
        notes = QStringLiteral("no answer to #%1").arg(entry.Link) +
                (entry.RoundTripMs >= 0 ? QStringLiteral(" after %1 ms").arg(entry.RoundTripMs) : QString());
    return notes;
}

QString TrafficClockText(int64_t clockMs) {
    return QDateTime::fromMSecsSinceEpoch(clockMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString TrafficFileHeader() {
    // The seven titles stand in the order of the fields in TrafficFileLine; change both together.
    return QStringLiteral("#\tms\tclock\tdir\traw\tmeaning\tnotes");
}

QString TrafficFileField(const QString& text) {
    QString field;
    field.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        // The escape sign is escaped too, so a backslash followed by n in the text stays distinct
        // from an escaped line feed.
        case '\\':
            field += QLatin1String("\\\\");
            break;
        case '\t':
            field += QLatin1String("\\t");
            break;
        case '\n':
            field += QLatin1String("\\n");
            break;
        case '\r':
            field += QLatin1String("\\r");
            break;
        default:
            // Two digits are enough in this range: 0x1B gives \x1b. Characters from 0x80 up pass
            // unchanged.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                field += QStringLiteral("\\x%1").arg(static_cast<unsigned>(c.unicode()), 2, 16, QLatin1Char('0'));
            else
                field += c;
        }
    }
    return field;
}

QString TrafficFileLine(const TrafficEntry& entry) {
    // A follow-on block's meaning quotes the device's text, which may hold a tab or a line break
    // of its own: every field is escaped, so a line stays one row of seven fields.
    QStringList fields{QString::number(entry.Seq),
                       QString::number(entry.SinceOnLineMs),
                       TrafficClockText(entry.ClockMs),
                       TrafficDirectionText(entry.Direction),
                       TrafficRawText(entry),
                       TrafficMeaning(entry),
                       TrafficNotes(entry)};
    // Has to come before the join, or the separating tabs would be escaped as well.
    for (QString& field : fields)
        field = TrafficFileField(field);
    return fields.join(u'\t');
}

bool IsTrafficProblem(const TrafficEntry& entry) {
    return entry.Has(TrafficFlag::ErrorAnswer) || entry.Has(TrafficFlag::Unanswered) ||
           entry.Has(TrafficFlag::ResendLimit) || entry.Has(TrafficFlag::AnsweredWithError);
}

bool TrafficFilter::Passes(const TrafficEntry& entry) const {
    // The tests add up: an entry has to pass each one. Events are neither sent nor received and so
    // show only under All.
    if (Shown == Direction::Sent && entry.Direction != TrafficDirection::Sent)
        return false;
    if (Shown == Direction::Received && entry.Direction != TrafficDirection::Received)
        return false;
    // An entry flagged NoCode fails whatever its Code field holds, so a filter for 0x00 does not
    // pick it up.
    if (Code >= 0 && (entry.Has(TrafficFlag::NoCode) || entry.Code != Code))
        return false;
    return !ProblemsOnly || IsTrafficProblem(entry);
}

bool ParseTrafficCode(const QString& text, int& code) {
    QString t = text.trimmed();
    if (t.isEmpty()) {
        code = -1;
        return true;
    }
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t.remove(0, 2);
    bool ok = false;
    const int value = t.toInt(&ok, 16);
    // The length counts without the prefix, so "0xa1" gives 161 and "001" is refused. A refusal
    // leaves code as it was.
    if (!ok || t.size() > 2 || value < 0 || value > 0xFF)
        return false;
    code = value;
    return true;
}

QString LinkHealthShortText(const LinkHealth& health) {
    switch (health.State) {
    case LinkState::None:
        return QString();
    case LinkState::Waiting:
        return QStringLiteral("waiting");
    case LinkState::Resending:
        return QStringLiteral("resending (%1 of %2)").arg(health.ResendCount).arg(TrafficLog::kResendLimit);
    case LinkState::Answered:
        return QStringLiteral("answered") + After(health.RoundTripMs);
    case LinkState::NoAnswer:
        return QStringLiteral("no answer");
    case LinkState::ErrorAnswer:
        return QStringLiteral("error answer");
    }
    return QString();
}

QString LinkHealthText(const LinkHealth& health) {
    if (health.State == LinkState::None)
        return QString();
    QString text = Hex(health.Code) + QStringLiteral(": ") + LinkHealthShortText(health);
    if (health.State == LinkState::ErrorAnswer) {
        // The message is worked out from the kept answer, while the code in front stays the
        // command's: "0x13: error answer" is followed by the answer's own text.
        CommPattern answer;
        DecodeReply(health.AnswerText, answer);
        text += QStringLiteral(": ") + FindReplyMessage(Replies(), answer);
    }
    return text;
}
