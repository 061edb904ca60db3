// Connection status files, interface events, error copies, send limits,
// modem message-id keys and the saver of message ids kept during an outage.
#include "gateway/message/connection_status.h"

#include <algorithm>
#include <cstdio>

#include "common/files/alert_mail.h"
#include "common/strings/strings.h"
#include "gateway/core/alerts.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/process_state.h"
#include "gateway/core/thread_registry.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

// The route error check only needs to know whether the error file holds any bytes, so one short
// read is enough.
constexpr size_t kMaxStatusRead = 250;
// The pause between passes of the message-id saver.
constexpr uint32_t kSaveIdsIntervalMs = 1000;
constexpr size_t kMaxSendLimitText = 1000;

// Keys keep only the recipient's last eight characters: "0123456789" gives "23456789", and shorter
// recipients are kept whole.
std::string LastEight(std::string_view recipient) {
  return std::string(recipient.size() > 8 ? recipient.substr(recipient.size() - 8) : recipient);
}

// Advances pos past the digits it reads. It stops at 0xFFFFFFFF instead of wrapping, and returns 0
// when pos is not on a digit.
uint32_t LeadingNumber(std::string_view text, size_t& pos) {
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[pos] - '0'), 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(value);
}

// An empty value, or one not starting with '0', leaves error copies on. A value starting with '0'
// turns them on only if its number is nonzero, so "0" and "00" switch them off while "07" keeps
// them on.
bool ErrorCopiesEnabled() {
  std::string days = pradlo::SMSIniGetProfileString("ORVIK", "ErrorQRetainDays");
  if (days.empty() || days.front() != '0') return true;
  size_t pos = 0;
  return LeadingNumber(days, pos) != 0;
}

}  // namespace

std::string ConnectionErrorFilePath(std::string_view connection) {
  return pradlo::GetPrivateDataDirectory() + MakeSafeFileName(connection) + ".ERR";
}

// Empty text removes the status file. Otherwise the text is written from the start and the file is
// truncated to it, so a shorter text leaves no tail of an older one. If the file cannot be opened,
// the function returns without writing.
void WriteErrorStatusFile(std::string_view connection, std::string_view text) {
  std::string path = ConnectionErrorFilePath(connection);
  if (text.empty()) {
    plat::RemoveFile(path);
    return;
  }
  plat::File file;
  if (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareAll,
                     plat::Disposition::OpenAlways, file) != plat::FileError::Ok) {
    return;
  }
  if (file.Seek(0) && file.Write(text)) file.Truncate(static_cast<int64_t>(text.size()));
}

// Returns true when the status file is missing, cannot be opened, or yields no bytes. It returns
// false only when the file holds text.
bool ReadRouteErrorState(std::string_view connection) {
  plat::File file;
  if (plat::OpenFile(ConnectionErrorFilePath(connection), plat::Access::Read,
                     plat::Share::ShareAll, plat::Disposition::OpenExisting,
                     file) != plat::FileError::Ok) {
    return true;
  }
  char buffer[kMaxStatusRead];
  long n = file.Read(buffer, sizeof buffer);
  return n <= 0;
}

void ReportSMSCInterfaceError(std::string_view connection) {
  std::string name(connection);
  char text[1024];
  std::snprintf(text, sizeof text,
                "Error initializing SMSC Interface '%s'.  Interface is not available.",
                name.c_str());
  LogEventAndAlert(common::kAlertError, text);
}

void ReportSMSCInterfaceRecovered(std::string_view connection) {
  std::string name(connection);
  char text[1024];
  std::snprintf(text, sizeof text,
                "SMSC Interface '%s' successfully initiaized.  Error condition resolved.",
                name.c_str());
  LogEventAndAlert(common::kAlertInformation, text);
}

// Replaces only the file name's extension: "/q/ABC.REQ" gives "/q/ABC.ERR". A dot in a directory
// is ignored, so "/q.d/ABC" gives "/q.d/ABC.ERR".
std::string ErrorCopyPath(std::string_view queue_path) {
  size_t slash = queue_path.find_last_of('/');
  size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = queue_path.find_last_of('.');
  std::string path(queue_path);
  if (dot != std::string_view::npos && dot >= name_start) path.resize(dot);
  return path + ".ERR";
}

// Returns false when copies are switched off, when the copy cannot be opened, or when the queue
// file cannot be read. If a write or truncate fails, the partial copy is removed.
bool SaveErrorCopy(plat::File& queue_file, std::string_view queue_path) {
  if (!ErrorCopiesEnabled()) return false;
  std::string copy_path = ErrorCopyPath(queue_path);
  plat::File copy;
  if (plat::OpenFile(copy_path, plat::Access::ReadWrite, plat::Share::ShareRead,
                     plat::Disposition::OpenAlways, copy) != plat::FileError::Ok) {
    return false;
  }
  std::string content;
  if (!queue_file.ReadAll(content)) return false;
  // An older, longer copy of the same name must not leave its tail behind.
  if (copy.Seek(0) && copy.Write(content) &&
      copy.Truncate(static_cast<int64_t>(content.size()))) {
    return true;
  }
  plat::RemoveFile(copy_path);
  return false;
}

uint32_t GetSMSCSendLimit(std::string_view connection) {
  std::string text = pradlo::SMSIniGetProfileString(FormatLinkName(connection), "SMSCSendLimit");
  if (text.size() > kMaxSendLimitText) text.resize(kMaxSendLimitText);
  return ParseSMSCSendLimit(text);
}

// Turns "n" or "n/s" into milliseconds between sends, s*1000/n, with s defaulting to 1. For
// example, "10" gives 100, "5/2" gives 400, and "3 /1" gives 333. Text that starts with a
// non-digit, or a count of 0, gives 0.
uint32_t ParseSMSCSendLimit(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  size_t pos = 0;
  uint32_t n = LeadingNumber(text, pos);
  pos = common::SkipSpaces(text, pos);
  uint32_t s = 0;
  if (pos < text.size() && text[pos] == '/') {
    ++pos;
    s = LeadingNumber(text, pos);
  }
  if (n == 0) return 0;
  uint64_t interval = uint64_t{s == 0 ? 1u : s} * 1000 / n;
  return static_cast<uint32_t>(std::min<uint64_t>(interval, 0xFFFFFFFFu));
}

// The reference is written as at least two hex digits, so 12 gives "0C-" followed by the
// recipient's last eight characters.
std::string ModemMessageIdKey(uint32_t reference, std::string_view recipient) {
  char head[16];
  std::snprintf(head, sizeof head, "%02X-", reference);
  return head + LastEight(recipient);
}

std::string ModemMessageIdKey(std::string_view message_id, std::string_view recipient) {
  return std::string(message_id) + "-" + LastEight(recipient);
}

// Stores the queue file's name without its extension as text1, then user, sender and recipient.
// GetModemMessageId reads them back in that order.
bool AddSmscMessageId(std::string_view connection, std::string_view key,
                      std::string_view queue_file_name, std::string_view user,
                      std::string_view sender, std::string_view recipient) {
  std::string_view base = queue_file_name.substr(0, queue_file_name.find_last_of('.'));
  pradlo::MessageIdTexts texts{std::string(base), std::string(user), std::string(sender),
                               std::string(recipient)};
  return pradlo::SMSCMessageIdAdd(connection, key, texts);
}

// Writes out pending message ids once per interval until the program stops.
void ThreadSaveMessageIds() {
  ThreadFrame frame("ThreadSaveMessageIds");
  while (!StopRequested()) {
    pradlo::SaveUnsavedMessageIds();
    SleepUnlessStopping(kSaveIdsIntervalMs);
  }
}

// Reads the number after "+CMGS:" and any spaces. Only references from 1 to 255 are stored;
// anything else, including a missing number, returns false without storing.
bool AddModemMessageId(std::string_view connection, std::string_view modem_response,
                       std::string_view queue_file_name, std::string_view user,
                       std::string_view sender, std::string_view recipient) {
  size_t pos = modem_response.find("+CMGS:");
  if (pos == std::string_view::npos) return false;
  pos = common::SkipSpaces(modem_response, pos + 6);
  uint32_t reference = LeadingNumber(modem_response, pos);
  if (reference < 1 || reference > 255) return false;
  return AddSmscMessageId(connection, ModemMessageIdKey(reference, recipient), queue_file_name,
                          user, sender, recipient);
}

// Tries the key built from message_id first, then the reference key when reference is nonzero. The
// output strings are assigned only when one of the keys is found.
bool GetModemMessageId(std::string_view connection, std::string_view message_id,
                       uint32_t reference, std::string& user, std::string& sender,
                       std::string& stored_recipient, std::string_view recipient,
                       std::string* queue_name) {
  pradlo::MessageIdTexts texts;
  bool found = !message_id.empty() &&
               pradlo::SMSCMessageIdGet(connection, ModemMessageIdKey(message_id, recipient), texts);
  if (!found && reference != 0) {
    found = pradlo::SMSCMessageIdGet(connection, ModemMessageIdKey(reference, recipient), texts);
  }
  if (!found) return false;
  user = texts.text2;
  sender = texts.text3;
  stored_recipient = texts.text4;
  if (queue_name != nullptr) *queue_name = texts.text1;
  return true;
}

// Replaces ':', '/' and '\' with '-' so a connection name can serve as a file name.
std::string MakeSafeFileName(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ':' || c == '/' || c == '\\') c = '-';
  }
  return out;
}

}  // namespace gw
