// The push proxy gateway client and the push headers of SMS pushes.
#include "relay/notify/pap_client.h"

#include <cstdio>
#include <vector>

#include "common/digest/base64.h"
#include "common/runtime/http_response.h"
#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/placeholders.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/wap_push.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/unique_names.h"
#include "relay/net/http_server.h"

namespace relay {
namespace {

// The tag under which every log line of the push is written.
constexpr char kTag[] = "DeliverWAPPushViaPAP";
// Limits on the [ORVIK] values; longer values are cut before the headers are built.
constexpr size_t kMaxInitiatorUri = 249;
constexpr size_t kMaxPushFlag = 49;

// A value for a header line: CR and LF would start another line.
std::string HeaderValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Removes CR and LF first, then escapes, so a value can neither break the XML nor add lines to the
// multipart body.
std::string XmlValue(std::string_view value) {
  return common::HtmlEscape(HeaderValue(value));
}

// Reads whole pairs only: the loop needs i + 1 inside the text, so "0A1" gives one octet. The
// first non-hex pair ends the conversion.
std::string OctetsOfHex(std::string_view hex) {
  std::string octets;
  octets.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!common::IsHexDigit(hex[i]) || !common::IsHexDigit(hex[i + 1])) break;
    octets += static_cast<char>(common::HexDigitValue(hex[i]) << 4 |
                                common::HexDigitValue(hex[i + 1]));
  }
  return octets;
}

}  // namespace

// Starts from a fresh PapTarget, so a failed parse never leaves fields from an earlier URL.
bool ParsePapUrl(std::string_view url, PapTarget& target) {
  target = PapTarget();
  std::string text(url);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
  if (text.find("://") == std::string::npos) text = "http://" + text;
  if (!common::StartsWithNoCase(text, "http://")) return false;
  std::string rest = text.substr(7);
  size_t cut = rest.find('/');
  // A backslash separates the path only when there is no slash. "ppg.test\pap" gives host ppg.test
  // and path pap.
  if (cut == std::string::npos) cut = rest.find('\\');
  target.host = rest.substr(0, cut);
  if (cut != std::string::npos) target.path = rest.substr(cut + 1);
  const size_t colon = target.host.find(':');
  target.name = target.host.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string digits = target.host.substr(colon + 1);
    // At most five digits, then a range check: "99999" passes the digit test but fails 65535. Port
    // 0 is also refused.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const unsigned long port = std::strtoul(digits.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) return false;
    target.port = static_cast<uint16_t>(port);
  }
  return !target.name.empty();
}

std::string BuildPapRequest(const PapTarget& target, const PapSettings& settings,
                            const PapPush& push, uint32_t push_id) {
  char boundary[64];
  // The boundary uses uppercase hex, while the push id below uses lowercase hex of the same
  // number, for example 1234ABCD and 1234abcd.
  std::snprintf(boundary, sizeof boundary, "--mime-boundary-wap-push-%08X", push_id);
  char id[16];
  std::snprintf(id, sizeof id, "%08x", push_id);

  std::string control =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\"\r\n"
      "          \"http://www.wapforum.org/DTD/pap_2.0.dtd\"\r\n"
      "          [<?wap-pap-ver supported-versions=\"2.0,1.*\"?>]>\r\n"
      "<pap>\r\n";
  control += std::string("   <push-message push-id=\"") + id + "@" + XmlValue(settings.host_name) +
             "\">\r\n";
  control += "      <address address-value=\"WAPPUSH=" + XmlValue(push.number) + "/TYPE=PLMN";
  if (!settings.address_domain.empty()) control += "@" + XmlValue(settings.address_domain);
  control += "\"></address>\r\n   </push-message>\r\n</pap>\r\n";

  const std::string octets = OctetsOfHex(push.hex_content);
  std::string body = std::string("--") + boundary + "\r\nContent-Type: application/xml\r\n";
  // The control entity is complete at this point, so its Content-Length is exact.
  body += "Content-Length: " + std::to_string(control.size()) + "\r\n\r\n" + control;
  body += std::string("--") + boundary + "\r\nContent-Type: " + HeaderValue(push.content_type) +
          "\r\n";
  if (!push.application_id.empty()) {
    // The MMS application id, in any case, is sent as the short code 4. Any other id is sent as
    // text.
    if (common::EqualsNoCase(push.application_id, common::kMmsApplicationId)) {
      body += "X-Wap-Application-id: 4\r\n";
    } else {
      body += "X-Wap-Application-id: " + HeaderValue(push.application_id) + "\r\n";
    }
  }
  // The content is the raw octets, not hex, and its length counts only whole pairs.
  body += "Content-Length: " + std::to_string(octets.size()) + "\r\n\r\n" + octets + "\r\n";
  body += std::string("--") + boundary + "--\r\n";

  std::string head = "POST /" + HeaderValue(target.path) + " HTTP/1.0\r\nUser-Agent: " +
                     common::kProductBanner + "\r\nAccept: */*\r\nConnection: Close\r\n";
  if (!settings.user.empty()) {
    head += "Authorization: Basic " +
            common::Base64EncodeString(HeaderValue(settings.user) + ":" +
                                       HeaderValue(settings.password)) +
            "\r\n";
  }
  head += "Host: " + target.name;
  // The port is left out only for the default 80.
  if (target.port != 80) head += ":" + std::to_string(target.port);
  head += std::string("\r\nContent-Type: multipart/related; boundary=\"") + boundary +
          "\"; type=\"application/xml\"\r\n";
  // Computed after the body is finished, so it covers both parts and the closing boundary.
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return head + body;
}

int DeliverWAPPushViaPAP(std::string_view number, std::string_view content_type,
                         std::string_view application_id, std::string_view hex_content) {
  // The gateway URL is read from the settings at each call.
  return DeliverWAPPushViaPAPTo(pradlo::GetWapPpgUrl(), number, content_type, application_id,
                                hex_content);
}

int DeliverWAPPushViaPAPTo(std::string_view url, std::string_view number,
                           std::string_view content_type, std::string_view application_id,
                           std::string_view hex_content) {
  const uint32_t push_id = NextRandomId();
  if (url.empty()) return 0;
  PapTarget target;
  const bool usable = ParsePapUrl(url, target);
  // Logged before the usability check, so a rejected URL still shows in the log, masked.
  DebugLogF(kTag, "%s", common::MaskSecrets(common::PrintableText(url)).c_str());
  if (!usable) return 0;

  PapSettings settings;
  settings.user = pradlo::QuibIniGetProfileString("WAPPPG", "User");
  settings.password = pradlo::QuibIniGetProfileString("WAPPPG", "Password");
  settings.address_domain = pradlo::QuibIniGetProfileString("WAPPPG", "PushAddressDomain");
  settings.host_name = GetHostName();

  plat::Socket socket = plat::kInvalidSocket;
  // A lookup is logged only for names that are not dotted quads.
  if (!common::ParseDottedQuad(target.name, nullptr)) {
    DebugLogF(kTag, "Looking up %s", target.name.c_str());
  }
  // From the relay's own address when it listens on one.
  if (common::ConnectToHost(target.name, target.port, &socket, common::kConnectTimeoutMs, nullptr,
                            GetBindAddress()) != 0) {
    DebugLogF(kTag, "Unable to connect to %s", target.host.c_str());
    return 0;
  }
  const std::string request =
      BuildPapRequest(target, settings, {number, content_type, application_id, hex_content}, push_id);
  // Only the head is logged, masked; the binary content and the control entity are not.
  const size_t head_end = request.find("\r\n\r\n");
  const std::string shown = common::MaskSecrets(request.substr(0, head_end));
  DebugLogF(kTag, "%s", shown.c_str());

  int result = 0;
  std::string answer;
  if (!common::SendData(socket, nullptr, request)) {
    DebugLog(kTag, "Unable to send the push");
  } else if (common::HttpResponseWait(socket, nullptr, answer, false, kPapAnswerSeconds,
                                      kPapAnswerSeconds) == 0) {
    DebugLog(kTag, "No response");
  } else {
    // Takes the first character after the first run of spaces, which is the status code's first
    // digit. "HTTP/1.0 202 Accepted" gives '2' and so 1; an answer with no space gives 0.
    size_t pos = answer.find(' ');
    while (pos != std::string::npos && pos < answer.size() && answer[pos] == ' ') ++pos;
    if (pos != std::string::npos && pos < answer.size() && answer[pos] == '2') {
      result = 1;
    } else {
      DebugLogF(kTag, "got unknown response %s", answer.substr(0, 1000).c_str());
    }
  }
  // Reached on every path after a successful connect, so the socket is closed whether the send
  // failed, timed out or got an answer.
  common::CloseSocketGracefully(socket);
  return result;
}

void BuildWAPPushHeader(std::string& hex, std::string_view header_octets_hex) {
  std::string uri = pradlo::SMSIniGetProfileString("ORVIK", "WAPPushInitiatorURI");
  // Truncated before use, so a long setting shortens the header instead of being refused.
  if (uri.size() > kMaxInitiatorUri) uri.resize(kMaxInitiatorUri);
  std::string flag = pradlo::SMSIniGetProfileString("ORVIK", "WAPPushFlag");
  if (flag.size() > kMaxPushFlag) flag.resize(kMaxPushFlag);
  common::AppendPushHeadersHex(hex, header_octets_hex, uri, flag, false);
}

}  // namespace relay
