// A small INI file: bracketed sections, key=value lines, read once and written back whole.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// The whole file is read when the object is made and kept in memory; nothing stays open.
// Writes change the copy in memory only; UpdateFile() writes the whole file at once.
//
// Reading: a line ends at LF (CRLF counts as one line end). A line whose first non-blank
// character is "[" is a section header when it holds a "]" (the name is what lies between,
// without blanks around it), and a line of its own that is nobody's key when it does not.
// Other lines with a "=" after a non-blank name are keys, unless they begin with ";" or "#".
// Section and key names match without regard to letter case; the first of duplicate sections
// or keys counts. A value is the text after the "=" without the blanks around it; nothing is
// unquoted or split.
//
// Writing: every line the object does not change (comments, keys and sections it does not know,
// junk, the line ends) is written back byte for byte as it was read. What is written reads back
// the same: a value is stored as the file can hold it (line breaks become blanks, blanks around
// it go), and the copy in memory holds that form; a section or key name the file cannot hold is
// not written at all.
class TIniFile {
public:
    explicit TIniFile(const QString& fileName);
    virtual ~TIniFile();

    const QString& FileName() const { return fileName_; }

    // False when the file exists but was not read (too large, unreadable, not a regular file);
    // such a file is never written over. NotReadReason() says why.
    bool WasRead() const { return notReadReason_.isEmpty(); }
    const QString& NotReadReason() const { return notReadReason_; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    // A decimal integer (optional sign); anything else, or a missing key, gives def.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // Read as an integer: 0 is false, any other number true; unreadable or missing gives def.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // The text as stored; a missing key gives def, a key with an empty value the empty text.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;

    // False (and nothing written) when the section or key name cannot be held by the file:
    // empty, blanks around it, a line break, a "]" in a section name, a "=" in a key name, a
    // key beginning with "[", ";" or "#", or a character UTF-8 cannot carry.
    bool WriteInteger(const QString& section, const QString& key, int32_t value);
    bool WriteBool(const QString& section, const QString& key, bool value);
    bool WriteString(const QString& section, const QString& key, const QString& value);

    // The value as WriteString stores it: line breaks as blanks, no blanks around it, and what
    // UTF-8 cannot carry as U+FFFD.
    static QString StoredForm(const QString& value);
    static bool IsWritableSectionName(const QString& section);
    static bool IsWritableKeyName(const QString& key);

    // Every key of every section with its value, in file order (duplicates as the file has them).
    struct Value {
        QString Section;
        QString Key;
        QString Text;
    };
    std::vector<Value> Values() const;

    // The file's bytes as UpdateFile() would write them.
    QByteArray Contents() const;

    // For a file that was not read: true the first time in the run that this is asked for the
    // file's name (by the report at start or by UpdateFile), so that it is said once; false after
    // that, and always for a file that was read.
    bool TakeNotReadReport() const;

    // Writes the file when something changed, keeping its owner, group and mode: through a
    // temporary file and a rename where the folder allows it and the new file can be given the
    // old one's owner and group, otherwise in place. Throws AppError "Unable to write to <path>"
    // when the file cannot be written (the old file is then left as it was), and an AppError
    // naming the reason when the file was not read: the first time in the run for that file;
    // later saves to it write nothing and say nothing.
    void UpdateFile();

private:
    struct Line {
        QByteArray raw;    // the line as in the file, without its line end
        QByteArray end;    // its line end as in the file ("\n", "\r\n", or none at the file's end)
        QString key;       // key lines only
        QString value;     // key lines only
        qsizetype valueAt = 0; // key lines: where the value starts in raw
        bool isKey = false;
    };
    struct Section {
        QString name; // empty for the lines before the first section
        bool hasHeader = false;
        Line header; // the "[name]" line as in the file
        std::vector<Line> lines;
    };

    void Read();
    void Parse(const QByteArray& data);
    const Section* FindSection(const QString& name) const;
    Section* FindSection(const QString& name);
    const Line* FindKey(const QString& section, const QString& key) const;

    QString fileName_;
    QString notReadReason_;
    std::vector<Section> sections_;
    QByteArray lineEnd_ = "\n";
    bool dirty_ = false;
};
