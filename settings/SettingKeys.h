// One row of a window's settings table: where a setting lives in the settings file, its type
// and the default that a missing or unreadable value gives. Each window keeps its rows in one
// table, and its reads and writes name a row instead of spelling the section and key again.
#pragma once

#include "settings/IniFile.h"

#include <QString>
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
