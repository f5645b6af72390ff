// TRadioGroup: a group box of radio buttons in columns with one selected index.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

// At most one button is checked; ItemIndex -1 means none. OnClick is raised whenever a button
// becomes checked, by the user (mouse, keyboard) or by SetItemIndex, and never when the
// selection is cleared or stays the same. Buttons are placed column by column, top to bottom,
// and are named objectName() + "_" + index. An empty title shows no caption.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent = nullptr);
    explicit TRadioGroup(const QString& title, QWidget* parent = nullptr);

    QStringList Items() const { return items_; }
    // Replaces the buttons; the selected index is kept when the new list still has it,
    // otherwise nothing is selected. Raises no OnClick.
    void SetItems(const QStringList& items);
    int Columns() const { return columns_; }
    void SetColumns(int columns); // values below 1 count as 1
    int ItemIndex() const;
    // Below 0 clears; at or above the count selects the last button (clears when empty).
    void SetItemIndex(int index);
    const QList<QRadioButton*>& Buttons() const { return buttons_; }

signals:
    void OnClick();

private:
    void ArrangeButtons();
    void NameButtons();
    void ClearSelection();

    QStringList items_;
    int columns_ = 1;
    QList<QRadioButton*> buttons_;
    QButtonGroup* group_;
    QGridLayout* layout_;
};
