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
// Untied, it steps its own Position; with a position source (SetPositionSource) each step
// first takes the number that field shows as the Position, and writes nothing into it.
// SetPosition, SetAssociate and SetPositionSource never write into an edit.
//
// The control takes no focus: it is no Tab stop (Tab goes from field to field) and a click on
// it leaves the focus where it is. A click on a tied one gives the focus to its edit first,
// unless the edit has it; when the field that had the focus refuses to be left, nothing
// steps. So the edit is written by its own exit processing, once, when the user leaves it.
// Holding the mouse on an arrow repeats the step.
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
    // An untied up-down steps from the number this field shows (nullptr: from its own Position).
    QLineEdit* PositionSource() const;
    void SetPositionSource(QLineEdit* field);
    // Takes the number the field shows (read as a tied step reads it) as Position, within
    // Min..Max; false, and Position unchanged, when the text is no number.
    bool SyncPosition(const QLineEdit* field);

    // One step as a click on that arrow makes it; returns whether it moved.
    bool Step(TUpDownDirection direction);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void OnChangingEx(bool* allowChange, int newValue, TUpDownDirection direction);
    // Raised when the up-down loses the focus to another control of its window. Since the
    // user cannot give it the focus (no Tab stop, clicks leave or give the focus to the
    // field), this comes only after a program's own setFocus on it.
    void OnExit();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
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
    // Gives the focus to the tied edit unless it has it; false when the field that had the
    // focus refused to be left (or this up-down went with it).
    bool FocusAssociate();

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int increment_ = 1;
    QPointer<QLineEdit> associate_;
    QPointer<QLineEdit> positionSource_;
    TUpDownDirection pressed_ = updNone;
    QTimer* repeat_ = nullptr;
    bool stepping_ = false;
};
