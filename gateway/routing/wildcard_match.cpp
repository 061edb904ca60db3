// Wildcard matching of routing patterns.
#include "gateway/routing/wildcard_match.h"

#include "common/strings/wildcard.h"

namespace gw {

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  return common::WildcardMatch(pattern, text, common::kRoutingWildcard);
}

}  // namespace gw
