// The receive callback of MMS header files.
#include "common/http/receive_callback.h"

#include <vector>

#include "common/http/http_client.h"
#include "common/strings/command_line.h"
#include "common/strings/log.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "platform/process.h"

namespace common {
namespace {
constexpr char kTag[] = "ExecReceiveMMSCallback";
}  // namespace

void ExecReceiveMMSCallback(const std::string& callback, const std::string& header_path) {
  if (callback.empty()) return;
  const std::string name = GetFileNameFromPath(header_path);
  if (StartsWithNoCase(callback, "http://") || StartsWithNoCase(callback, "https://")) {
    std::string url = callback;
    // In a URL the file name goes in escaped; program arguments get it unchanged.
    ReplacePlaceholderUrl(url, "@@Filename@@", name);
    LogF(kTag, "%s", url.c_str());
    HttpFetch fetch;
    // The answer lands in the local fetch and is dropped on return.
    RetrieveURL(url, "", fetch, 0, true, nullptr, kReceiveCallbackUrlSeconds);
    return;
  }
  std::vector<std::string> argv = SplitCommandLine(callback);
  // A callback that splits into no arguments runs nothing, which also keeps argv[0] below valid.
  if (argv.empty()) return;
  std::string shown;
  for (std::string& argument : argv) {
    ReplacePlaceholder(argument, "@@Filename@@", name);
    // shown joins the arguments with single spaces for the log line only; the process gets argv
    // itself.
    shown += (shown.empty() ? "" : " ") + argument;
  }
  LogF(kTag, "%s", shown.c_str());
  const plat::SpawnResult result = plat::RunProcess(argv, kReceiveCallbackProcessMs, false);
  // A failed start is only logged; the caller learns nothing either way.
  if (!result.started) LogF(kTag, "Unable to start %s", argv[0].c_str());
}

}  // namespace common
