// What every SMSC link does with a message or receipt its protocol engine
// received: log it, hand it to inbound processing (inbound_hooks.h) and,
// only once it is stored, write the SMSIN line and the "SMSIN" accounting
// report. The engines' receive callbacks (SMPP, UCP, CIMD2) are thin
// wrappers around HandOverReceivedMessage; their result is the engine's
// cue to acknowledge (1) or to refuse so that the SMSC delivers again (0).
//
// Files: SMSIN lines of the message log; the SMS-IN files are written by
// inbound processing.
#pragma once

#include <string>
#include <string_view>

namespace gw {

// The engine's arguments as they came (any text may be null).
struct ReceivedMessage {
  const char* connection = nullptr;  // empty or null on a receive-port connection
  const char* sender = nullptr;
  const char* recipient = nullptr;
  unsigned int pid = 0;
  unsigned int dcs = 0;
  const char* udh = nullptr;  // hexadecimal text
  const char* text = nullptr;
  unsigned int msg_flags = 0;
  int binary = 0;
  const char* message_id = nullptr;
  const char* extra_parameters = nullptr;
  // From a callback that carries no flags, id or extra parameters: the
  // debug line leaves them out.
  bool plain = false;
};

enum class ReceivedLogging {
  // A receipt with "ResolveReceiptID=Yes" is logged by inbound processing
  // once it has resolved the id (the SMPP link stores SMSC ids for that).
  kDeferResolvedReceipts,
  // Every stored message and receipt is logged here.
  kAlways,
};

// Logs "inbound message: ..." under tag (debug on), hands the message to
// inbound processing and returns 1 when that took it over (with the SMSIN
// line and accounting report as logging says), else 0 with a debug line:
// it could not be stored, or the accounting application did not answer.
int HandOverReceivedMessage(const char* tag, const ReceivedMessage& message,
                            ReceivedLogging logging);

// The value after "ReceiptMsgIdOrig=" in extra parameters (blanks after
// "=" skipped, up to ";" or the end, at most 149 characters); empty when
// absent.
std::string ReceiptMsgIdOrig(std::string_view extra_parameters);

}  // namespace gw
