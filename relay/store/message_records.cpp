// The message store's records. See the header.
#include "relay/store/message_records.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/directories.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

// Only ASCII digits. IsStoreId uses it for the day and hour parts; the number part takes
// hexadecimal digits instead.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bound on how many numbers NewStoreId draws for one id.
constexpr int kMaxStoreIdDraws = 1000;

// The section that holds one recipient=status line per recipient; MarkRecipientDelivered changes
// one value in it to kDelivered.
const char* const kRecipientStatus = "Recipient Status";
const char* const kDelivered = "Delivered";

// Maps the compare-and-set outcome to the caller's view. Changed means this call wrote
// "Delivered", and AlreadySet means the value already was "Delivered". Every other outcome (no
// file, no key, a failed write) is reported as NoRecord.
DeliveryMark MarkOf(pradlo::IniSwapOutcome outcome) {
  switch (outcome) {
    case pradlo::IniSwapOutcome::Changed:
      return DeliveryMark::Marked;
    case pradlo::IniSwapOutcome::AlreadySet:
      return DeliveryMark::AlreadyDelivered;
    default:
      return DeliveryMark::NoRecord;
  }
}

}  // namespace

// Checks the fixed shape position by position: 20 characters, '/' at indexes 8 and 11, digits at
// 0..7 and 9..10, hex digits at 12..19. Text with "..", a drive or an extra level fails the length
// or a character check, which is what lets callers build paths from the result.
bool IsStoreId(std::string_view id) {
  if (id.size() != 20 || id[8] != '/' || id[11] != '/') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!IsDigit(id[i])) return false;
  }
  if (!IsDigit(id[9]) || !IsDigit(id[10])) return false;
  for (size_t i = 12; i < 20; ++i) {
    if (!common::IsHexDigit(id[i])) return false;
  }
  return true;
}

// The steps run in a fixed order. Backslashes become slashes first, so a leading "\" is dropped by
// the same check as "/". The "@host" part is cut before the extension test, so "ID.mms@host" and
// "ID@host" both reduce to ID. At most one of the four known extensions is dropped.
std::string StoreIdOf(std::string_view path_or_id) {
  std::string id(path_or_id);
  for (char& c : id) {
    if (c == '\\') c = '/';
  }
  size_t at = id.find('@');
  if (at != std::string::npos) id.resize(at);
  if (!id.empty() && id[0] == '/') id.erase(0, 1);
  if (id.size() > 4 && id[id.size() - 4] == '.') {
    std::string_view ext = std::string_view(id).substr(id.size() - 3);
    for (const char* known : {"mms", "wml", "htm", "ini"}) {
      if (common::EqualsNoCase(ext, known)) {
        id.resize(id.size() - 4);
        break;
      }
    }
  }
  // The shape check runs last, so any text that is not a store id once the steps above are done
  // gives an empty string, whatever it started as.
  return IsStoreId(id) ? id : std::string();
}

// number is both input and output: afterwards it holds the number the returned id was built from.
std::string NewStoreId(uint32_t& number, int64_t now) {
  const plat::LocalTime t = plat::ToLocalTime(now);
  char day[16], hour[8], num[16];
  std::snprintf(day, sizeof day, "%04d%02d%02d", t.year, t.month, t.day);
  std::snprintf(hour, sizeof hour, "%02d", t.hour);
  // Every missing level is made, the data directory among them: no look
  // at the data directory on its own first.
  const std::string dir = QuibDataDirectoryPath() + day + "/" + hour + "/";
  plat::CreateDirectoryPath(dir);
  for (int attempt = 0;; ++attempt) {
    // %08X pads to eight upper-case hex digits, so 0xC0FFEE becomes "00C0FFEE". Both the .MMS and
    // the .INI name are checked, because either one alone would meet the new message's files.
    std::snprintf(num, sizeof num, "%08X", number);
    // A taken id is never shared: the new message's files would meet the
    // old one's (and its recipients could fetch it). A full hour of ids
    // is beyond any traffic, so the tries are bounded only for safety.
    if (attempt == kMaxStoreIdDraws ||
        (!plat::FileExists(dir + num + ".MMS") && !plat::FileExists(dir + num + ".INI"))) {
      break;
    }
    number = NextRandomId();
  }
  return std::string(day) + "/" + hour + "/" + num;
}

// A report stays beside the message it reports on when message_id parses as a store id; only
// otherwise is a new id drawn, and number may change.
std::string ReportStoreId(std::string_view message_id, uint32_t& number, int64_t now) {
  std::string id = StoreIdOf(message_id);
  return id.empty() ? NewStoreId(number, now) : id;
}

// The id is appended as given; only ids that passed IsStoreId (for example from StoreIdOf) keep
// the path inside the data directory.
std::string StoredMessagePath(std::string_view store_id) {
  return GetQuibDataDirectory() + std::string(store_id) + ".MMS";
}

std::string StatusRecordPath(std::string_view store_id) {
  return GetQuibDataDirectory() + std::string(store_id) + ".INI";
}

// A dot counts as an extension only when it follows the last slash or backslash. So "a.d/file"
// gives "a.d/file.INI" rather than "a.INI", and a path without an extension just gets ".INI"
// appended.
std::string SidecarPathOf(std::string_view message_path) {
  std::string path(message_path);
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path + ".INI";
}

std::string RecordAddress(std::string_view address) {
  size_t type = common::FindNoCase(address, "/TYPE=");
  if (type != common::kNone) address = address.substr(0, type - 6);
  return common::WithoutControlChars(address);
}

namespace {

// Builds the [Message] items in a fixed order. The three mandatory keys are always present. The
// three optional ones appear only when text is left after control characters are removed, so a
// value made only of control characters is left out too.
pradlo::IniItems MessageRecordItems(std::string_view sender, std::string_view subject,
                                    std::string_view original_message_id,
                                    std::string_view sender_applic_id,
                                    std::string_view recip_applic_id, bool delivery_report) {
  pradlo::IniItems items;
  items.emplace_back("Sender", RecordAddress(sender));
  items.emplace_back("Subject", common::WithoutControlChars(subject));
  items.emplace_back("DeliveryNotification", delivery_report ? "Yes" : "No");
  auto optional = [&](const char* key, std::string_view value) {
    std::string clean = common::WithoutControlChars(value);
    if (!clean.empty()) items.emplace_back(key, std::move(clean));
  };
  optional("OriginalMessageID", original_message_id);
  optional("SenderApplicID", sender_applic_id);
  optional("RecipApplicID", recip_applic_id);
  return items;
}

}  // namespace

bool WriteMessageRecord(const std::string& message_path, std::string_view sender,
                        std::string_view subject, std::string_view original_message_id,
                        std::string_view sender_applic_id, std::string_view recip_applic_id,
                        bool delivery_report) {
  // The items go, as one section write, to the sidecar named after message_path with its extension
  // replaced.
  return pradlo::IniWriteSection(SidecarPathOf(message_path), "Message",
                                 MessageRecordItems(sender, subject, original_message_id,
                                                    sender_applic_id, recip_applic_id,
                                                    delivery_report));
}

std::string MessageRecordText(std::string_view sender, std::string_view subject,
                              std::string_view original_message_id,
                              std::string_view sender_applic_id, std::string_view recip_applic_id,
                              bool delivery_report, const std::vector<pradlo::IniEntry>& status) {
  // Starting from empty text leaves only the [Message] section in the result, the same section
  // WriteMessageRecord writes.
  const std::string record = pradlo::IniReplaceSection(
      "", "Message",
      MessageRecordItems(sender, subject, original_message_id, sender_applic_id, recip_applic_id,
                         delivery_report));
  std::vector<pradlo::IniEntry> lines;
  lines.reserve(status.size());
  for (const pradlo::IniEntry& e : status) {
    // What a locked edit would refuse is left out here.
    if (pradlo::IsWritableSection(e.section) && pradlo::IsWritableKey(e.key) &&
        pradlo::IsWritableValue(e.value)) {
      lines.push_back(e);
    }
  }
  // IniAddMissing appends the kept entries after [Message]. The tests' expected text shows that a
  // repeated section/key pair keeps its first value and that each section appears once, in order
  // of first appearance.
  return pradlo::IniAddMissing(record, lines);
}

bool WriteMmsSmsMessageRecord(const std::string& record_path, std::string_view sender,
                              std::string_view recipient, std::string_view subject,
                              std::string_view original_message_id, bool delivery_report) {
  // Unlike the sidecar record, this one stores the recipient as well. Status starts as "Pending"
  // so that MarkMmsSmsRecordDelivered can turn it into "Delivered" exactly once.
  std::vector<std::pair<std::string, std::string>> items;
  items.emplace_back("Sender", RecordAddress(sender));
  items.emplace_back("Recipient", RecordAddress(recipient));
  items.emplace_back("Status", "Pending");
  items.emplace_back("Subject", common::WithoutControlChars(subject));
  items.emplace_back("DeliveryNotification", delivery_report ? "Yes" : "No");
  std::string original = common::WithoutControlChars(original_message_id);
  if (!original.empty()) items.emplace_back("OriginalMessageID", std::move(original));
  return pradlo::IniWriteSection(record_path, "Message", items);
}

std::string MmsSmsViewName(std::string_view address) {
  // Only the tail is kept. For example, "+44/../x" keeps "4/../x", and the per-character filter
  // below makes it "4----x", so neither "/" nor "." survives.
  std::string_view tail = address.size() > 6 ? address.substr(address.size() - 6) : address;
  std::string name;
  for (char c : tail) {
    const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+';
    name.push_back(kept ? c : '-');
  }
  return name;
}

std::string MmsSmsViewId(uint32_t view_code, std::string_view address) {
  char levels[16];
  // The levels are (view_code / 100) % 100 and view_code % 100: 412 gives "04/12/". A code above
  // 9999 wraps, so 12345 gives "23/45/".
  std::snprintf(levels, sizeof levels, "%02u/%02u/", (view_code / 100) % 100, view_code % 100);
  return levels + MmsSmsViewName(address);
}

uint8_t GetRecipientMMSVersion(const std::string& message_path, std::string_view recipient,
                               uint8_t default_version) {
  // The lookup key is the recipient in record form. A missing entry reads as "1.0", which maps to
  // 0x90, not to default_version.
  std::string text = pradlo::IniGetString(SidecarPathOf(message_path), "Recipient MMS Version",
                                          RecordAddress(recipient), "1.0");
  static const char* const kVersions[] = {"1.0", "1.1", "1.2", "1.3"};
  for (uint8_t i = 0; i < 4; ++i) {
    // Index i of the table gives 0x90 + i, so "1.2" gives 0x92. Text such as "2.0" matches none
    // and falls through to default_version.
    if (common::EqualsNoCase(text, kVersions[i])) return static_cast<uint8_t>(0x90 + i);
  }
  return default_version;
}

std::string GetOriginalMessageID(std::string_view message_id, std::string_view host_name) {
  size_t at = message_id.find('@');
  // Everything after the first '@' must equal host_name, ignoring case. An id without '@', or one
  // for another host, yields empty.
  if (at == std::string_view::npos || !common::EqualsNoCase(message_id.substr(at + 1), host_name)) {
    return {};
  }
  // The local part must be a store id before any path is built, so "../../QUIB" gives empty
  // without touching a file.
  std::string id = StoreIdOf(message_id.substr(0, at));
  if (id.empty()) return {};
  std::string original = pradlo::IniGetString(StatusRecordPath(id), "Message", "OriginalMessageID");
  // Longer values are cut, so a stored 300-character id comes back as its first 249 characters.
  if (original.size() > 249) original.resize(249);
  return original;
}

DeliveryMark MarkRecipientDelivered(const std::string& message_path, std::string_view recipient) {
  std::string key = RecordAddress(recipient);
  // An address that reduces to nothing is never looked up in the sidecar.
  if (key.empty()) return DeliveryMark::NoRecord;
  // IniSetExistingValue rewrites only a key that is already there; a recipient without a line
  // stays without one, and the file gains no entry.
  return MarkOf(pradlo::IniSetExistingValue(SidecarPathOf(message_path), kRecipientStatus, key,
                                            kDelivered));
}

DeliveryMark MarkMmsSmsRecordDelivered(const std::string& record_path) {
  // The same mapping through MarkOf, applied to the single Status key of [Message].
  return MarkOf(pradlo::IniSetExistingValue(record_path, "Message", "Status", kDelivered));
}

}  // namespace relay
