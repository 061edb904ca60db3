// The MMS compiler's encoder: header-file text to MMS PDU bytes. Reads and
// writes no files; programs/tamblo reads the header and part files and
// writes the result.
#include "common/mms_encoder/mms_encoder.h"

#include <array>
#include <optional>
#include <span>

#include "common/digest/base64.h"
#include "common/strings/dates.h"
#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/code_pages.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

namespace common {
namespace {

using Bytes = std::vector<uint8_t>;

// The IANA MIBenum of UTF-8. DecodeEncodedWords reports this code whenever it converts text to
// UTF-8.
constexpr uint32_t kCharsetUtf8 = 106;
// Prefixed by AppendTextString to a text whose first byte is 0x80 or above, so the decoder reads
// text and not a Short-integer.
constexpr uint8_t kQuote = 0x7F;
constexpr uint8_t kMessageTypeField = 0x8C;
constexpr uint8_t kTransactionIdField = 0x98;
constexpr uint8_t kVersionField = 0x8D;
constexpr uint8_t kDateField = 0x85;
constexpr uint8_t kFromField = 0x89;
constexpr uint8_t kFirstVersion13Field = 0xB7;
// Version octets are 0x80 | major << 4 | minor, as EncodeVersion builds them: 1.2 gives 0x92 and
// 1.3 gives 0x93.
constexpr uint8_t kVersion12 = 0x92;
constexpr uint8_t kVersion13 = 0x93;
constexpr uint8_t kInsertAddressToken = 0x81;
constexpr uint8_t kAddressPresentToken = 0x80;
constexpr uint8_t kAbsoluteToken = 0x80;
constexpr uint8_t kRelativeToken = 0x81;
// Well-known parameters and part headers (WSP assignments, encoded octets).
constexpr uint8_t kParamCharset = 0x81;
constexpr uint8_t kParamName = 0x85;
constexpr uint8_t kParamFilename = 0x86;
constexpr uint8_t kParamType = 0x89;
constexpr uint8_t kParamStart = 0x8A;
constexpr uint8_t kPartContentLocation = 0x8E;
constexpr uint8_t kPartContentId = 0xC0;

// One name/octet pair of a value table. FindToken matches the name without regard to case, and the
// code is the octet written.
struct Token {
  const char* name;
  uint8_t code;
};

// Message-type names for the file's Message-Type line. MessageTypeCode reads only the first such
// line.
constexpr Token kMessageTypes[] = {
    {"m-send-req", 0x80},         {"m-send-conf", 0x81},       {"m-notification-ind", 0x82},
    {"m-notifyresp-ind", 0x83},   {"m-retrieve-conf", 0x84},   {"m-acknowledge-ind", 0x85},
    {"m-delivery-ind", 0x86},     {"m-read-rec-ind", 0x87},    {"m-read-orig-ind", 0x88},
    {"m-forward-req", 0x89},      {"m-forward-conf", 0x8A},    {"m-mbox-store-req", 0x8B},
    {"m-mbox-store-conf", 0x8C},  {"m-mbox-view-req", 0x8D},   {"m-mbox-view-conf", 0x8E},
    {"m-mbox-upload-req", 0x8F},  {"m-mbox-upload-conf", 0x90}, {"m-mbox-delete-req", 0x91},
    {"m-mbox-delete-conf", 0x92}, {"m-mbox-descr", 0x93},      {"m-cancel-req", 0x94},
    {"m-cancel-conf", 0x95},
};
// Message types whose PDU ends in a Content-Type and a multipart body: m-send-req,
// m-retrieve-conf, m-mbox-upload-req and m-mbox-descr. EncodeMms writes parts only for these.
constexpr uint8_t kBodyTypes[] = {0x80, 0x84, 0x8F, 0x93};
// Types that must carry a Date; a file without one gets the compile time.
constexpr uint8_t kDatedTypes[] = {0x84, 0x86, 0x88};
// An m-send-req whose file names no From gets an Insert-address-token From.
constexpr uint8_t kSendReq = 0x80;

constexpr Token kYesNo[] = {{"Yes", 0x80}, {"No", 0x81}};
constexpr Token kClasses[] = {{"Personal", 0x80}, {"Advertisement", 0x81}, {"Informational", 0x82}, {"Auto", 0x83}};
constexpr Token kPriorities[] = {{"Low", 0x80}, {"Normal", 0x81}, {"High", 0x82}};
constexpr Token kVisibility[] = {{"Hide", 0x80}, {"Show", 0x81}};
// Both spellings of Unrecognised map to 0x84, so either is accepted.
constexpr Token kStatuses[] = {{"Expired", 0x80},      {"Retrieved", 0x81},     {"Rejected", 0x82},
                               {"Deferred", 0x83},     {"Unrecognised", 0x84},  {"Unrecognized", 0x84},
                               {"Indeterminate", 0x85}, {"Forwarded", 0x86},    {"Unreachable", 0x87}};
constexpr Token kReadStatuses[] = {{"Read", 0x80}, {"Deleted", 0x81}};
constexpr Token kReplyCharging[] = {
    {"Requested", 0x80}, {"Requested-text", 0x81}, {"Accepted", 0x82}, {"Accepted-text", 0x83}};
constexpr Token kMmStates[] = {{"Draft", 0x80}, {"Sent", 0x81}, {"New", 0x82}, {"Retrieved", 0x83}, {"Forwarded", 0x84}};
constexpr Token kMmFlagTokens[] = {{"Add-token", 0x80}, {"Remove-token", 0x81}, {"Filter-token", 0x82}};
constexpr Token kTotalsTokens[] = {{"Message-total-token", 0x80}, {"Size-total-token", 0x81}};
constexpr Token kQuotaTokens[] = {{"Message-quota-token", 0x80}, {"Size-quota-token", 0x81}};
// Only Manual has a token. Any other mode is written as text under field 0xB5; see the
// RetrievalMode case of EncodeField.
constexpr Token kRetrievalModes[] = {{"Manual", 0x80}};
constexpr Token kContentClasses[] = {{"text", 0x80},        {"image-basic", 0x81}, {"image-rich", 0x82},
                                     {"video-basic", 0x83}, {"video-rich", 0x84},  {"megapixel", 0x85},
                                     {"content-basic", 0x86}, {"content-rich", 0x87}};
// These names contain blanks, which still match because FindToken compares the whole trimmed
// value.
constexpr Token kCancelStatuses[] = {{"Cancel Request Successfully received", 0x80},
                                     {"Cancel Request corrupted", 0x81}};
// Codes missing here still pass as a plain number from 128 to 255, because this field's kind is
// EnumOrNumber.
constexpr Token kResponseStatuses[] = {
    {"Ok", 0x80},
    {"Error-unspecified", 0x81},
    {"Error-service-denied", 0x82},
    {"Error-message-format-corrupt", 0x83},
    {"Error-sending-address-unresolved", 0x84},
    {"Error-message-not-found", 0x85},
    {"Error-network-problem", 0x86},
    {"Error-content-not-accepted", 0x87},
    {"Error-unsupported-message", 0x88},
    {"Error-transient-failure", 0xC0},
    {"Error-transient-sending-address-unresolved", 0xC1},
    {"Error-transient-message-not-found", 0xC2},
    {"Error-transient-network-problem", 0xC3},
    {"Error-transient-partial-success", 0xC4},
    {"Error-permanent-failure", 0xE0},
    {"Error-permanent-service-denied", 0xE1},
    {"Error-permanent-message-format-corrupt", 0xE2},
    {"Error-permanent-sending-address-unresolved", 0xE3},
    {"Error-permanent-message-not-found", 0xE4},
    {"Error-permanent-content-not-accepted", 0xE5},
    {"Error-permanent-reply-charging-limitations-not-met", 0xE6},
    {"Error-permanent-reply-charging-request-not-accepted", 0xE7},
    {"Error-permanent-reply-charging-forwarding-denied", 0xE8},
    {"Error-permanent-reply-charging-not-supported", 0xE9},
    {"Error-permanent-address-hiding-not-supported", 0xEA},
};
constexpr Token kRetrieveStatuses[] = {
    {"Ok", 0x80},
    {"Error-transient-failure", 0xC0},
    {"Error-transient-message-not-found", 0xC1},
    {"Error-transient-network-problem", 0xC2},
    {"Error-permanent-failure", 0xE0},
    {"Error-permanent-service-denied", 0xE1},
    {"Error-permanent-message-not-found", 0xE2},
    {"Error-permanent-content-unsupported", 0xE3},
};
constexpr Token kStoreStatuses[] = {
    {"Success", 0x80},
    {"Error-transient-failure", 0xC0},
    {"Error-transient-network-problem", 0xC1},
    {"Error-permanent-failure", 0xE0},
    {"Error-permanent-service-denied", 0xE1},
    {"Error-permanent-message-format-corrupt", 0xE2},
    {"Error-permanent-message-not-found", 0xE3},
    {"Error-permanent-mmbox-full", 0xE4},
};

// Selects the branch of EncodeField that parses a value and lays out its octets.
enum class Kind {
  Text,           // Text-string
  Encoded,        // Encoded-string-value
  Address,        // From: Address-present-token or Insert-address-token
  LongInt,        // Long-integer
  IntValue,       // Integer-value
  Date,           // Long-integer of seconds since 1970
  Time,           // absolute date or relative seconds
  Enum,           // a token of the list
  EnumOrNumber,   // a token of the list, or a number
  ClassValue,     // a class token, or a text class
  CountAddress,   // "n,address": Previously-Sent-By
  CountDate,      // "n,date": Previously-Sent-Date
  TokenEncoded,   // "token,text": MM-Flags
  TokenInteger,   // "token,n": Mbox-Totals, Mbox-Quotas
  RetrievalMode,  // "Manual", else the mode as text in the next field
};

// The name is compared exactly with CanonicalName's output. A non-repeatable field keeps only its
// first line that encodes; a repeatable one is written once for each line.
struct FieldSpec {
  const char* name;  // lower case, without the "x-mms-" prefix
  uint8_t code;
  Kind kind;
  std::span<const Token> tokens;
  bool repeatable;
};

// Some names share a code (cc and d-cc, to and d-to, read-reply and read-report). EncodeMms marks
// seen[] by code, so two such non-repeatable lines give one field. The "d-" names map to To and
// Cc.
constexpr FieldSpec kFields[] = {
    {"bcc", 0x81, Kind::Encoded, {}, true},
    {"cc", 0x82, Kind::Encoded, {}, true},
    {"d-cc", 0x82, Kind::Encoded, {}, true},
    {"content-location", 0x83, Kind::Text, {}, false},
    {"date", 0x85, Kind::Date, {}, false},
    {"delivery-report", 0x86, Kind::Enum, kYesNo, false},
    {"delivery-time", 0x87, Kind::Time, {}, false},
    {"expiry", 0x88, Kind::Time, {}, false},
    {"from", 0x89, Kind::Address, {}, false},
    {"message-class", 0x8A, Kind::ClassValue, kClasses, false},
    {"message-id", 0x8B, Kind::Text, {}, false},
    {"message-size", 0x8E, Kind::LongInt, {}, false},
    {"priority", 0x8F, Kind::Enum, kPriorities, false},
    {"read-reply", 0x90, Kind::Enum, kYesNo, false},
    {"read-report", 0x90, Kind::Enum, kYesNo, false},
    {"report-allowed", 0x91, Kind::Enum, kYesNo, false},
    {"response-status", 0x92, Kind::EnumOrNumber, kResponseStatuses, false},
    {"response-text", 0x93, Kind::Encoded, {}, false},
    {"sender-visibility", 0x94, Kind::Enum, kVisibility, false},
    {"status", 0x95, Kind::EnumOrNumber, kStatuses, false},
    {"subject", 0x96, Kind::Encoded, {}, false},
    {"to", 0x97, Kind::Encoded, {}, true},
    {"d-to", 0x97, Kind::Encoded, {}, true},
    {"transaction-id", 0x98, Kind::Text, {}, false},
    {"retrieve-status", 0x99, Kind::EnumOrNumber, kRetrieveStatuses, false},
    {"retrieve-text", 0x9A, Kind::Encoded, {}, false},
    {"read-status", 0x9B, Kind::Enum, kReadStatuses, false},
    {"reply-charging", 0x9C, Kind::Enum, kReplyCharging, false},
    {"reply-charging-deadline", 0x9D, Kind::Time, {}, false},
    {"reply-charging-id", 0x9E, Kind::Text, {}, false},
    {"reply-charging-size", 0x9F, Kind::LongInt, {}, false},
    {"previously-sent-by", 0xA0, Kind::CountAddress, {}, true},
    {"previously-sent-date", 0xA1, Kind::CountDate, {}, true},
    {"store", 0xA2, Kind::Enum, kYesNo, false},
    {"mm-state", 0xA3, Kind::Enum, kMmStates, false},
    {"mm-flags", 0xA4, Kind::TokenEncoded, kMmFlagTokens, true},
    {"store-status", 0xA5, Kind::EnumOrNumber, kStoreStatuses, false},
    {"store-status-text", 0xA6, Kind::Encoded, {}, false},
    {"stored", 0xA7, Kind::Enum, kYesNo, false},
    {"totals", 0xA9, Kind::Enum, kYesNo, false},
    {"mbox-totals", 0xAA, Kind::TokenInteger, kTotalsTokens, false},
    {"quotas", 0xAB, Kind::Enum, kYesNo, false},
    {"mbox-quotas", 0xAC, Kind::TokenInteger, kQuotaTokens, false},
    {"message-count", 0xAD, Kind::IntValue, {}, false},
    {"start", 0xAF, Kind::IntValue, {}, false},
    {"distribution-indicator", 0xB1, Kind::Enum, kYesNo, false},
    {"limit", 0xB3, Kind::IntValue, {}, false},
    {"recommended-retrieval-mode", 0xB4, Kind::RetrievalMode, kRetrievalModes, false},
    {"recommended-retrieval-mode-text", 0xB5, Kind::Encoded, {}, false},
    {"status-text", 0xB6, Kind::Encoded, {}, false},
    {"applic-id", 0xB7, Kind::Text, {}, false},
    {"reply-applic-id", 0xB8, Kind::Text, {}, false},
    {"aux-applic-info", 0xB9, Kind::Text, {}, false},
    {"content-class", 0xBA, Kind::EnumOrNumber, kContentClasses, false},
    {"drm-content", 0xBB, Kind::Enum, kYesNo, false},
    {"adaptation-allowed", 0xBC, Kind::Enum, kYesNo, false},
    {"replace-id", 0xBD, Kind::Text, {}, false},
    {"cancel-id", 0xBE, Kind::Text, {}, false},
    {"cancel-status", 0xBF, Kind::Enum, kCancelStatuses, false},
};
// The code that a RetrievalMode value other than Manual is written under, in place of the spec's
// code.
constexpr uint8_t kRetrievalModeTextField = 0xB5;

// Mail transport headers the router copies from a mail; they mean nothing
// to a handset.
constexpr std::string_view kDroppedHeaders[] = {"received", "return-path", "mime-version",
                                                "content-transfer-encoding", "delivered-to"};

// A Location line opens a new part, and ID and Header lines attach to the most recent one.
// ParseMmsHeaderFile drops any other name with the reserved prefix.
constexpr std::string_view kPartLocation = "X-ZintMMS-Content-Location";
constexpr std::string_view kPartId = "X-ZintMMS-Content-ID";
constexpr std::string_view kPartHeader = "X-ZintMMS-Content-Header";
constexpr std::string_view kOurPrefix = "X-ZintMMS-";
// Compared only after CanonicalName has lowered the name.
constexpr std::string_view kMmsPrefix = "x-mms-";

// Built-in extension-to-media pairs. MmsContentTypeForFileName matches the extension without
// regard to case.
struct ExtensionType {
  const char* extension;
  const char* type;
};
// What MMS content uses; the program's MIME database covers the rest.
constexpr ExtensionType kExtensionTypes[] = {
    {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
    {".png", "image/png"},    {".wbmp", "image/vnd.wap.wbmp"}, {".bmp", "image/bmp"},
    {".txt", "text/plain"},   {".smil", "application/smil"}, {".smi", "application/smil"},
    {".dm", "application/vnd.oma.drm.message"}, {".dcf", "application/vnd.oma.drm.content"},
    {".mms", "application/vnd.wap.mms-message"}, {".wml", "text/vnd.wap.wml"},
    {".vcf", "text/x-vcard"}, {".vcs", "text/x-vcalendar"}, {".amr", "audio/amr"},
    {".mid", "audio/midi"},   {".midi", "audio/midi"},      {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},    {".3gp", "video/3gpp"},       {".mp4", "video/mp4"},
    {".imy", "audio/imelody"}, {".xhtml", "application/xhtml+xml"}, {".html", "text/html"},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips only blanks and tabs. A trailing CR is removed per line by ParseMmsHeaderFile.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Control characters never reach a PDU: a NUL would end a text early and
// CR or LF would split the line again in the next decoder. ESC stays for
// the ISO-2022 charsets.
std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes are dropped, not replaced: "a\tb" becomes "ab", while ESC (0x1B) passes.
    if (b < 0x20 && b != 0x1B) continue;
    if (b == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

// Quotes, then angle brackets, around a Content-ID or a parameter value.
std::string_view StripQuotePairs(std::string_view text) {
  // Pairs are peeled repeatedly, so "\"<id>\"" becomes "<id>" and then "id". Only matching ends
  // are removed; a lone quote stays.
  while (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') ||
                              (text.front() == '\'' && text.back() == '\'') ||
                              (text.front() == '<' && text.back() == '>'))) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// Linear scan in table order; the first case-insensitive match wins. Returns null when nothing
// matches.
const Token* FindToken(std::span<const Token> tokens, std::string_view name) {
  for (const Token& t : tokens) {
    if (EqualsNoCase(t.name, name)) return &t;
  }
  return nullptr;
}

// The caller must pass CanonicalName's output (lower case, prefix removed); the comparison is
// exact.
const FieldSpec* FindField(std::string_view canonical) {
  for (const FieldSpec& f : kFields) {
    if (canonical == f.name) return &f;
  }
  return nullptr;
}

// "  X-Mms-Priority " gives "priority", and "Subject" gives "subject". The prefix is removed once,
// case-insensitively, because the text is lowered first.
std::string CanonicalName(std::string_view name) {
  std::string lower = Lower(Trim(name));
  if (lower.starts_with(kMmsPrefix)) lower.erase(0, kMmsPrefix.size());
  return lower;
}

// Accepts digits only after trimming: no sign, no blanks inside. At most 10 digits keeps the
// uint64 sum from overflowing, and the UINT32_MAX test then rejects "4294967296". Empty text
// fails.
bool ParseUnsigned(std::string_view text, uint32_t& value) {
  text = Trim(text);
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// ------------------------------------------------------------ value encoders

// Text-string: a text that starts with an octet of 0x80 or above is quoted
// so that it cannot be read as a Short-integer.
void AppendTextString(std::string_view text, Bytes& out) {
  // Only the first byte decides the quote. Empty text becomes a lone NUL.
  if (!text.empty() && static_cast<unsigned char>(text.front()) >= 0x80) out.push_back(kQuote);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// A WSP Value-length, then the value. EncodeField and AppendContentType use it for their
// general-form values.
void AppendWithLength(const Bytes& value, Bytes& out) {
  EncodeValueLength(static_cast<uint32_t>(value.size()), out);
  out.insert(out.end(), value.begin(), value.end());
}

// Encoded-string-value: plain ASCII as a Text-string, anything else with
// its charset.
void AppendEncodedString(std::string_view value, Bytes& out) {
  // DecodeEncodedWords gives the text and a charset code, with 0 meaning plain ASCII. Control
  // bytes are removed after decoding, so a "=0A" inside an encoded word is dropped too. When there
  // is a charset the layout is Value-length, charset Integer-value, Text-string.
  std::string text;
  uint32_t charset = 0;
  DecodeEncodedWords(value, text, charset);
  text = CleanText(text);
  if (charset == 0) {
    AppendTextString(text, out);
    return;
  }
  Bytes inner;
  EncodeIntegerValue(charset, inner);
  AppendTextString(text, inner);
  AppendWithLength(inner, out);
}

// Splits at the first comma only, so "3,a,b" gives "3" and "a,b". Returns false when there is no
// comma, which EncodeField treats as an unreadable value.
bool SplitPair(std::string_view value, std::string_view& first, std::string_view& second) {
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  first = Trim(value.substr(0, comma));
  second = Trim(value.substr(comma + 1));
  return true;
}

// One field's octets, or nothing when the value cannot be read.
std::optional<Bytes> EncodeField(const FieldSpec& spec, std::string_view value) {
  // The first octet is the field code. EncodeMms reads (*encoded)[0] as the field actually
  // written, which the RetrievalMode case can change.
  Bytes out = {spec.code};
  // Text kinds use this cleaned copy. The Encoded kinds take the raw value instead, because
  // encoded words must reach DecodeEncodedWords intact; AppendEncodedString cleans after decoding.
  const std::string clean = CleanText(Trim(value));
  uint32_t number = 0;
  switch (spec.kind) {
    case Kind::Text:
      AppendTextString(clean, out);
      return out;
    case Kind::Encoded:
      AppendEncodedString(value, out);
      return out;
    case Kind::Address: {
      // An empty From or the token name gives Value-length 1 followed by Insert-address-token. Any
      // other value gives Value-length, Address-present-token, then the address as an
      // Encoded-string-value.
      if (clean.empty() || EqualsNoCase(clean, "Insert-address-token")) {
        out.push_back(1);
        out.push_back(kInsertAddressToken);
        return out;
      }
      Bytes inner = {kAddressPresentToken};
      AppendEncodedString(value, inner);
      AppendWithLength(inner, out);
      return out;
    }
    case Kind::LongInt:
      // A non-numeric size returns nullopt, and EncodeMms then skips the line without marking the
      // field seen.
      if (!ParseUnsigned(clean, number)) return std::nullopt;
      EncodeLongInteger(number, out);
      return out;
    case Kind::IntValue:
      if (!ParseUnsigned(clean, number)) return std::nullopt;
      EncodeIntegerValue(number, out);
      return out;
    case Kind::Date: {
      int64_t seconds = 0;
      // Limited to 0..UINT32_MAX because the value goes through a uint32_t.
      if (!ParseMmsDate(clean, seconds) || seconds < 0 || seconds > UINT32_MAX) return std::nullopt;
      EncodeLongInteger(static_cast<uint32_t>(seconds), out);
      return out;
    }
    // A bare number is tried first and means relative seconds: "3600" gives Value-length, 0x81,
    // Long-integer 3600. Only date text becomes absolute, so a number never reads as an epoch date
    // here.
    case Kind::Time: {
      Bytes inner;
      int64_t seconds = 0;
      if (ParseUnsigned(clean, number)) {
        inner.push_back(kRelativeToken);
        EncodeLongInteger(number, inner);
      } else if (ParseMmsDate(clean, seconds) && seconds >= 0 && seconds <= UINT32_MAX) {
        inner.push_back(kAbsoluteToken);
        EncodeLongInteger(static_cast<uint32_t>(seconds), inner);
      } else {
        return std::nullopt;
      }
      AppendWithLength(inner, out);
      return out;
    }
    case Kind::Enum:
    case Kind::EnumOrNumber: {
      // Names are tried before numbers, so "Ok" gives 0x80 even for EnumOrNumber fields.
      if (const Token* t = FindToken(spec.tokens, clean)) {
        out.push_back(t->code);
        return out;
      }
      // A number the table has no name for, as the decoders print it.
      if (spec.kind == Kind::EnumOrNumber && ParseUnsigned(clean, number) && number >= 0x80 && number <= 0xFF) {
        out.push_back(static_cast<uint8_t>(number));
        return out;
      }
      return std::nullopt;
    }
    // "Personal" gives 0x80. Any other non-empty text, such as "Premium", becomes a Token-text
    // class; empty text is rejected.
    case Kind::ClassValue:
      if (const Token* t = FindToken(spec.tokens, clean)) {
        out.push_back(t->code);
      } else {
        if (clean.empty()) return std::nullopt;
        AppendTextString(clean, out);  // Token-text class
      }
      return out;
    // "3,+447700900001/TYPE=PLMN" gives Value-length, Integer-value 3, then the address as an
    // Encoded-string-value. The pair is split from the raw value so encoded words survive for
    // AppendEncodedString.
    case Kind::CountAddress:
    case Kind::CountDate: {
      std::string_view count, rest;
      if (!SplitPair(value, count, rest) || !ParseUnsigned(count, number)) return std::nullopt;
      Bytes inner;
      EncodeIntegerValue(number, inner);
      if (spec.kind == Kind::CountAddress) {
        AppendEncodedString(rest, inner);
      } else {
        int64_t seconds = 0;
        // The date half goes through CleanText before parsing and has the same 32-bit range as a
        // Date field.
        if (!ParseMmsDate(CleanText(rest), seconds) || seconds < 0 || seconds > UINT32_MAX) return std::nullopt;
        EncodeLongInteger(static_cast<uint32_t>(seconds), inner);
      }
      AppendWithLength(inner, out);
      return out;
    }
    // The token must come from the field's own list. "Size-total-token,5" gives Value-length,
    // 0x81, Integer-value 5; MM-Flags take text after the token instead of a number.
    case Kind::TokenEncoded:
    case Kind::TokenInteger: {
      std::string_view token, rest;
      if (!SplitPair(value, token, rest)) return std::nullopt;
      const Token* t = FindToken(spec.tokens, token);
      if (t == nullptr) return std::nullopt;
      Bytes inner = {t->code};
      if (spec.kind == Kind::TokenEncoded) {
        AppendEncodedString(rest, inner);
      } else {
        if (!ParseUnsigned(rest, number)) return std::nullopt;
        EncodeIntegerValue(number, inner);
      }
      AppendWithLength(inner, out);
      return out;
    }
    // "Manual" gives 0x80 under this field. Anything else is rewritten to field 0xB5 with the
    // value as an Encoded-string-value, and EncodeMms then marks 0xB5 seen as well.
    case Kind::RetrievalMode:
      if (const Token* t = FindToken(spec.tokens, clean)) {
        out.push_back(t->code);
        return out;
      }
      // The decoders print the text form of the mode under this same name.
      out[0] = kRetrievalModeTextField;
      AppendEncodedString(value, out);
      return out;
  }
  // Every Kind returns inside the switch. This return only satisfies the compiler.
  return std::nullopt;
}

// "1.2" gives 0x92, "1" gives 0x9F (no minor); 0 when unreadable.
uint8_t EncodeVersion(std::string_view text) {
  text = Trim(text);
  const size_t dot = text.find('.');
  // A minor of 15 stands for "no minor": "1" gives 0x80 | 0x10 | 0x0F = 0x9F. An explicit ".15" is
  // refused because it would read the same way. A major above 7 does not fit its three bits.
  uint32_t major = 0, minor = 15;
  if (!ParseUnsigned(text.substr(0, dot), major)) return 0;
  if (dot != std::string_view::npos && !ParseUnsigned(text.substr(dot + 1), minor)) return 0;
  if (major > 7 || minor > 15 || (dot != std::string_view::npos && minor == 15)) return 0;
  return static_cast<uint8_t>(0x80 | (major << 4) | minor);
}

using Parameter = MmsContentParameter;

// "type; a=b; c=\"d\"" into the media type and its parameters.
void SplitContentType(std::string_view text, std::string& media, std::vector<Parameter>& params) {
  // Items are split at ';'. The loop runs while pos <= size, so a trailing ';' yields an empty
  // item, which is skipped. The first item is the media, even when empty. Names are lowered, and
  // one pair of double quotes around a value is removed. Items with no '=' or a leading '=' are
  // ignored. `text/plain; Charset="utf-8"; x` gives text/plain and {charset, utf-8}. Parameters
  // are appended to params.
  size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    size_t semi = text.find(';', pos);
    if (semi == std::string_view::npos) semi = text.size();
    const std::string_view item = Trim(text.substr(pos, semi - pos));
    pos = semi + 1;
    if (first) {
      media = CleanText(item);
      first = false;
      continue;
    }
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view v = Trim(item.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    params.push_back({Lower(Trim(item.substr(0, eq))), CleanText(v)});
  }
}

// A non-empty run of printable ASCII without blanks or separators. Application header and
// parameter names failing this are dropped rather than written.
bool IsTokenName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A Content-type value: a type without parameters alone (a Short-integer
// when well-known, else its text); with parameters, in the general form.
void AppendContentType(std::string_view media, const std::vector<Parameter>& params, Bytes& out) {
  // A known type becomes the Short-integer 0x80 | code; an unknown one is written as a
  // Text-string.
  const uint8_t code = WspContentTypeCode(media);
  Bytes value;
  if (code != kUnknownContentTypeCode) {
    value.push_back(static_cast<uint8_t>(0x80 | code));
  } else {
    AppendTextString(media, value);
  }
  // With no parameters the type is written with no length prefix.
  if (params.empty()) {  // Constrained-media: the type alone
    out.insert(out.end(), value.begin(), value.end());
    return;
  }
  // charset is typed only when WspCharsetCode knows it. Otherwise it falls through and, as a token
  // name, is written as an untyped text parameter. name, filename, type and start always use their
  // well-known octets.
  for (const Parameter& p : params) {
    if (p.name == "charset") {
      const uint32_t charset = WspCharsetCode(p.value);
      if (charset != 0) {
        value.push_back(kParamCharset);
        EncodeIntegerValue(charset, value);
        continue;
      }
    } else if (p.name == "name") {
      value.push_back(kParamName);
      AppendTextString(p.value, value);
      continue;
    } else if (p.name == "filename") {
      value.push_back(kParamFilename);
      AppendTextString(p.value, value);
      continue;
    } else if (p.name == "type") {
      value.push_back(kParamType);
      const uint8_t type_code = WspContentTypeCode(p.value);
      if (type_code != kUnknownContentTypeCode) {
        value.push_back(static_cast<uint8_t>(0x80 | type_code));
      } else {
        AppendTextString(p.value, value);
      }
      continue;
    } else if (p.name == "start") {
      value.push_back(kParamStart);
      AppendTextString(p.value, value);
      continue;
    }
    // Other names need to be tokens and then go out as two Text-strings. A name such as "a b" is
    // dropped.
    if (!IsTokenName(p.name)) continue;
    AppendTextString(p.name, value);  // untyped parameter: name and text value
    AppendTextString(p.value, value);
  }
  // With parameters the whole value carries a Value-length (the general form).
  AppendWithLength(value, out);
}

// Only the first Message-Type line counts: an unknown name sets known to false and returns 0. A
// file without the line gets 0x84 with known left true.
uint8_t MessageTypeCode(const MmsHeaderFile& file, bool& known) {
  known = true;
  for (const MmsHeaderLine& line : file.headers) {
    if (CanonicalName(line.name) != "message-type") continue;
    const Token* t = FindToken(kMessageTypes, CleanText(Trim(line.value)));
    known = t != nullptr;
    return t != nullptr ? t->code : 0;
  }
  return 0x84;  // what the decoders assume of a message without the field
}

bool Contains(std::span<const uint8_t> set, uint8_t code) {
  for (uint8_t c : set) {
    if (c == code) return true;
  }
  return false;
}

// --------------------------------------------------------------- dates

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
    size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ',') ++end;
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// A missing zone means UTC. "+0130" gives 90 minutes and "-0500" gives -300. A signed zone needs
// exactly four digits. Named zones cover the North American abbreviations listed; any other word
// fails.
bool ParseZone(std::string_view zone, int& offset_minutes) {
  if (zone.empty() || EqualsNoCase(zone, "GMT") || EqualsNoCase(zone, "UT") || EqualsNoCase(zone, "UTC") ||
      EqualsNoCase(zone, "Z")) {
    offset_minutes = 0;
    return true;
  }
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 5) {
    uint32_t hhmm = 0;
    if (!ParseUnsigned(zone.substr(1), hhmm)) return false;
    const int minutes = static_cast<int>(hhmm / 100 * 60 + hhmm % 100);
    offset_minutes = zone[0] == '-' ? -minutes : minutes;
    return true;
  }
  static constexpr std::pair<std::string_view, int> kNamed[] = {
      {"EST", -300}, {"EDT", -240}, {"CST", -360}, {"CDT", -300},
      {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}};
  for (const auto& [name, offset] : kNamed) {
    if (EqualsNoCase(zone, name)) {
      offset_minutes = offset;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------- encoded words

struct Segment {
  std::string charset;  // empty for plain text between encoded words
  std::string bytes;
};

// '_' becomes a blank and "=XX" with two hex digits becomes that byte. A '=' not followed by two
// hex digits is kept as is. Always returns true.
bool DecodeQ(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out.push_back(' ');
    } else if (text[i] == '=' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return true;
}

// One encoded word at value[pos] ("=?" already there): its charset and
// bytes, and the position after it. The text ends at the first "?=" that
// ends the value or is followed by a blank or another word, so a "?" left
// unescaped inside the text does not end it early.
bool ReadEncodedWord(std::string_view value, size_t pos, Segment& word, size_t& next) {
  // The charset ends at the first '?' after "=?", which must be followed by one encoding letter
  // and another '?'. For "=?iso-8859-1?q?a?=" that gives charset iso-8859-1 and encoding Q.
  const size_t cs_end = value.find('?', pos + 2);
  if (cs_end == std::string_view::npos || cs_end + 2 >= value.size() || value[cs_end + 2] != '?') return false;
  const char encoding = static_cast<char>(toupper(static_cast<unsigned char>(value[cs_end + 1])));
  if (encoding != 'Q' && encoding != 'B') return false;
  std::string_view charset = value.substr(pos + 2, cs_end - pos - 2);
  // "utf-8*en" keeps "utf-8".
  charset = charset.substr(0, charset.find('*'));  // RFC 2231 language suffix
  if (charset.empty()) return false;
  const size_t text_start = cs_end + 3;
  size_t end = value.find("?=", text_start);
  if (end == std::string_view::npos) return false;
  // A "?=" followed by something other than the end, a blank or "=?" is taken as text, and the
  // search moves on. In "=?utf-8?Q?a?=b?=" the text is "a?=b". If no later "?=" exists, the last
  // candidate stands.
  for (;;) {
    const size_t after = end + 2;
    if (after >= value.size() || value[after] == ' ' || value[after] == '\t' ||
        value.substr(after, 2) == "=?") {
      break;
    }
    const size_t later = value.find("?=", end + 1);
    if (later == std::string_view::npos) break;
    end = later;
  }
  const std::string_view text = value.substr(text_start, end - text_start);
  word.charset = Lower(charset);
  word.bytes.clear();
  if (encoding == 'Q') {
    DecodeQ(text, word.bytes);
  } else {
    const Bytes decoded = Base64DecodeText(text);
    word.bytes.assign(decoded.begin(), decoded.end());
  }
  // next points just past the closing "?=".
  next = end + 2;
  return true;
}

// The text as UTF-8: raw bytes that are not UTF-8 are taken as Windows-1252.
std::string AsUtf8(std::string text) {
  if (!IsValidUtf8(text)) Windows1252ToUtf8(text);
  return text;
}

}  // namespace

// ---------------------------------------------------------------- public

void AppendMmsTextString(std::string_view text, std::vector<uint8_t>& out) { AppendTextString(text, out); }

// Public entry to the same Content-type writer that EncodeMms uses for the message and its parts.
void AppendMmsContentType(std::string_view media, const std::vector<MmsContentParameter>& params,
                          std::vector<uint8_t>& out) {
  AppendContentType(media, params, out);
}

const char* MmsEncodeStatusText(MmsEncodeStatus status) {
  switch (status) {
    case MmsEncodeStatus::Ok: return "ok";
    case MmsEncodeStatus::TooLarge: return "header file, part count or message too large";
    case MmsEncodeStatus::BadPartPath: return "part file outside the header file's directory or without a name";
    case MmsEncodeStatus::UnknownMessageType: return "unknown message type";
    case MmsEncodeStatus::MissingPartData: return "part data missing";
  }
  return "unknown status";
}

// out is reset first. On a failure status it keeps the parts and headers read before the failing
// line. The size limit is checked before any parsing.
MmsEncodeStatus ParseMmsHeaderFile(std::string_view text, MmsHeaderFile& out) {
  out = MmsHeaderFile();
  if (text.size() > kMaxMmsHeaderFileBytes) return MmsEncodeStatus::TooLarge;
  // Logical lines: a line starting with a blank continues the one before.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Handles CRLF files. A blank or whitespace-only line is dropped, so it can neither continue
    // nor start a field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) continue;
    // The continuation keeps its leading blank: "Subject: a" then " b" becomes "Subject: a b". If
    // no line precedes it, the indented line stands alone.
    if ((line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
      lines.back() += line;
      continue;
    }
    lines.emplace_back(line);
  }

  for (const std::string& line : lines) {
    // The split is at the first colon, so values such as times may contain colons. Lines without
    // one are ignored.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name = Trim(std::string_view(line).substr(0, colon));
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    if (name.empty()) continue;
    // "img/a.jpg; image/jpeg; name=a.jpg" gives path img/a.jpg, type image/jpeg and the parameter
    // name=a.jpg. The whole cleaned value is kept as location.
    if (EqualsNoCase(name, kPartLocation)) {
      if (out.parts.size() >= kMaxMmsParts) return MmsEncodeStatus::TooLarge;
      MmsPartLine part;
      part.location = CleanText(value);
      std::string media;
      std::vector<Parameter> params;
      SplitContentType(value, media, params);  // path first, then type and parameters
      // The path is the first item; a type, when there is one, is the
      // first following item without "=".
      std::string path = media;
      // Only the item directly after the path can be the type. In "a.jpg; name=x; image/jpeg"
      // there is no type.
      size_t item = value.find(';');
      if (item != std::string_view::npos) {
        const std::string_view after = Trim(value.substr(item + 1));
        const std::string_view first = Trim(after.substr(0, after.find(';')));
        if (!first.empty() && first.find('=') == std::string_view::npos) part.content_type = CleanText(first);
      }
      for (const Parameter& p : params) part.parameters.emplace_back(p.name, p.value);
      // Backslashes become slashes, so Windows paths are split the same way.
      for (char& c : path) {
        if (c == '\\') c = '/';
      }
      path = std::string(StripQuotePairs(Trim(path)));
      // A leading slash or a drive prefix such as "C:" is refused, so every part path is relative.
      if (path.empty() || path.front() == '/' ||
          (path.size() >= 2 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0])))) {
        return MmsEncodeStatus::BadPartPath;
      }
      size_t p = 0;
      // Empty and "." components are skipped and ".." fails. "./a//b.gif" becomes relative_path
      // "a/b.gif" and file_name "b.gif".
      while (p <= path.size()) {
        size_t slash = path.find('/', p);
        if (slash == std::string::npos) slash = path.size();
        const std::string_view component = std::string_view(path).substr(p, slash - p);
        p = slash + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return MmsEncodeStatus::BadPartPath;
        if (!part.relative_path.empty()) part.relative_path += '/';
        part.relative_path += component;
        part.file_name = std::string(component);
      }
      // An empty name remains when every component was empty or ".", as in "./.".
      if (part.file_name.empty()) return MmsEncodeStatus::BadPartPath;
      out.parts.push_back(std::move(part));
      continue;
    }
    // Applies to the latest part; before any part it is ignored, and a second ID replaces the
    // first.
    if (EqualsNoCase(name, kPartId)) {
      if (!out.parts.empty()) out.parts.back().content_id = CleanText(StripQuotePairs(value));
      continue;
    }
    if (EqualsNoCase(name, kPartHeader)) {
      // The value is "Name: value" split at its first colon. The name is only trimmed; EncodeMms
      // later drops names that are not tokens.
      const size_t inner = value.find(':');
      if (!out.parts.empty() && inner != std::string_view::npos) {
        out.parts.back().extra_headers.emplace_back(std::string(Trim(value.substr(0, inner))),
                                                    CleanText(Trim(value.substr(inner + 1))));
      }
      continue;
    }
    // Any other header with the reserved prefix is dropped, whatever its case, so a header file
    // cannot set one.
    if (StartsWithNoCase(name, kOurPrefix)) continue;
    bool dropped = false;
    for (std::string_view d : kDroppedHeaders) dropped = dropped || EqualsNoCase(name, d);
    if (dropped) continue;
    // Names and values are kept trimmed but otherwise raw; EncodeMms cleans each value according
    // to its field's kind.
    out.headers.push_back({std::string(name), std::string(value)});
  }
  return MmsEncodeStatus::Ok;
}

// An unknown Message-Type gives false. A missing one counts as m-retrieve-conf and gives true.
bool MmsHeaderFileHasBody(const MmsHeaderFile& file) {
  bool known = false;
  const uint8_t code = MessageTypeCode(file, known);
  return known && Contains(kBodyTypes, code);
}

std::string MmsContentTypeForFileName(std::string_view file_name) {
  // The extension runs from the last dot: "a.tar.JPG" gives ".JPG", which matches ".jpg". A name
  // without a dot gives "".
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view extension = file_name.substr(dot);
  for (const ExtensionType& e : kExtensionTypes) {
    if (EqualsNoCase(e.extension, extension)) return e.type;
  }
  return "";
}

MmsEncodeStatus EncodeMms(const MmsHeaderFile& file, const std::vector<std::vector<uint8_t>>& part_data,
                          const MmsEncodeOptions& options, std::vector<uint8_t>& pdu) {
  pdu.clear();
  bool known = false;
  const uint8_t type = MessageTypeCode(file, known);
  // Fails before writing anything, leaving pdu empty.
  if (!known) return MmsEncodeStatus::UnknownMessageType;
  const bool has_body = Contains(kBodyTypes, type);
  // Part data is needed only for body types. Extra entries beyond the part count are ignored.
  if (has_body && part_data.size() < file.parts.size()) return MmsEncodeStatus::MissingPartData;
  if (file.parts.size() > kMaxMmsParts) return MmsEncodeStatus::TooLarge;

  std::optional<Bytes> transaction_id;
  std::string version_text;
  bool have_version = false;
  std::string message_content_type;
  Bytes fields;
  // Indexed by field code. A field is marked only after it has encoded, so a line that fails to
  // encode lets a later line of the same field supply it.
  std::array<bool, 256> seen{};
  bool version13 = false;
  for (const MmsHeaderLine& line : file.headers) {
    const std::string name = CanonicalName(line.name);
    // Skipped here because it is written first, from MessageTypeCode.
    if (name == "message-type") continue;
    // The first MMS-Version line wins even when EncodeVersion cannot read it; later lines are
    // ignored either way.
    if (name == "mms-version") {
      if (!have_version) version_text = CleanText(Trim(line.value));
      have_version = true;
      continue;
    }
    if (name == "content-type") {
      if (message_content_type.empty()) message_content_type = CleanText(Trim(line.value));
      continue;
    }
    // Only the first Transaction-Id is kept; it goes right after Message-type.
    if (name == "transaction-id") {
      if (!transaction_id) {
        transaction_id = Bytes{kTransactionIdField};
        AppendTextString(CleanText(Trim(line.value)), *transaction_id);
      }
      continue;
    }
    if (const FieldSpec* spec = FindField(name)) {
      if (!spec->repeatable && seen[spec->code]) continue;
      std::optional<Bytes> encoded = EncodeField(*spec, line.value);
      if (!encoded) continue;
      seen[spec->code] = true;
      // Also marks the code actually written. A RetrievalMode written as text marks 0xB5, so a
      // later recommended-retrieval-mode-text line is skipped.
      seen[(*encoded)[0]] = true;
      // A field such as applic-id (0xB7) raises the default version to 1.3.
      if ((*encoded)[0] >= kFirstVersion13Field) version13 = true;
      fields.insert(fields.end(), encoded->begin(), encoded->end());
      continue;
    }
    // Application header: a token name and a text value.
    const std::string app_name(Trim(line.name));
    if (!IsTokenName(app_name)) continue;
    AppendTextString(app_name, fields);
    AppendTextString(CleanText(Trim(line.value)), fields);
  }

  // Order: Message-type, Transaction-id, MMS-Version, From (m-send-req only), the file's fields in
  // file order, Date, then Content-Type and the body.
  pdu = {kMessageTypeField, type};
  if (transaction_id) pdu.insert(pdu.end(), transaction_id->begin(), transaction_id->end());
  uint8_t version = EncodeVersion(version_text);
  // An explicit, readable version is kept even when 1.3 fields were written.
  if (version == 0) version = version13 ? kVersion13 : kVersion12;
  pdu.push_back(kVersionField);
  pdu.push_back(version);
  // An m-send-req without a From gets Value-length 1 and Insert-address-token.
  if (type == kSendReq && !seen[kFromField]) {
    pdu.insert(pdu.end(), {kFromField, 1, kInsertAddressToken});
  }
  pdu.insert(pdu.end(), fields.begin(), fields.end());
  // The compile time is added only for dated types without a Date, and only when options.now lies
  // in 0..UINT32_MAX. A negative now adds nothing.
  if (Contains(kDatedTypes, type) && !seen[kDateField] && options.now >= 0 && options.now <= UINT32_MAX) {
    pdu.push_back(kDateField);
    EncodeLongInteger(static_cast<uint32_t>(options.now), pdu);
  }
  // Types without a body end here, after the size check.
  if (!has_body) return pdu.size() > kMaxMmsPduBytes ? MmsEncodeStatus::TooLarge : MmsEncodeStatus::Ok;

  // The message's content type: a multipart type the file names is kept
  // with its parameters; otherwise related when a presentation is present.
  std::string media;
  std::vector<Parameter> params;
  SplitContentType(message_content_type, media, params);
  if (!StartsWithNoCase(media, "application/vnd.wap.multipart.")) {
    media = "application/vnd.wap.multipart.mixed";
    params.clear();
    // The first part that is SMIL, by its type or its extension, makes the message
    // multipart.related with type=application/smil. start="<id>" is added when that part has a
    // Content-ID. Without a SMIL part the message stays multipart.mixed with no parameters.
    for (const MmsPartLine& part : file.parts) {
      std::string type_of_part = part.content_type;
      if (type_of_part.empty()) type_of_part = MmsContentTypeForFileName(part.file_name);
      if (!EqualsNoCase(type_of_part, "application/smil")) continue;
      media = "application/vnd.wap.multipart.related";
      if (!part.content_id.empty()) params.push_back({"start", "<" + part.content_id + ">"});
      params.push_back({"type", "application/smil"});
      break;
    }
  }
  // Content-Type is the last header field; the part count and the parts follow directly.
  pdu.push_back(kMmsContentTypeField);
  AppendContentType(media, params, pdu);

  EncodeUintvar(static_cast<uint32_t>(file.parts.size()), pdu);
  for (size_t i = 0; i < file.parts.size(); ++i) {
    const MmsPartLine& part = file.parts[i];
    const std::vector<uint8_t>& data = part_data[i];
    // Tested before each part is appended. On TooLarge pdu is cleared, so a caller never receives
    // a partial PDU.
    if (data.size() > kMaxMmsPduBytes || pdu.size() + data.size() > kMaxMmsPduBytes) {
      pdu.clear();
      return MmsEncodeStatus::TooLarge;
    }
    // Type lookup order: the type on the part line, the built-in extension table, the options
    // callback with the lowered ".ext", then application/octet-stream.
    std::string part_media = part.content_type;
    if (part_media.empty()) part_media = MmsContentTypeForFileName(part.file_name);
    if (part_media.empty() && options.type_for_extension) {
      const size_t dot = part.file_name.rfind('.');
      if (dot != std::string::npos) part_media = CleanText(options.type_for_extension(Lower(part.file_name.substr(dot))));
    }
    if (part_media.empty()) part_media = "application/octet-stream";
    std::vector<Parameter> part_params;
    for (const auto& [name, value] : part.parameters) part_params.push_back({name, value});

    // Part headers: the Content-type, Content-Location holding the file name (not the path), the
    // Content-ID as "<id>", and the extra headers whose names are tokens.
    Bytes headers;
    AppendContentType(part_media, part_params, headers);
    headers.push_back(kPartContentLocation);
    AppendTextString(CleanText(part.file_name), headers);
    if (!part.content_id.empty()) {
      headers.push_back(kPartContentId);
      // A Quoted-string opens with '"' and ends at the NUL, with no closing quote.
      headers.push_back('"');  // Quoted-string
      const std::string id = "<" + part.content_id + ">";
      headers.insert(headers.end(), id.begin(), id.end());
      headers.push_back(0);
    }
    for (const auto& [name, value] : part.extra_headers) {
      if (!IsTokenName(name)) continue;
      AppendTextString(name, headers);
      AppendTextString(value, headers);
    }
    // Each part is written as uintvar header length, uintvar data length, the headers, then the
    // data.
    EncodeUintvar(static_cast<uint32_t>(headers.size()), pdu);
    EncodeUintvar(static_cast<uint32_t>(data.size()), pdu);
    pdu.insert(pdu.end(), headers.begin(), headers.end());
    pdu.insert(pdu.end(), data.begin(), data.end());
  }
  // The final PDU is checked once more, and cleared if it is too large.
  if (pdu.size() > kMaxMmsPduBytes) {
    pdu.clear();
    return MmsEncodeStatus::TooLarge;
  }
  return MmsEncodeStatus::Ok;
}

bool ParseMmsDate(std::string_view text, int64_t& seconds) {
  text = Trim(text);
  uint32_t plain = 0;
  // A bare number is taken as seconds since 1970.
  if (ParseUnsigned(text, plain)) {
    seconds = plain;
    return true;
  }
  std::vector<std::string_view> words = SplitWords(text);
  // An optional weekday first.
  if (!words.empty() && !words[0].empty() && isalpha(static_cast<unsigned char>(words[0][0]))) {
    words.erase(words.begin());
  }
  // Needs at least four words: day, month, year and clock.
  if (words.size() < 4) return false;
  uint32_t day = 0, year = 0;
  if (!ParseUnsigned(words[0], day) || !ParseUnsigned(words[2], year)) return false;
  int month = 0;
  for (int m = 1; m <= 12; ++m) {
    // Only the first three letters are compared with MonthName(m), so "February" and "feb" both
    // match. A word shorter than three letters never matches.
    if (EqualsNoCase(words[1].substr(0, 3), std::string_view(MonthName(m))) && words[1].size() >= 3) month = m;
  }
  if (month == 0 || day < 1 || day > 31) return false;
  // A year of one or two digits is widened: "09" gives 2009 and "99" gives 1999, with 70 as the
  // cut-over. "0099" keeps 99.
  if (words[2].size() <= 2) year += year >= 70 ? 1900 : 2000;
  // hh:mm[:ss]
  const std::string_view clock = words[3];
  uint32_t hour = 0, minute = 0, second = 0;
  const size_t c1 = clock.find(':');
  if (c1 == std::string_view::npos) return false;
  const size_t c2 = clock.find(':', c1 + 1);
  if (!ParseUnsigned(clock.substr(0, c1), hour) ||
      !ParseUnsigned(clock.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1),
                     minute) ||
      (c2 != std::string_view::npos && !ParseUnsigned(clock.substr(c2 + 1), second))) {
    return false;
  }
  // Allows second 60 for a leap second.
  if (hour > 23 || minute > 59 || second > 60) return false;
  int offset = 0;
  if (!ParseZone(words.size() > 4 ? words[4] : std::string_view(), offset)) return false;
  CalendarTime utc;
  utc.year = static_cast<int>(year);
  utc.month = month;
  utc.day = static_cast<int>(day);
  utc.hour = static_cast<int>(hour);
  utc.minute = static_cast<int>(minute);
  utc.second = static_cast<int>(second);
  // 31 February and the like: the calendar gives another day back.
  const CalendarTime check = UtcFromEpoch(EpochFromUtc(utc));
  if (check.day != utc.day || check.month != utc.month) return false;
  // Subtracting the offset gives UTC: "12:00 +0100" yields the same instant as "11:00 GMT".
  seconds = EpochFromUtc(utc) - static_cast<int64_t>(offset) * 60;
  return true;
}

// Blanks between two encoded words are dropped, while other text between words is kept as plain
// segments. A "=?" that does not start a readable word is kept as plain text, and scanning resumes
// after it.
void DecodeEncodedWords(std::string_view value, std::string& text, uint32_t& charset) {
  std::vector<Segment> segments;
  size_t pos = 0;
  bool after_word = false;
  while (pos < value.size()) {
    const size_t start = value.find("=?", pos);
    Segment word;
    size_t next = 0;
    if (start != std::string_view::npos && ReadEncodedWord(value, start, word, next)) {
      std::string_view between = value.substr(pos, start - pos);
      // Blanks between two encoded words are folding, not text.
      if (!(after_word && Trim(between).empty()) && !between.empty()) {
        segments.push_back({"", std::string(between)});
      }
      segments.push_back(std::move(word));
      pos = next;
      after_word = true;
      continue;
    }
    // Stopping just past the "=?" makes the failed opener plain text, and the next find starts
    // beyond it.
    const size_t stop = start == std::string_view::npos ? value.size() : start + 2;
    if (!segments.empty() && segments.back().charset.empty()) {
      segments.back().bytes += value.substr(pos, stop - pos);
    } else {
      segments.push_back({"", std::string(value.substr(pos, stop - pos))});
    }
    pos = stop;
    after_word = false;
  }

  std::string one_charset;
  bool several = false;
  bool plain_high = false;
  bool any_word = false;
  for (const Segment& s : segments) {
    if (s.charset.empty()) {
      plain_high = plain_high || HasHighBitChars(s.bytes);
      continue;
    }
    any_word = true;
    if (one_charset.empty()) {
      one_charset = s.charset;
    } else if (one_charset != s.charset) {
      several = true;
    }
  }
  text.clear();
  // With no encoded words, pure ASCII returns charset 0, and any high byte makes the text UTF-8
  // (from Windows-1252 when it is not valid UTF-8).
  if (!any_word) {
    for (const Segment& s : segments) text += s.bytes;
    if (HasHighBitChars(text)) {
      text = AsUtf8(std::move(text));
      charset = kCharsetUtf8;
    } else {
      charset = 0;
    }
    return;
  }
  const uint32_t code = WspCharsetCode(one_charset);
  // One known charset with no high bytes in the plain text keeps the raw bytes:
  // "=?iso-8859-1?Q?caf=E9?=" returns café in Latin-1 with that charset's WSP code.
  if (!several && !plain_high && code != 0) {
    for (const Segment& s : segments) text += s.bytes;
    charset = code;
    return;
  }
  for (const Segment& s : segments) {
    std::string piece = s.bytes;
    // Words in a charset other than UTF-8 go through their code page; an unknown code page or a
    // failed conversion falls back to AsUtf8. UTF-8 words and plain text are only checked by
    // AsUtf8.
    if (!s.charset.empty() && WspCharsetCode(s.charset) != kCharsetUtf8) {
      const unsigned code_page = CharsetToCodePage(s.charset);
      if (code_page == 0 || !CodePageToUtf8(piece, code_page)) piece = AsUtf8(std::move(piece));
    } else {
      piece = AsUtf8(std::move(piece));
    }
    text += piece;
  }
  // Mixed charsets, high bytes in plain text, or a charset without a WSP code always come back as
  // UTF-8.
  charset = kCharsetUtf8;
}

}  // namespace common
