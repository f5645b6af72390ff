// One row of a window's settings table: where a setting lives in the settings file, its type
// and the default that a missing or unreadable value gives. Each window keeps its rows in one
// table, and its reads and writes name a row instead of spelling the section and key again.
#pragma once

#include "settings/IniFile.h"

#include <QString>
#include <QStringList>
#include <cstdint>

enum class TSettingType { Bool, Integer, Text };

struct TSettingKey {
    const char* Section;
    const char* Key;
    TSettingType Type;
    const char* Default; // as the file holds it: "1"/"0", a decimal number, the text
};

// The value of the row in the file, or the row's default. The row's type must match the call.
bool ReadSetting(const TIniFile& ini, const TSettingKey& key, bool*);
int32_t ReadSetting(const TIniFile& ini, const TSettingKey& key, int32_t*);
QString ReadSetting(const TIniFile& ini, const TSettingKey& key, QString*);
template <class T> T ReadSetting(const TIniFile& ini, const TSettingKey& key) {
    return ReadSetting(ini, key, static_cast<T*>(nullptr));
}

void WriteSetting(TIniFile& ini, const TSettingKey& key, bool value);
void WriteSetting(TIniFile& ini, const TSettingKey& key, int32_t value);
void WriteSetting(TIniFile& ini, const TSettingKey& key, const QString& value);

// A list kept in numbered keys of a Text row: Key1, Key2, ... The read takes them in order up
// to the first key the file lacks (at most kSettingListLimit), each as the file holds it, empty
// ones included: the caller decides what an entry it cannot use means. The write writes
// Key1..KeyN; keys of the file beyond N stay as they are.
inline constexpr int kSettingListLimit = 1000;
QStringList ReadSettingList(const TIniFile& ini, const TSettingKey& key);
void WriteSettingList(TIniFile& ini, const TSettingKey& key, const QStringList& values);
