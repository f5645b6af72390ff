// A session in the formats other tools read: a pcapng capture for Wireshark (one packet per
// row, with its direction and time) and a umockdev script of the serial device with the device
// description it needs, so the recorded dialogue can be run with umockdev-run.
#pragma once

#include "base/SessionFile.h"

#include <QByteArray>

// The link type of the packets: LINKTYPE_USER0, which the shipped dissector takes.
constexpr uint16_t kSessionPcapLinkType = 147;

// A pcapng file: a section header naming the tool, one interface (the port and device, times in
// milliseconds) and an enhanced packet block per row that carries bytes, at the session's start
// plus the row's time, flagged outbound (to the device) or inbound (from it), with the row's
// kind as its comment. Events carry no bytes and are left out.
QByteArray SessionPcapng(const SessionFile& session);

// The umockdev script: "w" for what the tool writes, "r" for what the device sends, each with
// the milliseconds since the previous operation; bytes up to the blank and "^" escaped as umockdev
// wants them. Comments name the session.
QByteArray SessionUmockdevScript(const SessionFile& session);
// The device description umockdev-run needs for the script's device: a serial port /dev/ttyS0.
QByteArray UmockdevSerialDevice();
