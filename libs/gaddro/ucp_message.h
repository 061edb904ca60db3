// The UCP operations the engine builds and reads, in the gateway's terms:
// session login (60), alert (31), submit (51) from a message of the
// gateway, and the deliver (52) and notification (53) operations read into
// the values the receive callback takes. Pure code: no sockets, no
// logging, no files. The message forms (udh, binary, dcs, flags) are those
// of gaddro_api.h.
#pragma once

#include <cstdint>
#include <string>

#include "libs/gaddro/ucp_pdu.h"

namespace gaddro {

// EC the engine answers a submit it cannot encode with, without sending.
inline constexpr unsigned kEcAdCInvalid = 6;
inline constexpr unsigned kEcMessageTooLong = 24;

// Operation 60, open session: OAdC the user name (OTON 6, ONPI 5), STYP 1,
// PWD the password as IRA hexadecimal, VERS 0100.
Frame BuildLogin(std::string_view user, std::string_view password);
// The frame as a log line shows it: EncodeFrame's text, but for a login
// (operation 60) whose password and new password (PWD, NPWD) are "****",
// so that the link's password never reaches a log, not even as hex.
std::string FrameForLog(const Frame& frame);
// Operation 31 (alert) with AdC the user name and PID 0539.
Frame BuildAlert(std::string_view user);

struct OutboundMessage {
  std::string sender{};     // digits, "+digits" or a name; empty: the SMSC's default
  std::string recipient{};  // digits or "+digits"
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udh{};        // hexadecimal, length octet included; empty for none
  std::string data{};       // UTF-8 text, or hexadecimal octets when binary
  unsigned msg_flags = 0;
  bool binary = false;
};

// Builds operation 51 (trn left 0). 0 on success; else kEcAdCInvalid for a
// recipient that is not 1 to 16 digits, kEcSyntax for udh or binary data
// that is not hexadecimal, kEcMessageTooLong when it cannot be framed.
unsigned BuildSubmit(const OutboundMessage& message, Frame* out);

// The SMSC's identity of an accepted message: "AdC:SCTS" as the 51 ACK's
// system message gives it, and as a 53 for it carries AdC and SCTS.
std::string SmscMessageKey(std::string_view adc, std::string_view scts);

struct InboundMessage {
  std::string sender{};
  std::string recipient{};
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udh{};     // hexadecimal
  std::string data{};    // UTF-8 text, or hexadecimal when binary
  unsigned msg_flags = 0;
  bool binary = false;
  // Notifications only: the key of the message it reports on, and the
  // report's pieces for the receipt text.
  bool receipt = false;
  std::string smsc_key{};
  std::string submit_time{};  // YYMMDDhhmm, from SCTS
  std::string done_time{};    // YYMMDDhhmm, from DSCTS
  std::string state{};        // DELIVRD, ENROUTE, UNDELIV
  unsigned reason = 0;
};

// Reads a 52 or 53 operation. 0 when it can be handed on, else the EC to
// NACK it with (kEcSyntax for missing or malformed fields).
unsigned ReadInbound(const Frame& frame, InboundMessage* out);

// "id:%s sub:001 dlvrd:%s submit date:%s done date:%s stat:%s err:%03u
// text:" for a notification, with id the gateway's or the SMSC's id.
std::string ReceiptText(const InboundMessage& receipt, std::string_view id);

// DCS classes shared with the engine.
bool IsGsmAlphabet(unsigned dcs);
bool IsUcs2(unsigned dcs);

}  // namespace gaddro
