// MMS notifications from header lines, compiled by tamblo.
#include "gateway/submit/push/mms_notification_headers.h"

#include <cstdio>

#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "gateway/submit/push/ota_delivery.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"

namespace gw {
namespace {

// Tag under which this file's debug-log lines are written.
constexpr char kTag[] = "ThreadProcessConnection";
// Timeout for tamblo: 300000 ms, the 300 s the header states.
constexpr uint32_t kTambloMilliseconds = 300000;

}  // namespace

// Splits at every CR and at every LF, so a CR LF pair yields an empty piece, which is skipped like
// a blank line. Example: "A: 1\r\nB: 2" gives "A: 1\r\nB: 2\r\n".
std::string NotificationHeaderBlock(std::string_view client_block) {
  std::string block;
  size_t pos = 0;
  while (pos < client_block.size()) {
    size_t end = client_block.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = client_block.size();
    std::string line;
    for (char c : client_block.substr(pos, end - pos)) {
      if (c != '\0') line += c;
    }
    // Steps over the single separator found; when there is none, end is the size and the loop
    // ends.
    pos = end + 1;
    const size_t start = common::SkipBlanks(line);
    if (start == line.size()) continue;
    // The prefix test runs after leading blanks, so indenting does not get such a line through. A
    // kept line keeps its leading blanks.
    if (common::StartsWithNoCase(std::string_view(line).substr(start), "X-ZintMMS-")) {
      DebugLogF(kTag, "MMSNotificationHeaders line dropped: %s", line.c_str());
      continue;
    }
    block += line + "\r\n";
  }
  return block;
}

void AddNotificationHeader(std::string& block, std::string_view name, std::string_view value) {
  std::string line(name);
  line += ": ";
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') line += c;
  }
  common::AddHeaderIfAbsent(block, line);
}

// Any failure before tamblo has run gives kNotRun, which lets the caller fall back to the PDU it
// built.
TambloStatus CompileNotificationHeaders(const std::string& block, std::vector<uint8_t>& pdu) {
  const std::string dir = RequestTempDirectory();
  if (dir.empty()) return TambloStatus::kNotRun;
  char base[16];
  std::snprintf(base, sizeof base, "%08X", NextUniqueId());
  const std::string header_path = dir + base + ".hdr";
  const std::string output_path = dir + base + ".MMS";
  plat::File file;
  // CreateNew fails when a file of that name exists, and that also gives kNotRun.
  if (plat::OpenFile(header_path, plat::Access::Write, plat::Share::ShareAll,
                     plat::Disposition::CreateNew, file) != plat::FileError::Ok) {
    DebugLogF(kTag, "Error creating %s", header_path.c_str());
    return TambloStatus::kNotRun;
  }
  // The block's lines already end in CR LF, so the extra pair leaves an empty line after the last
  // header.
  const bool written = file.Write(block + "\r\n");
  file.Close();
  TambloStatus status = TambloStatus::kNotRun;
  if (written) {
    const std::string program = pradlo::GetRealProgramDirectory() + "tamblo";
    const plat::SpawnResult run = plat::RunProcess({program, header_path}, kTambloMilliseconds,
                                                   false);
    std::string output;
    // The output size is taken whatever tamblo's exit code, and an oversized file is refused
    // before it is read.
    const int64_t size = plat::FileSize(output_path);
    if (!run.started) {
      DebugLogF(kTag, "Unable to start %s", program.c_str());
    } else if (size > static_cast<int64_t>(kMaxCompiledNotification)) {
      DebugLogF(kTag, "tamblo wrote a notification of %lld bytes", static_cast<long long>(size));
      status = TambloStatus::kTooLarge;
    } else if (size > 0 && plat::ReadWholeFile(output_path, output) && !output.empty()) {
      pdu.assign(output.begin(), output.end());
      status = TambloStatus::kCompiled;
    } else {
      DebugLogF(kTag, "tamblo ended with %d and wrote no notification", run.exit_code);
    }
  }
  // Both files are removed on every path once the header file was created, including when tamblo
  // never started.
  plat::RemoveFile(header_path);
  plat::RemoveFile(output_path);
  return status;
}

}  // namespace gw
