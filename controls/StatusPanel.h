// A status bar panel whose text always fits: a text wider than the panel is shown shortened in
// the middle ("Waiting for /dev/serial/by-...-if00-port0"), and its tool tip then gives all of it.
#pragma once

#include <QLabel>

class TStatusPanel : public QLabel {
    Q_OBJECT
public:
    explicit TStatusPanel(const QString& text = QString(), QWidget* parent = nullptr);

    // The text as the panel shows it at its present width.
    QString ShownText() const;
    bool Elided() const { return ShownText() != text(); }
    // What the tool tip shows: the tip set on the panel, else the whole text while it is
    // shortened, else nothing.
    QString TipText() const;

    // Narrow enough that a long text never widens the window.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextRect() const;
};
