// The table of reply definitions that turns the device's error answers into messages.
#pragma once

#include "protocol/CommPattern.h"

#include <QString>
#include <array>
#include <cstdint>
#include <memory>

// How many data bytes one value slot takes and how they combine.
enum ReplyValueType : uint8_t {
    rvtByte = 0,       // one data byte (any item that is no keyword)
    rvtNibbles = 1,    // "4": two four-bit values
    rvtByte8 = 2,      // "8": one data byte
    rvtWord16 = 3,     // "16": two data bytes, most significant first
    rvtLongWord32 = 4, // "32": four data bytes, most significant first
};

struct CommandDefinition_tag {
    uint8_t Code = 0;
    uint8_t Flags = 0;
    QString Name;
    QString Format;
    std::array<uint8_t, 4> Types{{0, 0, 0, 0}};
};

struct Commands_tag {
    static constexpr int Capacity = 25;
    std::array<std::unique_ptr<CommandDefinition_tag>, Capacity> Definitions;
    int32_t Count = 0;
};

// Fills a new table with the four error answers 0xFC to 0xFF.
void BuildDefinitionTable(Commands_tag& table);
// Sets the definition's value types from a comma-text type list ("4", "8", "16", "32"; any
// other item is a single byte). Items beyond the fourth are ignored.
void ParseTypeList(CommandDefinition_tag& definition, const QString& typeList);
// The definition's message for a reply; data beyond the record reads as 0.
QString FormatReplyValues(const CommPattern& reply, const CommandDefinition_tag& definition);
// The message of the first definition answering the reply's code, or empty text.
QString FindReplyMessage(const Commands_tag& table, const CommPattern& reply);
// printf-style formatting of up to four integer values; only %d, %i, %u, %x, %X, %o, %c and
// %% with flags, width and precision (up to three ASCII digits each) are understood, and a
// length modifier (h, hh, l, ll) is accepted and ignored; anything else is copied as it stands.
QString FormatValues(const QString& format, const std::array<uint32_t, 4>& values);
