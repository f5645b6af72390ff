// Reads and writes of a settings table's rows.
#include "settings/SettingKeys.h"

#include <QtGlobal>

namespace {
// Rows hold char pointers and TIniFile takes QString, so the reads and writes below convert their
// names here and in Key().
QString Section(const TSettingKey& key) {
    return QString::fromLatin1(key.Section);
}
QString Key(const TSettingKey& key) {
    return QString::fromLatin1(key.Key);
}
} // namespace

// The unnamed pointer picks the overload by its type; the template in the header passes a null
// one, so it must not be read.
bool ReadSetting(const TIniFile& ini, const TSettingKey& key, bool*) {
    Q_ASSERT(key.Type == TSettingType::Bool);
    // The default text becomes a number first: "1" gives true, "0" false, and text that toInt
    // cannot read gives 0, so false.
    return ini.ReadBool(Section(key), Key(key), QString::fromLatin1(key.Default).toInt() != 0);
}

int32_t ReadSetting(const TIniFile& ini, const TSettingKey& key, int32_t*) {
    Q_ASSERT(key.Type == TSettingType::Integer);
    return ini.ReadInteger(Section(key), Key(key), QString::fromLatin1(key.Default).toInt());
}

QString ReadSetting(const TIniFile& ini, const TSettingKey& key, QString*) {
    Q_ASSERT(key.Type == TSettingType::Text);
    return ini.ReadString(Section(key), Key(key), QString::fromLatin1(key.Default));
}

void WriteSetting(TIniFile& ini, const TSettingKey& key, bool value) {
    Q_ASSERT(key.Type == TSettingType::Bool);
    ini.WriteBool(Section(key), Key(key), value);
}

void WriteSetting(TIniFile& ini, const TSettingKey& key, int32_t value) {
    Q_ASSERT(key.Type == TSettingType::Integer);
    ini.WriteInteger(Section(key), Key(key), value);
}

void WriteSetting(TIniFile& ini, const TSettingKey& key, const QString& value) {
    Q_ASSERT(key.Type == TSettingType::Text);
    ini.WriteString(Section(key), Key(key), value);
}

namespace {
// Indexes count from 0 and keys from 1: index 0 of a row with the key Name gives Name1.
QString ListKey(const TSettingKey& key, int index) {
    return Key(key) + QString::number(index + 1);
}
} // namespace

QStringList ReadSettingList(const TIniFile& ini, const TSettingKey& key) {
    Q_ASSERT(key.Type == TSettingType::Text);
    QStringList values;
    // A missing key ends the list, not an empty text: with Name1 and Name3 in the file the result
    // is one entry.
    for (int index = 0; index < kSettingListLimit && ini.ValueExists(Section(key), ListKey(key, index)); ++index)
        values << ini.ReadString(Section(key), ListKey(key, index), QString());
    return values;
}

void WriteSettingList(TIniFile& ini, const TSettingKey& key, const QStringList& values) {
    Q_ASSERT(key.Type == TSettingType::Text);
    // Two values saved over Name1 to Name3 leave Name3, so the next ReadSettingList returns three.
    for (int index = 0; index < values.size() && index < kSettingListLimit; ++index)
        ini.WriteString(Section(key), ListKey(key, index), values[index]);
}
