// TUpDown: a small control with an up and a down arrow that steps a number, its own or an edit's.
#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QTimer;

enum TUpDownDirection { updNone, updUp, updDown };

// Steps by Increment between Min and Max and stops at the limits (no wrap): at a limit an
// arrow neither moves nor notifies. A step first raises OnChangingEx with the number it is
// about to take; the step happens only when the handler leaves allowChange true.
//
// Tied to an edit (SetAssociate), a step reads the edit's number from its text (an empty text
// is 0; a text that is no number is read as the own Position), moves it one Increment within
// Min..Max and writes the new number into the edit; Up and Down keys in the edit step too.
// Untied, it steps its own Position. SetPosition and SetAssociate never write into the edit.
//
// The control takes the focus by Tab and by a click on it, so that clicking the arrows and
// then clicking elsewhere counts as leaving it (OnExit, the rule of FieldExit.h). Up and Down
// keys step it while it has the focus. Holding the mouse on an arrow repeats the step.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);
    ~TUpDown() override;

    int Min() const { return min_; }
    void SetMin(int value);
    int Max() const { return max_; }
    void SetMax(int value);
    int Position() const { return position_; }
    void SetPosition(int value); // kept within Min..Max; raises nothing
    int Increment() const { return increment_; }
    void SetIncrement(int value); // values below 1 count as 1
    QLineEdit* Associate() const;
    void SetAssociate(QLineEdit* edit); // nullptr unties

    // One step as a click on that arrow makes it; returns whether it moved.
    bool Step(TUpDownDirection direction);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void OnChangingEx(bool* allowChange, int newValue, TUpDownDirection direction);
    void OnExit();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TUpDownDirection PartAt(const QPoint& point) const;
    int CurrentNumber() const;
    void WriteAssociate(int value);
    void StopRepeat();
    void RepeatStep();

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int increment_ = 1;
    QPointer<QLineEdit> associate_;
    TUpDownDirection pressed_ = updNone;
    QTimer* repeat_ = nullptr;
    bool stepping_ = false;
};
