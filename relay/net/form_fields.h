// Fields of the relay's plain form requests (the provisioning interface,
// the MMS-to-SMS view server, the application-provider forms): the value
// of "name=" in the request line (at its start or after "/", "\", "?" or
// "&", up to "&", "?" or a blank; "+" a blank), else in the body (at its
// start or after "?" or "&", up to "&" or "?"; "+" stays "+"). "%" and two
// hexadecimal digits give that byte; trailing blanks and control bytes go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace relay {

// The longest value taken, whatever the caller asks.
inline constexpr size_t kMaxFormField = 1000;

// True when the field is present (its value may be empty); value holds at
// most max_length (and kMaxFormField) bytes, cut on a character boundary.
bool ParseFormField(std::string_view request, std::string_view name, std::string& value,
                    size_t max_length);

}  // namespace relay
