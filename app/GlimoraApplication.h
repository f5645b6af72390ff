// The application object with its error display, and the start-up of the four windows.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

extern const char* const kApplicationTitle;

// Catches the errors that event handlers raise, shows them and keeps the event loop running.
class GlimoraApplication : public QApplication {
    Q_OBJECT
public:
    GlimoraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an error's text in a box captioned with the application title, with an error icon.
void ShowHandlerError(QWidget* parent, const std::exception& error);
// Runs one delivery; an error it raises is shown and the delivery counts as not handled.
bool DeliverShowingErrors(const std::function<bool()>& deliver);

// Title, display name and window icon of the application.
void SetUpApplication(QApplication& application);
// Creates frmMain, frmCommPortConfig, frmTerminal and frmAbout in this order.
void CreateApplicationWindows();
// Destroys the four windows again (after the event loop has ended).
void DestroyApplicationWindows();
