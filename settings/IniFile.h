// A small INI file: bracketed sections, key=value lines, read once and written back whole.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// The whole file is read when the object is made and kept in memory; nothing stays open.
// Writes change the copy in memory only; UpdateFile() writes the whole file at once through a
// temporary file in the same folder that replaces the old one, so the file on disk is always
// either the old one or the complete new one. Lines the object does not touch (comments, keys
// and sections it does not know, junk) are written back as they were.
//
// Section and key names match without regard to letter case; the first of duplicate sections
// or keys counts. Values are taken as they stand between the "=" and the line end, without the
// blanks around them; nothing is unquoted or split.
class TIniFile {
public:
    explicit TIniFile(const QString& fileName);
    virtual ~TIniFile();

    const QString& FileName() const { return fileName_; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    // A decimal integer (optional sign); anything else, or a missing key, gives def.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // Read as an integer: 0 is false, any other number true; unreadable or missing gives def.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // The text as stored; a missing key gives def, a key with an empty value the empty text.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;

    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Line breaks in the value would split the line; they are written as blanks.
    void WriteString(const QString& section, const QString& key, const QString& value);

    // Writes the file when something changed. Throws AppError "Unable to write to <path>" when
    // the file cannot be written; the old file is then left as it was.
    void UpdateFile();

private:
    struct Line {
        QByteArray raw; // the line as in the file, without its line end
        QString key;    // key lines only
        QString value;  // key lines only
        bool isKey = false;
    };
    struct Section {
        QString name; // empty for the lines before the first section
        bool hasHeader = false;
        QByteArray header; // the "[name]" line as in the file
        std::vector<Line> lines;
    };

    void Parse(const QByteArray& data);
    const Section* FindSection(const QString& name) const;
    Section* FindSection(const QString& name);
    const Line* FindKey(const QString& section, const QString& key) const;

    QString fileName_;
    std::vector<Section> sections_;
    QByteArray lineEnd_ = "\n";
    bool dirty_ = false;
};
