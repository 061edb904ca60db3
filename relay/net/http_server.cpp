// The relay's HTTP server plumbing. See the header.
#include "relay/net/http_server.h"

#include "common/runtime/bind_address.h"
#include "common/strings/request_text.h"
#include "relay/core/settings.h"

namespace relay {

// Reads Settings().IPAddress on every call, so a listener opened after the settings change binds
// to the new address.
uint32_t GetBindAddress() { return common::BindAddressFor(Settings().IPAddress); }

// A limit of 1024 gives a cap of 1024 + kRequestHeaderRoom. A limit of 0 leaves the default cap of
// RequestReadLimits, which the test expects to be kMaxRequestBytes. The clamp keeps the sum from
// wrapping where size_t is narrower than 64 bits.
common::RequestReadLimits RequestLimits(uint64_t message_size_limit_bytes) {
  common::RequestReadLimits limits;
  limits.chunked_bodies = true;
  limits.total_limit_ms = kRelayRequestTimeLimitMs;
  if (message_size_limit_bytes != 0) {
    const uint64_t cap = message_size_limit_bytes + kRequestHeaderRoom;
    limits.max_request_bytes = cap > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(cap);
  }
  return limits;
}

bool ProcessRead(plat::Socket socket, FerloSession* ssl, std::string& request,
                 std::string& carry_over, common::HeadJudge judge_head,
                 common::RequestShare* share) {
  // The limits are rebuilt from the current settings on every call, so a changed
  // MMSMessageSizeLimitBytes applies from the next request on.
  common::RequestReadLimits limits = RequestLimits(Settings().MMSMessageSizeLimitBytes);
  limits.judge_head = std::move(judge_head);
  return common::ProcessRead(socket, ssl, limits, request, &carry_over, share);
}

bool SendCommand(plat::Socket socket, FerloSession* ssl, std::string_view text) {
  return common::SendCommand(socket, ssl, text, true);
}

void GetBasicAuthorization(std::string_view request, std::string& user, std::string& password) {
  // Only the encoded length is bounded. With 601 decoded characters sent, 500 encoded characters
  // are read, which decode to 375 bytes: 300 for the user, the colon, and 74 for the password.
  common::GetBasicAuthorization(request, user, password, kMaxBasicAuthorization,
                                common::kUnbounded);
}

}  // namespace relay
