// The INI reader and writer. The input is a file's bytes, then (after a NUL) writes cut at NUL
// bytes, each a byte choosing the section, a byte choosing the key and the value in UTF-8.
// Sections and keys are the tool's kind of names or the names the file holds; values are
// anything. Properties: a file read and saved without a write is written back byte for byte;
// a write is refused exactly when its names cannot be held; the last write of a key reads back
// in its stored form (or as it was when the file held it already); after the save the file is read again and every section and key the
// first reader knew or wrote reads the same; and the same writes again followed by a save
// leave the file byte for byte as it was.
#include "fuzz/FuzzSupport.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
QString FilePath() {
    static QTemporaryDir dir;
    return dir.path() + "/fuzz.ini";
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzz::Fail(__FILE__, __LINE__, "the test file cannot be written", path.toStdString());
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Probe {
    QString section;
    QString key;
};

// Section and key names that the bytes suggest: the text in brackets, the text before "=".
// Rough on purpose; the reader decides what they are.
std::vector<Probe> ProbesOf(const QByteArray& bytes) {
    std::vector<Probe> probes;
    QString section;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            probes.push_back({section, {}});
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            probes.push_back({section, line.left(eq).trimmed()});
        if (eq > 1 && line.startsWith(u'['))
            probes.push_back({section, line.left(eq).trimmed()});
    }
    return probes;
}

struct Seen {
    bool section;
    bool key;
    QString value;
    bool operator==(const Seen& o) const { return section == o.section && key == o.key && value == o.value; }
};

Seen Look(const TIniFile& ini, const Probe& p) {
    return {ini.SectionExists(p.section), ini.ValueExists(p.section, p.key),
            ini.ReadString(p.section, p.key, QStringLiteral("\x01missing"))};
}

std::string ShowSeen(const Seen& s) {
    return std::string(s.section ? "section " : "no section ") + (s.key ? "key " : "no key ") + fuzz::Show(s.value);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<QByteArray> pieces = fuzz::Split(data, size, '\0');
    const QByteArray original = pieces[0];
    struct Write {
        QString section, key, value;
    };
    std::vector<Probe> probes = ProbesOf(original);
    QStringList sections{"Comm Port", "Main", "Terminal", "new"};
    QStringList keys{"BaudRate", "Top", "Device Path", "k"};
    for (const Probe& p : probes) {
        sections << p.section;
        if (!p.key.isEmpty())
            keys << p.key;
    }
    std::vector<Write> writes;
    for (size_t i = 1; i < pieces.size() && writes.size() < 16; ++i) {
        const QByteArray& w = pieces[i];
        if (w.size() < 2)
            continue;
        writes.push_back({sections[static_cast<uint8_t>(w[0]) % sections.size()],
                          keys[static_cast<uint8_t>(w[1]) % keys.size()], QString::fromUtf8(w.mid(2))});
        probes.push_back({writes.back().section, writes.back().key});
    }

    const QString path = FilePath();
    WriteFile(path, original);

    // Read and saved without a write: every byte as it was read.
    {
        TIniFile untouched(path);
        FUZZ_CHECK(untouched.Contents() == original,
                   "read " + fuzz::Show(original) + "\nwould write " + fuzz::Show(untouched.Contents()));
        untouched.UpdateFile();
        FUZZ_CHECK(ReadFile(path) == original, "a save without a change rewrote " + fuzz::Show(original));
    }

    TIniFile first(path);
    std::vector<bool> taken;
    for (const Write& w : writes) {
        taken.push_back(first.WriteString(w.section, w.key, w.value));
        FUZZ_CHECK(taken.back() == (TIniFile::IsWritableSectionName(w.section) && TIniFile::IsWritableKeyName(w.key)),
                   "[" + w.section.toStdString() + "] " + w.key.toStdString());
    }
    std::vector<Seen> seen;
    for (const Probe& p : probes)
        seen.push_back(Look(first, p));
    // The last write of a key is what it holds, in the form the file can hold.
    for (size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        bool later = false;
        for (size_t j = i + 1; j < writes.size(); ++j)
            later = later || (taken[j] && writes[j].section.compare(w.section, Qt::CaseInsensitive) == 0 &&
                              writes[j].key.compare(w.key, Qt::CaseInsensitive) == 0);
        const QString value = TIniFile::StoredForm(w.value);
        // (A value written as the file already holds it leaves the line as it is.)
        const QString got = Look(first, {w.section, w.key}).value;
        if (taken[i] && !later)
            FUZZ_CHECK(got == value || got == w.value,
                       "wrote " + fuzz::Show(w.value) + " to [" + w.section.toStdString() + "] " + w.key.toStdString() +
                           ", reads " + ShowSeen(Look(first, {w.section, w.key})));
    }
    const QByteArray contents = first.Contents();
    first.UpdateFile();
    const QByteArray saved = ReadFile(path);
    FUZZ_CHECK(saved == contents, "saved " + fuzz::Show(saved) + "\nContents " + fuzz::Show(contents));

    TIniFile second(path);
    for (size_t i = 0; i < probes.size(); ++i) {
        const Seen again = Look(second, probes[i]);
        FUZZ_CHECK(again == seen[i], "[" + probes[i].section.toStdString() + "] " + probes[i].key.toStdString() +
                                         ": before the save " + ShowSeen(seen[i]) + ", after " + ShowSeen(again) +
                                         "\nread " + fuzz::Show(original) + "\nsaved " + fuzz::Show(saved));
    }

    // The same writes again change nothing; a save then leaves the file as it is.
    for (const Write& w : writes)
        second.WriteString(w.section, w.key, w.value);
    second.UpdateFile();
    const QByteArray resaved = ReadFile(path);
    FUZZ_CHECK(resaved == saved, "second save differs:\nfirst " + fuzz::Show(saved) + "\nsecond " + fuzz::Show(resaved));
    return 0;
}
