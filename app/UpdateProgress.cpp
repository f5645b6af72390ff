// The busy cursor, the read progress in the status bar and the wait slice of the main window.
#include "app/UpdateProgress.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QLabel>
#include <QThread>

void KeepDesktopAnsweredSlice() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    QThread::msleep(1);
}

UpdateProgress::UpdateProgress(QLabel* panel, QString page, int total)
    : panel_(panel), page_(std::move(page)), before_(panel ? panel->text() : QString()), total_(total) {
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
}

UpdateProgress::~UpdateProgress() {
    if (panel_)
        panel_->setText(before_);
    QApplication::restoreOverrideCursor();
}

void UpdateProgress::Sending() {
    ++sent_;
    if (sent_ > total_)
        total_ = sent_;
    if (panel_)
        panel_->setText(Text());
}

QString UpdateProgress::Text() const {
    return QStringLiteral("Reading %1 %2/%3").arg(page_).arg(sent_).arg(total_);
}
