// The application's display of errors raised by event handlers.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

class QWidget;

// Shows an error's text in a box captioned with the application's display name, with an
// error icon.
void ShowHandlerError(QWidget* parent, const std::exception& error);
// Runs one delivery; an error it raises is shown and the delivery counts as not handled.
bool DeliverShowingErrors(const std::function<bool()>& deliver);

// Catches the errors that event handlers raise, shows them and keeps the event loop running.
class ErrorDisplayApplication : public QApplication {
    Q_OBJECT
public:
    ErrorDisplayApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
