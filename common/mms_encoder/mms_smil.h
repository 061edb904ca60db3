// The presentation generated for an MMS whose parts came without one: the
// web form's compiler input and the relay's mail-to-MMS header file both
// list their parts and get a SMIL text from here. Pure over strings.
#pragma once

#include <string>
#include <vector>

namespace common {

struct SmilSettings {
  bool old_format = false;      // no head, no regions
  std::string header;           // replaces the generated head block when not empty
  std::string par_text = "<par dur=\"3s\">";
  std::string par_image = "<par dur=\"5s\">";
  std::string par_video = "<par dur=\"11s\">";
  // A type counts as text when its first 10 characters are "text/plain"
  // ("text/plain;charset=utf-8" included); otherwise it must be exactly that.
  bool text_by_prefix = false;
};

// One part: its file name (the text after the last "/" or "\" is the src)
// and its media type (parameters, if any, are the caller's affair).
struct SmilPart {
  std::string name;
  std::string content_type;
};

// The presentation of parts in order: a par holds at most one text or
// visual part and at most one audio part; a new par takes the duration of
// the kind of the part that opened it (audio and other types that of
// images). "application/smil" parts are skipped. Lines end in CR LF; src
// values are XML-escaped.
std::string BuildAutoSmil(const std::vector<SmilPart>& parts, const SmilSettings& settings);

}  // namespace common
