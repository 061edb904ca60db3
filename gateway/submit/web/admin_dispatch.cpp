// The administration area's dispatcher: access checks, the page table, the
// main page, operator commands of [AdminCommands] and the static files of
// WEBADMIN/.
//
// A command's standard input, when the request gives one, is a temporary
// "*.tmp" file in the private data directory, removed when the command has
// ended.
#include "common/mime/mime_types.h"
#include "common/strings/command_line.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/web/admin_template.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_io.h"
#include "gateway/submit/web/web_pages.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"

namespace gw {
namespace {

constexpr char kTag[] = "ProcessAdminRequest";
// A command runs for at most 60 seconds.
constexpr uint32_t kCommandTimeLimitMs = 60000;
// Output is collected up to 64 MiB.
constexpr size_t kMaxCommandOutput = 64u * 1024 * 1024;
constexpr size_t kMaxCommandName = 499;
constexpr size_t kMaxCmdLine = 1023;

// The path matches prefix followed by its end, a blank or "?".
bool PathIs(std::string_view path, std::string_view prefix) {
  // Matching ignores case. The path may still carry the blank and the rest of the request line.
  if (!common::StartsWithNoCase(path, prefix)) return false;
  // "/ADMIN/USERS?x" and "/ADMIN/USERS HTTP/1.0" match "/ADMIN/USERS", but "/ADMIN/USERSX" does
  // not. Likewise "/ADMIN" does not match "/ADMIN/FOO".
  return path.size() == prefix.size() || path[prefix.size()] == '?' || path[prefix.size()] == ' ';
}

std::string ContentTypeOfOutput(std::string_view output) {
  // Only the first 1024 bytes are searched. The xhtml test comes first because "<html xmlns="
  // would also match "<html".
  const std::string_view head = output.substr(0, 1024);
  if (common::FindNoCase(head, "<html xmlns=") != common::kNone) return "application/xhtml+xml";
  if (common::FindNoCase(head, "<html") != common::kNone) return "text/html";
  if (common::FindNoCase(head, "<?xml") != common::kNone) return "text/xml";
  return "text/plain";
}

std::string OkHeader(std::string_view type, uint64_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

void NotFound(WebContext& context, const std::string& what) {
  DebugLogF(kTag, "Not found:  %s", what.c_str());
  Reply(context, "HTTP/1.0 404 Not Found\r\n\r\n");
}

void RunAdminCommand(AdminRequest& request, const std::string& program) {
  WebContext& context = request.context;
  std::vector<std::string> argv{program};
  // argv[0] is the resolved program path. CmdLine, capped at 1023 characters, is split into the
  // remaining arguments.
  for (std::string& arg : common::SplitCommandLine(request.Value("CmdLine", kMaxCmdLine))) {
    argv.push_back(std::move(arg));
  }
  std::string input_path;
  std::string input;
  request.parameters.Get("StdIn", input);
  if (!input.empty()) {
    plat::File file;
    // If the file cannot be created or written, any file already made is removed and the reply is
    // error 3.
    if (!CreatePrefixedUniqueFile(pradlo::GetPrivateDataDirectory(), "tmp", file, input_path) ||
        !file.Write(input.data(), input.size())) {
      if (!input_path.empty()) plat::RemoveFile(input_path);
      Reply(context, "HTTP/1.0 500 Internal Command Error 3\r\n\r\n");
      return;
    }
    file.Close();
  }
  const plat::SpawnResult result =
      plat::RunProcess(argv, kCommandTimeLimitMs, true, kMaxCommandOutput, input_path, true, true);
  // The input file is removed whether or not the process started.
  if (!input_path.empty()) plat::RemoveFile(input_path);
  if (!result.started) {
    Reply(context, "HTTP/1.0 500 Internal Command Error 2\r\n\r\n");
    return;
  }
  // A command stopped by the time limit is only logged. Whatever output it produced is still sent
  // with 200.
  if (result.timed_out) DebugLogF(kTag, "Command %s killed after 60 s", program.c_str());
  // Output past the cap is neither read nor kept: the command is stopped.
  if (result.output_cut) {
    DebugLogF(kTag, "Command %s killed: output past %zu bytes", program.c_str(), kMaxCommandOutput);
  }
  // Content-Length is the size of the output actually collected.
  const std::string header = OkHeader(ContentTypeOfOutput(result.output), result.output.size());
  DebugLog(kTag, header.c_str());
  Reply(context, header + result.output);
}

// A path under /ADMIN/ with "?" whose name is a configured command.
bool TryCommand(AdminRequest& request, std::string_view path) {
  const size_t query = path.find('?');
  if (query == std::string_view::npos) return false;
  // Offset 7 skips "/ADMIN/". "/ADMIN/backup?CmdLine=-v" names "backup". A path without "?" is
  // never a command and goes to the static files.
  const std::string name(path.substr(7, query - 7));
  if (name.empty() || name.size() > kMaxCommandName) return false;
  std::string program = pradlo::IniGetString(pradlo::SMSIniFilename(), "AdminCommands", name);
  if (program.empty()) return false;
  // A program name without "/" is taken from the program directory.
  if (program.find('/') == std::string::npos) program = pradlo::GetRealProgramDirectory() + program;
  if (!plat::FileExists(program)) {
    // A configured but missing program gives 404 and returns true, so no static file of the same
    // name is tried.
    NotFound(request.context, program);
    return true;
  }
  RunAdminCommand(request, program);
  return true;
}

// The [Extensions] entry of QUIBTYPE.INI in the program directory.
std::string QuibTypeIniEntry(const std::string& dotted_extension) {
  return pradlo::IniGetString(pradlo::GetRealProgramDirectory() + "QUIBTYPE.INI", "Extensions",
                              dotted_extension);
}

// A file of WEBADMIN/ named by the rest of the path; nothing outside it.
void ServeStaticFile(WebContext& context, std::string_view path) {
  // Offset 7 skips "/ADMIN/". The name ends at the first blank or "?".
  std::string_view name = path.substr(7);
  name = name.substr(0, name.find_first_of(" ?"));
  // ResolvePageFile gives an empty string for a name it will not place under WEBADMIN/, and that
  // is answered 404. Symlinks are not followed when the file is opened.
  const std::string full = common::ResolvePageFile(AdminDirectory(), name);
  plat::File file;
  if (full.empty() ||
      plat::OpenFile(full, plat::Access::Read, plat::Share::ShareAll,
                     plat::Disposition::OpenExistingNoFollow, file) != plat::FileError::Ok) {
    NotFound(context, AdminDirectory() + std::string(name));
    return;
  }
  const size_t dot = name.rfind('.');
  // An extension counts only if the last dot is in the final path segment. "a.b/c" is served as
  // octet-stream.
  const std::string type = dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos
                               ? std::string("application/octet-stream")
                               : common::GetMimeTypeForExtension(name.substr(dot), QuibTypeIniEntry);
  const std::string header = OkHeader(type, static_cast<uint64_t>(plat::FileSize(full)));
  DebugLog(kTag, header.c_str());
  SendAFile(context.socket, context.ssl, file, header);
  // The file went straight to the socket rather than through Reply, so the request is marked
  // handled here.
  context.handled = true;
}

void ProcessAdminRequest(WebContext& context, std::string_view path) {
  // Settings are re-read for every request, so edits to the INI apply from the next request on.
  const AdminSettings settings = ReadAdminSettings(pradlo::SMSIniGetSnapshot());
  // The access checks run before the parameters are parsed, and authentication runs after the
  // access checks. Each failure has already replied.
  if (!CheckAdminAccess(context, settings, kTag)) return;
  RequestParameters parameters(context.request);
  if (!AuthenticateAdmin(context, parameters, settings)) return;
  // The path is logged with passwords masked.
  DebugLogF(kTag, "Processing request %s", MaskPasswords(path).c_str());
  AdminRequest request{context, parameters, settings};
  const bool post = IsPostRequest(context.request);
  if (PathIs(path, "/ADMIN/USERS")) {
    if (post) ProcessAdminRequestPostUsers(request);
    else ProcessAdminRequestUsers(request, 0, "", "");
  } else if (PathIs(path, "/ADMIN/SMSUSERS")) {
    if (post) ProcessAdminRequestPostSMSUsers(request);
    else SendSMSUsersPage(request, 0, "", "");
  } else if (PathIs(path, "/ADMIN/LOGFILES")) {
    SendLogFilesPage(request);
  } else if (PathIs(path, "/ADMIN/STATUS")) {
    SendStatusPage(request);
  } else if (PathIs(path, "/ADMIN/XMLSTATUS")) {
    SendXMLStatus(request);
  } else if (PathIs(path, "/ADMIN")) {
    if (post) ProcessAdminRequestPostIndex(request);
    else SendAdminIndexPage(request);
  } else if (common::StartsWithNoCase(path, "/ADMIN/")) {
    if (!TryCommand(request, path)) ServeStaticFile(context, path);
  } else {
    NotFound(context, std::string(path));
  }
}

}  // namespace

bool AdminRequest::Button(std::string_view name) const {
  std::string value;
  // An image submit button sends "name.x" in place of "name".
  return parameters.Get(name, value, 1) || parameters.Get(std::string(name) + ".x", value, 1);
}

std::string AdminRequest::Value(std::string_view name, size_t max_length) const {
  std::string value;
  parameters.Get(name, value, max_length);
  return value;
}

bool AdminRequest::ListValue(std::string_view name, unsigned k, std::string& value) const {
  // Values are capped at kMaxFormField and cut at " - ", so "alice - Alice Smith" yields "alice".
  if (!common::GetRequestParameterN(parameters.Text(), name, k, value, kMaxFormField)) return false;
  const size_t dash = value.find(" - ");
  if (dash != std::string::npos) value.resize(dash);
  return true;
}

bool IsAdministrationPath(std::string_view path) {
  // This is a plain prefix match, so "/ADMINISTRATOR" also counts as an administration path.
  return common::StartsWithNoCase(path, "/ADMIN") || common::StartsWithNoCase(path, "/PROVISION");
}

void ServeAdministration(WebContext& context, std::string_view path) {
  // Provisioning paths go to ProcessAdminActionRequest and never reach ProcessAdminRequest's
  // checks or page table.
  if (common::StartsWithNoCase(path, "/PROVISION")) {
    ProcessAdminActionRequest(context);
  } else {
    ProcessAdminRequest(context, path);
  }
}

void SendAdminIndexPage(AdminRequest& request) {
  std::string reply;
  // The template fills in the post and quit URLs. If it cannot be built, the missing-template
  // reply is sent.
  if (!BuildAdminPage("INDEX.HTM", kAdminHtmlHeader, {}, [](std::string& line, std::vector<std::string>& out) {
        FillHtml(line, "@@PostURL@@", "/ADMIN");
        FillHtml(line, "@@QuitURL@@", "/");
        out.push_back(line);
      }, reply)) {
    reply = kAdminTemplateMissing;
  }
  Reply(request.context, reply);
}

void ProcessAdminRequestPostIndex(AdminRequest& request) {
  DebugLog("ProcessAdminRequestPostIndex", "Debug");
  std::string select;
  // The ".x" form comes from an image button.
  if (request.parameters.Get("AdminSelectOption", select) ||
      request.parameters.Get("AdminSelectOption.x", select)) {
    DebugLogF("ProcessAdminRequestPostIndex", "AdminSelectOption=%s", select.c_str());
    const std::string option = request.Value("AdminOption", 100);
    DebugLogF("ProcessAdminRequestPostIndex", "AdminOption=%s", option.c_str());
    // Each matching option replies and returns. Unknown options fall through to the main page.
    if (common::EqualsNoCase(option, "Users")) return ProcessAdminRequestUsers(request, 0, "", "");
    if (common::EqualsNoCase(option, "SMSUsers")) return SendSMSUsersPage(request, 0, "", "");
    if (common::EqualsNoCase(option, "Status")) return SendStatusPage(request);
    if (common::EqualsNoCase(option, "XMLStatus")) return SendXMLStatus(request);
    if (common::EqualsNoCase(option, "LogFiles")) return SendLogFilesPage(request);
  }
  // Anything else, "ChgPass" (no page of its own) included: the main page.
  SendAdminIndexPage(request);
}

}  // namespace gw
