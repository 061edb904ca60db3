// Requests to the gateway's web port and the receive callback.
#include "relay/notify/gateway_sms.h"

#include "common/http/http_client.h"
#include "common/http/receive_callback.h"
#include "common/runtime/http_response.h"
#include "common/strings/placeholders.h"
#include "common/strings/safe_text.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"

namespace relay {
namespace {

constexpr char kSendTag[] = "SendTextSMS";
// The gateway's built-in account for requests from the local host.
constexpr char kLocalUser[] = "localsystem";
constexpr char kLocalPassword[] = "yoln";
constexpr char kDefaultAddress[] = "127.0.0.1";
constexpr char kDefaultPort[] = "8800";

std::string Orvik(const char* key) { return pradlo::SMSIniGetProfileString("ORVIK", key); }

}  // namespace

std::string GatewayBaseUrl() {
  std::string address = Orvik("IPAddress");
  if (address.empty()) address = kDefaultAddress;
  std::string port = Orvik("WebPort");
  if (port.empty() || std::strtoul(port.c_str(), nullptr, 10) == 0) port = kDefaultPort;
  return std::string("http://") + kLocalUser + ":" + kLocalPassword + "@" + address + ":" + port;
}

GatewayAnswer RequestGateway(std::string_view path_and_query, const char* tag) {
  GatewayAnswer answer;
  common::HttpFetch fetch;
  const std::string url = GatewayBaseUrl() + std::string(path_and_query);
  // The text may be a password (the user pages' recovery SMS), the
  // over-the-air settings may hold secrets: the log shows only whom the
  // request is for, as the gateway's own log does.
  if (!common::RetrieveURL(url, "", fetch, 0, true, nullptr, kGatewayAnswerSeconds,
                           kGatewayAnswerSeconds, common::LogView{common::MaskMessageQuery})) {
    DebugLog(tag, "Internal Error - Unable to connect to SMS Gateway to send message");
    return answer;
  }
  answer.answered = true;
  answer.status = common::IsHttpStatusLine(fetch.response);
  if (fetch.header_length <= fetch.response.size()) {
    answer.body = fetch.response.substr(fetch.header_length);
  }
  return answer;
}

std::string TextSmsRequestPath(std::string_view sender, std::string_view phone_number,
                               std::string_view text) {
  std::string path = "/?PhoneNumber=@@PhoneNumberURL@@&Text=@@SMSTextURL@@";
  const auto form = common::UrlEscapeForm::kRelay;
  common::ReplacePlaceholderUrl(path, "@@PhoneNumberURL@@", phone_number, common::kUnbounded, form);
  common::ReplacePlaceholderUrl(path, "@@SMSTextURL@@", text, common::kUnbounded, form);
  if (!sender.empty()) {
    std::string part = "&Sender=@@Sender@@";
    common::ReplacePlaceholderUrl(part, "@@Sender@@", sender, common::kUnbounded, form);
    path += part;
  }
  return path;
}

bool SendTextSMS(std::string_view sender, std::string_view phone_number, std::string_view text) {
  const GatewayAnswer answer =
      RequestGateway(TextSmsRequestPath(sender, phone_number, text), kSendTag);
  if (!answer.answered) return false;
  if (answer.status < 200 || answer.status > 299) {
    DebugLogF(kSendTag, "SMS Gateway refused the message (HTTP status %u)",
              static_cast<unsigned>(answer.status));
    return false;
  }
  return true;
}

void ReplaceControlChars(std::string& text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
}

void ExecReceiveMMSCallback(const std::string& header_path) {
  common::ExecReceiveMMSCallback(Orvik("ReceiveMMSCallback"), header_path);
}

}  // namespace relay
