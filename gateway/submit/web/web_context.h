// The state of one web connection while its request is served: the socket
// and SSL session, the client, the request text, who is asking and what
// has been answered. Owned by the connection thread; never shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/core/pacing.h"
#include "libs/ferlo/ferlo_api.h"
#include "libs/pradlo/ini_snapshot.h"
#include "platform/socket.h"

namespace gw {

struct WebContext {
  plat::Socket socket = plat::kInvalidSocket;
  FerloSession* ssl = nullptr;  // null for plain HTTP
  std::string peer;             // dotted client address

  std::string request;          // request line, headers, body (rewritten multipart)
  bool post = false;
  bool browser = false;         // the user agent names "Mozilla": error pages say 200

  std::string user;             // web account; empty for anonymous requests
  std::string password;
  uint8_t menu_rights = 0;      // 0: no record read (every menu block shows)
  std::string forced_senders;   // the account's forced sender list
  NamedCounter* counter = nullptr;  // the account's (or "**system**") counters
  // ORVIK.INI as authentication read it: the later steps of the same
  // request read their keys from it instead of looking at the file again.
  pradlo::IniSnapshot ini;

  std::vector<std::string> submit_info;  // "MessageID=..., Recipient=..." lines
  std::string continue_url;
  std::string upload_dir;       // this request's directory of uploaded files
  bool handled = false;         // a complete reply has been sent
};

// Sends a whole reply and marks the request handled. False when it could
// not all be sent (logged by SendData).
bool Reply(WebContext& context, const std::string& reply);

}  // namespace gw
