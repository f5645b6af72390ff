// Values in and out of the controls of the parameter pages.
#include "app/ParameterFields.h"

#include "app/DeviceValues.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "controls/WidgetFactory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

// Moves values between the parameter pages' controls and plain numbers, choosing the control type
// at run time with qobject_cast. Reading tries the control types in turn and gives 0 for a control
// of none of them or for null. Showing goes by the parameter's kind instead: an answer is decoded
// into a number and put into the matching control, and a control that doesn't fit the kind is left
// unchanged. The range texts come from the field's own limits, with unit and step looked up by
// object name.
double ShownValue(const QWidget* control) {
    if (const auto* edit = qobject_cast<const TNumEdit*>(control))
        return edit->Value();
    if (const auto* list = qobject_cast<const QComboBox*>(control))
        return list->currentIndex();
    if (const auto* group = qobject_cast<const TRadioGroup*>(control))
        return group->ItemIndex();
    if (const auto* box = qobject_cast<const QCheckBox*>(control))
        return box->isChecked() ? 1 : 0;
    return 0;
}

void ShowValue(QWidget* control, ParameterKind kind, int value) {
    switch (kind) {
    case ParameterKind::Number:
        if (auto* edit = qobject_cast<TNumEdit*>(control))
            edit->SetValue(value);
        break;
    case ParameterKind::List:
        if (auto* list = qobject_cast<QComboBox*>(control))
            list->setCurrentIndex(value);
        break;
    case ParameterKind::Choice:
        if (auto* group = qobject_cast<TRadioGroup*>(control)) {
            // The block ends with this case. The list and the check box are set without one, so
            // their Qt change signals still go out when a reported value differs from the one
            // shown.
            const QSignalBlocker shownOnly(group);
            group->SetItemIndex(value);
        }
        break;
    case ParameterKind::Flag:
        if (auto* box = qobject_cast<QCheckBox*>(control))
            box->setChecked(value != 0);
        break;
    // A time has no single number to show; ShowAnswer deals with this kind before it gets here.
    case ParameterKind::Time:
        break;
    }
}

void ShowAnswer(QWidget* control, const DeviceParameter& parameter, const CommPattern& answer) {
    if (parameter.Kind == ParameterKind::Time) {
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setText(DeviceTimeText(answer));
        return;
    }
    ShowValue(control, parameter.Kind, ValueInAnswer(parameter, answer));
}

QString RangeText(const QWidget* field) {
    const auto* edit = qobject_cast<const TNumEdit*>(field);
    if (!edit)
        return QString();
    // The table row is found by the field's object name, so renaming a field loses its unit and
    // step. Without a row the text holds the limits alone.
    const DeviceParameter* row = FindParameterByField(edit->objectName());
    const QString unit = row && *row->Unit ? QLatin1Char(' ') + QString::fromLatin1(row->Unit) : QString();
    QString text = QStringLiteral("Range: %1 to %2%3").arg(edit->MinValue()).arg(edit->MaxValue()).arg(unit);
    if (row && row->Step > 1)
        text += QStringLiteral(", in steps of %1%2").arg(row->Step).arg(unit);
    return text;
}

void ShowRangesInToolTips(QWidget* window) {
    for (TNumEdit* edit : window->findChildren<TNumEdit*>()) {
        // A field whose hint is its tool tip keeps the hint, with the range below it.
        const QString hint = Hint(edit);
        // A tool tip that differs from the hint is replaced by the range alone.
        const bool hintShown = !hint.isEmpty() && edit->toolTip() == hint;
        edit->setToolTip(hintShown ? hint + QLatin1Char('\n') + RangeText(edit) : RangeText(edit));
    }
}
