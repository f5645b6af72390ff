// The parameter-set runs of the command line: save, compare or load a whole device on a port,
// without a window and without the settings file.
#pragma once

#include "paramset/ParameterRun.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

struct ParameterSet;

enum class ParameterCommandKind { None, Save, Compare, Load };

struct ParameterCommandRequest {
    ParameterCommandKind Kind = ParameterCommandKind::None;
    QString File;
    QString PortPath;
    int BaudCode = 6;     // 19200
    QStringList Comments; // informational lines of a saved set (tool, version)
    int ResendIntervalMs = 500;
    bool DryRun = false; // a load only reads and prints its plan
    // The command that runs this again, named by a load that stopped early.
    QString AgainCommand;
};

// Exit codes of a run: kParameterExit* (ParameterRun.h); a dry run exits 0 when nothing would
// change and 1 when something would.
// Stopped by SIGINT, SIGTERM or SIGHUP (after the command under way, the modify sequence selected
// again): 128 and the signal's number, as a shell reports a program the signal ended.

// Runs the request on the line at PortPath (a device path or URL), in the calling thread's event loop (a
// QCoreApplication must exist). Progress goes to err, one line per section with the time left;
// a comparison prints one line per difference to out ("key: file X, device Y"), a load its
// summary, whose last lines stay on the terminal.
int RunParameterCommand(const ParameterCommandRequest& request, QTextStream& out, QTextStream& err);

// Reads and checks a parameter file; false (with its problems on err, "path:line: text") when
// it may not be used.
bool ReadParameterSetFile(const QString& path, ParameterSet& set, QTextStream& err);

// Ctrl-C, a SIGTERM or a SIGHUP during a run, while the object lives: the run stops after the command
// under way and selects the device's modify sequence again, as "Cancel" does in the window. A
// second signal ends the program at once, saying what state the device may be left in.
class RunStopSignals {
public:
    RunStopSignals();
    ~RunStopSignals();
    RunStopSignals(const RunStopSignals&) = delete;
    RunStopSignals& operator=(const RunStopSignals&) = delete;
    // The signal caught, or 0.
    int Caught() const;
    // What a second interrupt prints before the run exits at once (128 + the signal), without
    // putting the device back: the state the device may be left in. The first interrupt stops
    // the run after the command under way, as before.
    void SetLeftStateNote(const QString& note);

private:
    void (*previousInt_)(int) = nullptr;
    void (*previousTerm_)(int) = nullptr;
    void (*previousHup_)(int) = nullptr;
};
