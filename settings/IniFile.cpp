// The INI reader and writer behind the settings file.
#include "settings/IniFile.h"

#include "base/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <limits>

namespace {

// Larger files are no settings file of ours; reading them whole could stall the start.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

bool IsComment(const QByteArray& trimmed) {
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

QString OneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

bool IsBlank(const QByteArray& raw) {
    return raw.trimmed().isEmpty();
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
    QFileInfo info(fileName_);
    QByteArray data;
    // Only a regular file is read: a FIFO or device named like the file would block the start.
    if (info.isFile() && info.size() <= kMaxFileSize) {
        QFile file(fileName_);
        if (file.open(QIODevice::ReadOnly))
            data = file.read(kMaxFileSize);
    }
    Parse(data);
}

TIniFile::~TIniFile() = default;

void TIniFile::Parse(const QByteArray& data) {
    sections_.clear();
    sections_.push_back(Section{});
    if (data.isEmpty())
        return;
    QList<QByteArray> rawLines = data.split('\n');
    if (rawLines.size() > 1 && rawLines.back().isEmpty())
        rawLines.removeLast();
    if (rawLines.front().endsWith('\r'))
        lineEnd_ = "\r\n";
    bool first = true;
    for (QByteArray& raw : rawLines) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        QByteArray text = raw.trimmed();
        if (first && text.startsWith("\xEF\xBB\xBF"))
            text = text.mid(3).trimmed();
        first = false;
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            if (close > 0) {
                Section section;
                section.name = QString::fromUtf8(text.mid(1, close - 1)).trimmed();
                section.hasHeader = true;
                section.header = raw;
                sections_.push_back(std::move(section));
                continue;
            }
        }
        Line line;
        line.raw = raw;
        const qsizetype eq = text.indexOf('=');
        if (!IsComment(text) && eq > 0) {
            line.key = QString::fromUtf8(text.left(eq)).trimmed();
            if (!line.key.isEmpty()) {
                line.value = QString::fromUtf8(text.mid(eq + 1)).trimmed();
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

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString cleanValue = OneLine(value);
    Section* target = FindSection(section);
    if (!target) {
        Section& last = sections_.back();
        const bool fileHasText = sections_.size() > 1 || !last.lines.empty();
        if (fileHasText && (last.lines.empty() ? last.hasHeader : !IsBlank(last.lines.back().raw)))
            last.lines.push_back(Line{});
        Section added;
        added.name = OneLine(section);
        added.hasHeader = true;
        added.header = "[" + added.name.toUtf8() + "]";
        sections_.push_back(std::move(added));
        target = &sections_.back();
    }
    for (Line& line : target->lines) {
        if (line.isKey && line.key.compare(key, Qt::CaseInsensitive) == 0) {
            if (line.value == cleanValue)
                return;
            line.value = cleanValue;
            line.raw = line.key.toUtf8() + "=" + cleanValue.toUtf8();
            dirty_ = true;
            return;
        }
    }
    Line line;
    line.key = OneLine(key);
    line.value = cleanValue;
    line.isKey = true;
    line.raw = line.key.toUtf8() + "=" + cleanValue.toUtf8();
    // New keys go after the section's last non-blank line, so blank separators stay last.
    auto at = target->lines.end();
    while (at != target->lines.begin() && IsBlank((at - 1)->raw))
        --at;
    target->lines.insert(at, std::move(line));
    dirty_ = true;
}

void TIniFile::UpdateFile() {
    if (!dirty_)
        return;
    QByteArray data;
    for (const Section& section : sections_) {
        if (section.hasHeader)
            data += section.header + lineEnd_;
        for (const Line& line : section.lines)
            data += line.raw + lineEnd_;
    }
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw AppError(QStringLiteral("Unable to write to ") + fileName_);
    dirty_ = false;
}
