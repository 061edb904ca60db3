// The settings of a UCP/EMI ("UCP - host:port") or CIMD2 ("CIMD - host:port")
// connection: both kinds share one layout, read from the connection's
// section of ORVIK.INI through pradlo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/message/queue_file.h"

namespace gw {

struct UcpCimdLinkSettings {
  std::string UserName;       // at most 149 characters
  std::string Password;       // at most 149
  uint16_t LocalPort = 0;     // local port of the sending socket; 0: unbound
  bool Receive = false;       // take received messages (callback and listener)
  std::string SenderAddress;  // the allowed senders, comma-separated (499)
  std::string DefaultSender;  // its first entry (149)
  std::string BindIP;         // local address of the sending socket and the listener (49)
  bool SenderAddressOverride = true;
  uint32_t KeepAliveSeconds = 0;  // 0: no keep-alive
  uint32_t KeepAliveMs = 0;
  std::string RouteName;  // (99)
  bool DisableDeliveryReceipt = false;
  uint16_t ReceivePort = 0;  // the receive listener's port; 0: none
};

// Reads the settings of connection (its section is FormatLinkName of it).
void LoadUcpCimdSettings(std::string_view connection, UcpCimdLinkSettings& settings);

// True when the connection must be started again. index > 0 first compares
// [ORVIK] Modem<index> with the name ("Connection settings have changed for
// %s, init required for %s." under tag); index -1 skips that. Then re-reads
// the section: UserName and Password (without regard to case), Receive,
// BindIP, LocalPort and ReceivePort need a reconnection ("Connection
// settings have changed, requiring a reconnection" under tag); the other
// keys are taken over at once.
bool CheckReloadUcpCimdSet(const char* tag, int index, std::string_view connection,
                           UcpCimdLinkSettings& settings);

// The sender a submit carries: the message's own when it has one and
// SenderAddressOverride is on or it is in the SenderAddress list; else the
// default sender.
std::string ChooseUcpCimdSender(const SmsMessage& message,
                                const UcpCimdLinkSettings& settings);

// The extra parameters of a submit, "; "-separated: "BillingInfo=" and
// "LocalUser=" when the message has them, then "OurMsgId=" and the queue
// file's name without its extension (which the engines use to hand
// receipts back with our own id). At most 749 characters: the billing and
// user items are dropped before the id is cut.
std::string UcpCimdExtraParameters(const SmsMessage& message, std::string_view queue_name);

}  // namespace gw
