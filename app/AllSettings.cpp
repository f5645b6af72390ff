// Reading and writing the whole settings file.
#include "app/AllSettings.h"

#include "app/FormPlacement.h"
#include "controls/WindowFrame.h"

#include "serial/CommSettings.h"
#include "serial_ui/frm_Terminal.h"
#include "settings/Basic_ini.h"

#include <QApplication>
#include <QWidget>
#include <utility>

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

namespace {
// Marks the windows PlaceLaterWindow placed.
const char* const kLaterWindowProperty = "glimoraLaterWindow";

bool IsLaterWindow(const QWidget* window) {
    return window->property(kLaterWindowProperty).toBool();
}
} // namespace

void PlaceLaterWindow(QWidget& window, const QWidget* over) {
    window.setProperty(kLaterWindowProperty, true);
    if (over)
        CentreWindowFrameOver(window, *over);
    if (!IniFilePath.isEmpty()) {
        TBasic_ini ini(IniFilePath);
        LoadFormPlacement(ini, window);
    }
    KeepWindowFrameOnScreen(window);
}

void SaveAllSettings(QWidget* mainWindow) {
    if (IniFilePath.isEmpty())
        return;
    TBasic_ini ini(IniFilePath);
    if (mainWindow)
        SaveFormPlacement(ini, *mainWindow);
    if (frmTerminal)
        SaveFormPlacement(ini, *frmTerminal);
    for (QWidget* window : QApplication::topLevelWidgets())
        if (IsLaterWindow(window))
            SaveFormPlacement(ini, *window);
    if (CommSettings)
        ini.SaveCommSettings(*CommSettings, kCommSettingsSection);
    if (frmTerminal)
        frmTerminal->SaveTerminalSettings(ini);
    ini.SaveSerialDevices();
    for (const RunOnlySetting& setting : RunOnlySettings) {
        if (ini.ReadString(setting.Section, setting.Key, QString()) == setting.RunValue)
            ini.WriteString(setting.Section, setting.Key, setting.FileValue);
    }
    ini.UpdateFile();
}
