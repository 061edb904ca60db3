// Form fields. See the header.
#include "relay/net/form_fields.h"

#include <algorithm>

#include "common/strings/request_text.h"

namespace relay {

bool ParseFormField(std::string_view request, std::string_view name, std::string& value,
                    size_t max_length) {
  // min lowers any larger cap to kMaxFormField: 100000 becomes 1000, while 249 stays 249.
  return common::GetRequestParameter(request, name, value, std::min(max_length, kMaxFormField), true);
}

}  // namespace relay
