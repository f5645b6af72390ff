// The plain parts of a fleet run: ports, overrides, save names, results, summary and report.
#include "paramset/FleetPlan.h"

#include "serial/NetworkTransport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <set>

namespace {

// FleetReportJson writes this name and version into each report and ReadFleetReport accepts no
// other pair, so changing either makes reports already saved unreadable for --retry.
const QString kReportFormat = QStringLiteral("glimora-fleet-report");
constexpr int kReportVersion = 1;

// Any name with "://" counts as a URL, even of an unknown scheme. FleetPortNameProblem then
// answers with the URL parser's reason instead of taking the name for a path.
bool IsUrl(const QString& name) {
    return IsNetworkUrl(name.toStdString()) || name.contains(QLatin1String("://"));
}

// What two names of one port have in common: the file a device path resolves to, or the URL.
QString PortIdentity(const QString& name) {
    // URLs are compared as text, letter by letter; no host name is looked up.
    if (IsUrl(name))
        return name;
    const QFileInfo file(name);
    // The canonical path follows symbolic links, so a /dev/serial/by-id link and the /dev/ttyUSB0
    // it points to are one port. It is empty when the file does not exist; the absolute path then
    // stands in, and a device not plugged in can still be compared.
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(name).absoluteFilePath() : canonical;
}

// Text is both what the user sees and what the report stores, and FleetOutcomeOf reads it back, so
// the texts must stay unique and unchanged. Exit 0 marks a success, 1 a device that answered but
// differs or refused, 3 a run that did not get through.
struct OutcomeRow {
    FleetOutcome Outcome;
    const char* Text;
    int Exit;
};

// Each FleetOutcome needs a row, because RowOf dereferences whatever it finds. Waiting and running
// carry 3, so a device left in one of these states counts as failed and is retried.
const std::vector<OutcomeRow>& OutcomeRows() {
    static const std::vector<OutcomeRow> rows = {
        {FleetOutcome::Waiting, "waiting", 3},          {FleetOutcome::Running, "running", 3},
        {FleetOutcome::Matches, "matches", 0},          {FleetOutcome::Loaded, "loaded", 0},
        {FleetOutcome::Saved, "saved", 0},              {FleetOutcome::Differences, "differences", 1},
        {FleetOutcome::Refused, "refused", 1},          {FleetOutcome::NoAnswer, "no answer", 3},
        {FleetOutcome::Busy, "busy", 3},                {FleetOutcome::Missing, "missing", 3},
        {FleetOutcome::LinkError, "link error", 3},     {FleetOutcome::LinkLost, "link lost", 3},
        {FleetOutcome::Stopped, "stopped", 3},          {FleetOutcome::Skipped, "skipped", 3},
    };
    return rows;
}

const OutcomeRow& RowOf(FleetOutcome outcome) {
    const auto& rows = OutcomeRows();
    return *std::find_if(rows.begin(), rows.end(), [outcome](const OutcomeRow& row) { return row.Outcome == outcome; });
}

// These texts go into the report as well and are matched exactly by FleetCommandOf; a report whose
// command has no row here is refused.
struct CommandRow {
    FleetCommand Command;
    const char* Text;
};

const CommandRow kCommands[] = {
    {FleetCommand::Save, "save"},
    {FleetCommand::Compare, "compare"},
    {FleetCommand::DryRun, "dry run"},
    {FleetCommand::Load, "load"},
};

// Splits one CSV line into its fields, blanks around each dropped; nullopt when a quote is not
// closed.
std::optional<QStringList> CsvFields(const QString& line) {
    // A line with n commas outside quotes gives n + 1 fields, so an empty line would give one
    // empty field, not none.
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote inside quotes stands for one quote: "say ""hi""" becomes say
                // "hi". The extra step of i keeps the second one from closing the field.
                if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
            // A quote opens a quoted field only when nothing but blanks came before it; those
            // blanks are dropped. Later in a field it is an ordinary character, so 5" keeps its
            // quote.
            quoted = true;
            field.clear();
        } else if (c == QLatin1Char(',')) {
            fields << field.trimmed();
            field.clear();
        } else {
            field += c;
        }
    }
    // The caller has already split the text into lines, so a quoted field cannot run on into the
    // next one; an open quote here is an error.
    if (quoted)
        return std::nullopt;
    // The last field has no comma after it and is added here. Trimming applies to quoted fields
    // too: " a " in quotes still becomes a.
    fields << field.trimmed();
    return fields;
}

// The parameter file's lines that set one value: "[section]" and "key = value".
QString FileFragmentOf(const QString& key, const QString& value, QString& problem) {
    // Matches a key such as "[sequence 3] channel.x": the first group is "sequence 3", the second
    // "channel.x". The number has one or two digits and the key no blanks.
    static const QRegularExpression sequenceKey(QStringLiteral("^\\[\\s*(sequence\\s+\\d{1,2})\\s*\\]\\s*(\\S+)$"));
    const QRegularExpressionMatch match = sequenceKey.match(key);
    QString section;
    QString fileKey;
    if (match.hasMatch()) {
        // simplified() brings any run of blanks down to one, so "sequence   3" yields the heading
        // "sequence 3".
        section = match.captured(1).simplified();
        fileKey = match.captured(2);
    } else {
        // Without a heading the part before the first dot names the section and the key stays
        // whole: "alpha.beta" with value 5 gives "[alpha]" and "alpha.beta = 5".
        fileKey = key;
        section = key.section(QLatin1Char('.'), 0, 0);
        // Such a key alone does not say which sequence it belongs to, so it is refused with the
        // form to write instead.
        if (section == QLatin1String("sequence") || section == QLatin1String("channel")) {
            problem = QStringLiteral("%1 is a value of a modify sequence: write it as \"[sequence N] %1\"").arg(key);
            return QString();
        }
    }
    // A line break in the value would add lines of its own to the fragment, and the reader could
    // then take in more than this one value.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('#'))) {
        problem = QStringLiteral("%1: \"%2\" is not a value").arg(key, value);
        return QString();
    }
    // The arg() with three strings fills all places in one pass, so a value that itself contains
    // "%2" is kept as written. A fragment is never empty on success, which lets the caller take an
    // empty one as failure.
    return QStringLiteral("[%1]\n%2 = %3\n").arg(section, fileKey, value);
}

// Other is stored under the given name, "device" for differences and "message" for refusals.
// NotesOf must be called with the same name to find it again.
QJsonArray NotesJson(const std::vector<FleetValueNote>& notes, const char* otherName) {
    QJsonArray array;
    for (const FleetValueNote& note : notes)
        array.append(QJsonObject{{QStringLiteral("key"), note.Key},
                                 {QStringLiteral("file"), note.Want},
                                 {QString::fromLatin1(otherName), note.Other}});
    return array;
}

// Lenient on purpose of form: a missing or non-array value gives no notes, and a missing member
// gives an empty text.
std::vector<FleetValueNote> NotesOf(const QJsonValue& value, const char* otherName) {
    std::vector<FleetValueNote> notes;
    for (const QJsonValue& item : value.toArray()) {
        const QJsonObject object = item.toObject();
        notes.push_back({object.value(QStringLiteral("key")).toString(), object.value(QStringLiteral("file")).toString(),
                         object.value(QString::fromLatin1(otherName)).toString()});
    }
    return notes;
}

QString SecondsText(double seconds) {
    return QString::number(seconds, 'f', 1) + QStringLiteral(" s");
}

} // namespace

QString FleetPortNameProblem(const QString& text) {
    // An empty result means the name is good. A path is judged by its text alone; whether the
    // device exists shows when its line is opened.
    if (text.isEmpty())
        return QStringLiteral("no port named");
    // Comes before the checks whose messages quote the name, so those never carry a line break or
    // another control character to the terminal.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("a port name has no control characters");
    if (IsUrl(text)) {
        NetworkUrl parts;
        std::string error;
        if (!ParseNetworkUrl(text.toStdString(), parts, &error))
            return QStringLiteral("\"%1\" is not a port: %2 (a URL is rfc2217://host:port or socket://host:port)")
                .arg(text, QString::fromStdString(error));
        return QString();
    }
    // A relative name would depend on the current folder, so "ttyUSB0" is refused and
    // "/dev/ttyUSB0" accepted.
    if (!text.startsWith(QLatin1Char('/')))
        return QStringLiteral("\"%1\" is not a port: give a device path from / (such as /dev/ttyUSB0 or "
                              "/dev/serial/by-id/...) or an rfc2217:// or socket:// URL")
            .arg(text);
    if (text.endsWith(QLatin1Char('/')))
        return QStringLiteral("\"%1\" is a folder, not a device").arg(text);
    return QString();
}

bool IsSamePort(const QString& a, const QString& b) {
    // Both names are resolved at the time of the call, so the answer for device links can change
    // when a device is plugged in or removed.
    return PortIdentity(a) == PortIdentity(b);
}

// A name ends in one of three places: in Problems when it is malformed, in Notes when its port is
// already listed, or else in Ports, which keeps the order given.
void FleetPortList::Add(const QString& name, int line) {
    const QString problem = FleetPortNameProblem(name);
    if (!problem.isEmpty()) {
        Problems.push_back({line, problem});
        return;
    }
    const QString identity = PortIdentity(name);
    // The first name given for a port is the one kept and used from then on. If /dev/ttyUSB0 is
    // listed and a link to it follows, the link is dropped and the note gives both names.
    for (const QString& earlier : Ports) {
        if (PortIdentity(earlier) == identity) {
            Notes << (earlier == name ? QStringLiteral("%1 is listed twice: run once").arg(name)
                                      : QStringLiteral("%1 is the same port as %2: run once").arg(name, earlier));
            return;
        }
    }
    Ports << name;
}

void ReadPortsFile(const QString& text, FleetPortList& list) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        // Trimming also takes off the carriage return of a CRLF file. A # is a comment only at the
        // start of a line; after a name it is part of that name.
        const QString line = lines[index].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Skipped lines count as well, so the number matches what an editor shows.
        list.Add(line, index + 1);
    }
}

std::vector<FleetOverride> ReadOverridesFile(const QString& text, const QStringList& ports,
                                             std::vector<FleetProblem>& problems) {
    // Reading goes on after a bad line, so the user sees the problems of the whole file at once.
    // The returned overrides are then incomplete and must not be used unless problems is empty.
    problems.clear();
    std::vector<FleetOverride> overrides;
    // Maps a listed port and a slot to the line that first set them, to find values given twice.
    std::map<std::pair<QString, ParameterSlot>, int> seenAt;
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool first = true;
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        QString line = lines[index];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const auto fields = CsvFields(line);
        // A heading is accepted only on the first line that is neither blank nor a comment. Its
        // third field may have any text, since just "port" and "key" are compared, in either case.
        const bool heading = first && fields && fields->size() == 3 &&
                             fields->at(0).compare(QLatin1String("port"), Qt::CaseInsensitive) == 0 &&
                             fields->at(1).compare(QLatin1String("key"), Qt::CaseInsensitive) == 0;
        // Cleared for a malformed first line too, so a heading further down is treated as data and
        // reported.
        first = false;
        if (heading)
            continue;
        if (!fields || fields->size() != 3) {
            problems.push_back({lineNumber, QStringLiteral("not a \"port,key,value\" line: %1").arg(line.trimmed())});
            continue;
        }
        const QString& port = fields->at(0);
        const QString& key = fields->at(1);
        const QString& value = fields->at(2);
        // Ports are compared by identity, so an override may name a device by a link while the
        // fleet lists its real path. The name check comes first because PortIdentity would resolve
        // an empty or relative name against the current folder.
        const auto inFleet = std::find_if(ports.begin(), ports.end(), [&](const QString& listed) {
            return FleetPortNameProblem(port).isEmpty() && PortIdentity(listed) == PortIdentity(port);
        });
        if (inFleet == ports.end()) {
            problems.push_back({lineNumber, QStringLiteral("%1 is not one of the fleet's ports").arg(port)});
            continue;
        }
        QString problem;
        // The value goes through the parameter file's own reader as a tiny file, so an override
        // meets the same checks as a line of the set.
        const QString fragment = FileFragmentOf(key, value, problem);
        if (fragment.isEmpty()) {
            problems.push_back({lineNumber, problem});
            continue;
        }
        std::vector<FileProblem> fileProblems;
        const ParameterSet one = ReadParameterFile(fragment, fileProblems);
        bool refused = false;
        for (const FileProblem& fileProblem : fileProblems) {
            if (fileProblem.Line == 0)
                continue; // the fragment holds one value of its section on purpose
            problems.push_back({lineNumber, fileProblem.Text});
            refused = true;
        }
        // Exactly one value must come out. When the reader gave a reason it is already in
        // problems, and the general message is added only if there was none.
        if (refused || one.Values.size() != 1) {
            if (!refused)
                problems.push_back({lineNumber, QStringLiteral("%1 is not a value of the set").arg(key)});
            continue;
        }
        const auto& [slot, parsed] = *one.Values.begin();
        const auto [earlier, fresh] = seenAt.emplace(std::make_pair(*inFleet, slot), lineNumber);
        if (!fresh) {
            problems.push_back({lineNumber, QStringLiteral("%1 for %2 is given twice (first in line %3)")
                                                .arg(slot.DisplayName(), port)
                                                .arg(earlier->second)});
            continue;
        }
        // Stores the fleet's own name for the port, not the one written in the line, because
        // SetForPort compares names exactly.
        overrides.push_back({*inFleet, slot, parsed, lineNumber});
    }
    return overrides;
}

ParameterSet SetForPort(const ParameterSet& set, const std::vector<FleetOverride>& overrides, const QString& port) {
    // Works on a copy, so each device starts from the same shared set and one port's overrides
    // never reach another.
    ParameterSet result = set;
    for (const FleetOverride& entry : overrides) {
        if (entry.Port != port)
            continue;
        result.Set(entry.Slot, entry.Value);
    }
    return result;
}

QString FleetSaveName(const QString& pattern, const QString& port, int n) {
    QString last;
    if (IsUrl(port)) {
        last = port.mid(port.indexOf(QLatin1String("://")) + 3);
        if (last.endsWith(QLatin1Char('/')))
            last.chop(1);
        last.replace(QLatin1Char(':'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    } else {
        // For a device path the last part is used: /dev/ttyUSB0 gives ttyUSB0.
        last = QFileInfo(port).fileName();
    }
    // With the pattern "set-{port}-{n}.txt", /dev/ttyUSB0 as second device gives
    // "set-ttyUSB0-2.txt". Every occurrence is replaced, and a pattern without either mark comes
    // back unchanged.
    QString name = pattern;
    name.replace(QLatin1String("{port}"), last);
    name.replace(QLatin1String("{n}"), QString::number(n));
    return name;
}

QString FleetSaveNamesProblem(const QString& pattern, const QStringList& ports) {
    // One device cannot collide with another, so its name needs no mark.
    if (ports.size() < 2)
        return QString();
    if (!pattern.contains(QLatin1String("{port}")) && !pattern.contains(QLatin1String("{n}")))
        return QStringLiteral("%1 devices would save to one file: put {port} or {n} in the name").arg(ports.size());
    std::map<QString, QString> byName;
    for (int i = 0; i < ports.size(); ++i) {
        // Different ports can still share a name: /dev/a/x and /dev/b/x both give x for {port}.
        // Absolute paths are compared, so the folder counts too.
        const QString name = QFileInfo(FleetSaveName(pattern, ports[i], i + 1)).absoluteFilePath();
        const auto [earlier, fresh] = byName.emplace(name, ports[i]);
        if (!fresh)
            return QStringLiteral("%1 and %2 would both save to %3: use {n} in the name")
                .arg(earlier->second, ports[i], name);
    }
    return QString();
}

QString FleetOutcomeText(FleetOutcome outcome) {
    return QString::fromLatin1(RowOf(outcome).Text);
}

// The text must match a row exactly, case included; nullopt lets ReadFleetReport refuse a result
// it does not know.
std::optional<FleetOutcome> FleetOutcomeOf(const QString& text) {
    for (const OutcomeRow& row : OutcomeRows())
        if (text == QLatin1String(row.Text))
            return row.Outcome;
    return std::nullopt;
}

bool IsFleetSuccess(FleetOutcome outcome) {
    // Matches, loaded and saved are the successes. Differences and refused are not, so a retry
    // runs those devices again.
    return RowOf(outcome).Exit == 0;
}

int FleetOutcomeExit(FleetOutcome outcome) {
    return RowOf(outcome).Exit;
}

QString FleetCommandText(FleetCommand command) {
    for (const CommandRow& row : kCommands)
        if (row.Command == command)
            return QString::fromLatin1(row.Text);
    return QString();
}

std::optional<FleetCommand> FleetCommandOf(const QString& text) {
    for (const CommandRow& row : kCommands)
        if (text == QLatin1String(row.Text))
            return row.Command;
    return std::nullopt;
}

// The highest status wins: 0, 1 and 3 give 3. No results at all give 0.
int FleetExitStatus(const std::vector<FleetDeviceResult>& results) {
    int worst = 0;
    for (const FleetDeviceResult& result : results)
        worst = std::max(worst, FleetOutcomeExit(result.Outcome));
    return worst;
}

QString FleetCountsText(const FleetDeviceResult& result) {
    QStringList parts;
    switch (result.Outcome) {
    case FleetOutcome::Matches:
    case FleetOutcome::Differences:
        // With nothing written or unchanged there was no load to count, and the number of
        // differing values is enough. A load that read back other values has counts and falls
        // through: "written 3, unchanged 40, read back other 1".
        if (result.Written == 0 && result.Unchanged == 0) {
            parts << QStringLiteral("%1 differ").arg(result.Differing);
            break;
        }
        [[fallthrough]];
    case FleetOutcome::Loaded:
    case FleetOutcome::Refused:
    case FleetOutcome::Stopped:
    case FleetOutcome::LinkLost:
    case FleetOutcome::NoAnswer:
        if (result.Written > 0 || result.Unchanged > 0)
            parts << QStringLiteral("written %1, unchanged %2").arg(result.Written).arg(result.Unchanged);
        if (!result.Refusals.empty())
            parts << QStringLiteral("refused %1").arg(result.Refusals.size());
        if (result.Outcome == FleetOutcome::Differences && result.Written + result.Unchanged > 0)
            parts << QStringLiteral("read back other %1").arg(result.Differences.size());
        break;
    // Outcomes such as saved, busy or missing have no value counts; only the overrides below can
    // still be told for them.
    default:
        break;
    }
    if (result.Overrides > 0)
        parts << QStringLiteral("%1 overridden").arg(result.Overrides);
    return parts.join(QStringLiteral(", "));
}

QString FleetSummaryTable(const std::vector<FleetDeviceResult>& results) {
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("port"), QStringLiteral("firmware"), QStringLiteral("result"),
                    QStringLiteral("counts"), QStringLiteral("time")});
    // The map sorts by the outcome's text, so the totals line comes out in alphabetical order
    // whatever the order of the devices.
    std::map<QString, int> byOutcome;
    double longest = 0;
    for (const FleetDeviceResult& result : results) {
        rows.push_back({result.Port, result.Firmware.isEmpty() ? QStringLiteral("-") : result.Firmware,
                        FleetOutcomeText(result.Outcome), FleetCountsText(result), SecondsText(result.Seconds)});
        ++byOutcome[FleetOutcomeText(result.Outcome)];
        longest = std::max(longest, result.Seconds);
    }
    // The heading is a row like the others, so a column is never narrower than its title.
    std::vector<int> widths(rows.front().size(), 0);
    for (const QStringList& row : rows)
        for (int column = 0; column < row.size(); ++column)
            widths[static_cast<size_t>(column)] = std::max(widths[static_cast<size_t>(column)], int(row[column].size()));
    QString table;
    for (const QStringList& row : rows) {
        QString line;
        for (int column = 0; column < row.size(); ++column) {
            const bool last = column + 1 == row.size();
            // Each column but the last is padded to its widest cell plus two blanks, which keeps
            // neighbours apart even where a cell fills its column.
            line += last ? row[column] : row[column].leftJustified(widths[static_cast<size_t>(column)] + 2);
        }
        table += line.trimmed() + QLatin1Char('\n');
    }
    QStringList totals;
    for (const auto& [text, count] : byOutcome)
        totals << QStringLiteral("%1 %2").arg(count).arg(text);
    // Gives a line such as "5 device(s): 1 busy, 4 loaded; longest 12.3 s", or "none" in place of
    // the totals when there are no results.
    table += QStringLiteral("%1 device(s): %2; longest %3\n")
                 .arg(results.size())
                 .arg(totals.isEmpty() ? QStringLiteral("none") : totals.join(QStringLiteral(", ")), SecondsText(longest));
    return table;
}

QByteArray FleetReportJson(const FleetReportHeader& header, const std::vector<FleetDeviceResult>& results) {
    QJsonArray devices;
    for (const FleetDeviceResult& result : results) {
        // "success" and "exit" follow from "result" and are there for other readers;
        // ReadFleetReport goes by "result" alone. Seconds are rounded to thousandths: 1.23456 is
        // written as 1.235.
        QJsonObject device{
            {QStringLiteral("port"), result.Port},
            {QStringLiteral("n"), result.N},
            {QStringLiteral("firmware"), result.Firmware},
            {QStringLiteral("result"), FleetOutcomeText(result.Outcome)},
            {QStringLiteral("success"), IsFleetSuccess(result.Outcome)},
            {QStringLiteral("exit"), FleetOutcomeExit(result.Outcome)},
            {QStringLiteral("message"), result.Message},
            {QStringLiteral("differing"), result.Differing},
            {QStringLiteral("written"), result.Written},
            {QStringLiteral("unchanged"), result.Unchanged},
            {QStringLiteral("overrides"), result.Overrides},
            {QStringLiteral("seconds"), std::round(result.Seconds * 1000) / 1000},
            {QStringLiteral("differences"), NotesJson(result.Differences, "device")},
            {QStringLiteral("refusals"), NotesJson(result.Refusals, "message")},
        };
        // Both paths are left out when empty, and the reader turns a missing one back into an
        // empty text.
        if (!result.SavedTo.isEmpty())
            device.insert(QStringLiteral("saved_to"), result.SavedTo);
        if (!result.Backup.isEmpty())
            device.insert(QStringLiteral("backup"), result.Backup);
        devices.append(device);
    }
    // "exit" is the worst device status. The process may still end with another, as
    // RunFleetCommand puts a caught signal first.
    const QJsonObject report{
        {QStringLiteral("format"), kReportFormat},
        {QStringLiteral("version"), kReportVersion},
        {QStringLiteral("tool"), header.Tool},
        {QStringLiteral("command"), FleetCommandText(header.Command)},
        {QStringLiteral("file"), header.File},
        {QStringLiteral("started"), header.Started},
        {QStringLiteral("finished"), header.Finished},
        {QStringLiteral("exit"), FleetExitStatus(results)},
        {QStringLiteral("devices"), devices},
    };
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

std::optional<FleetReport> ReadFleetReport(const QByteArray& json, QString& problem) {
    // Whatever identifies the report or decides what a retry runs is checked strictly and refuses
    // the whole file; the remaining members fall back to defaults when missing.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        problem = QStringLiteral("not a fleet report of this tool (no JSON: %1 at byte %2)")
                      .arg(error.errorString())
                      .arg(error.offset);
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    // For JSON that is no object, such as an array, root is empty, and the message about the
    // format covers that case too.
    if (!document.isObject() || root.value(QStringLiteral("format")).toString() != kReportFormat) {
        problem = QStringLiteral("not a fleet report of this tool (no \"format\": \"%1\")").arg(kReportFormat);
        return std::nullopt;
    }
    // The default of -1 makes a missing or non-numeric version differ from the expected one, so it
    // is refused as well.
    if (root.value(QStringLiteral("version")).toInt(-1) != kReportVersion) {
        problem = QStringLiteral("a fleet report of another version (%1); this tool reads version %2")
                      .arg(root.value(QStringLiteral("version")).toVariant().toString())
                      .arg(kReportVersion);
        return std::nullopt;
    }
    FleetReport report;
    const auto command = FleetCommandOf(root.value(QStringLiteral("command")).toString());
    if (!command || !root.value(QStringLiteral("devices")).isArray()) {
        problem = QStringLiteral("not a fleet report of this tool (no command or no devices)");
        return std::nullopt;
    }
    report.Header.Command = *command;
    report.Header.File = root.value(QStringLiteral("file")).toString();
    report.Header.Tool = root.value(QStringLiteral("tool")).toString();
    report.Header.Started = root.value(QStringLiteral("started")).toString();
    report.Header.Finished = root.value(QStringLiteral("finished")).toString();
    const QJsonArray devices = root.value(QStringLiteral("devices")).toArray();
    for (int i = 0; i < devices.size(); ++i) {
        const QJsonObject object = devices[i].toObject();
        FleetDeviceResult device;
        device.Port = object.value(QStringLiteral("port")).toString();
        const auto outcome = FleetOutcomeOf(object.value(QStringLiteral("result")).toString());
        // One unusable device refuses the whole report, so a retry cannot quietly leave a device
        // out. The message counts devices from 1.
        if (!outcome || !FleetPortNameProblem(device.Port).isEmpty()) {
            problem = QStringLiteral("not a fleet report of this tool (device %1 has no port or result of ours)").arg(i + 1);
            return std::nullopt;
        }
        device.Outcome = *outcome;
        // Falls back to the device's place in the list, counted from 1.
        device.N = object.value(QStringLiteral("n")).toInt(i + 1);
        device.Firmware = object.value(QStringLiteral("firmware")).toString();
        device.Message = object.value(QStringLiteral("message")).toString();
        device.Differing = object.value(QStringLiteral("differing")).toInt();
        device.Written = object.value(QStringLiteral("written")).toInt();
        device.Unchanged = object.value(QStringLiteral("unchanged")).toInt();
        device.Overrides = object.value(QStringLiteral("overrides")).toInt();
        device.Seconds = object.value(QStringLiteral("seconds")).toDouble();
        device.SavedTo = object.value(QStringLiteral("saved_to")).toString();
        device.Backup = object.value(QStringLiteral("backup")).toString();
        // The names "device" and "message" must be the ones FleetReportJson passes to NotesJson;
        // with others the texts would come back empty.
        device.Differences = NotesOf(object.value(QStringLiteral("differences")), "device");
        device.Refusals = NotesOf(object.value(QStringLiteral("refusals")), "message");
        report.Devices.push_back(std::move(device));
    }
    return report;
}

// Keeps the report's order. Devices that were stopped, skipped or still waiting are included,
// since their rows have a status other than 0.
QStringList FleetRetryPorts(const FleetReport& report) {
    QStringList ports;
    for (const FleetDeviceResult& device : report.Devices)
        if (!IsFleetSuccess(device.Outcome))
            ports << device.Port;
    return ports;
}
