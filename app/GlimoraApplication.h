// The application object with its error display, and the start-up of the four windows.
#pragma once

#include "controls/ErrorDisplay.h"

#include <QApplication>

extern const char* const kApplicationTitle;

// The tool's application object: errors raised by event handlers are shown (ErrorDisplay.h).
class GlimoraApplication : public ErrorDisplayApplication {
    Q_OBJECT
public:
    GlimoraApplication(int& argc, char** argv);
};

// Title, display name, window icon and desktop entry of the application.
void SetUpApplication(QApplication& application);
// Creates frmMain, frmCommPortConfig, frmTerminal and frmAbout in this order.
void CreateApplicationWindows();
// Destroys the four windows again (after the event loop has ended).
void DestroyApplicationWindows();
// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl-C where the tool was started)
// close window as its close box does, settings saved and the line closed; a second such signal
// ends the program at once.
void CloseOnEndSignals(QWidget& window);
