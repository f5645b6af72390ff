// A group box of radio buttons with one selected index and a click notification.
#include "controls/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(QWidget* parent) : TRadioGroup(QString(), parent) {}

TRadioGroup::TRadioGroup(const QString& title, QWidget* parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this)), layout_(new QGridLayout(this)) {
    layout_->setContentsMargins(6, 2, 6, 2);
    layout_->setSpacing(2);
    // Every way a button gets checked (mouse, arrow keys, SetItemIndex) passes here once; the
    // button losing its check and a clearing do not.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            emit OnClick();
    });
    connect(this, &QObject::objectNameChanged, this, &TRadioGroup::NameButtons);
}

void TRadioGroup::SetItems(const QStringList& items) {
    const int kept = ItemIndex();
    const QSignalBlocker blocker(group_);
    qDeleteAll(buttons_);
    buttons_.clear();
    items_ = items;
    for (int i = 0; i < items_.size(); ++i) {
        auto* button = new QRadioButton(items_[i], this);
        group_->addButton(button, i);
        buttons_ << button;
    }
    if (kept >= 0 && kept < buttons_.size())
        buttons_[kept]->setChecked(true);
    NameButtons();
    ArrangeButtons();
}

void TRadioGroup::SetColumns(int columns) {
    columns_ = qMax(1, columns);
    ArrangeButtons();
}

int TRadioGroup::ItemIndex() const {
    return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
    if (index < 0 || buttons_.isEmpty()) {
        ClearSelection();
        return;
    }
    index = qMin(index, int(buttons_.size()) - 1);
    if (index != ItemIndex())
        buttons_[index]->setChecked(true);
}

void TRadioGroup::ClearSelection() {
    QAbstractButton* checked = group_->checkedButton();
    if (!checked)
        return;
    // An exclusive group refuses to uncheck its last checked button.
    const QSignalBlocker blocker(group_);
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
}

void TRadioGroup::ArrangeButtons() {
    for (QRadioButton* button : buttons_)
        layout_->removeWidget(button);
    const int count = buttons_.size();
    const int rows = count == 0 ? 0 : (count + columns_ - 1) / columns_;
    for (int i = 0; i < count; ++i)
        layout_->addWidget(buttons_[i], i % rows, i / rows);
}

void TRadioGroup::NameButtons() {
    for (int i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setObjectName(objectName() + u'_' + QString::number(i));
}
