// The slot table of the connection handler's page and service prefixes.
// The handlers live in rooms above this one (the administration pages, the
// portals, provisioning, the MM7 server), so main fills the table at start,
// before the listeners run, and the dispatch of every request reads it.
// An empty slot answers the "Unknown request" page and logs
// "<handler> not available".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/runtime/ferlo_api.h"
#include "platform/socket.h"

namespace relay {

// The prefixes, in the order dispatch tests them (without regard to case).
enum class PrefixSlot {
  Admin,      // "/ADMIN"       ProcessAdminRequest
  Password,   // "/PASSWORD"    ProcessPasswordRequest
  Signup,     // "/SIGNUP"      ProcessSignupRequest
  User,       // "/USER"        ProcessUserRequest
  Provision,  // "/PROVISION?"  ProcessProvisionRequest (GET family only)
  Mm7,        // "/mm7"         ProcessMM7Request
  Count
};

// One request handed to a prefix handler. The handler answers on socket (and
// ssl when not null) and may turn keep_alive off; the connection is closed
// by the connection handler after the handler returns when keep_alive is
// off. Dispatch sets keep_alive off itself after every handler but the MM7
// server's.
struct PrefixRequest {
  plat::Socket socket = plat::kInvalidSocket;
  FerloSession* ssl = nullptr;
  std::string_view request;       // the whole request: header block, then body
  size_t header_length = 0;       // bytes of the header block (with its empty line)
  std::string_view client_address;  // dotted form
  bool reply_http11 = false;      // answer "HTTP/1.1" (else "HTTP/1.0")
  bool keep_alive = false;        // in: the connection's flag; out: the handler's word
  // The handler calls it once it has accepted the request's sender (its
  // files are on their way to the queue); may be empty.
  std::function<void()> accepted;
};

using PrefixHandler = void (*)(PrefixRequest& request);

// Judges a request to a slot by its header block alone (request and
// header_length cover only that), before its body is read: the answer that
// refuses it (the connection is then closed with the body unread), or empty
// when its sender is accepted and the body is read on. Runs on the
// connection thread; may block as the handler may.
using PrefixHeadJudge = std::string (*)(const PrefixRequest& head);

// The prefix text of a slot ("/ADMIN" ...) and the handler name logged for an
// empty slot ("ProcessAdminRequest" ...).
std::string_view PrefixOf(PrefixSlot slot);
std::string_view PrefixHandlerName(PrefixSlot slot);

// Fills a slot (null empties it). Called by main before the listeners start;
// safe to call at any time.
void SetPrefixHandler(PrefixSlot slot, PrefixHandler handler);
PrefixHandler GetPrefixHandler(PrefixSlot slot);
// The same for a slot's judge of request heads (none: every head is read on).
void SetPrefixHeadJudge(PrefixSlot slot, PrefixHeadJudge judge);
PrefixHeadJudge GetPrefixHeadJudge(PrefixSlot slot);

}  // namespace relay
