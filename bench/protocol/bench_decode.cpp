// Reply lines decoded per second, over a mix of the replies the device sends.
#include "protocol/CommPattern.h"
#include "protocol/ReplyTable.h"

#include <chrono>
#include <cstdio>

// Measures two rates over 500000 rounds each: decoding a fixed set of ten reply lines, and finding
// the message text for one error reply in a definition table built before the clock starts. Both
// loops add their results to one sum that is printed at the end, so the work cannot be dropped as
// unused.
int main() {
    const QString lines[] = {"8105",   "9D0A", "910301", "930332",   "B0010203",
                             "B50108", "FD20", "A103",   "C0FF$A$B", "A1B2C3D4E5F6"};
    constexpr int kRounds = 500000;
    Commands_tag table;
    BuildDefinitionTable(table);
    unsigned sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (const QString& line : lines) {
            CommPattern reply;
            DecodeReply(line, reply);
            sink += reply.Code + reply.Data[0];
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Ten lines a round make 5,000,000 decodes; with kRounds cast first, the product is a double.
    const double decoded = double(kRounds) * (sizeof lines / sizeof lines[0]);
    std::printf("reply_lines_decoded: %.0f lines/s\n", decoded / seconds);

    CommPattern error;
    SetCommPattern(error, 0xFD, {0x13});
    const auto startMessages = std::chrono::steady_clock::now();
    constexpr int kMessages = 500000;
    for (int i = 0; i < kMessages; ++i)
        sink += FindReplyMessage(table, error).size();
    const double messageSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startMessages).count();
    std::printf("error_messages_formatted: %.0f messages/s\n", kMessages / messageSeconds);
    std::printf("checksum: %u count\n", sink);
    return 0;
}
