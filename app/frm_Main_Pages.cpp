// The main window's four parameter pages, built from the device parameter table, and the one
// loop that binds every parameter's control to its handler.
#include "app/frm_Main.h"

#include "controls/ErrorDisplay.h"
#include "controls/FieldExit.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "controls/WidgetFactory.h"
#include "protocol/CommCommands.h"
#include "protocol/ParameterTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <tuple>

namespace {

// Runs a handler when the user leaves a plain control (an edit, a drop-down list, a check
// box) for another control of the same window.
class LeaveWatcher : public QObject {
public:
    LeaveWatcher(QWidget* field, std::function<void()> onLeave)
        : QObject(field), field_(field), onLeave_(std::move(onLeave)) {
        field->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && event->type() == QEvent::FocusOut &&
            IsFieldLeft(static_cast<QFocusEvent*>(event), field_))
            onLeave_();
        return false;
    }

private:
    QWidget* field_;
    std::function<void()> onLeave_;
};

const DeviceParameter& Row(const char* field) {
    const DeviceParameter* row = FindParameterByField(QString::fromLatin1(field));
    Q_ASSERT_X(row, "Row", field);
    return *row;
}

// A list's or radio group's items, from the parameter table.
QStringList ItemsOf(const char* field) {
    QStringList items;
    for (const char* item : Row(field).Items)
        items << QString::fromLatin1(item);
    return items;
}

// The shared settings of every numeric field: range, message, right-aligned, as wide as its
// digits. A parameter's field takes its range from the table.
TNumEdit* NewNumEdit(QWidget* parent, const char* name, const QString& hint, double minValue, double maxValue,
                     int maxLength) {
    auto* edit = NewNamed<TNumEdit>(parent, name);
    edit->SetErrorMessage("Value out of range!");
    // The maximum first: a minimum above the current maximum would be refused.
    edit->SetMaxValue(maxValue);
    edit->SetMinValue(minValue);
    edit->SetValue(minValue);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    const int digits = maxLength > 0 ? maxLength : 3;
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString(digits + 1, '0')) + 12);
    SetHint(edit, hint);
    return edit;
}

TNumEdit* NumberField(QWidget* parent, const char* name, const QString& hint, int maxLength) {
    const DeviceParameter& row = Row(name);
    TNumEdit* edit = NewNumEdit(parent, name, hint, row.Min, row.Max, maxLength);
    // A number off the parameter's steps (a flash rate of 550) would go out cut to them.
    edit->SetValueStep(row.Step);
    return edit;
}

TUpDown* NewUpDown(QWidget* parent, const char* name, int minValue, int maxValue, int step,
                   QLineEdit* associate) {
    auto* upDown = NewNamed<TUpDown>(parent, name);
    upDown->SetMin(minValue);
    upDown->SetMax(maxValue);
    upDown->SetIncrement(step);
    upDown->SetPosition(minValue);
    upDown->SetAssociate(associate);
    return upDown;
}

// The up-down of a parameter's field steps the field's number within the parameter's range.
// A tied one writes the number into the field, which is written when it is left; an untied
// one only reports the number its handler is to write.
TUpDown* UpDownFor(TNumEdit* field, const char* name, bool tied = true) {
    const DeviceParameter& row = Row(field->objectName().toLatin1().constData());
    TUpDown* upDown =
        NewUpDown(field->parentWidget(), name, row.Min, row.Max, row.Step, tied ? field : nullptr);
    if (!tied)
        upDown->SetPositionSource(field);
    return upDown;
}

// The label of a parameter's control, with the table's text.
QLabel* LabelFor(QWidget* field, const char* name,
                 Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter) {
    const DeviceParameter& row = Row(field->objectName().toLatin1().constData());
    return NewLabel(field->parentWidget(), name, QString::fromLatin1(row.Label), field, alignment);
}

void AddFieldRow(QGridLayout* grid, int row, int column, QLabel* label, QWidget* field, QWidget* upDown) {
    grid->addWidget(label, row, column);
    grid->addWidget(field, row, column + 1);
    if (upDown)
        grid->addWidget(upDown, row, column + 2);
}

// A parameter's number field with its tied up-down and its label, as a row of the grid at
// row, column; the controls belong to the grid's widget.
std::tuple<TNumEdit*, TUpDown*, QLabel*> NumberRow(QGridLayout* grid, int row, int column, const char* name,
                                                   const QString& hint, int maxLength, const char* upDownName,
                                                   const char* labelName) {
    TNumEdit* field = NumberField(grid->parentWidget(), name, hint, maxLength);
    TUpDown* upDown = UpDownFor(field, upDownName);
    QLabel* label = LabelFor(field, labelName);
    AddFieldRow(grid, row, column, label, field, upDown);
    return {field, upDown, label};
}

TRadioGroup* NewRadioGroup(QWidget* parent, const char* name, bool captioned, const QStringList& items,
                           int checked) {
    auto* group =
        Named(new TRadioGroup(captioned ? QString::fromLatin1(Row(name).Label) : QString(), parent), name);
    group->SetItems(items);
    group->SetItemIndex(checked);
    return group;
}

QGroupBox* NewGroupBox(QWidget* parent, const char* name, const QString& caption) {
    return Named(new QGroupBox(caption, parent), name);
}

// The named handler of each parameter control that has one of its own.
struct NamedHandler {
    const char* Field;
    void (TfrmMain::*Handler)();
};

constexpr NamedHandler kHandlers[] = {
    {"edSequence", &TfrmMain::edSequenceExit},
    {"edModSeq", &TfrmMain::edModSeqExit},
    {"edSteps", &TfrmMain::edStepsExit},
    {"rgCHx_State", &TfrmMain::rgCHx_StateClick},
    {"edOnDelay", &TfrmMain::edOnDelayExit},
    {"edBurstTime", &TfrmMain::edBurstTimeExit},
    {"edFadeTime", &TfrmMain::edFadeTimeExit},
    {"edBurstCount", &TfrmMain::edBurstCountExit},
    {"edFadeCount", &TfrmMain::edFadeCountExit},
    {"cboChannelType", &TfrmMain::cboChannelTypeExit},
    {"edFadeControl", &TfrmMain::edFadeControlExit},
    {"rgLedState", &TfrmMain::rgLedStateClick},
    {"edLedFlashRate", &TfrmMain::edLedFlashRateExit},
    {"edLedBurstCount", &TfrmMain::edLedBurstCountExit},
    {"edSystemTime", &TfrmMain::edSystemTimeExit},
    {"cbPC_Enabled", &TfrmMain::cboCommTypeExit},
    {"cboCommType", &TfrmMain::cboCommTypeExit},
    {"cboBaud", &TfrmMain::cboBaudExit},
    {"edNOC", &TfrmMain::edNOCExit},
    {"edTimeOut", &TfrmMain::edTimeoutExit},
};

} // namespace

void TfrmMain::CreateRunningPage() {
    auto* grid = new QGridLayout(tsRunning);
    std::tie(edSequence, upSequence, Label19) =
        NumberRow(grid, 0, 0, "edSequence", "Range of 1 to 20", 2, "upSequence", "Label19");
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(1, 1);
}

void TfrmMain::CreateSequencePage() {
    auto* grid = new QGridLayout(tsSequence);
    std::tie(edModSeq, udModeSeq, Label18) = NumberRow(
        grid, 0, 0, "edModSeq", "Range of 0 to 10 (0 is current sequence)", 2, "udModeSeq", "Label18");
    std::tie(edSteps, upSteps, Label21) =
        NumberRow(grid, 0, 3, "edSteps", "Range of 1 to 255 (100ms steps)", 0, "upSteps", "Label21");
    grid->setColumnStretch(6, 1);

    gbChannelInfo = NewGroupBox(tsSequence, "gbChannelInfo", "Channel Info");
    grid->addWidget(gbChannelInfo, 1, 0, 1, 7);
    grid->setRowStretch(2, 1);

    QWidget* box = gbChannelInfo;
    auto* rows = new QGridLayout(box);
    // The channel number is no device parameter: it chooses whose values the fields show.
    edChannel = NewNumEdit(box, "edChannel", "Range of 1 to 16", 1, 16, 2);
    udChannel = NewUpDown(box, "udChannel", 1, 16, 1, edChannel);
    Label11 = NewLabel(box, "Label11", "Channel Number  ", edChannel, Qt::AlignRight | Qt::AlignVCenter);
    rgCHx_State = NewRadioGroup(box, "rgCHx_State", false, ItemsOf("rgCHx_State"), -1);
    rgCHx_State->SetColumns(2);

    std::tie(edOnDelay, udOnDelay, Label12) =
        NumberRow(rows, 1, 0, "edOnDelay", "Range of 0 to 255", 3, "udOnDelay", "Label12");
    std::tie(edFadeControl, udFadeControl, Label22) =
        NumberRow(rows, 1, 3, "edFadeControl", "Range of 0% to 100%", 3, "udFadeControl", "Label22");
    std::tie(edBurstTime, udBurstTime, Label14) =
        NumberRow(rows, 2, 0, "edBurstTime", "Range of 1 to 255", 3, "udBurstTime", "Label14");
    std::tie(edBurstCount, udBurstCount, Label15) =
        NumberRow(rows, 2, 3, "edBurstCount", "Range of 0 to 16", 2, "udBurstCount", "Label15");
    std::tie(edFadeTime, udFadeTime, Label13) =
        NumberRow(rows, 3, 0, "edFadeTime", "Range of 1 to 255", 3, "udFadeTime", "Label13");
    std::tie(edFadeCount, udFadeCount, Label16) =
        NumberRow(rows, 3, 3, "edFadeCount", "Range of 0 to 16", 0, "udFadeCount", "Label16");
    cboChannelType = NewDropDownList(box, "cboChannelType", ItemsOf("cboChannelType"));
    Label17 = LabelFor(cboChannelType, "Label17");

    AddFieldRow(rows, 0, 0, Label11, edChannel, udChannel);
    rows->addWidget(rgCHx_State, 0, 3, 1, 3);
    rows->addWidget(Label17, 4, 0);
    rows->addWidget(cboChannelType, 4, 1, 1, 4);
    rows->setColumnStretch(6, 1);

    // The channel fields only show what the device reports for the channel number.
    for (QWidget* field : std::initializer_list<QWidget*>{
             edOnDelay, udOnDelay, edFadeControl, udFadeControl, edBurstTime, udBurstTime, edBurstCount,
             udBurstCount, edFadeTime, udFadeTime, edFadeCount, udFadeCount, cboChannelType})
        field->setEnabled(false);
}

void TfrmMain::CreateLedPage() {
    auto* grid = new QGridLayout(tsLED);
    rgLedState = NewRadioGroup(tsLED, "rgLedState", true, ItemsOf("rgLedState"), 0);
    // The LED up-downs step from the number shown in their field and write the step at once
    // (udLedFlashRateChangingEx), leaving the focus where it is unless another field is being
    // edited: that one is left first.
    edLedFlashRate = NumberField(tsLED, "edLedFlashRate", "Range of 0 to 900ms in steps of 100ms", 3);
    SetHint(edLedFlashRate, Hint(edLedFlashRate), true);
    udLedFlashRate = UpDownFor(edLedFlashRate, "udLedFlashRate", false);
    Label20 = LabelFor(edLedFlashRate, "Label20");
    edLedBurstCount = NumberField(tsLED, "edLedBurstCount", "Range of 0 to 15 counts", 2);
    SetHint(edLedBurstCount, Hint(edLedBurstCount), true);
    udLedBurstCount = UpDownFor(edLedBurstCount, "udLedBurstCount", false);
    Label23 = LabelFor(edLedBurstCount, "Label23");

    grid->addWidget(rgLedState, 0, 0, 1, 3);
    AddFieldRow(grid, 1, 0, Label20, edLedFlashRate, udLedFlashRate);
    AddFieldRow(grid, 2, 0, Label23, edLedBurstCount, udLedBurstCount);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);
}

void TfrmMain::CreateSystemPage() {
    auto* page = new QGridLayout(tsSystem);
    gbTime = NewGroupBox(tsSystem, "gbTime", "Time Settings");
    gbPC_Control = NewGroupBox(tsSystem, "gbPC_Control", "PC Control Settings");
    gbChannel = NewGroupBox(tsSystem, "gbChannel", "Channel Settings");
    gbComm = NewGroupBox(tsSystem, "gbComm", "Communication Settings");
    page->addWidget(gbTime, 0, 0);
    page->addWidget(gbPC_Control, 1, 0);
    page->addWidget(gbChannel, 0, 1, 2, 1);
    page->addWidget(gbComm, 2, 0, 1, 2);
    page->setRowStretch(3, 1);

    auto* time = new QGridLayout(gbTime);
    edSystemTime = Named(new QLineEdit("0", gbTime), "edSystemTime");
    SetHint(edSystemTime, "How long the system can be on for after dark");
    // The device's time is no number of the table; its up-down runs 0 to 100.
    udSystemTime = NewUpDown(gbTime, "udSystemTime", 0, 100, 1, edSystemTime);
    Label2 = LabelFor(edSystemTime, "Label2", Qt::AlignLeft | Qt::AlignVCenter);
    edRunningTime = Named(new QLineEdit("00:00", gbTime), "edRunningTime");
    SetHint(edRunningTime, "How the System has been running");
    edRunningTime->setEnabled(false);
    // Both time fields show three bytes as "255:255:255" at the most.
    for (QLineEdit* timeField : {edSystemTime, edRunningTime})
        timeField->setMinimumWidth(timeField->fontMetrics().horizontalAdvance("255:255:255") + 12);
    Label4 = LabelFor(edRunningTime, "Label4", Qt::AlignLeft | Qt::AlignVCenter);
    AddFieldRow(time, 0, 0, Label2, edSystemTime, udSystemTime);
    AddFieldRow(time, 1, 0, Label4, edRunningTime, nullptr);

    auto* pc = new QGridLayout(gbPC_Control);
    cbPC_Enabled =
        Named(new QCheckBox(QString::fromLatin1(Row("cbPC_Enabled").Label), gbPC_Control), "cbPC_Enabled");
    std::tie(edTimeOut, udTimeout, Label10) = NumberRow(
        pc, 1, 0, "edTimeOut", "Range of 0 to 25.500 secs (100ms Steps)", 5, "udTimeout", "Label10");
    pc->addWidget(cbPC_Enabled, 0, 1, 1, 2);

    auto* channel = new QGridLayout(gbChannel);
    std::tie(edNOC, udNOC, Label5) =
        NumberRow(channel, 0, 0, "edNOC", "Range of 1 to 16", 3, "udNOC", "Label5");
    std::tie(edWord1, udWord1, Label6) =
        NumberRow(channel, 1, 0, "edWord1", "Range of 0 to 16", 2, "udWord1", "Label6");
    std::tie(edWord2, udWord2, Label7) =
        NumberRow(channel, 2, 0, "edWord2", "Range of 0 to 16", 2, "udWord2", "Label7");

    auto* comm = new QGridLayout(gbComm);
    cboCommType = NewDropDownList(gbComm, "cboCommType", ItemsOf("cboCommType"));
    Label8 = LabelFor(cboCommType, "Label8");
    cboBaud = NewDropDownList(gbComm, "cboBaud", ItemsOf("cboBaud"));
    Label9 = LabelFor(cboBaud, "Label9");
    AddFieldRow(comm, 0, 0, Label8, cboCommType, nullptr);
    AddFieldRow(comm, 0, 2, Label9, cboBaud, nullptr);
}

std::function<void()> TfrmMain::HandlerOf(const DeviceParameter& parameter, QWidget* control) {
    if (parameter.WriteCode == DeviceCode::SetWordLength)
        return [this, control] { edWordExit(control); };
    for (const NamedHandler& named : kHandlers)
        if (control->objectName() == QLatin1String(named.Field))
            return [this, handler = named.Handler] { (this->*handler)(); };
    return [this, control] { Write(control); };
}

void TfrmMain::BindPageHandlers() {
    // Every parameter the tool writes: its control's leaving (a radio group's click) runs its
    // handler. Up-downs only step their field, which is written when it is left.
    for (const DeviceParameter& parameter : DeviceParameters()) {
        QWidget* control = findChild<QWidget*>(QLatin1String(parameter.Field));
        if (!control || parameter.WriteCode == 0)
            continue;
        auto handler = ShowingErrors(HandlerOf(parameter, control));
        if (auto* edit = qobject_cast<TNumEdit*>(control))
            connect(edit, &TNumEdit::OnExit, this, handler);
        else if (auto* group = qobject_cast<TRadioGroup*>(control))
            connect(group, &TRadioGroup::OnClick, this, handler);
        else
            new LeaveWatcher(control, handler);
    }

    // The channel number and the LED up-downs, whose steps read or write at once. The repeat of
    // an arrow held down runs on a timer, which the event processing inside a command wait also
    // runs: a step there would send inside the waiting handler. It is refused, and the repeat
    // steps on once the wait is over.
    const auto stepOutsideWaits = [this](void (TfrmMain::*handler)(bool*, int, TUpDownDirection)) {
        return [step = ShowingErrors(this, handler)](bool* allowChange, int newValue,
                                                     TUpDownDirection direction) {
            if (CommandWaitInProgress())
                *allowChange = false;
            else
                step(allowChange, newValue, direction);
        };
    };
    connect(edChannel, &TNumEdit::OnEnter, this, ShowingErrors(this, &TfrmMain::edChannelExit));
    connect(udChannel, &TUpDown::OnChangingEx, this, stepOutsideWaits(&TfrmMain::udChannelChangingEx));
    connect(udLedFlashRate, &TUpDown::OnChangingEx, this,
            stepOutsideWaits(&TfrmMain::udLedFlashRateChangingEx));
    connect(udLedBurstCount, &TUpDown::OnChangingEx, this,
            stepOutsideWaits(&TfrmMain::udLedBurstCountChangingEx));
}
