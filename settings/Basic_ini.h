// The tool's settings file: where it lives and the serial and device-path sections.
#pragma once

#include "settings/IniFile.h"
#include "settings/SettingKeys.h"

#include <QString>

class TCommSettings;

// The settings file's path: "Glimora.ini" beside the executable when that file exists there and
// is the user's own to write in a folder of the user's (a portable folder); otherwise
// $XDG_CONFIG_HOME/glimora/Glimora.ini (~/.config/glimora/Glimora.ini), whose folder is made at
// the first save. Empty until InitSettingsFile() or SetIniFilePath().
extern QString IniFilePath;

// The rule above, computed now for the running executable.
QString DefaultIniFilePath();
// The rule above for an executable in exeDir.
QString IniFilePathFor(const QString& exeDir);
// Makes the folder of the default settings file in the user's configuration folder when fileName
// is that file and the folder is missing (called before a save).
void MakeSettingsFolder(const QString& fileName);
// Sets IniFilePath (tests point it into a temporary folder).
void SetIniFilePath(const QString& path);
// Called once at start, before any window exists: computes IniFilePath unless set already and
// applies the file's "SerialDevices" section to the serial layer. Never throws.
void InitSettingsFile();

// The rows of the serial settings (the port dialog's) in the file, with TCommSettings' defaults.
struct TCommSettingKeys {
    TSettingKey Port, BaudRate, Parity, WordLength, StopBits, HandShake;
};
inline constexpr TCommSettingKeys kCommSettingKeys = {
    {"CommSettings", "Comm", TSettingType::Integer, "0"},
    {"CommSettings", "BaudRate", TSettingType::Integer, "6"},
    {"CommSettings", "Parity", TSettingType::Integer, "0"},
    {"CommSettings", "WordLength", TSettingType::Integer, "8"},
    {"CommSettings", "StopBits", TSettingType::Integer, "0"},
    {"CommSettings", "HandShake", TSettingType::Text, "N"}, // H, S or N; empty for code 0
};

// Section and key names that other code writes one at a time.
extern const QString kSerialDevicesSection; // "SerialDevices"
extern const QString kCommPortKey;          // "Comm" of a comm settings section
extern const QString kBaudRateKey;          // "BaudRate" of a comm settings section
// "COM1".."COM4" for port index 0..3.
QString SerialDeviceKey(int port);

class TBasic_ini : public TIniFile {
public:
    explicit TBasic_ini(const QString& fileName);

    // The keys of kCommSettingKeys in the section; a missing or unreadable value leaves the
    // field as it is.
    void LoadCommSettings(TCommSettings& settings, const QString& section);
    void SaveCommSettings(const TCommSettings& settings, const QString& section);

    // Section "SerialDevices", keys "COM1".."COM4": the device path of each port index.
    void LoadSerialDevices();
    void SaveSerialDevices();
};

// Maps the port index to path in the [SerialDevices] section of the settings file fileName and
// writes the file; every other line stays as it is. Throws AppError "Unable to write to <path>"
// when the file cannot be written, AppError for a port index outside 0..3 or a path that a
// line of the file cannot hold (empty, a line break, blanks at either end).
void WriteSerialDeviceMapping(const QString& fileName, int port, const QString& path);
