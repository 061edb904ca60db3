// WTP PDUs (the transaction layer under connection-oriented WSP): pure
// encoders and a (pointer, end) decoder; no I/O, no state. Covers what an
// initiator of class 0 and class 2 transactions sends and receives: Invoke,
// Result, Ack (with the TID-verification flag and the packet-sequence TPI),
// Abort, segmented Invoke and Result, and the negative Ack of segmentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadrin {

enum class WtpType : uint8_t {
  Invoke = 1, Result = 2, Ack = 3, Abort = 4, SegInvoke = 5, SegResult = 6, Nack = 7,
};

// The most missing packets a negative Ack lists (its count is one octet).
inline constexpr size_t kMaxNackPackets = 255;

struct WtpPdu {
  WtpType type = WtpType::Invoke;
  uint16_t tid = 0;        // as on the wire, direction bit included
  bool gtr = false;        // last packet of a group
  bool ttr = true;         // last packet of the message
  bool rid = false;        // a retransmission
  bool tid_flag = false;   // Ack: TID verification (Tve from the responder, Tok from us)
  bool tid_new = false;    // Invoke
  uint8_t tcl = 2;         // Invoke: transaction class 0, 1 or 2
  uint8_t abort_type = 0;  // Abort
  uint8_t abort_reason = 0;
  uint8_t psn = 0;         // SegInvoke, SegResult; Ack: with has_psn
  bool has_psn = false;    // Ack: a packet-sequence-number TPI is present
  std::vector<uint8_t> missing;  // Nack
  const uint8_t* data = nullptr;  // Invoke, Result and their segments: the user data
  size_t data_length = 0;
};

// Appends the PDU's header (and TPI) and then data/data_length.
void EncodeWtp(const WtpPdu& pdu, std::vector<uint8_t>& out);

enum class WtpDecode { Ok, Short, Unsupported };
// Decodes one datagram. Ok fills pdu (data points into the datagram); Short:
// cut before its fixed header or a TPI ends; Unsupported: an unknown PDU type
// or WTP version. TPIs other than the packet sequence number are skipped.
WtpDecode DecodeWtp(const uint8_t* p, const uint8_t* end, WtpPdu& pdu);

}  // namespace vadrin
