// The pure half of an HTTP SMSC connection: its settings record, the form a
// queued message takes on the wire (text or hexadecimal data, ports,
// teleservice), the user data header elements it looks at, the URL template
// fill, the GET request text, and the judging of the provider's answer.
// Reads ORVIK.INI (LoadHttpSettings, through pradlo's cache) and nothing
// else; no sockets. http_smsc.h does the sending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/message/queue_file.h"
#include "gateway/message/udh.h"

namespace gw {

// ---- Settings -----------------------------------------------------------------

inline constexpr char kDefaultTemplateText[] =
    "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@";
inline constexpr char kDefaultTemplateBinary[] =
    "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@"
    "&pid=@@pid@@&dcs=@@dcs@@";
inline constexpr char kDefaultMessageIdPrefix[] = "MessageID=";
// ParseSuccess, ParseSuccess1 .. ParseSuccess199 (and the same for
// ParseFailure) are read up to the first missing one.
inline constexpr unsigned kMaxParseTexts = 199;

// The keys of an HTTP SMSC connection's section. Two records compare equal
// when every value is the same; a difference restarts the connection.
inline constexpr uint32_t kDefaultResponseTimeLimit = 120;

struct HttpSmscSettings {
  std::string UserName;
  std::string Password;
  std::string TemplateText = kDefaultTemplateText;
  std::string TemplateBinary = kDefaultTemplateBinary;
  std::string CDMATemplateWap;
  std::string HTTPProxy;  // "host" or "host:port"
  std::string BindIP;
  bool HTTPUseAuth = false;
  bool RemovePlus = false;
  bool SendLongMessage = false;
  std::string SenderAddress;  // the whole list
  std::string DefaultSender;  // its first entry
  bool SenderAddressOverride = true;
  bool UseSSL = false;
  std::string RouteName;
  uint32_t CDMASizeLimit = 0;
  bool DisableDeliveryReceipt = false;
  bool TrackHTTPReceipts = false;
  bool UseKeepAlive = false;
  bool LongTextAsText = false;
  bool UnicodeAsText = false;
  std::string MessageIDResponsePrefix = kDefaultMessageIdPrefix;
  std::vector<std::string> ParseSuccess;
  std::vector<std::string> ParseFailure;
  std::string Charset;
  // Seconds within which the whole answer to a request (headers and body)
  // must have arrived; 0 in the file reads as the default.
  uint32_t ResponseTimeLimit = kDefaultResponseTimeLimit;

  bool operator==(const HttpSmscSettings&) const = default;
};

// The settings from a section's "key=value" items (keys without regard to
// case, the first of a name wins; empty values count as missing).
HttpSmscSettings HttpSettingsFromItems(
    const std::vector<std::pair<std::string, std::string>>& items);
// The settings from the section of ORVIK.INI.
HttpSmscSettings LoadHttpSettings(std::string_view section);

// ---- Server addresses -----------------------------------------------------------

struct HttpEndpoint {
  std::string host;
  uint16_t port = 0;
};

// The server of a connection name "HTTP - host:port#n" (the prefix up to
// and including "- " is dropped, a "#" with digits at the end only tells
// connections apart): port 80, or 443 with SSL, when none is given. False
// when no host remains or the port is not a number of 1 to 65535.
bool ParseHttpServer(std::string_view connection, bool ssl, HttpEndpoint& out);
// "host" or "host:port" (port 80 when absent); false when the host is empty
// or the port is invalid.
bool ParseHostPort(std::string_view text, uint16_t default_port, HttpEndpoint& out);

// ---- The message on the wire ---------------------------------------------------

struct HttpMessageForm {
  bool binary = false;
  std::string content;  // UTF-8 text, or hexadecimal data
  std::string udh;      // hexadecimal
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string service_type;
  bool port_addressed = false;  // a 16-bit destination port other than 0
  uint16_t destination_port = 0;
  uint16_t source_port = 0;
  bool ems = false;
};

// Step one of a send: binary GSM 7-bit data with LongTextAsText becomes the
// text it packs (fill bits after the header); binary UCS-2 data with
// UnicodeAsText (and no header, or LongTextAsText) becomes UTF-8 text; a
// port-addressed message gets the service type "WAP" when it has none.
HttpMessageForm ChooseHttpForm(const HttpSmscSettings& settings, const SmsMessage& record);

// ---- The request ----------------------------------------------------------------

// The values a URL template can name; see FillHttpTemplate.
struct HttpTemplateValues {
  std::string user_name, password;
  std::string phone_number, sender;
  std::string content;      // @@Text@@ and @@Data@@ (already in the Charset code page)
  std::string content_bin;  // the octets behind @@DataBin@@
  std::string udh;
  uint8_t pid = 0, dcs = 0;
  bool has_ports = false;
  uint16_t destination_port = 0;
  std::string service_type;
  bool receipt_requested = false;
  std::string submit_user, submit_password;
  std::string message_id;
  std::string teleservice;
  std::string cdma_wap_pdu, cdma_wap_mmts;
  std::vector<std::pair<std::string, std::string>> extra;  // ExtraHttpArgList names and values
};

// The template with every "@@name@@" it holds replaced, in one pass (an
// inserted value is never searched again, so a message text cannot bring
// in another variable). Names match without regard to case; an unknown name
// is left as it stands. Values are URL-escaped except @@UDHBin@@ and
// @@DataBin@@, whose octets are written "%XX".
std::string FillHttpTemplate(std::string_view tmpl, const HttpTemplateValues& values);
// True when the template names the variable (name without the "@@").
bool TemplateUses(std::string_view tmpl, std::string_view name);

// The recipient for @@PhoneNumber@@: an optional leading "+" and the digits
// (an address suffix from the last ":" on dropped), the "+" dropped with
// RemovePlus.
std::string HttpPhoneNumber(std::string_view recipient, bool remove_plus);
// The sender for @@Sender@@: the message's own when it is not empty and
// either SenderAddressOverride is set or it is in the SenderAddress list;
// otherwise the default sender; "+" dropped with RemovePlus.
std::string HttpSender(const HttpSmscSettings& settings, std::string_view message_sender);

// Where a request goes.
struct HttpRequestTarget {
  HttpEndpoint server;
  bool ssl = false;
  bool via_proxy = false;  // plain HTTP through a proxy: absolute URL
};

// The whole GET request for a filled template (path and query).
std::string BuildHttpSmscRequest(const HttpSmscSettings& settings,
                                 const HttpRequestTarget& target, std::string_view path,
                                 bool keep_alive);

// The request with the value of its Authorization header masked, for the
// debug log. (A password the template puts into the URL is masked by
// filling the logged copy with "****" in its place.)
std::string MaskHttpSmscAuthorization(std::string_view request);

// ---- The answer -------------------------------------------------------------------

struct HttpAnswerVerdict {
  enum class Kind { Accepted, Temporary, Final };
  Kind kind = Kind::Temporary;
  std::string error_text;
  uint16_t status = 0;
};

// Judges a whole answer by its status line and, for 2xx, by the failure
// and success texts (only when check_texts; the SDK link trusts any 2xx).
HttpAnswerVerdict JudgeHttpSmscAnswer(const HttpSmscSettings& settings,
                                      std::string_view response, bool check_texts);

// True when the server will close the connection after this answer:
// "Connection: close" in HTTP/1.1, anything but Keep-Alive in HTTP/1.0.
bool HttpServerWillClose(std::string_view response);

// The provider's message id after prefix in the answer's body: spaces
// skipped, up to 149 characters ending before a character below "!", "<"
// or ">", trailing ".", "," and ";" dropped. Empty when the prefix is absent.
std::string ExtractHttpMessageId(std::string_view body, std::string_view prefix);

// The body of a whole answer (after its header block).
std::string_view HttpAnswerBody(std::string_view response);

// ---- CDMA WAP push ------------------------------------------------------------------

// One request's worth of a CDMA WAP push.
struct CdmaWapSegment {
  std::string pdu;   // @@CDMAWAPPDU@@
  std::string more;  // @@CDMAWAPMMTS@@: "1" while more follow, "0" for the last
};
// Cuts the push data (hex) into segments of size_limit - 3 octets (one
// segment when that leaves no room): "00", the count and the index
// ("%02X%02X"), for the first segment the source and destination ports
// ("%04X%04X"), then the segment's octets.
std::vector<CdmaWapSegment> SplitCdmaWapPush(std::string_view data_hex, uint32_t size_limit,
                                             uint16_t source_port, uint16_t destination_port);

}  // namespace gw
