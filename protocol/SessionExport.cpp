// Writing pcapng blocks and umockdev scripts.
#include "protocol/SessionExport.h"

#include <QtEndian>
#include <algorithm>

namespace {

void Append16(QByteArray& out, uint16_t v) {
    const uint16_t le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void Append32(QByteArray& out, uint32_t v) {
    const uint32_t le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

void Pad4(QByteArray& out) {
    // Counts from the start of the buffer, so each block body is built in a buffer of its own;
    // with 25 bytes in it, three zeros follow to make 28.
    while (out.size() % 4 != 0)
        out.append('\0');
}

void Option(QByteArray& out, uint16_t code, const QByteArray& value) {
    Append16(out, code);
    // The stored length leaves out the padding: a 5-byte value is written with length 5 but takes
    // 12 bytes with code, length and three zeros.
    Append16(out, static_cast<uint16_t>(value.size()));
    out += value;
    Pad4(out);
}

void EndOfOptions(QByteArray& out) {
    Append32(out, 0);
}

// A block: type, total length, body (already a multiple of four), total length again.
void Block(QByteArray& out, uint32_t type, const QByteArray& body) {
    // The 12 are the type and the two length words: a body of 20 bytes gives 32. The length behind
    // the body lets a reader step backwards through the blocks.
    const uint32_t length = static_cast<uint32_t>(body.size()) + 12;
    Append32(out, type);
    Append32(out, length);
    out += body;
    Append32(out, length);
}

QByteArray RowComment(const SessionRow& row) {
    QByteArray comment = SessionRowKindName(row.Kind);
    if (row.Kind == SessionRowKind::Resent)
        comment += ' ' + QByteArray::number(row.Resend);
    return comment;
}

// umockdev's script escaping: bytes up to the blank as "^" and the byte plus 64, "^" itself as "^`".
QByteArray ScriptBytes(const QByteArray& bytes) {
    QByteArray text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // As a signed char, a byte from 0x80 up would be negative and would pass the test for 32
        // and below.
        const auto b = static_cast<unsigned char>(c);
        if (b == '^') {
            text += "^`";
        } else if (b <= 32) {
            text += '^';
            // A line feed, 10, becomes "^J", so a data byte cannot end the script line early.
            text += static_cast<char>(b + 64);
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

QByteArray SessionPcapng(const SessionFile& session) {
    QByteArray out;
    QByteArray shb;
    Append32(shb, 0x1A2B3C4D); // byte-order magic
    Append16(shb, 1);
    Append16(shb, 0);
    Append32(shb, 0xFFFFFFFF); // section length not given (-1)
    Append32(shb, 0xFFFFFFFF);
    if (!session.Tool.isEmpty())
        Option(shb, 4, session.Tool.toUtf8()); // shb_userappl
    EndOfOptions(shb);
    Block(out, 0x0A0D0D0A, shb);

    QByteArray idb;
    Append16(idb, kSessionPcapLinkType);
    Append16(idb, 0);
    Append32(idb, 0); // no snap length
    // Trimming drops the blank left over when the port or the device is empty; with both empty no
    // name option is written.
    const QByteArray name = (session.Port + u' ' + session.Device).trimmed().toUtf8();
    if (!name.isEmpty())
        Option(idb, 2, name); // if_name
    if (!session.Line.isEmpty())
        Option(idb, 3, session.Line.toUtf8()); // if_description
    // Has to match the unit of the packet times below; without this option readers assume
    // microseconds.
    Option(idb, 9, QByteArray(1, '\x03')); // if_tsresol: milliseconds
    EndOfOptions(idb);
    Block(out, 1, idb);

    for (const SessionRow& row : session.Rows) {
        if (!IsToDevice(row.Kind) && !IsFromDevice(row.Kind))
            continue;
        const uint64_t ms = static_cast<uint64_t>(session.StartedMs) + row.Ms;
        QByteArray epb;
        Append32(epb, 0); // interface 0
        // The 64-bit time goes out as two words, high half first: 1700000000000 ms gives 395 and
        // 3487918080.
        Append32(epb, static_cast<uint32_t>(ms >> 32));
        Append32(epb, static_cast<uint32_t>(ms & 0xFFFFFFFF));
        // Captured and original length are equal because no row is cut; neither counts the
        // padding.
        Append32(epb, static_cast<uint32_t>(row.Bytes.size()));
        Append32(epb, static_cast<uint32_t>(row.Bytes.size()));
        epb += row.Bytes;
        Pad4(epb);
        QByteArray flags;
        Append32(flags, IsToDevice(row.Kind) ? 2u : 1u); // direction: 2 outbound, 1 inbound
        Option(epb, 2, flags);                           // epb_flags
        Option(epb, 1, RowComment(row));                 // opt_comment
        EndOfOptions(epb);
        Block(out, 6, epb);
    }
    return out;
}

QByteArray SessionUmockdevScript(const SessionFile& session) {
    QByteArray out = "# umockdev script of the serial device, from a Glimora Communicator session\n";
    if (!session.Tool.isEmpty())
        out += "# recorded by " + session.Tool.toUtf8() + '\n';
    if (!session.Device.isEmpty())
        out += "# device " + session.Device.toUtf8() + ' ' + session.Line.toUtf8() + '\n';
    uint32_t previous = 0;
    for (const SessionRow& row : session.Rows) {
        const bool write = IsToDevice(row.Kind);
        if (!write && !IsFromDevice(row.Kind))
            continue;
        // Row times 100, 90 and 130 give delays 100, 0 and 30: an earlier time would wrap in the
        // unsigned subtraction, and the latest time stays the base. Skipped rows do not move the
        // base, so the next delay covers them.
        const uint32_t delay = row.Ms > previous ? row.Ms - previous : 0;
        previous = std::max(previous, row.Ms);
        out += write ? "w " : "r ";
        out += QByteArray::number(delay);
        out += ' ';
        out += ScriptBytes(row.Bytes);
        out += '\n';
    }
    return out;
}

// The dev attribute repeats MAJOR and MINOR, and ttyS0 stands in the P, N and DEVNAME lines, so
// these have to change together.
QByteArray UmockdevSerialDevice() {
    // The first on-board UART's numbers (4:64): every kernel's terminal driver table names them a
    // serial line, also where no USB serial driver is loaded.
    return "P: /devices/platform/serial8250/tty/ttyS0\n"
           "N: ttyS0\n"
           "E: DEVNAME=/dev/ttyS0\n"
           "E: MAJOR=4\n"
           "E: MINOR=64\n"
           "E: SUBSYSTEM=tty\n"
           "A: dev=4:64\n";
}
