// The callback both programs run when they have written the header file of a
// received MMS message ([ORVIK] ReceiveMMSCallback; the caller reads the
// setting). Requests a URL or starts a program; writes no files. Logs
// through common/strings/log.h under "ExecReceiveMMSCallback".
#pragma once

#include <cstdint>
#include <string>

namespace common {

// Time allowed to the answer of a URL callback and to a program callback.
inline constexpr uint32_t kReceiveCallbackUrlSeconds = 120;
inline constexpr uint32_t kReceiveCallbackProcessMs = 300000;

// Runs callback for the header file at header_path. An http(s) URL gets
// "@@Filename@@" replaced by the URL-escaped file name (the last part of the
// path) and is requested (kReceiveCallbackUrlSeconds, answer discarded);
// anything else is a command line, split into arguments (SplitCommandLine),
// "@@Filename@@" replaced by the file name in each argument as it stands, and
// run without a shell, waited for up to kReceiveCallbackProcessMs and killed
// after that. Nothing when callback is empty.
void ExecReceiveMMSCallback(const std::string& callback, const std::string& header_path);

}  // namespace common
