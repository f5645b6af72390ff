// Up-down arrows stepping a number, their own or that of an associated edit.
#include "controls/UpDown.h"

#include "controls/FieldExit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>
#include <QVariant>
#include <cmath>
#include <limits>

namespace {
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;

// Whole number of a text as a numeric edit shows it: group separators dropped, decimals
// truncated toward zero; an empty text is 0. Returns false for anything else.
bool ParseEditNumber(const QString& text, int& number) {
    QString plain = text.trimmed();
    if (plain.isEmpty()) {
        number = 0;
        return true;
    }
    const QLocale locale;
    plain.remove(locale.groupSeparator());
    bool ok = false;
    double value = locale.toDouble(plain, &ok);
    if (!ok)
        value = QLocale::c().toDouble(plain, &ok);
    if (!ok || !std::isfinite(value))
        return false;
    value = std::trunc(value);
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return false;
    number = static_cast<int>(value);
    return true;
}
} // namespace

TUpDown::TUpDown(QWidget* parent) : QWidget(parent), repeat_(new QTimer(this)) {
    // No Tab stop, and a click does not take the focus from the field being edited.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(repeat_, &QTimer::timeout, this, &TUpDown::RepeatStep);
}

TUpDown::~TUpDown() {
    if (associate_)
        associate_->removeEventFilter(this);
}

void TUpDown::SetMin(int value) {
    min_ = value;
    if (max_ < min_)
        max_ = min_;
    SetPosition(position_);
}

void TUpDown::SetMax(int value) {
    max_ = value;
    if (min_ > max_)
        min_ = max_;
    SetPosition(position_);
}

void TUpDown::SetPosition(int value) {
    position_ = qBound(min_, value, max_);
}

void TUpDown::SetIncrement(int value) {
    increment_ = qMax(1, value);
}

QLineEdit* TUpDown::Associate() const {
    return associate_;
}

void TUpDown::SetAssociate(QLineEdit* edit) {
    if (associate_ == edit)
        return;
    if (associate_)
        associate_->removeEventFilter(this);
    associate_ = edit;
    if (associate_)
        associate_->installEventFilter(this);
}

QLineEdit* TUpDown::PositionSource() const {
    return positionSource_;
}

void TUpDown::SetPositionSource(QLineEdit* field) {
    positionSource_ = field;
}

bool TUpDown::SyncPosition(const QLineEdit* field) {
    int number = 0;
    if (field == nullptr || !ParseEditNumber(field->text(), number))
        return false;
    SetPosition(number);
    return true;
}

int TUpDown::CurrentNumber() const {
    int number = position_;
    if (associate_ && !ParseEditNumber(associate_->text(), number))
        number = position_;
    return number;
}

bool TUpDown::Step(TUpDownDirection direction) {
    if (direction == updNone || !isEnabled() || stepping_)
        return false;
    if (!associate_ && positionSource_)
        SyncPosition(positionSource_);
    const int current = CurrentNumber();
    // At or beyond the limit in the direction of travel nothing happens; a number beyond the
    // other limit comes back inside.
    if (direction == updUp ? current >= max_ : current <= min_)
        return false;
    const qint64 target = direction == updUp ? qint64(current) + increment_ : qint64(current) - increment_;
    const int newValue = static_cast<int>(qBound(qint64(min_), target, qint64(max_)));

    bool allow = true;
    stepping_ = true;
    emit OnChangingEx(&allow, newValue, direction);
    stepping_ = false;
    if (!allow)
        return false;
    position_ = newValue;
    if (associate_)
        WriteAssociate(newValue);
    return true;
}

void TUpDown::WriteAssociate(int value) {
    // A numeric edit formats its own text from its Value; a plain edit gets the digits.
    const int index = associate_->metaObject()->indexOfProperty("Value");
    if (index >= 0 && associate_->metaObject()->property(index).isWritable())
        associate_->setProperty("Value", QVariant(double(value)));
    else
        associate_->setText(QString::number(value));
}

TUpDownDirection TUpDown::PartAt(const QPoint& point) const {
    if (!rect().contains(point))
        return updNone;
    return point.y() < height() / 2 ? updUp : updDown;
}

bool TUpDown::FocusAssociate() {
    QWidget* focus = QApplication::focusWidget();
    if (!associate_ || focus == associate_ || !associate_->isEnabled() || !associate_->isVisible() ||
        associate_->focusPolicy() == Qt::NoFocus)
        return true;
    QPointer<TUpDown> self(this);
    // Leaving the field that has the focus runs its exit processing, which may refuse.
    associate_->setFocus(Qt::OtherFocusReason);
    return !self.isNull() && associate_ && QApplication::focusWidget() == associate_;
}

void TUpDown::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const TUpDownDirection part = PartAt(event->position().toPoint());
    if (part == updNone)
        return;
    QPointer<TUpDown> self(this);
    if (!FocusAssociate())
        return;
    pressed_ = part;
    update();
    Step(pressed_);
    // The changing handler may have opened a box or disabled us; repeat only if still held.
    if (!self.isNull() && pressed_ != updNone && isEnabled() && isVisible())
        repeat_->start(kRepeatDelayMs);
}

void TUpDown::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        StopRepeat();
    QWidget::mouseReleaseEvent(event);
}

void TUpDown::RepeatStep() {
    // A modal box or popup opened by a handler takes the mouse away from us.
    const QWidget* modal = QApplication::activeModalWidget();
    if (pressed_ == updNone || QApplication::activePopupWidget() ||
        (modal && modal != window() && !modal->isAncestorOf(this)) ||
        !(QApplication::mouseButtons() & Qt::LeftButton)) {
        StopRepeat();
        return;
    }
    if (PartAt(mapFromGlobal(QCursor::pos())) == pressed_)
        Step(pressed_);
    repeat_->start(kRepeatIntervalMs);
}

void TUpDown::StopRepeat() {
    repeat_->stop();
    if (pressed_ != updNone) {
        pressed_ = updNone;
        update();
    }
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    // The type first: during the edit's destruction it is no longer a QLineEdit to compare.
    if (event->type() == QEvent::KeyPress && watched == associate_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && isEnabled()) {
            Step(key->key() == Qt::Key_Up ? updUp : updDown);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::focusOutEvent(QFocusEvent* event) {
    StopRepeat();
    QWidget::focusOutEvent(event);
    if (IsFieldLeft(event, this))
        emit OnExit();
}

void TUpDown::hideEvent(QHideEvent* event) {
    StopRepeat();
    QWidget::hideEvent(event);
}

void TUpDown::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        StopRepeat();
    QWidget::changeEvent(event);
}

QSize TUpDown::sizeHint() const {
    return QSize(13, 21);
}

QSize TUpDown::minimumSizeHint() const {
    return QSize(9, 12);
}

void TUpDown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int half = height() / 2;
    const QRect parts[] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
    const TUpDownDirection directions[] = {updUp, updDown};
    for (int i = 0; i < 2; ++i) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = parts[i];
        button.state |= pressed_ == directions[i] ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &painter, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = parts[i].adjusted(2, 2, -2, -2);
        style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrow,
                               &painter, this);
    }
}
