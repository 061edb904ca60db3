// The properties the HTTP forms of the route workers keep on any input from
// outside, for the libFuzzer harness fuzz_route_forms and the replay of its
// corpus. It lives here, above every route room, because it runs them all.
// The input's first byte chooses the target, the rest is its input:
//   'M': a queued binary MMS through the MM1 m-send-req builder;
//   'E': a queued binary MMS through the EAIF builders (MultiMediaMessage
//        and DeliveryReport PDUs, the request head);
//   'm': a peer's answer to an MM1 request (HTTP response bytes);
//   'e': a peer's answer to an EAIF request;
//   'S', 'A', 'P', 'F': the input's texts in the older SOAP envelope, the
//        submitRequest envelope, the PAP document and part head, and the
//        form's fields, and the input as a queued MMS packed behind them;
//   's': a peer's answer read by the MM7 status rules;
//   'p': a peer's answer to a PAP push-message.
// A form that joins adds its letters here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// "" or the broken property.
std::string CheckRouteFormInput(const uint8_t* data, size_t size);

}  // namespace relay
