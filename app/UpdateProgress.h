// What the main window does while "Update" reads a page: each further command waits for the
// answer to the one before, and meanwhile the window paints and answers the desktop.
#pragma once

#include <QString>

class QLabel;

// One slice of a command wait: runs the pending events except user input (which is held until
// the waiting handler returns), then sleeps a millisecond. The communication thread's host
// calls it over and over while the main thread waits.
void KeepDesktopAnsweredSlice();

// For the time of one "Update": the busy cursor, and "Reading <page> n/total" in the status
// panel before the n-th command goes out; the panel's text and the cursor come back after.
// A page that sends more than it announced counts its total up.
class UpdateProgress {
public:
    UpdateProgress(QLabel* panel, QString page, int total);
    ~UpdateProgress();
    UpdateProgress(const UpdateProgress&) = delete;
    UpdateProgress& operator=(const UpdateProgress&) = delete;

    void Sending();
    QString Text() const;

private:
    QLabel* const panel_;
    const QString page_;
    const QString before_;
    int total_;
    int sent_ = 0;
};
