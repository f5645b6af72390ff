// The INI reader and writer behind the settings file.
#include "settings/IniFile.h"

#include "base/AppError.h"
#include "base/FileSave.h"

#include <QSet>
#include <QStringDecoder>
#include <limits>
#include <mutex>

namespace {

// Larger files are no settings file of ours; reading them whole could stall the start.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

bool IsComment(const QByteArray& trimmed) {
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

bool IsBlank(const QByteArray& raw) {
    return raw.trimmed().isEmpty();
}

// The blanks QByteArray::trimmed() and QString::trimmed() remove, as far as ASCII goes.
bool IsSpaceByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// UTF-8 to text, keeping a leading U+FEFF that QString::fromUtf8 would drop: a name or value
// beginning with one reads back as it was written. (The file's own mark is taken off first.)
QString FromUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool HasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Decimal digits with an optional sign, within 32 bits; nothing else is a number here.
bool ToInt32(const QString& text, int32_t& result) {
    const qsizetype start = (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) ? 1 : 0;
    if (text.size() == start)
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return false;
    result = static_cast<int32_t>(value);
    return true;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {
    Read();
}

TIniFile::~TIniFile() = default;

// Only a regular file within the size limit is read: a FIFO or device named like the file would
// block the start (or, for a serial device, toggle its lines). A file that exists but is not
// read is remembered, so that the save leaves it alone. The file is found as the save finds it,
// so what is read is what a save replaces.
void TIniFile::Read() {
    FileContents contents = ReadWholeFile(fileName_, kMaxFileSize);
    notReadReason_ = contents.Failure;
    Parse(contents.Data);
}

void TIniFile::Parse(const QByteArray& data) {
    sections_.clear();
    sections_.push_back(Section{});
    bool first = true;
    qsizetype at = 0;
    while (at < data.size()) {
        const qsizetype lf = data.indexOf('\n', at);
        Line line;
        if (lf < 0) {
            line.raw = data.mid(at);
            at = data.size();
        } else {
            line.raw = data.mid(at, lf - at);
            line.end = "\n";
            at = lf + 1;
            if (line.raw.endsWith('\r')) {
                line.raw.chop(1);
                line.end = "\r\n";
            }
        }
        if (first && !line.end.isEmpty())
            lineEnd_ = line.end;
        QByteArray text = line.raw.trimmed();
        if (first && text.startsWith("\xEF\xBB\xBF"))
            text = text.mid(3).trimmed();
        first = false;
        if (text.startsWith('[')) {
            // A header, or a line nobody's key: "[k=1" must not read as key "[k", which a value
            // holding "]" written later would turn into a header.
            const qsizetype close = text.indexOf(']');
            if (close > 0) {
                Section section;
                section.name = FromUtf8(text.mid(1, close - 1)).trimmed();
                section.hasHeader = true;
                section.header = std::move(line);
                sections_.push_back(std::move(section));
                continue;
            }
        } else if (const qsizetype eq = text.indexOf('='); !IsComment(text) && eq > 0) {
            line.key = FromUtf8(text.left(eq)).trimmed();
            if (!line.key.isEmpty()) {
                qsizetype valueAt = line.raw.indexOf('=') + 1;
                while (valueAt < line.raw.size() && IsSpaceByte(line.raw[valueAt]))
                    ++valueAt;
                line.valueAt = valueAt;
                line.value = FromUtf8(text.mid(eq + 1)).trimmed();
                line.isKey = true;
            }
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const {
    for (const Section& section : sections_) {
        if (section.hasHeader && section.name.compare(name, Qt::CaseInsensitive) == 0)
            return &section;
    }
    return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const QString& name) {
    return const_cast<Section*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

const TIniFile::Line* TIniFile::FindKey(const QString& section, const QString& key) const {
    const Section* found = FindSection(section);
    if (!found)
        return nullptr;
    for (const Line& line : found->lines) {
        if (line.isKey && line.key.compare(key, Qt::CaseInsensitive) == 0)
            return &line;
    }
    return nullptr;
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return FindKey(section, key) != nullptr;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    const Line* line = FindKey(section, key);
    int32_t value = 0;
    return line && ToInt32(line->value, value) ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    const Line* line = FindKey(section, key);
    int32_t value = 0;
    return line && ToInt32(line->value, value) ? value != 0 : def;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const Line* line = FindKey(section, key);
    return line ? line->value : def;
}

bool TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    return WriteString(section, key, QString::number(value));
}

bool TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QString TIniFile::StoredForm(const QString& value) {
    QString text = value;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // As the file holds it: what UTF-8 cannot carry (a lone surrogate) reads back as U+FFFD.
    return FromUtf8(text.toUtf8()).trimmed();
}

bool TIniFile::IsWritableSectionName(const QString& section) {
    return !section.isEmpty() && section.trimmed() == section && !HasLineBreak(section) &&
           !section.contains(QLatin1Char(']')) && FromUtf8(section.toUtf8()) == section;
}

bool TIniFile::IsWritableKeyName(const QString& key) {
    return !key.isEmpty() && key.trimmed() == key && !HasLineBreak(key) && !key.contains(QLatin1Char('=')) &&
           FromUtf8(key.toUtf8()) == key &&
           !key.startsWith(QLatin1Char('[')) && !key.startsWith(QLatin1Char(';')) &&
           !key.startsWith(QLatin1Char('#'));
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    if (!IsWritableSectionName(section) || !IsWritableKeyName(key))
        return false;
    Section* target = FindSection(section);
    if (target) {
        for (Line& line : target->lines) {
            if (!line.isKey || line.key.compare(key, Qt::CaseInsensitive) != 0)
                continue;
            // A value written as it was read leaves its line as it is, whatever it holds.
            if (line.value == value)
                return true;
            const QString stored = StoredForm(value);
            if (line.value == stored)
                return true;
            // The name, the "=" and the blanks after it stay as the user wrote them.
            line.raw = line.raw.left(line.valueAt) + stored.toUtf8();
            line.value = stored;
            dirty_ = true;
            return true;
        }
    } else {
        Section& last = sections_.back();
        const bool fileHasText = sections_.size() > 1 || !last.lines.empty();
        if (fileHasText && (last.lines.empty() ? last.hasHeader : !IsBlank(last.lines.back().raw))) {
            Line blank;
            blank.end = lineEnd_;
            last.lines.push_back(std::move(blank));
        }
        Section added;
        added.name = section;
        added.hasHeader = true;
        added.header.raw = "[" + section.toUtf8() + "]";
        added.header.end = lineEnd_;
        sections_.push_back(std::move(added));
        target = &sections_.back();
    }
    Line line;
    line.key = key;
    line.value = StoredForm(value);
    line.isKey = true;
    line.raw = key.toUtf8() + "=";
    line.valueAt = line.raw.size();
    line.raw += line.value.toUtf8();
    line.end = lineEnd_;
    // New keys go after the section's last non-blank line, so blank separators stay last.
    auto at = target->lines.end();
    while (at != target->lines.begin() && IsBlank((at - 1)->raw))
        --at;
    target->lines.insert(at, std::move(line));
    dirty_ = true;
    return true;
}

std::vector<TIniFile::Value> TIniFile::Values() const {
    std::vector<Value> values;
    for (const Section& section : sections_) {
        for (const Line& line : section.lines) {
            if (line.isKey)
                values.push_back({section.name, line.key, line.value});
        }
    }
    return values;
}

QByteArray TIniFile::Contents() const {
    // Every line keeps its own line end; one that had none (the file's last) gets the file's
    // usual one when something now follows it.
    QByteArray data;
    bool open = false; // the last line written has no line end yet
    auto add = [&](const Line& line) {
        if (open)
            data += lineEnd_;
        data += line.raw;
        data += line.end;
        open = line.end.isEmpty();
    };
    for (const Section& section : sections_) {
        if (section.hasHeader)
            add(section.header);
        for (const Line& line : section.lines)
            add(line);
    }
    return data;
}

bool TIniFile::TakeNotReadReport() const {
    if (WasRead())
        return false;
    static std::mutex lock;
    static QSet<QString> told;
    const std::lock_guard<std::mutex> guard(lock);
    if (told.contains(fileName_))
        return false;
    told.insert(fileName_);
    return true;
}

void TIniFile::UpdateFile() {
    if (!dirty_)
        return;
    if (!WasRead()) {
        // Said once in the run (at start, or by the first save): a later save to the same file
        // (the port dialog's, then the one at exit) leaves it alone without saying it again.
        dirty_ = false;
        if (TakeNotReadReport())
            throw AppError(QStringLiteral("Settings are not saved to %1: the file was not read (%2), so it is "
                                          "left as it is.")
                               .arg(fileName_, notReadReason_));
        return;
    }
    SaveWholeFile(fileName_, Contents());
    dirty_ = false;
}
