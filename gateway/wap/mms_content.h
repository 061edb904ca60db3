// Routines on the parts and the compiled file of an MMS the web form
// composes: the media type of a part file by its name, the OMA DRM forward
// lock (with an optional rights object) of a part, and the last adjustment
// of a compiled MMS (message type, recipients, Date).
//
// Reads QUIBTYPE.INI [Extensions] in the program directory and
// /etc/mime.types; writes <part>.dm beside a wrapped part and rewrites the
// MMS file it is given (whole, through a temporary file and a rename).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/mms_encoder/mms_header_fix.h"

namespace gw {

// The media type of a file by the text from the last "." of its name (any
// case): the built-in MMS types, then QUIBTYPE.INI [Extensions] (".ext" =
// type), then /etc/mime.types, then a few types Debian's table lacks, else
// "application/" and the extension without its dot. A name without an
// extension is "application/octet-stream".
std::string GetContentTypeForExtension(std::string_view file_name);

// The DRM parameters of a web submission.
struct DrmOptions {
  bool forward_lock = false;
  bool combined_delivery = false;  // DRMRestrict: a rights object goes along
  bool rights_as_xml = false;     // else compiled to WBXML
  bool permission_play = false;
  bool permission_display = false;
  bool permission_execute = false;
  bool permission_print = false;
  uint32_t constraint_count = 0;  // 0: none
  std::string constraint_start;   // ISO date-time or empty
  std::string constraint_end;
  std::string constraint_interval;  // ISO 8601 duration or empty
};

// The ODRL rights object of a part (uid "cid:<name>@<id as %08X>"), on one
// line; every text from the request or the part name is XML-escaped.
std::string BuildRightsXml(std::string_view part_name, uint32_t id, const DrmOptions& drm);

// Writes <path>.dm: a DRM message with the rights part (with drm.combined_delivery)
// and the part's content. The part file stays. False, and nothing written,
// for text and SMIL parts, an unreadable part or a .dm that cannot be
// written; the caller then sends the part unwrapped.
bool WrapForwardLock(const std::string& path, const DrmOptions& drm);

using common::kMmsRetrieveConf;
using common::kMmsSendReq;
using common::FixMmsHeaderBytes;

// common::FixMmsHeaderBytes on the MMS file in path, a Date added being
// the current time. The file is rewritten only when it changes, and left untouched
// when its header fields cannot be walked to a Content-Type. True when
// rewritten. Logs under "FixMMSHeader".
bool FixMMSHeader(const std::string& path, uint8_t message_type,
                  const std::vector<std::string>* recipients, bool wap_push, bool sms_push,
                  std::string_view route);

}  // namespace gw
