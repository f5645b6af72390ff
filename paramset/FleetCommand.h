// The fleet on the command line: one parameter set saved from, compared with or loaded into
// many devices at once, each line of progress and result beginning with its port, a summary
// table at the end and, when asked, a JSON report.
#pragma once

#include "paramset/FleetPlan.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

struct FleetCommandRequest {
    FleetCommand Command = FleetCommand::Compare;
    QString File;          // the parameter file; a save's name may hold {port} and {n}
    QStringList Ports;     // --port, in the order given
    QString PortsFile;     // --ports
    QString RetryReport;   // --retry: the devices of that report that did not succeed
    QString OverridesFile; // --overrides
    QString ReportFile;    // --report
    int BaudCode = 6;
    QString Tool; // "Glimora Communicator 1.0", for saved sets and the report
    int ResendIntervalMs = 0; // 0: the device run's own
    int MaxParallel = 0;      // 0: every device at once
};

// Reads the ports, files and report, then runs every device at once in the calling thread's
// event loop (a QCoreApplication must exist). Progress lines go to err, results, differences and
// the summary table to out. Returns the worst device's exit status (0, 1 or 3), 2 for usage and
// file errors found before anything was sent, 128 and the signal's number when Ctrl-C or SIGTERM
// stopped the devices (each after its command under way, its modify sequence selected again).
int RunFleetCommand(const FleetCommandRequest& request, QTextStream& out, QTextStream& err);
