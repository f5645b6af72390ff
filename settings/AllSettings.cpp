// Reading and writing the whole settings file.
#include "AllSettings.h"

#include "Basic_ini.h"
#include "CommSettings.h"
#include "frm_Terminal.h"

#include <QWidget>

namespace {

// Carries the window placements, the port settings and the terminal's options between the running
// program and the file at IniFilePath. Both functions return at once while that path is empty, and
// skip a window or settings object that does not exist.
const QString kCommSection = QStringLiteral("CommSettings");

} // namespace

void LoadAllSettings(QWidget* mainWindow) {
    if (IniFilePath.isEmpty())
        return;
    TBasic_ini ini(IniFilePath);
    if (mainWindow)
        ini.LoadFormPlacement(*mainWindow);
    if (frmTerminal)
        ini.LoadFormPlacement(*frmTerminal);
    if (CommSettings)
        ini.LoadCommSettings(*CommSettings, kCommSection);
    if (frmTerminal)
        frmTerminal->LoadTerminalSettings(ini);
}

void SaveAllSettings(QWidget* mainWindow) {
    if (IniFilePath.isEmpty())
        return;
    TBasic_ini ini(IniFilePath);
    if (mainWindow)
        ini.SaveFormPlacement(*mainWindow);
    if (frmTerminal)
        ini.SaveFormPlacement(*frmTerminal);
    if (CommSettings)
        ini.SaveCommSettings(*CommSettings, kCommSection);
    if (frmTerminal)
        frmTerminal->SaveTerminalSettings(ini);
    // LoadAllSettings has no counterpart for the device paths; InitSettingsFile reads them at
    // start.
    ini.SaveSerialDevices();
    ini.UpdateFile();
}
