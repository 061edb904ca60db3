// /ADMIN/LOGFILES: the list of log files (LOGFILES.HTM) or, with LogFile,
// one log file as plain text. Only a plain ".LOG" name in the private data
// or log directory, or a name the list shows (the debug logs, the gateway's
// and the relay's day logs), is ever served; the relay's day logs
// QUIB-yyyymmdd.LOG are written by its transaction log.
#include <algorithm>
#include <array>

#include "common/strings/strings.h"
#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/web/admin_template.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_io.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

constexpr size_t kMaxLogFileName = 260;

// One kind of log file the list shows, in the list's order: its directory,
// the names that match and the names left out of it.
struct LogKind {
  std::string (*directory)();
  std::string_view pattern;
  std::array<std::string_view, 2> skip;
};
constexpr LogKind kLogKinds[] = {
    {pradlo::GetDebugLogDirectory, "*DEBUG.LOG", {}},
    {pradlo::GetLogDirectory, "SMS*.LOG", {"SMSDEBUG.LOG"}},
    {pradlo::GetQuibLogDirectory, "MMS*.LOG", {"QUIBDEBUG.LOG", "VADRINDEBUG.LOG"}},
    // The relay's day logs (its transaction log).
    {pradlo::GetQuibLogDirectory, "QUIB-*.LOG", {}},
};

// The names of a kind's directory that it lists, sorted.
std::vector<std::string> LogNames(const LogKind& kind) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(kind.directory(), kind.pattern, entries);
  std::vector<std::string> names;
  for (const plat::DirEntry& e : entries) {
    if (e.is_dir || e.is_symlink) continue;
    if (std::any_of(kind.skip.begin(), kind.skip.end(),
                    [&](std::string_view s) { return !s.empty() && common::EqualsNoCase(e.name, s); })) {
      continue;
    }
    names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sends the log file at path; false when it does not open.
bool SendLogFileAt(WebContext& context, const std::string& path) {
  if (plat::DirectoryExists(path)) return false;
  // Today's logs are held open by their writer, which lets others read.
  plat::File file;
  if (plat::OpenBesideAppendingWriter(path, file) != plat::FileError::Ok) return false;
  const int64_t size = file.Size();
  if (size < 0) return false;
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
  // The writer may add lines meanwhile: what the header announced is sent.
  SendAFile(context.socket, context.ssl, file, header, size);
  context.handled = true;
  return true;
}

// Sends the named log file when the name is one; false otherwise.
bool SendLogFile(WebContext& context, std::string name) {
  name = name.substr(0, name.find('\\'));
  name = name.substr(0, name.find('/'));
  if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos ||
      common::FindNoCase(name, ".LOG") == common::kNone) {
    return false;
  }
  for (const std::string& dir : {pradlo::GetPrivateDataDirectory(), pradlo::GetLogDirectory()}) {
    if (SendLogFileAt(context, dir + name)) return true;
  }
  // Elsewhere only a file the list shows, by the name its directory gives.
  for (const LogKind& kind : kLogKinds) {
    for (const std::string& listed : LogNames(kind)) {
      if (common::EqualsNoCase(listed, name)) return SendLogFileAt(context, kind.directory() + listed);
    }
  }
  return false;
}

}  // namespace

void SendLogFilesPage(AdminRequest& request) {
  const std::string wanted = request.Value("LogFile", kMaxLogFileName);
  if (!wanted.empty() && SendLogFile(request.context, wanted)) return;
  std::vector<std::string> names;
  for (const LogKind& kind : kLogKinds) {
    for (std::string& n : LogNames(kind)) names.push_back(std::move(n));
  }
  std::string reply;
  const bool built = BuildAdminPage("LOGFILES.HTM", kAdminHtmlHeader, {},
      [&](std::string& line, std::vector<std::string>& out) {
        FillHtml(line, "@@PostURL@@", "/ADMIN/LOGFILES");
        FillHtml(line, "@@QuitURL@@", "/ADMIN");
        if (!RepeatLine(line, "@@LogFileList@@", names, out)) out.push_back(line);
      }, reply);
  Reply(request.context, built ? reply : std::string(kAdminTemplateMissing));
}

}  // namespace gw
