// Reading and writing the whole settings file.
#include "app/AllSettings.h"

#include "app/FormPlacement.h"
#include "app/frm_Fleet.h"
#include "controls/WindowFrame.h"

#include "serial/CommSettings.h"
#include "serial_ui/frm_Terminal.h"
#include "serial/SerialPort.h"
#include "settings/Basic_ini.h"

#include <QApplication>
#include <QWidget>
#include <utility>

const QString kCommSettingsSection = QString::fromLatin1(kCommSettingKeys.Port.Section);

namespace {

std::vector<RunOnlySetting> RunOnlySettings;

// The values this run would write, as the file would hold them, taken after loading: a save
// writes only what differs from them (or what the file lacks), so that another instance's
// change or a hand edit made meanwhile survives.
struct LoadedValues {
    QString Path;
    std::vector<TIniFile::Value> Values;
};
LoadedValues Loaded;

// Marks the windows PlaceLaterWindow placed.
const char* const kLaterWindowProperty = "glimoraLaterWindow";

bool IsLaterWindow(const QWidget* window) {
    return window->property(kLaterWindowProperty).toBool();
}

// What SaveAllSettings writes, into an empty file held in memory.
std::vector<TIniFile::Value> ValuesToSave(QWidget* mainWindow) {
    TBasic_ini scratch{QString()};
    if (mainWindow)
        SaveFormPlacement(scratch, *mainWindow);
    if (frmTerminal)
        SaveFormPlacement(scratch, *frmTerminal);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (IsLaterWindow(window))
            SaveFormPlacement(scratch, *window);
        if (const auto* fleet = qobject_cast<const TfrmFleet*>(window))
            fleet->SaveFleetSettings(scratch);
    }
    if (CommSettings)
        scratch.SaveCommSettings(*CommSettings, kCommSettingsSection);
    if (frmTerminal)
        frmTerminal->SaveTerminalSettings(scratch);
    scratch.SaveSerialDevices();
    return scratch.Values();
}

const TIniFile::Value* Find(const std::vector<TIniFile::Value>& values, const QString& section, const QString& key) {
    for (const TIniFile::Value& value : values) {
        if (value.Section.compare(section, Qt::CaseInsensitive) == 0 && value.Key.compare(key, Qt::CaseInsensitive) == 0)
            return &value;
    }
    return nullptr;
}

// A run-only value still in use is not this run's to store.
const RunOnlySetting* RunOnly(const TIniFile::Value& value) {
    for (const RunOnlySetting& setting : RunOnlySettings) {
        if (setting.Section.compare(value.Section, Qt::CaseInsensitive) == 0 &&
            setting.Key.compare(value.Key, Qt::CaseInsensitive) == 0 &&
            TIniFile::StoredForm(setting.RunValue) == value.Text)
            return &setting;
    }
    return nullptr;
}

// A window made after LoadAllSettings has just read its values (as scratch holds them): they
// count as loaded, so that a save writes them only when they changed.
void NoteLoaded(const TIniFile& scratch) {
    if (Loaded.Path != IniFilePath)
        return;
    for (TIniFile::Value& value : scratch.Values()) {
        if (TIniFile::Value* known = const_cast<TIniFile::Value*>(Find(Loaded.Values, value.Section, value.Key)))
            known->Text = value.Text;
        else
            Loaded.Values.push_back(std::move(value));
    }
}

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
    Loaded = {IniFilePath, ValuesToSave(mainWindow)};
}

void PlaceLaterWindow(QWidget& window, const QWidget* over) {
    window.setProperty(kLaterWindowProperty, true);
    if (over)
        CentreWindowFrameOver(window, *over);
    if (!IniFilePath.isEmpty()) {
        TBasic_ini ini(IniFilePath);
        LoadFormPlacement(ini, window);
        // What the window got is what this run loaded for it.
        TBasic_ini scratch{QString()};
        SaveFormPlacement(scratch, window);
        NoteLoaded(scratch);
    }
    KeepWindowFrameOnScreen(window);
}

void LoadFleetSettings(TfrmFleet& fleet) {
    if (IniFilePath.isEmpty())
        return;
    fleet.LoadFleetSettings(TBasic_ini(IniFilePath));
    TBasic_ini scratch{QString()};
    fleet.SaveFleetSettings(scratch);
    NoteLoaded(scratch);
}

QString TakeSettingsNotReadReport() {
    if (IniFilePath.isEmpty())
        return {};
    const TBasic_ini ini(IniFilePath);
    if (!ini.TakeNotReadReport())
        return {};
    return QStringLiteral("The settings file %1 was not read (%2). This run uses the default settings (COM1 is "
                          "%3), and nothing is saved to the file.")
        .arg(IniFilePath, ini.NotReadReason(), QString::fromStdString(SerialDevicePath(0)));
}

void SaveAllSettings(QWidget* mainWindow) {
    if (IniFilePath.isEmpty())
        return;
    // The file as it is now, not as it was at the start.
    TBasic_ini ini(IniFilePath);
    const std::vector<TIniFile::Value> values = ValuesToSave(mainWindow);
    const bool merge = Loaded.Path == IniFilePath;
    for (const TIniFile::Value& value : values) {
        const bool inFile = ini.ValueExists(value.Section, value.Key);
        if (const RunOnlySetting* runOnly = RunOnly(value)) {
            // The file keeps what it has, byte for byte; a file without the key gets the value
            // the run had before.
            if (!inFile)
                ini.WriteString(value.Section, value.Key, runOnly->FileValue);
            continue;
        }
        const TIniFile::Value* loaded = merge ? Find(Loaded.Values, value.Section, value.Key) : nullptr;
        if (inFile && loaded && loaded->Text == value.Text)
            continue;
        ini.WriteString(value.Section, value.Key, value.Text);
    }
    MakeSettingsFolder(IniFilePath);
    ini.UpdateFile();
    if (merge)
        Loaded.Values = values;
}
