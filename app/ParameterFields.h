// How the control of a device parameter gives the value it shows and shows a reported value,
// by the parameter's kind: numeric field, drop-down list, radio group, check box, time text.
#pragma once

#include "protocol/ParameterTable.h"

class QString;
class QWidget;

// The value the control shows, in shown units: a field's number (ConvertError for a text that
// is no number), a list's or radio group's index (-1 for none), a check box's 0 or 1.
double ShownValue(const QWidget* control);

// Puts the value the answer carries for the parameter into its control, without any range
// check: an index beyond a list selects nothing, a radio index above the last checks the last.
// A radio group shows the selection without raising its click notification: a value the
// device reports is no user's choice and is never written back.
void ShowAnswer(QWidget* control, const DeviceParameter& parameter, const CommPattern& answer);
// The same for one value in shown units (a time text is not given this way).
void ShowValue(QWidget* control, ParameterKind kind, int value);

// The range of a numeric field, with the parameter's unit and step where it is one:
// "Range: 0 to 900 ms, in steps of 100 ms".
QString RangeText(const QWidget* field);
// Gives every numeric field of the window its range as its tool tip, below a hint it shows.
void ShowRangesInToolTips(QWidget* window);
