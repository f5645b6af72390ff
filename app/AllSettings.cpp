// Reading and writing the whole settings file.
#include "app/AllSettings.h"

#include "app/FormPlacement.h"

#include "serial/CommSettings.h"
#include "serial_ui/frm_Terminal.h"
#include "settings/Basic_ini.h"

#include <QWidget>

namespace {

const QString kCommSection = QStringLiteral("CommSettings");

} // namespace

void LoadAllSettings(QWidget* mainWindow) {
    if (IniFilePath.isEmpty())
        return;
    TBasic_ini ini(IniFilePath);
    if (mainWindow)
        LoadFormPlacement(ini, *mainWindow);
    if (frmTerminal)
        LoadFormPlacement(ini, *frmTerminal);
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
        SaveFormPlacement(ini, *mainWindow);
    if (frmTerminal)
        SaveFormPlacement(ini, *frmTerminal);
    if (CommSettings)
        ini.SaveCommSettings(*CommSettings, kCommSection);
    if (frmTerminal)
        frmTerminal->SaveTerminalSettings(ini);
    ini.SaveSerialDevices();
    ini.UpdateFile();
}
