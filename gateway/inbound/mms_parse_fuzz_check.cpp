// Properties of ParseInboundMMS on any input; see mms_parse_fuzz_check.h.
#include "gateway/inbound/mms_parse_fuzz_check.h"

#include <filesystem>
#include <span>

#include "gateway/core/directories.h"
#include "gateway/inbound/mms_parse_in.h"
#include "platform/file.h"

namespace gw {

// The first input byte, capped at the bytes left, gives the notification's length, and the rest is
// the message: for bytes 03 a b c d e the notification is "abc" and the message "de". Returns an
// empty string when every check passes, else a description of a fault.
std::string CheckParseInboundMmsOnInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const size_t split = std::min<size_t>(data[0], size - 1);
  const std::span<const uint8_t> notification(data + 1, split);
  const std::span<const uint8_t> message(data + 1 + split, size - 1 - split);
  std::string header;
  if (!ParseInboundMMS("447700900456/TYPE=PLMN", InboundMms{notification, message}, &header)) {
    return "ParseInboundMMS failed";
  }
  const std::string root = GetMmsInDirectory();
  // The id is the header path without the MMS-IN directory in front and ".hdr" behind.
  const std::string id = header.substr(root.size(), header.size() - root.size() - 4);
  std::string text, fault;
  if (!plat::ReadWholeFile(header, text)) fault = "no header file";
  size_t pos = 0;
  while (fault.empty() && pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      fault = "a line without CR LF";
      break;
    }
    const std::string line = text.substr(pos, end - pos);
    for (char c : line) {
      const unsigned char b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) fault = "a control byte in: " + line;
    }
    const std::string prefix = "X-ZintMMS-Content-Location: " + id + "/";
    // A part line must name its file inside this message's directory, with no slash, no dot name
    // and no missing file.
    if (line.rfind("X-ZintMMS-Content-Location: ", 0) == 0) {
      if (line.rfind(prefix, 0) != 0) {
        fault = "a part outside its directory: " + line;
      } else {
        const std::string name = line.substr(prefix.size(), line.find(';', prefix.size()) - prefix.size());
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            !plat::FileExists(root + id + "/" + name)) {
          fault = "a part line without its file: " + line;
        }
      }
    }
    pos = end + 2;
  }
  // Removes the part directory and the header file so repeated runs do not pile up files.
  std::error_code ignored;
  std::filesystem::remove_all(root + id, ignored);
  std::filesystem::remove(header, ignored);
  return fault;
}

}  // namespace gw
