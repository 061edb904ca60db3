// The queue message file loader: one read of the whole file, then the lines
// of the message section and of the first [ErrorDetail] section.
#include "gateway/message/queue_file.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/strings/dates.h"
#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/routines.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {
namespace {

using common::EqualsNoCase;
using common::StartsWithNoCase;

// Walks the lines of a content: leading bytes 1 to 32 (blanks, empty lines)
// are skipped before each line, which runs to its CR or LF.
class LineReader {
 public:
  // from lets a reader start partway through, as it does for an [ErrorDetail] section.
  explicit LineReader(std::string_view content, size_t from = 0) : text_(content), pos_(from) {}

  bool Next(std::string_view& line, size_t& line_start) {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= 32) ++pos_;
    if (pos_ >= text_.size()) return false;
    line_start = pos_;
    // The line stops before its CR or LF, and the next call skips that line end, so CRLF, LF and a
    // lone CR all work.
    size_t length = CutLine(text_.substr(pos_));
    line = text_.substr(pos_, length);
    pos_ += length;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_;
};

std::string Field(std::string_view value, size_t limit) {
  std::string out(value);
  common::CutAtUtf8Boundary(out, limit);
  return out;
}

// A member pointer plus a limit lets one loop store any of the plain text keys.
struct TextKey {
  const char* name;
  std::string SmsMessage::*field;
  size_t limit;
};

// The text keys in the order of the record's fields.
const TextKey kTextKeys[] = {
    {"PhoneNumber", &SmsMessage::PhoneNumber, kMaxPhoneNumber},
    {"Sender", &SmsMessage::Sender, kMaxSender},
    {"udh", &SmsMessage::UDH, kMaxUdh},
    {"SubmittedBy", &SmsMessage::SubmittedBy, kMaxSubmittedBy},
    {"SubmitUser", &SmsMessage::SubmitUser, kMaxSubmitUser},
    {"ServiceType", &SmsMessage::ServiceType, kMaxServiceType},
    {"RouteToLocalUser", &SmsMessage::RouteToLocalUser, kMaxRouteToLocalUser},
    {"SMPPOptions", &SmsMessage::SMPPOptions, kMaxSMPPOptions},
    {"SMSCRoute", &SmsMessage::SMSCRoute, kMaxSMSCRoute},
    {"ReceivedSMSC", &SmsMessage::ReceivedSMSC, kMaxReceivedSMSC},
    {"Validity", &SmsMessage::Validity, kMaxValidity},
    {"BillingInfo", &SmsMessage::BillingInfo, kMaxBillingInfo},
    {"ReceiptMessageId", &SmsMessage::ReceiptMessageId, kMaxReceiptMessageId},
};

struct FlagKey {
  const char* name;
  uint32_t bits;
};

// A false value sets nothing and clears nothing, so a later "ReceiptRequested=No" does not undo an
// earlier "Yes".
const FlagKey kFlagKeys[] = {
    {"ReplyRequested", kFlagReplyRequested},
    {"ReceiptRequested", kFlagReceiptRequested},
    {"ReceiptDelivered", kFlagReceiptDelivered},
    {"ReceiptIntransit", kFlagReceiptIntransit},
    {"ReceiptFailed", kFlagReceiptFailed},
    {"NonDelReceiptRequested", kFlagNonDelReceiptRequested},
};

void StoreMessageKey(std::string_view key, std::string_view value, SmsMessage& record) {
  if (EqualsNoCase(key, "Data")) {
    // The value is cut to kMaxData before UnescapeCrLf, so the limit applies to the escaped text.
    record.Data = Field(value, kMaxData);
    UnescapeCrLf(record.Data);
    return;
  }
  if (EqualsNoCase(key, "ModemName")) {
    record.ModemName = Field(value, kMaxModemName);
    // An empty ModemName leaves RouteName as it was.
    if (record.ModemName.empty()) return;
    // The route comes from RouteName in the modem's link section; when that is empty, the modem
    // name itself is used.
    std::string route =
        pradlo::SMSIniGetProfileString(FormatLinkName(record.ModemName), "RouteName");
    record.RouteName = Field(route.empty() ? std::string_view(record.ModemName) : route,
                             kMaxRouteName);
    return;
  }
  if (EqualsNoCase(key, "pid")) {
    // pid and dcs are read as hex and keep only their low byte, e.g. "1F5" gives 0xF5.
    record.PID = static_cast<uint8_t>(common::HexToInt(value) & 0xFF);
    return;
  }
  if (EqualsNoCase(key, "dcs")) {
    record.DCS = static_cast<uint8_t>(common::HexToInt(value) & 0xFF);
    return;
  }
  if (EqualsNoCase(key, "binary")) {
    record.Binary = common::IsTrueValue(value);
    return;
  }
  // Keys match in any case; a repeated key overwrites the earlier value, and an unknown key is
  // dropped.
  for (const TextKey& k : kTextKeys) {
    if (EqualsNoCase(key, k.name)) {
      record.*k.field = Field(value, k.limit);
      return;
    }
  }
  for (const FlagKey& k : kFlagKeys) {
    if (EqualsNoCase(key, k.name)) {
      if (common::IsTrueValue(value)) record.MessageFlags |= k.bits;
      return;
    }
  }
}

// A received message keeps Data up to kMaxInboundData: a WAP push datagram
// of up to 8192 octets arrives as that many hexadecimal digit pairs.
void StoreInboundMessageKey(std::string_view key, std::string_view value, SmsMessage& record) {
  // Only Data is treated differently for [SMS-IN]; every other key follows the outbound rules.
  if (!EqualsNoCase(key, "Data")) {
    StoreMessageKey(key, value, record);
    return;
  }
  record.Data = Field(value, kMaxInboundData);
  UnescapeCrLf(record.Data);
}

void StoreErrorDetailKey(std::string_view key, std::string_view value, SmsMessage& record) {
  // Only these three keys are read from [ErrorDetail]; any other key is ignored.
  if (EqualsNoCase(key, "RetryCount")) {
    record.RetryCount = common::DecimalValue(value);
  } else if (EqualsNoCase(key, "LastRetryTime")) {
    record.LastRetryTime = ParseTimestamp(value);
  } else if (EqualsNoCase(key, "FirstAttemptTime")) {
    record.FirstAttemptTime = ParseTimestamp(value);
  }
}

bool IsMessageHeader(std::string_view line) {
  return StartsWithNoCase(line, "[SMS]") || StartsWithNoCase(line, "[SMS-IN]");
}

// Reads the key lines after a section header (the reader stands just past
// it) up to the next line that begins with "[".
template <typename Store>
void ReadSection(LineReader& reader, SmsMessage& record, Store store) {
  std::string_view line;
  size_t start;
  while (reader.Next(line, start)) {
    // The line cannot be empty, because Next skipped bytes up to 32. A header line ends the
    // section and is used up, not handed back.
    if (line.front() == '[') return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first "=", so a value may itself contain "=".
    store(line.substr(0, eq), line.substr(eq + 1), record);
  }
}

}  // namespace

bool LoadSMSMessage(plat::File& file, SmsMessage& record, const char** damage) {
  // The record is reset first, so a failed read leaves only the two error marks on a default
  // record.
  record = SmsMessage();
  if (damage != nullptr) *damage = nullptr;
  auto fail = [&](const char* call) {
    DebugLogF("LoadSMSMessage", "Error %u from %s", static_cast<unsigned>(errno), call);
    record.PhoneNumber = kLoadErrorPhoneNumber;
    record.SMSCRoute = kLoadErrorRoute;
    return false;
  };
  int64_t size = file.Size();
  if (size < 0) return fail("GetFileSize");
  std::string content;
  // The whole file is read in one call of its current size.
  if (!file.ReadAll(content, size)) return fail("ReadFile");
  ParseSMSMessage(content, record);
  // Damage is judged on the same content after parsing, and the loaded record is still returned
  // with true.
  if (damage != nullptr) *damage = QueueFileDamage(content);
  return true;
}

const char* QueueFileDamage(std::string_view content) {
  // Anything after the first NUL is ignored here, just as the parser ignores it.
  size_t nul = content.find('\0');
  if (nul != std::string_view::npos) content = content.substr(0, nul);
  if (content.empty()) return "empty";
  LineReader reader(content);
  std::string_view line;
  size_t start;
  bool section = false;
  while (reader.Next(line, start)) {
    if (IsMessageHeader(line)) {
      section = true;
      break;
    }
  }
  if (!section) return "without a message section";
  // A writer that stopped mid-line leaves the last byte (after the NUL cut) with no CR or LF.
  if (content.back() != '\n' && content.back() != '\r') return "cut off: its last line has no line end";
  constexpr std::string_view kDataKey = "Data";
  // The reader is already past the message header. A line with no "=" that is a leading part of
  // "Data" in any case, such as "Da", shows the file was cut inside that key.
  while (reader.Next(line, start)) {
    if (line.front() == '[') break;
    if (line.find('=') == std::string_view::npos && line.size() <= kDataKey.size() &&
        EqualsNoCase(line, kDataKey.substr(0, line.size()))) {
      return "cut off in its text key";
    }
  }
  return nullptr;
}

void ParseSMSMessage(std::string_view content, SmsMessage& record) {
  record = SmsMessage();
  size_t nul = content.find('\0');
  if (nul != std::string_view::npos) content = content.substr(0, nul);

  LineReader reader(content);
  std::string_view line;
  size_t start;
  while (reader.Next(line, start)) {
    if (IsMessageHeader(line)) {
      // Only the first message header is read; [SMS-IN] selects the inbound Data limit.
      if (StartsWithNoCase(line, "[SMS-IN]")) {
        ReadSection(reader, record, StoreInboundMessageKey);
      } else {
        ReadSection(reader, record, StoreMessageKey);
      }
      break;
    }
  }
  // [ErrorDetail] is looked for in the whole content, before or after the message section, and
  // only the first one is used.
  std::vector<SectionSpan> details = FindErrorDetailSections(content);
  if (!details.empty()) {
    LineReader detail_reader(content, details.front().begin);
    // Without this step ReadSection would stop at once on the "[" of the header.
    detail_reader.Next(line, start);  // the header line itself
    ReadSection(detail_reader, record, StoreErrorDetailKey);
  }
}

// "/q/A1B2.REQ" gives "A1B2"; with no dot, rfind gives npos, and substr keeps the whole name.
std::string QueueFileMessageId(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name.substr(0, name.rfind('.')));
}

size_t CutLine(std::string_view text) {
  size_t end = text.find_first_of("\r\n");
  return end == std::string_view::npos ? text.size() : end;
}

std::vector<SectionSpan> FindErrorDetailSections(std::string_view content) {
  std::vector<SectionSpan> spans;
  LineReader reader(content);
  std::string_view line;
  size_t start;
  bool inside = false;
  while (reader.Next(line, start)) {
    // Only header lines matter: each one closes an open span at its own start, then
    // "[ErrorDetail]" opens a new one.
    if (line.front() != '[') continue;
    if (inside) {
      spans.back().end = start;
      inside = false;
    }
    if (StartsWithNoCase(line, "[ErrorDetail]")) {
      // The end stays at content.size() unless a later header closes the span, e.g. the last
      // section in the file.
      spans.push_back({start, content.size()});
      inside = true;
    }
  }
  return spans;
}

}  // namespace gw
