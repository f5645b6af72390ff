// The parameter-set items of the main window's "File" menu: save the whole device to a file,
// compare a file with the device, load a file into the device, each with a progress dialog
// that can be cancelled; while one runs, its answers do not reach the pages.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class DeviceLink;
class QAction;
class QMenu;
class QWidget;
class TfrmParameterCompare;
struct ParameterSet;

// Asks for a parameter file: a save dialog or an open dialog; empty when the user cancels.
// Tests replace it.
using ParameterFileChooser = std::function<QString(QWidget* parent, bool forSaving, const QString& caption)>;
void SetParameterFileChooser(ParameterFileChooser chooser);
// Asks through the chooser set (a file dialog unless a test replaced it).
QString ChooseParameterFile(QWidget* parent, bool forSaving, const QString& caption);

class TParameterSetMenu : public QObject {
    Q_OBJECT
public:
    // Adds the three items to the window's "File" menu, before `before`; the runs go over the
    // link and their boxes and dialogs open over the window.
    TParameterSetMenu(QWidget& window, QMenu* fileMenu, QAction* before, DeviceLink* link);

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
    // A run starts: its commands are the only ones on the line until it ends.
    void RunStarted();
    // A line for the window's status bar ("Parameters saved to x.txt").
    void StatusText(const QString& text);
    // A run has ended (done, cancelled or failed); the window reads its page again.
    void RunEnded();

private:
    enum class Kind { Save, Compare, Load };
    void Run(Kind kind);
    bool ReadFile(const QString& path, ParameterSet& set);

    QWidget& window_;
    DeviceLink* link_;
    TfrmParameterCompare* compare_ = nullptr;
    bool running_ = false;
};
