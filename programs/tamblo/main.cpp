// tamblo, the MMS compiler: reads a header file (<dir>/<base>.<ext>) and the
// part files its "X-ZintMMS-Content-Location:" lines name, and writes the
// binary MMS PDU beside it as <dir>/<base>.MMS. The gateway's web form, its
// notification submission, the relay's content adaptation and its mail
// router start it, wait for it and read (then delete) the .MMS; nothing else
// reads its output.
//
// Command line: tamblo [option ...] <header file>. The header file is the
// last argument; the words before it are the operator's "TAMBLOParameters"
// and are accepted and ignored, so a setting carried over from an older
// installation never stops MMS. "--version" alone prints the version.
//
// Part files are read relative to the header file's directory; a part line
// that names an absolute path or climbs out with ".." is refused (no caller
// writes one). A part file that is missing, unreadable or too large fails
// the whole message: callers treat a missing .MMS as "not compiled" and
// send nothing rather than a message without its content.
//
// Exit codes: 0 written; 1 usage; 2 the header file or a part cannot be
// used; 3 the .MMS cannot be written. On failure one line goes to stderr and
// no .MMS exists: the PDU is written under a temporary name and renamed
// into place, so a reader never sees half of one.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/mime/mime_types.h"
#include "common/mms_encoder/mms_encoder.h"
#include "platform/file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitInput = 2;
constexpr int kExitOutput = 3;

int Fail(int code, const std::string& message) {
  fprintf(stderr, "tamblo: %s\n", message.c_str());
  return code;
}

// <dir>/<base>.MMS for <dir>/<base>.<ext>; a name without an extension gets
// ".MMS" appended.
std::string OutputPath(const std::string& header_path) {
  const size_t slash = header_path.rfind('/');
  const size_t dot = header_path.rfind('.');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= name_start) return header_path + ".MMS";
  return header_path.substr(0, dot) + ".MMS";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("tamblo %s\n", ZINT_VERSION);
    return kExitOk;
  }
  if (argc < 2 || argv[argc - 1][0] == '\0') return Fail(kExitUsage, "usage: tamblo [option ...] <header file>");
  const std::string header_path = argv[argc - 1];
  const std::string output = OutputPath(header_path);
  if (output == header_path) return Fail(kExitUsage, "header file " + header_path + " has the output's name");
  // A .MMS left by an earlier run under this name must not pass for the
  // result of this one when this one fails.
  plat::RemoveFile(output);

  const int64_t header_size = plat::FileSize(header_path);
  if (header_size < 0) return Fail(kExitInput, "no header file " + header_path);
  if (static_cast<uint64_t>(header_size) > common::kMaxMmsHeaderFileBytes) {
    return Fail(kExitInput, "header file " + header_path + " is too large");
  }
  std::string text;
  if (!plat::ReadWholeFile(header_path, text)) {
    return Fail(kExitInput, "cannot read " + header_path + ": " + strerror(errno));
  }
  common::MmsHeaderFile file;
  common::MmsEncodeStatus status = common::ParseMmsHeaderFile(text, file);
  if (status != common::MmsEncodeStatus::Ok) {
    return Fail(kExitInput, header_path + ": " + common::MmsEncodeStatusText(status));
  }

  const size_t slash = header_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : header_path.substr(0, slash + 1);
  std::vector<std::vector<uint8_t>> part_data;
  if (common::MmsHeaderFileHasBody(file)) {
    uint64_t total = 0;
    for (const common::MmsPartLine& part : file.parts) {
      const std::string path = dir + part.relative_path;
      const int64_t size = plat::FileSize(path);
      if (size < 0 || plat::DirectoryExists(path)) return Fail(kExitInput, "no part file " + path);
      total += static_cast<uint64_t>(size);
      if (total > common::kMaxMmsPduBytes) return Fail(kExitInput, "parts too large at " + path);
      std::string bytes;
      if (!plat::ReadWholeFile(path, bytes)) {
        return Fail(kExitInput, "cannot read " + path + ": " + strerror(errno));
      }
      if (bytes.size() > common::kMaxMmsPduBytes) return Fail(kExitInput, "parts too large at " + path);
      part_data.emplace_back(bytes.begin(), bytes.end());
    }
  }

  common::MmsEncodeOptions options;
  options.now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  options.type_for_extension = common::MimeTypeFromSystemTable;
  std::vector<uint8_t> pdu;
  status = common::EncodeMms(file, part_data, options, pdu);
  if (status != common::MmsEncodeStatus::Ok) {
    return Fail(kExitInput, header_path + ": " + common::MmsEncodeStatusText(status));
  }

  if (!plat::WriteWholeFileAtomic(output, std::string_view(reinterpret_cast<const char*>(pdu.data()), pdu.size()))) {
    return Fail(kExitOutput, "cannot write " + output + ": " + strerror(errno));
  }
  return kExitOk;
}
