// Pushes through a push proxy gateway with the Push Access Protocol 2.0:
// one multipart/related POST of a PAP control entity and the push content
// to [WAPPPG] URL of QUIB.INI (User and Password for Basic authorisation,
// PushAddressDomain after the push address), and the WSP headers of a push
// sent as SMS, with the gateway's [ORVIK] WAPPushInitiatorURI and
// WAPPushFlag. No files; any thread. Logs under "DeliverWAPPushViaPAP".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// Longest wait for the push proxy gateway's answer.
inline constexpr uint32_t kPapAnswerSeconds = 120;

// What DeliverWAPPushViaPAP sends, built apart from the connection.
struct PapTarget {
  std::string host;   // "host" or "host:port" as the URL gives it
  std::string name;   // the host without its port
  uint16_t port = 80;
  std::string path;   // after the first "/" (may be empty)
};

// The URL of the push proxy gateway read as an http:// address ("http://"
// put in front when it holds no "://"; trailing blanks and control
// characters cut). False for any other scheme, an empty host or a bad port.
bool ParsePapUrl(std::string_view url, PapTarget& target);

struct PapPush {
  std::string_view number;          // the handset
  std::string_view content_type;    // of the push content
  std::string_view application_id;  // X-WAP-Application-ID text; may be empty
  std::string_view hex_content;     // pairs of hex digits; an odd last digit is dropped
};

struct PapSettings {
  std::string user, password, address_domain, host_name;
};

// The whole request, head and body, for push id and boundary
// "--mime-boundary-wap-push-%08X". The number, host name and domain are
// XML-escaped in the control entity; CR and LF are removed from every value
// that becomes part of a header line.
std::string BuildPapRequest(const PapTarget& target, const PapSettings& settings,
                            const PapPush& push, uint32_t push_id);

// Posts the push to the push proxy gateway: 1 when it answered with a 2xx
// status within kPapAnswerSeconds, else 0 (no URL, a URL that is not
// http://, a failed connection, another status or no answer). The answer's
// document is not read.
int DeliverWAPPushViaPAP(std::string_view number, std::string_view content_type,
                         std::string_view application_id, std::string_view hex_content);

// The same to the push proxy gateway at url, for callers and tests that
// name it.
int DeliverWAPPushViaPAPTo(std::string_view url, std::string_view number,
                           std::string_view content_type, std::string_view application_id,
                           std::string_view hex_content);

// Appends to hex (the transaction id and "06") the WSP headers of a push:
// the headers length as a uintvar, header_octets_hex (content type and
// further headers as hex pairs), then X-Wap-Initiator-URI and Push-Flag from
// [ORVIK] WAPPushInitiatorURI (at most 249 characters) and WAPPushFlag (at
// most 49) of ORVIK.INI, read at each call: the same octets as the gateway's
// push headers without a date.
void BuildWAPPushHeader(std::string& hex, std::string_view header_octets_hex);

}  // namespace relay
