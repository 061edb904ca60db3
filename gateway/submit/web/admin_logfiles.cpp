// /ADMIN/LOGFILES: the list of log files (LOGFILES.HTM) or, with LogFile,
// one log file as plain text. Only a plain ".LOG" name in the private data
// or log directory is ever served.
#include <algorithm>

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

// The names of dir matching pattern, sorted, without those in skip.
std::vector<std::string> LogNames(const std::string& dir, std::string_view pattern,
                                  std::initializer_list<std::string_view> skip) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, pattern, entries);
  std::vector<std::string> names;
  for (const plat::DirEntry& e : entries) {
    if (e.is_dir || e.is_symlink) continue;
    if (std::any_of(skip.begin(), skip.end(), [&](std::string_view s) { return common::EqualsNoCase(e.name, s); })) {
      continue;
    }
    names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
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
    const std::string path = dir + name;
    if (plat::DirectoryExists(path)) continue;
    // Today's logs are held open by their writer, which lets others read.
    plat::File file;
    if (plat::OpenBesideAppendingWriter(path, file) != plat::FileError::Ok) continue;
    const int64_t size = file.Size();
    if (size < 0) continue;
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(size) + "\r\n\r\n";
    // The writer may add lines meanwhile: what the header announced is sent.
    SendAFile(context.socket, context.ssl, file, header, size);
    context.handled = true;
    return true;
  }
  return false;
}

}  // namespace

void SendLogFilesPage(AdminRequest& request) {
  const std::string wanted = request.Value("LogFile", kMaxLogFileName);
  if (!wanted.empty() && SendLogFile(request.context, wanted)) return;
  std::vector<std::string> names = LogNames(pradlo::GetDebugLogDirectory(), "*DEBUG.LOG", {});
  for (const std::string& n : LogNames(pradlo::GetLogDirectory(), "SMS*.LOG", {"SMSDEBUG.LOG"})) {
    names.push_back(n);
  }
  for (const std::string& n :
       LogNames(pradlo::GetQuibLogDirectory(), "MMS*.LOG", {"QUIBDEBUG.LOG", "VADRINDEBUG.LOG"})) {
    names.push_back(n);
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
