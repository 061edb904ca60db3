// Submission parameters of the web interface.
#include "gateway/submit/web/submission_params.h"

#include <cstdio>
#include <cstdlib>

#include "common/strings/request_text.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/code_pages.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/routines.h"
#include "gateway/message/udh.h"
#include "gateway/routing/route_choice.h"
#include "gateway/submit/web/distribution_list.h"
#include "gateway/submit/web/web_request.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Same tag as the submission branch, so both branches' debug lines read as one stream.
constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kMaxUdhText = 500;
constexpr size_t kMaxSmallText = 1024;
constexpr size_t kMaxSender = 150;
constexpr size_t kMaxValidity = 50;
constexpr size_t kMaxNameText = 100;
constexpr size_t kMaxSmppOptions = 500;
constexpr size_t kMaxContinueUrl = 1024;
// At most this many SMPPOption_ parameters are scanned, even when the joined text stays short.
constexpr size_t kMaxSmppOptionParameters = 100;

// Returns an empty string when the parameter is absent. max bounds how much of the value is read.
std::string Param(const RequestParameters& request, std::string_view name,
                  size_t max = common::kUnbounded) {
  std::string value;
  request.Get(name, value, max);
  return value;
}

bool BoolParam(const RequestParameters& request, std::string_view name) {
  return common::IsTrueValue(Param(request, name, kMaxSmallText));
}

// A decimal parameter as atol reads it, cut to 16 bits.
uint16_t PortParam(const RequestParameters& request, std::string_view name) {
  // For example, "70000" gives 70000 & 0xFFFF = 4464. A non-numeric value gives 0, which callers
  // treat as not given.
  return static_cast<uint16_t>(std::atol(Param(request, name, kMaxSmallText).c_str()) & 0xFFFF);
}

// For example, "1F5" gives 0x1F5 & 0xFF = 0xF5. An absent or non-hex value gives whatever HexToInt
// returns for it, masked to a byte.
uint8_t HexByteParam(const RequestParameters& request, std::string_view name) {
  return static_cast<uint8_t>(common::HexToInt(Param(request, name, kMaxSmallText)) & 0xFF);
}

// "SMPPOption_<name>=<value>" parameters joined by "; ", at most 500
// characters in all.
std::string CollectSmppOptions(const RequestParameters& request) {
  std::string options;
  for (unsigned n = 1; n <= kMaxSmppOptionParameters; ++n) {
    std::string name;
    // The scan stops at the first n for which GetName finds no parameter. name is the full
    // parameter name, prefix included, since the value is fetched by it.
    if (!request.GetName("SMPPOption_", n, name, kMaxSmppOptions)) break;
    std::string entry = name + "=" + Param(request, name, kMaxSmppOptions);
    // Appending is bounded one past the limit, so the text can reach 500 characters, and the loop
    // then stops.
    if (!options.empty()) AppendBounded(options, "; ", kMaxSmppOptions + 1);
    AppendBounded(options, entry, kMaxSmppOptions + 1);
    if (options.size() >= kMaxSmppOptions) break;
  }
  return options;
}

// Turns the request into the simulated receipt of its ReceiptMessageId.
bool LoadSimulatedReceipt(WebSubmission& out, std::string& error) {
  pradlo::MessageIdTexts stored;
  int64_t submitted = 0;
  // The lookup returns the stored texts and the submission time for the id the provider gave.
  if (!pradlo::SMSCMessageIdGet2(kReceiptStore, out.receipt_message_id, stored, submitted)) {
    DebugLogF(kTag, "Receipt Message id %s not found", out.receipt_message_id.c_str());
    error = "ReceiptMessageId not found in our local database";
    return false;
  }
  // The HTTP connection stores the queue file name, the account, the sender
  // and the recipient of the message it sent.
  const std::string& stored_id = stored.text1;
  DebugLogF(kTag, "Receipt message id %s found for %s", stored_id.c_str(),
            out.receipt_message_id.c_str());
  out.content.binary = false;
  out.content.udh.clear();
  out.content.pid = 0;
  out.content.dcs = 0;
  // A receipt that names no outcome is treated as delivered.
  if (!out.receipt_delivered && !out.receipt_failed && !out.receipt_intransit) {
    out.receipt_delivered = true;
  }
  // The receipt text uses the stored id, or "unknown" when none was stored, and the current time
  // as its done date.
  out.content.text = ReceiptText(stored_id.empty() ? "unknown" : stored_id, out.receipt_delivered,
                                 out.receipt_intransit, submitted, plat::NowEpochSeconds());
  // The ids are swapped: the provider's id is kept for the SMSIN log, while receipt_message_id
  // becomes the stored id.
  out.receipt_given_id = out.receipt_message_id;
  out.receipt_message_id = stored_id;
  // The stored account, sender and recipient replace whatever the request gave. A receipt
  // therefore goes to the account that sent the original message.
  out.local_user = stored.text2;
  out.sender = stored.text3;
  out.recipients = {stored.text4.empty() ? std::string("unknown") : stored.text4};
  out.simulated_receipt = true;
  // A receipt reports to the gateway's own side; it is never sent on as an
  // SMS to the recipient it reports on.
  out.inbound = true;
  return true;
}

// A text given with a header in binary mode: UCS-2 code values, or GSM
// septets packed behind the header.
void EncodeTextBehindHeader(WebSubmission& out) {
  MessageContent& content = out.content;
  // Text that needs Unicode becomes UCS-2 hex with a UCS-2 coding. Otherwise it becomes GSM
  // septets, packed after a header of udh.size() / 2 octets; for example, the 12 hex digits
  // "050003A10201" give 6.
  if (common::UTF8StringRequiresUnicodeEncoding(content.text)) {
    content.dcs = Ucs2Dcs(content.dcs);
    DebugLog(kTag, "SMS message must be submitted with Unicode");  // the text stays off the console
    content.text = common::Utf8ToUCS2Hex(content.text);
    out.ucs2_text = true;
  } else {
    content.text = common::PackSeptetsHex(common::Utf8ToGsm(content.text), content.udh.size() / 2);
  }
}

}  // namespace

// An empty text passes, so an absent UDH is accepted by the hex check.
bool IsHexText(std::string_view text) {
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Before each group, any non-digits are skipped, and then up to that many digits are read. A
// missing group reads as 0. For example, "12345" gives year 1234, month 5 and zeros after that,
// which IsRealDate then refuses. Text with no digits gives year 0 and false, with out reset.
bool ParseDelayUntil(std::string_view text, SendTime& out) {
  out = SendTime();
  size_t pos = 0;
  auto group = [&](size_t max_digits) {
    while (pos < text.size() && !(text[pos] >= '0' && text[pos] <= '9')) ++pos;
    int value = 0;
    for (size_t n = 0; n < max_digits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
         ++n) {
      value = value * 10 + (text[pos++] - '0');
    }
    return value;
  };
  SendTime time;
  time.year = group(4);
  time.month = group(2);
  time.day = group(2);
  time.hour = group(2);
  time.minute = group(2);
  if (time.year == 0) return false;
  out = time;
  return true;
}

std::string NormaliseContinueUrl(std::string_view value) {
  std::string url(value);
  if (url.empty()) {
    url = "javascript:history.back()";
  } else if (common::FindNoCase(url, "://") == common::kNone &&
             common::FindNoCase(url, "javascript:") == common::kNone) {
    url = "http://" + url;
  }
  common::CutAtUtf8Boundary(url, kMaxContinueUrl);
  return url;
}

// Months outside 1..12 fail before the table is indexed. The leap rule makes February 29 valid in
// a year divisible by 400 but not in one divisible by 100 only.
bool IsRealDate(const SendTime& time) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (time.month < 1 || time.month > 12) return false;
  const bool leap = (time.year % 4 == 0 && time.year % 100 != 0) || time.year % 400 == 0;
  const int days = kDays[time.month - 1] + (time.month == 2 && leap ? 1 : 0);
  return time.day >= 1 && time.day <= days && time.hour >= 0 && time.hour < 24 &&
         time.minute >= 0 && time.minute < 60;
}

bool IsAllowedContinueUrl(std::string_view given, std::string_view normalised) {
  // Only an empty given value may keep the non-http default that NormaliseContinueUrl sets.
  if (given.empty()) return true;
  return common::StartsWithNoCase(normalised, "http://") ||
         common::StartsWithNoCase(normalised, "https://");
}

// A sender in the forced list is kept. Any other becomes the first entry, trimmed on the right;
// for example, with "A1 , B2" and sender "X", the result is "A1".
std::string ApplyForcedSender(std::string_view sender, std::string_view forced_senders) {
  if (forced_senders.empty() || common::IsNameInList(sender, forced_senders)) {
    return std::string(sender);
  }
  std::string first(forced_senders.substr(0, forced_senders.find(',')));
  common::TrimRight(first);
  return first;
}

std::string ReceiptText(std::string_view message_id, bool delivered, bool intransit,
                        int64_t submitted_epoch, int64_t done_epoch) {
  plat::LocalTime sub = plat::ToLocalTime(submitted_epoch);
  plat::LocalTime done = plat::ToLocalTime(done_epoch);
  const char* status = delivered ? "DELIVRD" : (intransit ? "ENROUTE" : "REJECTD");
  // A rejected receipt carries a non-zero error code; delivered and en-route receipts carry 000.
  const unsigned err = delivered || intransit ? 0 : 0x3E7;
  char text[256];
  // Years are printed with two digits through % 100, and the buffer bounds the whole text.
  std::snprintf(text, sizeof text,
                " sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done "
                "date:%02d%02d%02d%02d%02d stat:%s err:%03X",
                delivered ? 1 : 0, sub.year % 100, sub.month, sub.day, sub.hour, sub.minute,
                done.year % 100, done.month, done.day, done.hour, done.minute, status, err);
  return "id:" + std::string(message_id) + text;
}

bool ReadSubmissionParameters(std::string_view request, std::string_view account,
                              std::string_view forced_senders, WebSubmission& out,
                              std::string& error) {
  // Parses the raw request text and reads the settings snapshot at the time of the call.
  return ReadSubmissionParameters(RequestParameters(request), account, forced_senders,
                                  pradlo::SMSIniGetSnapshot(), out, error);
}

bool ReadSubmissionParameters(const RequestParameters& request, std::string_view account,
                              std::string_view forced_senders, const pradlo::IniSnapshot& ini,
                              WebSubmission& out, std::string& error) {
  // Reset first, so no field from an earlier use of out survives a partial parse.
  out = WebSubmission();
  error.clear();

  // Recipients.
  std::string phone = Param(request, "Phone");
  // Phone takes precedence; PhoneNumber is read only when Phone is empty.
  if (phone.empty()) phone = Param(request, "PhoneNumber");
  std::string port_text;
  out.recipients = LoadDistributionList(phone, account, &port_text);
  // LoadDistributionList may also report a port, which becomes the destination port unless
  // DestPort overrides it below.
  if (!port_text.empty()) out.dest_port = static_cast<uint16_t>(std::atol(port_text.c_str()));
  DebugLogF("Debug", "%u recipient entries", static_cast<unsigned>(out.recipients.size()));

  // Text or data, header, pid and dcs.
  MessageContent& content = out.content;
  // Read whole: a value cut to a bound ends at the last whole character
  // within it, which passes for a text that fits; it is measured below, as
  // given and as UTF-8 (a byte of a single-byte set takes up to three).
  const bool charset_known = GetRequestCharset(request, out.code_page);
  size_t given_bytes = 0;
  ReadRequestText(request, "Text", out.code_page, content.text, &given_bytes);
  // Data is read only when Text is empty, and marks the content binary only when it is itself
  // non-empty.
  if (content.text.empty()) {
    content.text = Param(request, "Data");
    given_bytes = content.text.size();
    content.binary = !content.text.empty();
  }
  content.udh = Param(request, "UDH", kMaxUdhText);
  content.pid = HexByteParam(request, "pid");
  content.dcs = HexByteParam(request, "dcs");
  // Any UDH makes the content binary, whichever of Text or Data was given.
  if (!content.udh.empty()) content.binary = true;

  // Sender, its port, and the account's forced senders.
  out.sender = Param(request, "Sender", kMaxSender);
  // A sender containing ':' carries a port, which NormalisePhoneNumber separates. A leading '+' is
  // then dropped from the number.
  if (out.sender.find(':') != std::string::npos) {
    std::string sender_port;
    std::string normalised = out.sender;
    common::NormalisePhoneNumber(normalised, &sender_port);
    if (!normalised.empty() && normalised.front() == '+') normalised.erase(0, 1);
    out.sender = normalised;
    out.source_port = static_cast<uint16_t>(std::atol(sender_port.c_str()));
  }
  // Forced senders apply to the sender after normalisation, so the list is compared with the
  // number without its port and '+'.
  out.sender = ApplyForcedSender(out.sender, forced_senders);

  // Pass-through texts, route, flags and the receipt id.
  out.validity = Param(request, "Validity", kMaxValidity);
  out.service_type = Param(request, "ServiceType", kMaxNameText);
  out.billing_info = Param(request, "BillingInfo", kMaxNameText);
  out.smsc_route = Param(request, "SMSCRoute", kMaxNameText);
  out.reply_requested = BoolParam(request, "ReplyRequested");
  std::string receipt = Param(request, "Receipt", kMaxSmallText);
  if (receipt.empty()) receipt = Param(request, "ReceiptRequested", kMaxSmallText);
  // The settings default applies only when the request gives neither Receipt nor ReceiptRequested.
  if (receipt.empty()) receipt = ini.GetString("ORVIK", "ReceiptRequested");
  out.receipt_requested = common::IsTrueValue(receipt);
  out.receipt_delivered = BoolParam(request, "ReceiptDelivered");
  out.receipt_failed = BoolParam(request, "ReceiptFailed");
  out.receipt_intransit = BoolParam(request, "ReceiptIntransit");
  out.receipt_message_id = Param(request, "ReceiptMessageId", kMaxNameText);

  // Simulated received messages.
  if (BoolParam(request, "InboundMessage") || BoolParam(request, "InboundMsg")) {
    // LocalUser, read next, replaces "~SMSIN" when it is given.
    out.local_user = "~SMSIN";
    out.inbound = true;
  }
  std::string local_user = Param(request, "LocalUser", kMaxNameText);
  if (!local_user.empty()) {
    out.local_user = local_user;
    out.inbound = true;
  }

  // Application ports: the port addressing header replaces any UDH.
  if (uint16_t port = PortParam(request, "SourcePort"); port != 0) out.source_port = port;
  if (uint16_t port = PortParam(request, "DestPort"); port != 0) out.dest_port = port;
  // The port header replaces any UDH that was given. For example, destination 5499 (0x157B) and
  // source 0 give "060504157B0000".
  if (out.source_port != 0 || out.dest_port != 0) {
    char udh[32];
    std::snprintf(udh, sizeof udh, "060504%04X%04X", out.dest_port, out.source_port);
    content.udh = udh;
    content.binary = true;
  }

  // Schedule, OTA view, continue URL, character set.
  const bool delay_given = ParseDelayUntil(Param(request, "DelayUntil", kMaxSmallText), out.delay);
  out.ota_view_xml = !Param(request, "OTA_SUBMIT_VIEWXML", kMaxSmallText).empty();
  const std::string continue_url = Param(request, "ContinueURL", kMaxContinueUrl);
  out.continue_url = NormaliseContinueUrl(continue_url);
  // Measured both as given and after conversion, because the conversion can grow the text; the
  // refusal itself waits for the ordered checks.
  const bool text_fits = given_bytes <= kMaxMessageText && content.text.size() <= kMaxMessageText;

  // Checks, in order.
  if (!out.receipt_message_id.empty() && !LoadSimulatedReceipt(out, error)) return false;
  if (out.recipients.empty() && !out.ota_view_xml) {
    error = "Invalid format for telephone number.";
    return false;
  }
  // A text taken in the wrong character set would be sent garbled.
  if (!charset_known) {
    error = "Invalid format for charset (unknown character set).";
    return false;
  }
  if (!out.smsc_route.empty() && !IsKnownSmscRoute(out.smsc_route)) {
    error = "Unknown smscRoute=" + out.smsc_route;
    return false;
  }
  // A text that was given but decodes to nothing (a leading %00, blanks
  // only) would be queued as a message without data.
  if (!out.simulated_receipt && content.text.empty() &&
      (!request.RawValue("Text").empty() || !request.RawValue("Data").empty())) {
    error = "Invalid format for Text/Data parameter (empty after decoding).";
    return false;
  }
  // What cannot be sent whole is not sent cut.
  if (!text_fits) {
    error = "Invalid format for Text/Data parameter (longer than 8192 bytes).";
    return false;
  }
  // A date that does not exist would name a delay directory no time reaches.
  if (delay_given && !IsRealDate(out.delay)) {
    error = "Invalid format for DelayUntil (not a real date and time).";
    return false;
  }
  if (!IsAllowedContinueUrl(continue_url, out.continue_url)) {
    error = "Invalid format for ContinueURL (http and https only).";
    return false;
  }
  // Collected only once the earlier checks have passed.
  out.smpp_options = CollectSmppOptions(request);
  if (!IsHexText(content.udh)) {
    error = "Invalid format for UDH (hexadecimal digit characters only).";
    return false;
  }
  if (!IsWholeUdh(content.udh)) {
    error = "Invalid format for UDH (length octet and information elements).";
    return false;
  }
  // Binary content that is not hex is refused without a header. With a header, it is taken as text
  // and encoded behind the header.
  if (content.binary && !IsHexText(content.text)) {
    if (content.udh.empty()) {
      error =
          "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit "
          "characters only).";
      return false;
    }
    EncodeTextBehindHeader(out);
  }
  // Half an octet can never be sent: refused before anything is charged.
  if (content.binary && content.text.size() % 2 != 0) {
    error =
        "Invalid format for Text/Data parameter when binary flag is set (an even number of "
        "hexadecimal digits only).";
    return false;
  }
  return true;
}

bool GetRequestCharset(const RequestParameters& request, unsigned& code_page) {
  // Code page 0 stands for UTF-8, both when returning true for UTF-8 and after a refusal.
  code_page = 0;
  const std::string charset = Param(request, "charset", kMaxSmallText);
  if (charset.empty() || common::EqualsNoCase(charset, "utf-8") ||
      common::EqualsNoCase(charset, "utf8")) {
    return true;
  }
  code_page = common::CharsetToCodePage(charset);
  // An empty text tells whether this system has the converter.
  std::string probe;
  // A non-zero code page is accepted only when converting the empty probe succeeds.
  if (code_page != 0 && common::CodePageToUtf8(probe, code_page)) return true;
  DebugLogF(kTag, "Unknown charset %s", common::PrintableText(charset).c_str());
  code_page = 0;
  return false;
}

void ReadRequestText(const RequestParameters& request, std::string_view name, unsigned code_page,
                     std::string& text, size_t* given_bytes) {
  // UTF-8 text is read through Get, unbounded and untrimmed. Any other code page reads the raw
  // bytes and converts them.
  if (code_page == 0) {
    request.Get(name, text);
    if (given_bytes != nullptr) *given_bytes = text.size();
    return;
  }
  text = request.Bytes(name);
  if (given_bytes != nullptr) *given_bytes = text.size();
  // A failed conversion empties the text. ReadSubmissionParameters then refuses it when the raw
  // value was not empty.
  if (!common::CodePageToUtf8(text, code_page)) text.clear();
  common::TrimRight(text);
}

}  // namespace gw
