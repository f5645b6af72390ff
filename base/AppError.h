// The error raised by event handlers (conversion errors and the like); the application's
// top-level catch shows its text in a message box and keeps the event loop running.
#pragma once

#include <QString>
#include <stdexcept>

class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The conversion error for a text that is no number, e.g. '1E' is not a valid floating point value.
class ConvertError : public AppError {
public:
    using AppError::AppError;
};
