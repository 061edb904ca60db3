// The CIMD2 operations the engine builds and reads, in the gateway's
// terms: login (01), alive (40), submit (03) from a message of the gateway,
// and the deliver message (20) and status report (23) operations read into
// the values the receive callbacks take. Pure code: no sockets, no
// logging, no files. The message forms are those of hespel_api.h.
#pragma once

#include <cstdint>
#include <string>

#include "libs/hespel/cimd_pdu.h"

namespace hespel {

Packet BuildLogin(std::string_view user, std::string_view password);
Packet BuildAlive();

struct OutboundMessage {
  std::string sender{};     // digits, "+digits" or a name; empty: the SMSC's default
  std::string recipient{};  // digits or "+digits"
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udh{};   // hexadecimal, length octet included
  std::string data{};  // UTF-8 text, or hexadecimal octets when binary
  unsigned msg_flags = 0;
  bool binary = false;
};

// Builds operation 03 (number left 0). 0 on success; else kErrDestination
// for a recipient that is not 1 to 20 digits (an optional "+" first),
// kErrSyntax for udh or data that is not hexadecimal, kErrRequestFailed
// when the packet would be too long.
unsigned BuildSubmit(const OutboundMessage& message, Packet* out);

// The SMSC's identity of an accepted message: "destination:time stamp"
// (parameters 021 and 060 of the submit's answer and of a status report).
std::string SmscMessageKey(std::string_view destination, std::string_view time_stamp);

struct InboundMessage {
  std::string sender{};
  std::string recipient{};
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udh{};
  std::string data{};
  unsigned msg_flags = 0;
  bool binary = false;
  bool receipt = false;
  std::string smsc_key{};
  std::string submit_time{};  // YYMMDDhhmm
  std::string done_time{};
  std::string state{};        // DELIVRD, ENROUTE, EXPIRED, UNDELIV, DELETED, UNKNOWN
  unsigned reason = 0;
};

// Reads a 20 or 23 operation: 0, or the error code to answer it with.
unsigned ReadInbound(const Packet& packet, InboundMessage* out);

// "id:%s sub:001 dlvrd:%s submit date:%s done date:%s stat:%s err:%03u text:".
std::string ReceiptText(const InboundMessage& receipt, std::string_view id);

// The error code of an answer: 0 when it has none.
unsigned AnswerError(const Packet& answer);

}  // namespace hespel
