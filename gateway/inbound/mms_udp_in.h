// WAP push received as UDP datagrams on port 2948 (MMS notifications over
// IP). Each datagram becomes an inbound file "<8 hex>.in" in the inbound
// batch directory that looks like a WAP push SMS (16-bit ports 2948/9200,
// DCS 4, the datagram in hexadecimal), so the inbound workers handle it as
// an MMS notification received by SMS. The file is published whole
// (temporary name, rename); the inbound workers claim and delete it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace gw {

inline constexpr uint16_t kWapPushPort = 2948;
inline constexpr size_t kMaxWapPushDatagram = 8192;

// Thread procedure (description and log tag "ThreadReceiveWAPPushUDP"):
// until the stop flag, waits for a datagram on socket
// (bound by main) and hands each non-empty one, cut to
// kMaxWapPushDatagram octets, to ProcessWAPPushPacket. A failed wait ends
// the thread. Does not close the socket.
void ThreadReceiveWAPPushUDP(plat::Socket socket);

// Writes the inbound file for one datagram; the sender's address (network
// order) is only logged. False (nothing written, no further log line) when
// the file cannot be written.
bool ProcessWAPPushPacket(uint32_t sender, const uint8_t* data, size_t length);

// The text of the inbound file for a datagram.
std::string WapPushInboundFileText(const uint8_t* data, size_t length);

}  // namespace gw
