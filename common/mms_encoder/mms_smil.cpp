// The generated SMIL presentation; see mms_smil.h.
#include "common/mms_encoder/mms_smil.h"

#include "common/strings/placeholders.h"
#include "common/strings/strings.h"

namespace common {
namespace {

// Keeps only the text after the last "/" or "\" ("N/a.txt" gives "a.txt"; a name with neither is
// kept whole), then escapes it so it can sit inside a quoted src attribute.
std::string SmilSource(const SmilPart& part) {
  size_t cut = part.name.find_last_of("/\\");
  return HtmlEscape(cut == std::string::npos ? part.name : part.name.substr(cut + 1));
}

}  // namespace

std::string BuildAutoSmil(const std::vector<SmilPart>& parts, const SmilSettings& settings) {
  std::string smil = "<smil>\r\n";
  if (!settings.old_format) {
    if (settings.header.empty()) {
      smil +=
          "<head>\r\n<layout>\r\n"
          "<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n"
          "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n"
          "</layout>\r\n</head>\r\n";
    } else {
      smil += settings.header;
      // smil always holds at least "<smil>\r\n" here, so back() is safe; a caller's header without
      // a final line break gets CR LF so "<body>" starts its own line.
      if (smil.back() != '\n') smil += "\r\n";
    }
  }
  smil += "<body>\r\n";
  const std::string text_region = settings.old_format ? "" : " region=\"Text\"";
  const std::string image_region = settings.old_format ? "" : " region=\"Image\"";
  // Per-par counts: open_par zeroes all three, so each counts only the parts already in the
  // current par.
  unsigned audio = 0, text = 0, visual = 0;
  bool in_par = false;
  auto close_par = [&] {
    smil += "</par>\r\n";
    in_par = false;
  };
  auto open_par = [&](const std::string& par) {
    smil += par + "\r\n";
    audio = text = visual = 0;
    in_par = true;
  };
  // A text or visual part: a par holds one of them at most.
  auto visual_part = [&](unsigned& counter, const std::string& par, const std::string& element) {
    ++counter;
    // Text and visual parts share one limit: text "a.txt" makes text 1, then image "b.jpg" makes
    // visual 1, the sum 2 closes the 3s par and opens a 5s one.
    if (in_par && text + visual > 1) close_par();
    if (!in_par) {
      open_par(par);
      // open_par has just zeroed this counter, so it is set back to 1 to count the part being
      // added.
      counter = 1;
    }
    smil += element;
  };
  for (const SmilPart& part : parts) {
    const std::string& type = part.content_type;
    const std::string src = SmilSource(part);
    // With text_by_prefix false, "text/plain;charset=utf-8" is not text and ends up as a ref in
    // the Image region.
    const bool is_text = settings.text_by_prefix ? StartsWithNoCase(type, "text/plain")
                                                 : EqualsNoCase(type, "text/plain");
    if (StartsWithNoCase(type, "audio/")) {
      ++audio;
      // A second audio part closes the par; audio beside one image or text stays in the same par,
      // whichever came first.
      if (in_par && audio > 1) close_par();
      if (!in_par) {
        open_par(settings.par_image);
        audio = 1;
      }
      smil += "<audio src=\"" + src + "\"/>\r\n";
    } else if (is_text) {
      visual_part(text, settings.par_text, "<text src=\"" + src + "\"" + text_region + "/>\r\n");
    } else if (StartsWithNoCase(type, "video/")) {
      visual_part(visual, settings.par_video, "<video src=\"" + src + "\"" + image_region + "/>\r\n");
    } else if (StartsWithNoCase(type, "image/")) {
      visual_part(visual, settings.par_image, "<img src=\"" + src + "\"" + image_region + "/>\r\n");
    } else if (!EqualsNoCase(type, "application/smil")) {
      visual_part(visual, settings.par_image, "<ref src=\"" + src + "\"" + image_region + "/>\r\n");
    }
  }
  if (in_par) close_par();
  smil += "</body>\r\n</smil>\r\n";
  return smil;
}

}  // namespace common
