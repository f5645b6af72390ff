// Reading and writing the whole settings file.
#include "app/AllSettings.h"

#include "app/FormPlacement.h"

#include "serial/CommSettings.h"
#include "serial_ui/frm_Terminal.h"
#include "settings/Basic_ini.h"

#include <QWidget>
#include <utility>

// Moves settings between the live windows and objects and one ini file. Loading and saving go
// through the same sequence and skip a window or object that does not exist. Saving gathers the
// values in one TBasic_ini, puts back those that only this run used, and calls UpdateFile() last.
const QString kCommSettingsSection = QStringLiteral("CommSettings");

namespace {

std::vector<RunOnlySetting> RunOnlySettings;

} // namespace

void SetRunOnlySettings(std::vector<RunOnlySetting> settings) {
    RunOnlySettings = std::move(settings);
}

void LoadAllSettings(QWidget* mainWindow) {
    if (IniFilePath.isEmpty())
        return;
    TBasic_ini ini(IniFilePath);
    if (mainWindow)
        LoadFormPlacement(ini, *mainWindow);
    if (frmTerminal)
        LoadFormPlacement(ini, *frmTerminal);
    if (CommSettings)
        ini.LoadCommSettings(*CommSettings, kCommSettingsSection);
    if (frmTerminal)
        frmTerminal->LoadTerminalSettings(ini);
}

void SaveAllSettings(QWidget* mainWindow) {
    if (IniFilePath.isEmpty())
        return;
    TBasic_ini ini(IniFilePath);
    if (mainWindow)
        SaveFormPlacement(ini, *mainWindow);
    if (frmTerminal)
        SaveFormPlacement(ini, *frmTerminal);
    if (CommSettings)
        ini.SaveCommSettings(*CommSettings, kCommSettingsSection);
    if (frmTerminal)
        frmTerminal->SaveTerminalSettings(ini);
    ini.SaveSerialDevices();
    // Has to follow the saves above, because it compares what they put into ini. With RunValue "7"
    // and FileValue "3", a stored "7" goes back to "3", while a "5" chosen during the run stays.
    for (const RunOnlySetting& setting : RunOnlySettings) {
        if (ini.ReadString(setting.Section, setting.Key, QString()) == setting.RunValue)
            ini.WriteString(setting.Section, setting.Key, setting.FileValue);
    }
    ini.UpdateFile();
}
