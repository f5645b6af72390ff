// How the main window turns field values into command data bytes and reply bytes into texts.
#pragma once

#include "protocol/CommPattern.h"
#include "protocol/ParameterTable.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// ToDataByte (the low eight bits of a field's number) is the parameter table's.

// Data bytes 1 to 3 as decimal numbers joined by ":" (1, 5, 42 give 1:5:42).
QString DeviceTimeText(const CommPattern& reply);

// The comma-separated display text of the firmware block's four items (version, date, time,
// revision), or an empty text when the block did not hold exactly four items.
QString FirmwareInfoText(const QStringList& items);
