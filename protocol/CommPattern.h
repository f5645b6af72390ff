// The command record shared by both directions of the device protocol, and its frame codec.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>

// A command or reply code followed by four data bytes; all zero when new.
struct CommPattern {
    uint8_t Code = 0;
    uint8_t Data[4] = {0, 0, 0, 0}; // data bytes 1..4
};

// Fills the record with the code and the given data bytes (at most four are used); the
// data bytes after the given ones are cleared.
void SetCommPattern(CommPattern& pattern, uint8_t code, std::initializer_list<int> data = {});
// A new record filled as SetCommPattern fills one.
CommPattern MakeCommPattern(uint8_t code, std::initializer_list<int> data = {});
// The frame: "{", the code as two hex digits, data bytes 1 and 2 when either is non-zero
// (and 3, 4 when either of those is non-zero too), and a line feed.
QString EncodeCommand(const CommPattern& pattern);
// Reads up to five hex pairs from a reply text into all five fields; bad pairs give 0.
void DecodeReply(const QString& replyText, CommPattern& pattern);
// Splits a follow-on block into its "$"-introduced items.
QStringList SplitReplyBlock(const QString& block);
// The upper-case hex digit of the low four bits.
QChar NibbleToHexChar(uint8_t value);
