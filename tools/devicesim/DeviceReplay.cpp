// Building the replay from a session's rows.
#include "tools/devicesim/DeviceReplay.h"

#include "tools/devicesim/DeviceMemory.h"

#include <algorithm>

DeviceReplay DeviceReplay::FromSession(const SessionFile& session) {
    DeviceReplay replay;
    FrameReader reader;
    std::vector<TimedBytes>* answer = nullptr; // the answer of the frame last completed
    int64_t frameMs = 0;
    bool terminalFrame = false;
    bool lineEndKnown = false;
    for (const SessionRow& row : session.Rows) {
        const std::string bytes = row.Bytes.toStdString();
        if (IsToDevice(row.Kind)) {
            std::string frame;
            for (const char c : bytes) {
                if (!reader.Take(c, frame))
                    continue;
                Frame& entry = replay.frames_[frame];
                entry.Answers.emplace_back();
                answer = &entry.Answers.back();
                frameMs = row.Ms;
                terminalFrame = row.Kind == SessionRowKind::TerminalOut;
            }
            continue;
        }
        if (!IsFromDevice(row.Kind))
            continue;
        if (!lineEndKnown && (row.Kind == SessionRowKind::Line || row.Kind == SessionRowKind::NextLine)) {
            const size_t end = bytes.find_first_of("\r\n");
            if (end != std::string::npos) {
                replay.lineEnd_ = bytes.substr(end);
                lineEndKnown = true;
            }
        }
        const bool unsolicited = row.Kind == SessionRowKind::Stray ||
                                 (row.Kind == SessionRowKind::TerminalIn && !terminalFrame) || !answer;
        if (unsolicited)
            replay.unsolicited_.push_back({row.Ms, bytes});
        else
            answer->push_back({std::max<int64_t>(0, static_cast<int64_t>(row.Ms) - frameMs), bytes});
    }
    // Rows are in the order they were recorded; times taken on two threads may cross by a
    // millisecond, and each list is played in time order.
    std::stable_sort(replay.unsolicited_.begin(), replay.unsolicited_.end(),
                     [](const TimedBytes& a, const TimedBytes& b) { return a.Ms < b.Ms; });
    return replay;
}

const std::vector<TimedBytes>* DeviceReplay::NextAnswer(const std::string& frameText) {
    const auto it = frames_.find(frameText);
    if (it == frames_.end() || it->second.Answers.empty())
        return nullptr;
    Frame& frame = it->second;
    const size_t index = std::min(frame.Next, frame.Answers.size() - 1);
    if (frame.Next < frame.Answers.size())
        ++frame.Next;
    return &frame.Answers[index];
}
