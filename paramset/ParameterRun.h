// One device's parameter run from its first command to its summary: a save, a compare or a
// load over one device link. The window's menu, the command line and a fleet of
// devices (one run per device, each on its own line, side by side in one event loop) all use it.
//
// Life cycle:
//   ParameterRun run(link, request);         // listens to the link while the run goes on
//   connect Progress / ReviewNeeded / Finished;
//   run.Start();                             // the link's answers are the run's until Finished
//   ... the event loop runs; on ReviewNeeded call Proceed(chosen) or Cancel();
//   ... Cancel() at any time stops after the command under way; LinkLost() when the line went;
//   Finished: Report() holds the exit code, the summary lines and the details.
// While the run goes on, other listeners of the link leave its answers alone (IsRunning); a link
// that goes off line ends the run.
//
// What a run does:
// - Save: reads the whole device and writes request.File; values the device does not give, or
//   gives outside the table's range, are listed in the file as comments (exit 1).
// - Compare: reads what the file holds, lists the differences (exit 1 when any).
// - Load: reads what the file holds, plans the writes of what differs, asks for a review when
//   request.Review is set (a dry run stops here, writing nothing), saves a backup of the
//   device's values before the first write, writes, reads back, and selects the device's modify
//   sequence again. A load that stops early says what was not written and how to finish it.
#pragma once

#include "paramset/ParameterSession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

class DeviceLink;

enum class ParameterRunKind { Save, Compare, Load };

struct ParameterRunRequest {
    ParameterRunKind Kind = ParameterRunKind::Save;
    QString File;         // Save: the file written; Compare and Load: the file read (its name)
    ParameterSet FileSet; // Compare and Load: what the file holds, read by ReadParameterFileAt
    bool DryRun = false;  // Load: read and plan only; nothing is written
    bool Review = false;  // Load: ReviewNeeded, then wait for Proceed or Cancel
    QString PortName;     // the port's path: names the backup, and a comment of saved files
    QStringList Comments; // informational lines of saved files (tool, version)
    QString BackupFolder; // empty: DefaultBackupFolder()
    // What finishes a load that stopped early ("run the same command again: ..."), for the
    // summary. The same load again writes only what still differs.
    QString AgainAction;
    int ResendIntervalMs = 500;
};

// Exit codes of a run, as the command line gives them.
constexpr int kParameterExitDone = 0;        // done (compare and dry run: no difference)
constexpr int kParameterExitDifferences = 1; // differences, refusals, values missing or read back other
constexpr int kParameterExitUsage = 2;       // usage or file errors
constexpr int kParameterExitLink = 3;        // the port cannot be opened, no answer, serial error

struct ParameterRunReport {
    bool Finished = false;
    bool Cancelled = false; // by Cancel (the caller adds its cause, a signal's exit code)
    int ExitCode = kParameterExitDone;
    ParameterSessionResult Session;
    // A compare's differences; a load's plan (what differed when the device was read).
    std::vector<ParameterDifference> Differences;
    QString SavedPath;  // Save: the file written
    QString BackupPath; // Load: the device's values before the first write; loading it undoes
    QString Problem;    // why the run could not do its work (a file not written, a backup failed)
    // How the run ended, in lines to keep in view (the last lines on the command line, the box
    // in the window): what was done, what was refused, missing or not loaded, where the backup
    // is, and for a load that stopped early what is left and how to finish.
    QStringList Summary;
};

// $XDG_DATA_HOME/glimora/backups (~/.local/share/glimora/backups).
QString DefaultBackupFolder();
constexpr int kBackupsKept = 50;
// Writes the set as a backup file named by the time and the port's name into the folder
// (created when missing) and keeps the newest kBackupsKept; the path, or empty with the cause
// in failure.
QString SaveBackup(const ParameterSet& set, const QString& folder, const QString& portPath, QString& failure);

// "[sequence 2] channel.1.burst_time = 150: refused by the device: Invalid Value".
QString RefusalText(const ParameterRefusal& refusal);
// "[sequence 2] channel.1.burst_time: file 150, device 12".
QString DifferenceText(const ParameterDifference& difference);

class ParameterRun : public QObject {
    Q_OBJECT
public:
    ParameterRun(DeviceLink* link, ParameterRunRequest request, QObject* parent = nullptr);
    ~ParameterRun() override;

    void Start();
    // After ReviewNeeded: writes the chosen values of the plan (none writes nothing).
    void Proceed(const std::vector<ParameterSlot>& chosen);
    void Cancel();
    void LinkLost(const QString& text);

    bool IsRunning() const;
    bool IsWaitingForReview() const { return waitingForReview_; }
    const ParameterRunReport& Report() const { return report_; }
    const ParameterRunRequest& Request() const { return request_; }
    // The session under the run: what it has read so far (Result().Device during a review).
    const ParameterSession& Session() const { return session_; }

signals:
    // What is being done ("sequence 3", "writing led", "checking", "restoring"), commands done
    // of a total that is known before the first command and stays, done only growing, and the
    // time left in ms (-1 while not yet known).
    void Progress(const QString& what, int done, int total, qint64 msLeft);
    // A load with Review has read the device: the values that would be written.
    void ReviewNeeded(const std::vector<ParameterDifference>& plan);
    void Finished();

private:
    void OnReadyToWrite();
    void OnFinished();
    // The summary's lines of a save or compare whose read did not end: true then.
    bool ReadEndedEarly(const QString& stopped);
    void SaveSummary();
    void CompareSummary();
    void LoadSummary();

    ParameterRunRequest request_;
    ParameterSession session_;
    ParameterRunReport report_;
    QElapsedTimer clock_;
    qint64 waitedMs_ = 0;
    QElapsedTimer waiting_;
    bool waitingForReview_ = false;
};
