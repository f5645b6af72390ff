// How the main window turns field values into command data bytes and reply bytes into texts.
#pragma once

#include "protocol/CommPattern.h"
#include "protocol/ParameterTable.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Truncates toward zero and keeps the low eight bits (-1 gives 0xFF). Values beyond the
// integer range and NaN are reduced the same way without overflow (NaN gives 0).
uint8_t ToDataByte(double value);

// The value, in the parameter's shown units, whose write carries the data byte sent for the
// shown value: divided by the scale, truncated toward zero, low eight bits (-1 gives 0xFF;
// a flash rate of 250 gives 200, whose write carries 2).
int SentValue(const DeviceParameter& parameter, double shown);

// Data bytes 1 to 3 as decimal numbers joined by ":" (1, 5, 42 give 1:5:42).
QString DeviceTimeText(const CommPattern& reply);

// Bits 0 and 1 the comm type index, bit 2 the PC-control switch; no selection (-1) gives 0xFF.
uint8_t CommTypeByte(int itemIndex, bool pcEnabled);

// The comma-separated display text of the firmware block's four items (version, date, time,
// revision), or an empty text when the block did not hold exactly four items.
QString FirmwareInfoText(const QStringList& items);
