// A recorded device played back: the answer it gave to each frame (the n-th time a frame came,
// its n-th answer), with the recorded delays, and the bytes it sent unasked at their recorded
// times. Built from a session file; the frames are read with the device's own frame reader.
#pragma once

#include "base/SessionFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TimedBytes {
    int64_t Ms; // an answer part: after its frame; unsolicited bytes: after the line was opened
    std::string Bytes;
};

class DeviceReplay {
public:
    // The answers and unsolicited bytes of the session's rows. Rows the tool recorded as reply
    // lines and blocks answer the frame last completed before them; stray bytes (and bytes the
    // terminal read while nothing typed in the terminal was waiting) are unsolicited.
    static DeviceReplay FromSession(const SessionFile& session);

    // The parts of the answer to a frame (the text between "{" and its line end); each call for
    // the same frame takes the next answer recorded for it, and the last one again once they
    // are used up. Null for a frame the recording never saw.
    const std::vector<TimedBytes>* NextAnswer(const std::string& frameText);
    const std::vector<TimedBytes>& Unsolicited() const { return unsolicited_; }
    // The line end the recorded device ended its lines with ("\r" when it sent none).
    const std::string& LineEnd() const { return lineEnd_; }
    size_t FrameCount() const { return frames_.size(); }

private:
    struct Frame {
        std::vector<std::vector<TimedBytes>> Answers;
        size_t Next = 0;
    };
    std::map<std::string, Frame> frames_;
    std::vector<TimedBytes> unsolicited_;
    std::string lineEnd_ = "\r";
};
