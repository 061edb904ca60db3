// Content-type policy: MIME types to file extensions and back (built-ins,
// QUIBTYPE.INI beside the program, then /etc/mime.types), the operator's
// block list MMSBLOCK.TXT, and the types an MMS made from an e-mail may keep.
//
// Reads QUIBTYPE.INI at each call and MMSBLOCK.TXT at most every 15 s (only
// when its time or size changed); writes nothing. BlockList is safe for any
// thread: a reload swaps in a new list, and a scan keeps the list it started
// with alive until it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr int64_t kBlockListCheckSeconds = 15;
inline constexpr size_t kMaxBlockEntry = 1023;
inline constexpr size_t kMaxIniExtension = 49;

struct ContentTypeFiles {
  std::string program_dir;                      // holds QUIBTYPE.INI
  std::string mime_types = "/etc/mime.types";   // the system's MIME database
};

// The files every part of the relay reads, mail and file serving alike: the
// one QUIBTYPE.INI in the real program directory (beside quib, never the
// data directory) and the system's database.
ContentTypeFiles InstalledContentTypeFiles();

// The extension with its dot for a MIME type (parameters ignored): the
// built-ins, QUIBTYPE.INI [MMS Content Types], then the system database;
// empty when none is known.
std::string GetExtensionForMimeType(std::string_view type, const ContentTypeFiles& files);

// The MIME type of an extension (with or without its dot); a text holding
// "/" is returned as it is. Built-ins, QUIBTYPE.INI [Extensions], the system
// database, else "application/" and the extension's token characters (never
// a blank, ";", CR or LF). Never empty.
std::string GetMimeTypeForExtension(std::string_view extension, const ContentTypeFiles& files);

class BlockList {
 public:
  // now gives seconds on a monotonic or wall clock; the system clock when
  // empty.
  explicit BlockList(std::string path, std::function<int64_t()> now = {});

  // True when the list names the type (compared without regard to case).
  bool IsBlockedContentType(std::string_view type);

 private:
  std::shared_ptr<const std::vector<std::string>> Current();

  const std::string path_;
  const std::function<int64_t()> now_;
  std::mutex mutex_;
  std::shared_ptr<const std::vector<std::string>> list_;
  bool checked_ = false;
  int64_t last_check_ = 0;
  int64_t mtime_ = -1;
  int64_t size_ = -1;
};

// True when any body part of the PDU has a blocked type, multiparts inside
// parts included (to kMaxBlockScanDepth). The message's own Content-Type is
// not checked. log gets "body part #N Content-Type = T" for each part looked
// at, so that a refusal shows which part was blocked: by default the relay's
// debug log under "CheckMMSBlockedContent"; an empty log logs nothing.
inline constexpr size_t kMaxBlockScanDepth = 8;
using BlockScanLog = std::function<void(const std::string&)>;
void LogBlockScanLine(const std::string& line);
bool CheckMMSBlockedContent(const uint8_t* pos, const uint8_t* end, BlockList& blocked,
                            const BlockScanLog& log = LogBlockScanLine);

// Whether a type may stay in an MMS made from an e-mail: not empty, not
// blocked, not a multipart (a container is split into its parts, never
// kept whole), and a built-in, a key of QUIBTYPE.INI [MMS Content Types], or
// any type when smtp_allow_all ([QUIB] SMTPAllowAllContentTypes).
bool IsAllowedMmsContentType(std::string_view type, BlockList& blocked, const ContentTypeFiles& files,
                             bool smtp_allow_all);

}  // namespace relay
