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

// A slot that shows the errors its handler raises, as the application's catch shows those of
// event handlers. Handlers bound to signals go through it: an error must not unwind through
// Qt's delivery of a signal, which is not exception safe (it leaks, and can leave the sender
// half way, such as a button still pressed).
template <typename Object, typename... Args>
auto ShowingErrors(Object* object, void (Object::*handler)(Args...)) {
    return [object, handler](Args... args) {
        try {
            (object->*handler)(args...);
        } catch (const std::exception& error) {
            ShowHandlerError(nullptr, error);
        }
    };
}
template <typename Handler> auto ShowingErrors(Handler handler) {
    return [handler = std::move(handler)]() {
        try {
            handler();
        } catch (const std::exception& error) {
            ShowHandlerError(nullptr, error);
        }
    };
}

// Catches the errors that event handlers raise, shows them and keeps the event loop running.
class ErrorDisplayApplication : public QApplication {
    Q_OBJECT
public:
    ErrorDisplayApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
