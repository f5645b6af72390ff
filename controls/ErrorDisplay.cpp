// The application's display of errors raised by event handlers.
#include "controls/ErrorDisplay.h"

#include "base/AppError.h"
#include "controls/MessageBox.h"

// Turns exceptions that escape event delivery into message boxes. notify hands the base class's
// delivery as a lambda to DeliverShowingErrors, which passes a caught std::exception to
// ShowHandlerError. An AppError supplies its own message; for other types what() is decoded in the
// local 8-bit encoding.
void ShowHandlerError(QWidget* parent, const std::exception& error) {
    const auto* appError = dynamic_cast<const AppError*>(&error);
    const QString text = appError ? appError->message() : QString::fromLocal8Bit(error.what());
    ShowMessageBox(parent ? parent : QApplication::activeWindow(), text,
                   QApplication::applicationDisplayName(), QMessageBox::Ok, QMessageBox::Critical);
}

bool DeliverShowingErrors(const std::function<bool()>& deliver) {
    try {
        // An exception not derived from std::exception passes through.
        return deliver();
    } catch (const std::exception& error) {
        ShowHandlerError(nullptr, error);
    }
    return false;
}

ErrorDisplayApplication::ErrorDisplayApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ErrorDisplayApplication::notify(QObject* receiver, QEvent* event) {
    return DeliverShowingErrors([&] { return QApplication::notify(receiver, event); });
}
