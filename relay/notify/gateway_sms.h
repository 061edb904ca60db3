// The relay's requests to the gateway's web port: every request goes as one
// GET as the gateway's built-in "localsystem" account (accepted by the
// gateway from the local host only), to [ORVIK] IPAddress (else 127.0.0.1)
// and WebPort (else 8800), read from ORVIK.INI at each call. SendTextSMS
// sends a plain text SMS that way; the pages that ask the gateway for other
// work use RequestGateway. Also the receive callback of header files the
// relay writes and the blanking of control characters in SMS texts. No
// files; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// Time allowed to each answer of the gateway.
inline constexpr uint32_t kGatewayAnswerSeconds = 120;

struct GatewayAnswer {
  bool answered = false;  // a whole HTTP answer came back
  uint16_t status = 0;    // its status code
  std::string body;       // what followed the header block
};

// The base of every request: "http://localsystem:yoln@<address>:<port>".
std::string GatewayBaseUrl();

// GETs path_and_query (beginning with "/", already escaped) from the
// gateway. A connection failure, or no whole answer, gives answered false
// and logs "Internal Error - Unable to connect to SMS Gateway to send
// message" under tag. Any answer, 2xx or not, is given back.
GatewayAnswer RequestGateway(std::string_view path_and_query, const char* tag);

// "/?PhoneNumber=<number>&Text=<text>" with "&Sender=<sender>" when a
// sender is given, each value URL-escaped so that every byte below 33 is
// escaped and no text can split the request line or add a parameter.
std::string TextSmsRequestPath(std::string_view sender, std::string_view phone_number,
                               std::string_view text);

// Asks the gateway to send text to phone_number (from sender when not
// empty). True when the gateway answered with a 2xx status; failures are
// logged under "SendTextSMS" and nothing is retried.
bool SendTextSMS(std::string_view sender, std::string_view phone_number, std::string_view text);

// Every byte below 32 becomes a blank, in place.
void ReplaceControlChars(std::string& text);

// Runs [ORVIK] ReceiveMMSCallback of ORVIK.INI for a header file the relay
// wrote, as the gateway does (common/http/receive_callback.h).
void ExecReceiveMMSCallback(const std::string& header_path);

}  // namespace relay
