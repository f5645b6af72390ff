// Lines to a serial device server over TCP: "socket://host:port" carries the device's bytes
// as they are (the server sets the line), "rfc2217://host:port" speaks the Telnet COM port
// control option, through which the line's rate, framing and flow control are set.
#pragma once

#include "serial/SerialTransport.h"

#include <memory>
#include <string>

// The parts of a network line's URL. IPv6 hosts are written in brackets ("[::1]:4000").
struct NetworkUrl {
    std::string Scheme; // "socket" or "rfc2217"
    std::string Host;
    std::string Port;
};
// False, with why in *error, for a text that is no such URL (another scheme, no host, a port
// that is no number from 1 to 65535, anything after the port).
bool ParseNetworkUrl(const std::string& url, NetworkUrl& parts, std::string* error = nullptr);
// Whether the text names a network line (either scheme), well formed or not.
bool IsNetworkUrl(const std::string& pathOrUrl);

// How long an open waits for a server: for the connection, and for an RFC 2217 server's first
// word and its answers to the settings.
constexpr int kNetworkAnswerWaitMs = 3000;

// The transport for a "socket://" or "rfc2217://" URL.
std::shared_ptr<SerialTransport> MakeNetworkTransport(const std::string& url);
