// The parameter-set items of the main window's "File" menu: save the whole device to a file,
// compare a file with the device, load a file into the device, each with a progress dialog
// that can be cancelled; while one runs, its answers do not reach the pages.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QAction;
class TfrmMain;
class TfrmParameterCompare;
struct ParameterSet;

// Asks for a parameter file: a save dialog or an open dialog; empty when the user cancels.
// Tests replace it.
using ParameterFileChooser = std::function<QString(QWidget* parent, bool forSaving, const QString& caption)>;
void SetParameterFileChooser(ParameterFileChooser chooser);

class TParameterSetMenu : public QObject {
    Q_OBJECT
public:
    // Adds the three items to the window's "File" menu, before its separator.
    explicit TParameterSetMenu(TfrmMain& window);

    QAction* mnuSaveParameters;
    QAction* mnuCompareParameters;
    QAction* mnuLoadParameters;

    void mnuSaveParametersClick();
    void mnuCompareParametersClick();
    void mnuLoadParametersClick();

    // The window's line state: the items are enabled on line.
    void LineStateChanged(bool onLine);
    bool IsRunning() const { return running_; }
    // The comparison of the last "Compare with Device...", or none.
    TfrmParameterCompare* CompareWindow() const { return compare_; }

signals:
    // A run has ended (done, cancelled or failed) and the page shown was read again.
    void RunEnded();

private:
    enum class Kind { Save, Compare, Load };
    void Run(Kind kind);
    bool ReadFile(const QString& path, ParameterSet& set);

    TfrmMain& window_;
    TfrmParameterCompare* compare_ = nullptr;
    bool running_ = false;
};
