// Reading and writing the whole settings file: both windows, the serial settings, the
// terminal's mode and the device paths.
#pragma once

#include <QString>
#include <vector>

class QWidget;
class TfrmFleet;

// The section of the application's serial settings (TCommSettings) in the file.
extern const QString kCommSettingsSection;

// Both do nothing while IniFilePath is empty: the file is the one InitSettingsFile() chose at
// start (or a test's SetIniFilePath), so windows made without either never touch a file.

// Reads IniFilePath into the main window's placement, the terminal window (frmTerminal) and the
// application's TCommSettings (CommSettings); the device paths were taken at start. A missing
// or unreadable file, or a missing or unreadable value, leaves what is there. Never throws.
void LoadAllSettings(QWidget* mainWindow);

// When the settings file was not read (too large, unreadable, not a regular file): the text that
// says so, once in the run, before anything goes on line; empty otherwise and after that. The
// saves of the run then say nothing more about it.
QString TakeSettingsNotReadReport();

// Writes the same and the device paths, the whole file at once, into the file as it is at the
// save: after a LoadAllSettings of the same file only the values this run changed since (and
// those the file lacks) are written, so that another instance's change or a hand edit survives. Throws AppError "Unable to write to <path>"
// when the file cannot be written; the file on disk is then left as it was. The caller reports it and carries
// on closing.
void SaveAllSettings(QWidget* mainWindow);

// A window that the tool makes when it is first asked for (the traffic window, the parameter
// comparison): where the settings file has it, else centred over the window it opens from, and
// in both cases wholly on the screen. SaveAllSettings keeps its place and size while it exists.
void PlaceLaterWindow(QWidget& window, const QWidget* over);

// The fleet window's settings (its kept ports), read when the window is made; SaveAllSettings
// keeps them while the window exists, writing only what changed since this read.
void LoadFleetSettings(TfrmFleet& fleet);

// A value this run uses without storing it (the command line's --port and --baud): while the
// run still has RunValue at SaveAllSettings, the file keeps the line it has byte for byte (a file
// without the key gets FileValue, the value the run had before); a value changed since (in the
// port dialog, say) is saved as usual.
struct RunOnlySetting {
    QString Section;
    QString Key;
    QString RunValue;
    QString FileValue;
};
// Replaces the list; an empty list ends it (DestroyApplicationWindows does).
void SetRunOnlySettings(std::vector<RunOnlySetting> settings);
