// The pure half of an HTTP SMSC connection: settings, message form, URL
// template, request text and the judging of answers. See the header.
#include "gateway/links/http/http_smsc_request.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/digest/base64.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/text/code_pages.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "gateway/core/process_state.h"
#include "gateway/net/http_response.h"
#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// The value of the first item named key (without regard to case); null when
// missing or empty.
const std::string* FindItem(const Items& items, std::string_view key) {
  // Returns the first item whose name matches; an empty value counts as missing, so a later
  // non-empty duplicate of the same key is never reached.
  pradlo::NoteIniKey("", key);  // the section is the caller's
  for (const auto& item : items) {
    if (common::EqualsNoCase(item.first, key)) {
      return item.second.empty() ? nullptr : &item.second;
    }
  }
  return nullptr;
}

void ReadText(const Items& items, std::string_view key, std::string& out) {
  // out keeps whatever default it already had when the key is missing or empty.
  if (const std::string* value = FindItem(items, key)) out = *value;
}

void ReadBool(const Items& items, std::string_view key, bool& out) {
  // As with ReadText, a missing or empty value leaves the default in out, so an empty entry cannot
  // switch a setting off.
  if (const std::string* value = FindItem(items, key)) out = common::IsTrueValue(*value);
}

// Appends key, then key1, key2 … up to kMaxParseTexts, stopping at the first gap. With
// ParseSuccess=OK, ParseSuccess1=SENT and ParseSuccess3=DONE, the list is {OK, SENT}. Without the
// unnumbered key nothing is read, and no entry is ever empty.
void ReadList(const Items& items, std::string_view key, std::vector<std::string>& out) {
  const std::string* first = FindItem(items, key);
  if (first == nullptr) return;
  out.push_back(*first);
  for (unsigned n = 1; n <= kMaxParseTexts; ++n) {
    const std::string* value = FindItem(items, std::string(key) + std::to_string(n));
    if (value == nullptr) break;
    out.push_back(*value);
  }
}

// Only the low octet is printed, so 300 comes out as "2C".
std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

// No padding: 8 gives "8" and 26 gives "1A".
std::string HexNoPad(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Keeps the low 16 bits and pads to four digits, e.g. 80 gives "0050".
std::string Hex4(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// Every octet as "%XX".
std::string PercentOctets(std::string_view octets) {
  std::string out;
  out.reserve(octets.size() * 3);
  for (unsigned char c : octets) {
    out += '%';
    out += common::HexDigitChar(c >> 4);
    out += common::HexDigitChar(c & 0x0F);
  }
  return out;
}

std::string OctetsOfHex(std::string_view hex) {
  std::vector<uint8_t> octets = HexToOctets(hex);
  return std::string(octets.begin(), octets.end());
}

// The value of a named variable; false for a name the template language
// does not know.
bool TemplateValue(std::string_view name, const HttpTemplateValues& v, std::string& out,
                   bool& escape) {
  // Names match without regard to case. Only UDHBin and DataBin clear escape, because their text
  // is already percent-encoded and escaping it again would double the "%".
  escape = true;
  auto is = [&](std::string_view candidate) { return common::EqualsNoCase(name, candidate); };
  if (is("UserName")) {
    out = v.user_name;
  } else if (is("Password")) {
    out = v.password;
  } else if (is("PhoneNumber")) {
    out = v.phone_number;
  } else if (is("Sender")) {
    out = v.sender;
  } else if (is("Text") || is("Data")) {
    out = v.content;
  } else if (is("UDH")) {
    out = v.udh;
  } else if (is("UDHLen")) {
    // UDH is held as hex, so two characters make one octet: 12 hex characters give "06" here and
    // "6" for UDHLendecimal.
    out = Hex2(static_cast<unsigned>(v.udh.size() / 2));
  } else if (is("UDHLendecimal")) {
    out = std::to_string(v.udh.size() / 2);
  } else if (is("PID")) {
    out = HexNoPad(v.pid);
  } else if (is("DCS")) {
    out = HexNoPad(v.dcs);
  } else if (is("PIDdecimal")) {
    out = std::to_string(v.pid);
  } else if (is("DCSdecimal")) {
    out = std::to_string(v.dcs);
  } else if (is("UDHDestPort")) {
    // Without 16-bit ports both port variables expand to nothing rather than to a zero port.
    out = v.has_ports ? Hex4(v.destination_port) : "";
  } else if (is("UDHDestPortDecimal")) {
    out = v.has_ports ? std::to_string(v.destination_port) : "";
  } else if (is("UDHBin")) {
    out = PercentOctets(OctetsOfHex(v.udh));
    escape = false;
  } else if (is("DataBin")) {
    out = PercentOctets(v.content_bin);
    escape = false;
  } else if (is("ServiceType")) {
    out = v.service_type;
  } else if (is("ReceiptRequested")) {
    out = v.receipt_requested ? "Yes" : "No";
  } else if (is("SubmitUser")) {
    out = v.submit_user;
  } else if (is("SubmitPassword")) {
    out = v.submit_password;
  } else if (is("MessageID")) {
    out = v.message_id;
  } else if (is("Teleservice")) {
    out = v.teleservice;
  } else if (is("CDMAWAPPDU")) {
    out = v.cdma_wap_pdu;
  } else if (is("CDMAWAPMMTS")) {
    out = v.cdma_wap_mmts;
  } else {
    // Extra variables are tried only after every built-in name, so one named like a built-in is
    // never used; among extras the first match wins.
    for (const auto& [extra_name, extra_value] : v.extra) {
      if (is(extra_name)) {
        out = extra_value;
        return true;
      }
    }
    return false;
  }
  return true;
}

bool StartsWithPlus(std::string_view text) { return !text.empty() && text[0] == '+'; }

}  // namespace

// ---- Settings -------------------------------------------------------------------

HttpSmscSettings HttpSettingsFromItems(const Items& items) {
  // Every field starts at the HttpSmscSettings default, and a key that is missing or empty keeps
  // it.
  HttpSmscSettings s;
  ReadText(items, "UserName", s.UserName);
  ReadText(items, "Password", s.Password);
  ReadText(items, "TemplateText", s.TemplateText);
  ReadText(items, "TemplateBinary", s.TemplateBinary);
  ReadText(items, "CDMATemplateWap", s.CDMATemplateWap);
  ReadText(items, "HTTPProxy", s.HTTPProxy);
  ReadText(items, "BindIP", s.BindIP);
  ReadBool(items, "HTTPUseAuth", s.HTTPUseAuth);
  ReadBool(items, "RemovePlus", s.RemovePlus);
  ReadBool(items, "SendLongMessage", s.SendLongMessage);
  ReadText(items, "SenderAddress", s.SenderAddress);
  // DefaultSender is the first entry of the comma list. "Shop , 12345" gives "Shop"; with no
  // comma, find returns npos and the whole value is used.
  s.DefaultSender = s.SenderAddress.substr(0, s.SenderAddress.find(','));
  common::TrimRight(s.DefaultSender);
  ReadBool(items, "SenderAddressOverride", s.SenderAddressOverride);
  ReadBool(items, "UseSSL", s.UseSSL);
  ReadText(items, "RouteName", s.RouteName);
  if (const std::string* limit = FindItem(items, "CDMASizeLimit")) {
    // A non-numeric value parses as 0, which SplitCdmaWapPush treats as no limit.
    s.CDMASizeLimit = static_cast<uint32_t>(std::strtoul(limit->c_str(), nullptr, 10));
  }
  ReadBool(items, "DisableDeliveryReceipt", s.DisableDeliveryReceipt);
  ReadBool(items, "TrackHTTPReceipts", s.TrackHTTPReceipts);
  ReadBool(items, "UseKeepAlive", s.UseKeepAlive);
  ReadBool(items, "LongTextAsText", s.LongTextAsText);
  ReadBool(items, "UnicodeAsText", s.UnicodeAsText);
  ReadText(items, "MessageIDResponsePrefix", s.MessageIDResponsePrefix);
  ReadList(items, "ParseSuccess", s.ParseSuccess);
  ReadList(items, "ParseFailure", s.ParseFailure);
  ReadText(items, "Charset", s.Charset);
  if (const std::string* limit = FindItem(items, "ResponseTimeLimit")) {
    s.ResponseTimeLimit = static_cast<uint32_t>(std::strtoul(limit->c_str(), nullptr, 10));
    // Zero, including a non-numeric value, falls back to kDefaultResponseTimeLimit; only a missing
    // or empty key keeps the struct default.
    if (s.ResponseTimeLimit == 0) s.ResponseTimeLimit = kDefaultResponseTimeLimit;
  }
  return s;
}

HttpSmscSettings LoadHttpSettings(std::string_view section) {
  return HttpSettingsFromItems(pradlo::IniGetSection(pradlo::SMSIniFilename(), section));
}

// ---- Server addresses -------------------------------------------------------------

bool ParseHostPort(std::string_view text, uint16_t default_port, HttpEndpoint& out) {
  // Blanks are trimmed on both sides, then the text is split at the first colon. "host" takes
  // default_port, while "host:", "host:0", "host:70000" and "host:12a" all fail. out is filled
  // even when false is returned.
  size_t start = common::SkipSpaces(text);
  text = common::TrimRightView(text.substr(start));
  size_t colon = text.find(':');
  out.host = std::string(text.substr(0, colon));
  out.port = default_port;
  if (colon != std::string_view::npos) {
    std::string_view digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    unsigned long port = std::strtoul(std::string(digits).c_str(), nullptr, 10);
    // The five-digit check bounds the text, but values such as 99999 still need this range test.
    if (port == 0 || port > 65535) return false;
    out.port = static_cast<uint16_t>(port);
  }
  return !out.host.empty();
}

bool ParseHttpServer(std::string_view connection, bool ssl, HttpEndpoint& out) {
  // "HTTP - host:8080#2" leaves "host:8080#2", then "host:8080", which parses to port 8080. A name
  // without "- " is parsed whole.
  size_t dash = connection.find("- ");
  std::string_view rest = dash == std::string_view::npos ? connection : connection.substr(dash + 2);
  // "#" and digits at the end only tell connections to one server apart.
  size_t hash = rest.rfind('#');
  // The "#" needs at least one digit after it and nothing else; "host#a" keeps the "#" in the
  // host.
  if (hash != std::string_view::npos && hash + 1 < rest.size() &&
      std::all_of(rest.begin() + hash + 1, rest.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    rest = rest.substr(0, hash);
  }
  return ParseHostPort(rest, ssl ? 443 : 80, out);
}

// ---- The message on the wire ------------------------------------------------------

HttpMessageForm ChooseHttpForm(const HttpSmscSettings& settings, const SmsMessage& record) {
  // The record's fields are copied as they are, and the UDH is parsed once to get the port and EMS
  // facts.
  HttpMessageForm form;
  form.binary = record.Binary;
  form.content = record.Data;
  form.udh = record.UDH;
  form.pid = record.PID;
  form.dcs = record.DCS;
  form.service_type = record.ServiceType;
  UdhInfo udh = ParseUdh(record.UDH);
  form.ems = udh.ems;
  // Only 16-bit port addressing with a non-zero destination marks the message as port addressed,
  // and then an empty ServiceType becomes "WAP".
  if (udh.ports16 && udh.destination_port != 0) {
    form.port_addressed = true;
    form.destination_port = udh.destination_port;
    form.source_port = udh.source_port;
    if (form.service_type.empty()) form.service_type = "WAP";
  }
  // The GSM check comes first. The 7-bit septets are unpacked into text after the UDH's octet
  // count, so a long GSM text is sent as text instead of hex.
  if (form.binary && settings.LongTextAsText && common::IsGSMDefaultAlphabetDCS(record.DCS)) {
    form.content = common::UnpackSeptetsHex(record.Data, udh.octets);
    form.binary = false;
  } else if (form.binary && settings.UnicodeAsText && common::IsUCS2DCS(record.DCS) &&
             (record.UDH.empty() || settings.LongTextAsText)) {
    form.content = common::UCS2HexToUTF8(record.Data);
    form.binary = false;
  }
  return form;
}

// ---- The request ----------------------------------------------------------------------

std::string FillHttpTemplate(std::string_view tmpl, const HttpTemplateValues& values) {
  std::string out;
  out.reserve(tmpl.size() + values.content.size() * 3 + 64);
  size_t pos = 0;
  while (pos < tmpl.size()) {
    size_t open = tmpl.find("@@", pos);
    if (open == std::string_view::npos) break;
    // "@@@Name@@": the first "@" is text.
    while (open + 2 < tmpl.size() && tmpl[open + 2] == '@') ++open;
    size_t close = tmpl.find("@@", open + 2);
    // An unclosed "@@" ends the scan, and the rest is copied literally after the loop.
    if (close == std::string_view::npos) break;
    std::string value;
    bool escape = true;
    // The literal text before the mark is copied before the lookup so that either branch can
    // continue from the mark.
    out.append(tmpl.substr(pos, open - pos));
    if (TemplateValue(tmpl.substr(open + 2, close - open - 2), values, value, escape)) {
      out += escape ? common::UrlEscapeValue(value) : value;
      pos = close + 2;
    } else {
      // Not a variable: keep the "@@" and look for the next one at the
      // closing mark, which may open a variable of its own.
      out.append("@@");
      // Resuming just after the opening mark means that in "@@Foo@@Text@@" the "@@" after Foo is
      // tried as the opening of Text.
      pos = open + 2;
    }
  }
  out.append(tmpl.substr(pos));
  return out;
}

bool TemplateUses(std::string_view tmpl, std::string_view name) {
  std::string token = "@@" + std::string(name) + "@@";
  // Case-insensitive; a "@@@Name@@" in the template also counts as a use.
  return common::FindNoCase(tmpl, token) != common::kNone;
}

std::string HttpPhoneNumber(std::string_view recipient, bool remove_plus) {
  std::string number(recipient);
  common::NormalisePhoneNumber(number, nullptr);
  // The plus is removed only after normalising, so it is the normalised form's leading "+" that is
  // dropped.
  if (remove_plus && StartsWithPlus(number)) number.erase(0, 1);
  return number;
}

std::string HttpSender(const HttpSmscSettings& settings, std::string_view message_sender) {
  std::string sender;
  // The message's own sender is used only when it is non-empty and either SenderAddressOverride is
  // set or IsNameInList finds it in SenderAddress; otherwise DefaultSender is used.
  if (!message_sender.empty() &&
      (settings.SenderAddressOverride || common::IsNameInList(message_sender, settings.SenderAddress))) {
    sender = message_sender;
  } else {
    sender = settings.DefaultSender;
  }
  // RemovePlus applies to either choice of sender.
  if (settings.RemovePlus && StartsWithPlus(sender)) sender.erase(0, 1);
  return sender;
}

std::string BuildHttpSmscRequest(const HttpSmscSettings& settings,
                                 const HttpRequestTarget& target, std::string_view path,
                                 bool keep_alive) {
  uint16_t usual_port = target.ssl ? 443 : 80;
  std::string host = target.server.host;
  // The port is written only when it is not the usual one for the scheme: SSL on 443 gives "host",
  // SSL on 8443 gives "host:8443".
  if (target.server.port != usual_port) host += ":" + std::to_string(target.server.port);
  std::string request;
  request.reserve(path.size() + 256);
  // Through a proxy, the request line carries the absolute URL and no Host header is written;
  // directly, the path goes in the request line and Host names the server.
  if (target.via_proxy) {
    request.append("GET http://").append(host).append(path).append(" HTTP/1.1\r\n");
    request.append("User-Agent: ").append(kProductBanner).append("\r\n");
  } else {
    request.append("GET ").append(path).append(" HTTP/1.1\r\n");
    request.append("User-Agent: ").append(kProductBanner).append("\r\n");
    request.append("Host: ").append(host).append("\r\n");
  }
  if (settings.HTTPUseAuth) {
    // The credentials are UserName and Password joined by ":", then Base64-encoded.
    request.append("Authorization: Basic ")
        .append(common::Base64EncodeString(settings.UserName + ":" + settings.Password))
        .append("\r\n");
  }
  request.append("Accept: */*\r\n");
  // The header matches keep_alive, so HttpServerWillClose decides from the answer whether the
  // socket can be reused.
  request.append(keep_alive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n");
  request.append("\r\n");
  return request;
}

std::string MaskHttpSmscAuthorization(std::string_view request) {
  std::string out(request);
  // Only the first Authorization line is masked. The replacement starts at its leading CRLF, so
  // "…agent\r\nAuthorization: Basic x\r\nAccept" becomes "…agent****\r\nAccept".
  size_t auth = common::FindNoCase(out, "\r\nAuthorization: Basic ");
  if (auth != common::kNone) {
    size_t end = out.find("\r\n", auth);
    if (end != std::string::npos) out.replace(auth, end - auth, "****");
  }
  return out;
}

// ---- The answer ---------------------------------------------------------------------------

std::string_view HttpAnswerBody(std::string_view response) {
  size_t header = GetHttpHeaderLength(response);
  // The body is empty when GetHttpHeaderLength returns 0, so the answer texts are then searched in
  // nothing.
  return header == 0 ? std::string_view() : response.substr(header);
}

HttpAnswerVerdict JudgeHttpSmscAnswer(const HttpSmscSettings& settings,
                                      std::string_view response, bool check_texts) {
  HttpAnswerVerdict verdict;
  // For status failures kind keeps its default value, while answers rejected by their text are
  // marked Final. 401 and 403 get their own wording and any other non-2xx status the generic one.
  verdict.status = IsHttpStatusLine(response);
  if (verdict.status == 401) {
    verdict.error_text = "HTTPSMSC:  Invalid user name or password";
    return verdict;
  }
  if (verdict.status == 403) {
    verdict.error_text =
        "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection "
        "not allowed from this IP address.";
    return verdict;
  }
  if (verdict.status < 200 || verdict.status > 299) {
    verdict.error_text = "HTTPSMSC:  Connection failed, HTTP status code = " +
                         std::to_string(verdict.status) + ".";
    return verdict;
  }
  if (check_texts) {
    std::string_view body = HttpAnswerBody(response);
    // Failure texts are checked first, so a body that also holds a success text still fails.
    for (const std::string& text : settings.ParseFailure) {
      if (common::FindNoCase(body, text) != common::kNone) {
        verdict.kind = HttpAnswerVerdict::Kind::Final;
        verdict.error_text = "HTTPSMSC:  Failure Response from SMSC";
        return verdict;
      }
    }
    // With no ParseSuccess texts, any 2xx body free of failure texts is accepted; when check_texts
    // is false, every 2xx is accepted.
    if (!settings.ParseSuccess.empty() &&
        std::none_of(settings.ParseSuccess.begin(), settings.ParseSuccess.end(),
                     [&](const std::string& text) {
                       return common::FindNoCase(body, text) != common::kNone;
                     })) {
      verdict.kind = HttpAnswerVerdict::Kind::Final;
      verdict.error_text = "HTTPSMSC:  SMSC Response indicates Failure";
      return verdict;
    }
  }
  verdict.kind = HttpAnswerVerdict::Kind::Accepted;
  return verdict;
}

bool HttpServerWillClose(std::string_view response) {
  size_t header = GetHttpHeaderLength(response);
  std::string_view head = header == 0 ? response : response.substr(0, header);
  std::string connection = GetHttpHeader(head, "Connection:", 100);
  size_t version = common::SkipBlanks(head);
  // An HTTP/1.0 answer closes unless it says Keep-Alive; any other answer stays open unless it
  // says close.
  bool http10 = head.substr(version, 8) == "HTTP/1.0";
  if (http10) return !common::EqualsNoCase(connection, "Keep-Alive");
  return common::EqualsNoCase(connection, "close");
}

std::string ExtractHttpMessageId(std::string_view body, std::string_view prefix) {
  // An empty result is returned when no prefix is configured or the prefix is not found in the
  // body.
  if (prefix.empty()) return {};
  size_t at = common::FindNoCase(body, prefix);
  if (at == common::kNone) return {};
  at = common::SkipSpaces(body, at);
  std::string id;
  // Collection stops at a space or control character, at "<" or ">", or after 149 characters.
  while (at < body.size() && id.size() < 149) {
    unsigned char c = static_cast<unsigned char>(body[at]);
    if (c < '!' || c == '<' || c == '>') break;
    id += static_cast<char>(c);
    ++at;
  }
  while (!id.empty() && (id.back() == '.' || id.back() == ',' || id.back() == ';')) id.pop_back();
  return id;
}

// ---- CDMA WAP push --------------------------------------------------------------------------

std::vector<CdmaWapSegment> SplitCdmaWapPush(std::string_view data_hex, uint32_t size_limit,
                                             uint16_t source_port, uint16_t destination_port) {
  std::vector<uint8_t> data = HexToOctets(data_hex);
  // Three octets of each segment go to the header ("00", the count and the index). A limit of 3 or
  // less puts all the data in one segment, and 540 keeps that at 1 when the data is empty.
  size_t per_segment = size_limit > 3 ? size_limit - 3 : data.size();
  if (per_segment == 0) per_segment = 1;
  // The count is one octet: never more than 255 segments.
  per_segment = std::max(per_segment, (data.size() + 254) / 255);
  // Empty data still yields one segment, carrying only the header and the ports.
  size_t count = data.empty() ? 1 : (data.size() + per_segment - 1) / per_segment;
  std::vector<CdmaWapSegment> segments;
  for (size_t i = 0; i < count; ++i) {
    CdmaWapSegment segment;
    segment.pdu = "00" + Hex2(static_cast<unsigned>(count)) + Hex2(static_cast<unsigned>(i));
    // Only the first segment carries the source and destination ports.
    if (i == 0) segment.pdu += Hex4(source_port) + Hex4(destination_port);
    size_t begin = i * per_segment;
    // The inner min keeps begin from exceeding the data, so the size never underflows.
    size_t size = std::min(per_segment, data.size() - std::min(begin, data.size()));
    segment.pdu += OctetsToHex(data.data() + begin, size);
    // more is "1" on every segment but the last.
    segment.more = i + 1 < count ? "1" : "0";
    segments.push_back(std::move(segment));
  }
  return segments;
}

}  // namespace gw
