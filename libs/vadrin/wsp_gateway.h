// The WSP session of WSPConnect, WSPRequest and WSPDisconnect over any
// datagram link: connect, one method transaction a request, disconnect.
// Apart from the sockets (wsp_entry_points.cpp) so tests run it against a
// scripted peer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/vadrin_api.h"
#include "libs/vadrin/wtp_session.h"

namespace vadrin {

inline constexpr uint32_t kSessionMagic = 0x56574150;
inline constexpr uint32_t kDefaultResponseSeconds = 120;

// Connects; fills session (magic, the gateway's session id, the response
// time limit, the first TID). False when the gateway refused or never answered.
bool WspSessionConnect(DatagramLink& link, std::string_view header_lines, const WtpTimers& timers,
                       VadrinSession& session);
// One request text; answer: the HTTP-style answer text, empty when none
// came in the session's response time limit (or the request cannot be
// carried).
void WspSessionRequest(DatagramLink& link, std::string_view request, const WtpTimers& timers,
                       VadrinSession& session, std::string& answer);
void WspSessionDisconnect(DatagramLink& link, VadrinSession& session);

}  // namespace vadrin
