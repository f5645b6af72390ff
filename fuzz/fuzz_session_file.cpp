// The session file reader (ReadSessionFile), the recorder that reads its rows
// (LogOfSession) and the simulated device's replay (DeviceReplay). The input is a session
// file's text. Properties: a refusal names a line within the file; a session read is written
// and read back with the same rows and header, and written again byte for byte the same; its
// rows recorded again give a recorder that holds one entry per row or more; and the replay
// answers every frame of the file (and one it never saw) without a crash, the unseen one never.
#include "base/SessionFile.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/TrafficSession.h"
#include "tools/devicesim/DeviceMemory.h"
#include "tools/devicesim/DeviceReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    SessionFile session;
    const SessionReadResult read = ReadSessionFile(text, session);
    if (!read.Ok) {
        FUZZ_CHECK(read.Line >= 0 && read.Line <= text.count('\n') + 1,
                   "refusal at line " + std::to_string(read.Line) + " of " + fuzz::Show(text.left(300)));
        FUZZ_CHECK(!read.Error.isEmpty(), "a refusal without a message");
        return 0;
    }
    const QByteArray written = WriteSessionFile(session);
    SessionFile back;
    const SessionReadResult again = ReadSessionFile(written, back);
    FUZZ_CHECK(again.Ok, "written " + fuzz::Show(written.left(300)) + " is refused: " + again.Error.toStdString());
    FUZZ_CHECK(back.Rows.size() == session.Rows.size(), "written rows read back as another count");
    for (size_t i = 0; i < back.Rows.size(); ++i)
        FUZZ_CHECK(back.Rows[i].Ms == session.Rows[i].Ms && back.Rows[i].Kind == session.Rows[i].Kind &&
                       back.Rows[i].Resend == session.Rows[i].Resend && back.Rows[i].Bytes == session.Rows[i].Bytes,
                   "row " + std::to_string(i) + " reads back other: " + fuzz::Show(session.Rows[i].Bytes));
    FUZZ_CHECK(back.Tool == session.Tool && back.Port == session.Port && back.Device == session.Device &&
                   back.Line == session.Line && back.Lost == session.Lost && back.StartedMs == session.StartedMs,
               "the header reads back other");
    FUZZ_CHECK(WriteSessionFile(back) == written, "a second write differs");

    const std::shared_ptr<TrafficLog> log = LogOfSession(session);
    size_t byteRows = 0;
    for (const SessionRow& row : session.Rows)
        byteRows += IsToDevice(row.Kind) || IsFromDevice(row.Kind) ? 1 : 0;
    FUZZ_CHECK(log->Size() >= byteRows,
               "rows were lost in the recorder");
    SessionOfLog(*log);

    DeviceReplay replay = DeviceReplay::FromSession(session);
    FrameReader reader;
    std::string frame;
    for (const SessionRow& row : session.Rows) {
        if (!IsToDevice(row.Kind))
            continue;
        for (const char c : row.Bytes)
            if (reader.Take(c, frame))
                FUZZ_CHECK(replay.NextAnswer(frame) != nullptr, "a recorded frame has no answer: " + fuzz::Show(frame));
    }
    const std::string unseen(FrameReader::kMaxChars + 2, 'Z');
    FUZZ_CHECK(replay.NextAnswer(unseen) == nullptr, "a frame never seen has an answer");
    FUZZ_CHECK(!UnknownCommandAnswer(unseen, replay.LineEnd()).empty(), "no unknown answer");
    return 0;
}
