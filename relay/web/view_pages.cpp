// The web view pages. See the header.
//
// A template is cut into its head, a text section (once per text part), a
// content section (once per other part) and the tails after the two end
// markers. Values from the message are escaped for the page they go into:
// XML into WML, HTML into XHTML, URL-escaped into link targets.
#include "relay/web/view_pages.h"

#include <map>
#include <span>

#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/mms/media_converters.h"
#include "relay/mms/mms_pdu.h"

namespace relay {
namespace {

constexpr char kTag[] = "WriteWebViewPages";
// ReadHeader cuts the trimmed subject to this many bytes.
constexpr size_t kMaxSubject = 250;
// On a view, the XHTML page has this phrase replaced by its translation when the two differ.
constexpr char kMultimediaMessage[] = "Multimedia Message";

enum class Markup { Wml, Xhtml };

// Used when msgtemplate.wml is missing or empty. It is cut by CutTemplate like any file template.
const char kBuiltInViewWml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml><card title=\"@@SUBJECT@@\"><p>\r\n<b>From:</b> @@FROM@@<br/>\r\n<b>Subject:</b> @@SUBJECT@@"
    "<br/><br/>\r\n@@BEGINTEXT@@@@TEXT@@<br/>\r\n@@ENDTEXT@@@@BEGINCONTENT@@@@CONTENTPREVIEW@@<br/>\r\n"
    "@@CONTENTLINK@@<br/>\r\n@@ENDCONTENT@@</p></card></wml>\r\n";
const char kBuiltInViewXhtml[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Multimedia Message</title></head><body>\r\n"
    "<table border=\"1\" width=\"100%\"><tr><td style=\"background:navy;color:white\">Multimedia Message "
    "<a href=\"/\"><img src=\"close.gif\" alt=\"Close\"/></a></td></tr>\r\n"
    "<tr><td>From: @@FROM@@<br/>Subject: @@SUBJECT@@<hr/></td></tr>\r\n"
    "@@BEGINTEXT@@<tr><td style=\"background:white\"><p>@@TEXT@@</p></td></tr>\r\n@@ENDTEXT@@"
    "@@BEGINCONTENT@@<tr><td style=\"background:white\">@@CONTENTPREVIEW@@<br/>@@CONTENTLINK@@</td></tr>\r\n"
    "@@ENDCONTENT@@</table></body></html>\r\n";
// The push-only built-ins wrap From and Subject in BEGIN/END blocks. Build removes a block whole
// when its value is empty.
const char kBuiltInPushWml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"\r\n    \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml><card title=\"@@SUBJECT@@\"><p>\r\n@@BEGINFROM@@<b>From:</b> @@FROM@@<br/>\r\n@@ENDFROM@@"
    "@@BEGINSUBJECT@@<b>Subject:</b> @@SUBJECT@@<br/>\r\n@@ENDSUBJECT@@<br/>\r\n"
    "@@BEGINTEXT@@@@TEXT@@<br/>\r\n@@ENDTEXT@@@@BEGINCONTENT@@@@CONTENTPREVIEW@@@@CONTENTLINK@@<br/>\r\n"
    "@@ENDCONTENT@@</p></card></wml>\r\n";
const char kBuiltInPushXhtml[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>@@SUBJECT@@</title>"
    "<link rel=\"stylesheet\" href=\"/css/zintsms.css\" type=\"text/css\"/>"
    "<meta name=\"viewport\" content=\"width=320, user-scalable=yes\"/></head><body>\r\n"
    "@@BEGINFROM@@<p class=\"from\">From:&#160;&#160;@@FROM@@</p>\r\n@@ENDFROM@@"
    "@@BEGINSUBJECT@@<p class=\"subject\">@@SUBJECT@@</p>\r\n@@ENDSUBJECT@@"
    "@@BEGINTEXT@@<p class=\"text\">@@TEXT@@</p>\r\n@@ENDTEXT@@"
    "@@BEGINCONTENT@@<p class=\"content\">@@CONTENTPREVIEW@@@@CONTENTLINK@@</p>\r\n@@ENDCONTENT@@"
    "</body></html>\r\n";

// One part, from one X-ZintMMS-Content-Location header line.
struct Part {
  std::string file;  // name in the part directory
  std::string type;  // content type without parameters
  std::string params;
};

// Position of marker (any case) or npos.
size_t Find(const std::string& text, std::string_view marker, size_t from = 0) {
  // FindNoCase gives the position just after the match, so the marker length is taken off. Finding
  // "@@A@@" in "xx@@A@@" gives 7 - 5 = 2.
  const size_t after = common::FindNoCase(text, marker, from);
  return after == common::kNone ? std::string::npos : after - marker.size();
}

size_t SkipBlanks(const std::string& text, size_t pos) {
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= 32) ++pos;
  return pos;
}

struct Template {
  std::string head, text, content, tails;
};

// Cuts a template; false (logged) when a begin marker is missing.
bool CutTemplate(const std::string& t, const char* name, Template& out) {
  const size_t bt = Find(t, "@@BEGINTEXT@@");
  const size_t bc = Find(t, "@@BEGINCONTENT@@");
  if (bt == std::string::npos || bc == std::string::npos) {
    DebugLogF(kTag, "Invalid %s file -- no %s marker", name,
              bt == std::string::npos ? "@@BEGINTEXT@@" : "@@BEGINCONTENT@@");
    return false;
  }
  out.head = t.substr(0, std::min(bt, bc));
  // A section runs from its begin marker, with leading blanks skipped, to its end marker. If the
  // end marker is missing, or comes after the other section's begin marker, the section stops at
  // that begin marker. Otherwise it runs to the end of the text.
  auto section = [&](size_t begin, std::string_view marker, std::string_view end_marker, size_t next) {
    const size_t start = SkipBlanks(t, begin + marker.size());
    size_t end = Find(t, end_marker, start);
    const size_t stop = next > start ? next : t.size();
    if (end == std::string::npos || end > stop) end = stop;
    return t.substr(start, end - start);
  };
  out.text = section(bt, "@@BEGINTEXT@@", "@@ENDTEXT@@", bc > bt ? bc : std::string::npos);
  out.content = section(bc, "@@BEGINCONTENT@@", "@@ENDCONTENT@@", bt > bc ? bt : std::string::npos);
  // Tails are the text after each end marker, with leading blanks skipped, up to the next begin
  // marker. They are joined in the order of the end markers. In
  // "H@@BEGINTEXT@@T@@ENDTEXT@@@@BEGINCONTENT@@C@@ENDCONTENT@@F" the text tail is empty and tails
  // is "F". With either end marker missing, tails stays empty.
  const size_t et = Find(t, "@@ENDTEXT@@"), ec = Find(t, "@@ENDCONTENT@@");
  if (et != std::string::npos && ec != std::string::npos) {
    auto tail = [&](size_t end, std::string_view marker) {
      const size_t start = SkipBlanks(t, end + marker.size());
      size_t stop = t.size();
      for (size_t next : {bt, bc}) {
        if (next >= start && next < stop) stop = next;
      }
      return t.substr(start, stop - start);
    };
    const std::string text_tail = tail(et, "@@ENDTEXT@@");
    const std::string content_tail = tail(ec, "@@ENDCONTENT@@");
    out.tails = et < ec ? text_tail + content_tail : content_tail + text_tail;
  }
  return true;
}

void Fill(std::string& text, std::string_view placeholder, std::string_view value, Markup markup) {
  if (markup == Markup::Wml) {
    common::ReplacePlaceholderXml(text, placeholder, value);
  } else {
    common::ReplacePlaceholderHtml(text, placeholder, value);
  }
}

// The value escaped exactly as Fill would escape it, done by filling a one-placeholder string.
std::string Escape(std::string_view value, Markup markup) {
  std::string out = "@@V@@";
  Fill(out, "@@V@@", value, markup);
  return out;
}

// Every what (any case) in text replaced by with.
void ReplaceEveryNoCase(std::string& text, std::string_view what, std::string_view with) {
  size_t from = 0;
  while (true) {
    const size_t after = common::FindNoCase(text, what, from);
    if (after == common::kNone) return;
    text.replace(after - what.size(), what.size(), with);
    // The search goes on after the inserted text, so a replacement that contains what is not
    // replaced again.
    from = after - what.size() + with.size();
  }
}

// The header file's subject and parts.
void ReadHeader(const std::string& header, std::string& subject, std::vector<Part>& parts) {
  // Lines split on LF, with a trailing CR dropped. A later Subject line overwrites an earlier one.
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find('\n', pos);
    if (end == std::string::npos) end = header.size();
    std::string line = header.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (common::StartsWithNoCase(line, "Subject:")) {
      subject = std::string(common::TrimRightView(line.substr(SkipBlanks(line, 8)))).substr(0, kMaxSubject);
    } else if (common::StartsWithNoCase(line, "X-ZintMMS-Content-Location:")) {
      // 27 is the length of "X-ZintMMS-Content-Location:", and 8 above is the length of
      // "Subject:".
      std::string value = line.substr(SkipBlanks(line, 27));
      Part part;
      const size_t semi = value.find(';');
      std::string path = value.substr(0, semi);
      // Only the base name after the last '/' or '\\' is kept. "C:\\p\\a.jpg; image/jpeg; name=a"
      // gives file "a.jpg", type "image/jpeg" and params " name=a".
      part.file = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
      if (semi != std::string::npos) {
        std::string rest = value.substr(semi + 1);
        const size_t semi2 = rest.find(';');
        part.type = std::string(common::TrimRightView(rest.substr(SkipBlanks(rest, 0), semi2 - SkipBlanks(rest, 0))));
        if (semi2 != std::string::npos) part.params = rest.substr(semi2 + 1);
      }
      // Parts with an empty name, or a name starting with '.', are dropped.
      if (!part.file.empty() && part.file.front() != '.') parts.push_back(std::move(part));
    }
  }
}

std::string Charset(const std::string& params) {
  // FindNoCase gives the position after "charset=". A quoted value runs to the closing quote, or
  // to the end without one. An unquoted value stops at ';', ',' or a space. Either way it is cut
  // to 99 bytes: "charset=\"utf-8\"" gives "utf-8".
  const size_t at = common::FindNoCase(params, "charset=");
  if (at == common::kNone) return std::string();
  std::string value = params.substr(at);
  if (!value.empty() && value.front() == '"') return value.substr(1, value.find('"', 1) - 1).substr(0, 99);
  return value.substr(0, value.find_first_of(";, ")).substr(0, 99);
}

std::string DownloadLabel(std::string_view type) {
  if (common::StartsWithNoCase(type, "image/")) return TranslateTextDownloadImage();
  if (common::StartsWithNoCase(type, "audio/") || common::EqualsNoCase(type, "text/x-imelody")) {
    return TranslateTextDownloadAudio();
  }
  if (common::StartsWithNoCase(type, "video/")) return TranslateTextDownloadVideo();
  return TranslateTextDownloadFile();
}

bool EndsWithDm(std::string_view file) {
  return file.size() >= 3 && common::EqualsNoCase(file.substr(file.size() - 3), ".dm");
}

// The value of a "Name:" line of a part header (any case), up to ";" or the
// line end, blanks trimmed.
std::string HeaderValue(std::string_view header, std::string_view name) {
  // Takes the first match of name anywhere in the header, in any case, starting just after it.
  const size_t at = common::FindNoCase(header, name);
  if (at == common::kNone) return {};
  std::string_view value = header.substr(at);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  value = value.substr(0, value.find_first_of(";\r\n"));
  return std::string(common::TrimRightView(value));
}

// The base name of a content location, when it is one plain file name.
std::string PlainBaseName(std::string_view location) {
  const size_t slash = location.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? location : location.substr(slash + 1);
  constexpr size_t kMaxName = 100;
  if (name.empty() || name.front() == '.' || name.size() > kMaxName) return {};
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) return {};
  }
  return std::string(name);
}

// Writes a file whole: created exclusively (false when it exists), or
// replaced atomically.
bool WritePageFile(const std::string& path, std::string_view page, bool exclusive) {
  // Exclusive mode uses CreateNew, so it fails on an existing file. It succeeds only when both the
  // write and the sync succeed.
  if (!exclusive) return plat::WriteWholeFileAtomic(path, page);
  plat::File file;
  if (plat::OpenFile(path, plat::Access::Write, plat::Share::ShareNone, plat::Disposition::CreateNew, file) !=
      plat::FileError::Ok) {
    return false;
  }
  return file.Write(page.data(), page.size()) && file.Sync();
}

// What the page shows of a DRM part: its file (renamed to ".dm"), the
// download label and the link text.
struct DrmView {
  std::string file;
  std::string label;
  std::string shown_name;
};

// One PageSet per job. MakePreviews fills previews and drm, and Build only reads them, so Build
// must run after MakePreviews.
struct PageSet {
  const WebPageJob& job;
  bool view;  // an SMS text view (else a push-only page)
  std::string part_dir;
  std::map<std::string, std::string> previews;  // part file -> its preview file
  std::map<std::string, DrmView> drm;            // DRM part file -> how it shows

  // Images (push-only pages: also video) get a preview from ConvertImage;
  // a failed conversion leaves the part without one.
  bool Previewable(std::string_view type) const {
    return common::StartsWithNoCase(type, "image/") || (!view && common::StartsWithNoCase(type, "video/"));
  }

  // Converts source (of type) into "<name's stem>-N-small.jpg", N counting
  // the page's previews from 1; the preview's name, or "" when none came.
  std::string Preview(const std::string& source, const std::string& type, const std::string& name,
                      unsigned& number) {
    // Types with no coder get no preview and use no number. The number is taken before converting,
    // so a failed conversion still leaves a gap. "photo.jpg" as the third preview gives
    // "photo-3-small.jpg", and a name without a dot is used whole.
    const bool video = common::StartsWithNoCase(type, "video/");
    if (!Previewable(type) || (video ? VideoCoderOfType(type) : ImageCoderOfType(type)).empty()) return {};
    const size_t dot = name.rfind('.');
    const std::string preview = name.substr(0, dot) + "-" + std::to_string(++number) + "-small.jpg";
    if (video) {
      ConvertVideoFrame(source, type, part_dir + preview, GetImagePreviewWidth(), GetImagePreviewHeight());
    } else {
      ConvertImage(source, type, part_dir + preview, "image/jpeg", true, GetImagePreviewWidth(),
                   GetImagePreviewHeight());
    }
    // Success is judged only by the preview file existing afterwards.
    return plat::FileExists(part_dir + preview) ? preview : std::string();
  }

  // A DRM part: renamed to ".dm" (kept under its old name when that fails),
  // labelled by the protected content's kind; a protected image (push-only:
  // also video) gets a preview of the protected bytes through a temporary
  // "temp-<name>" file. False when the part cannot be read.
  bool ReadDrmPart(const Part& part, unsigned& number) {
    DrmView shown;
    shown.file = part.file;
    // RenameNoReplace never overwrites an existing ".dm" file. If it fails, the part keeps and is
    // read under its old name.
    if (!EndsWithDm(part.file) &&
        plat::RenameNoReplace(part_dir + part.file, part_dir + part.file + ".dm") == plat::FileError::Ok) {
      shown.file += ".dm";
    }
    std::string data;
    if (!plat::ReadWholeFile(part_dir + shown.file, data)) return false;
    const DrmContent content = ReadDrmMessage(data);
    shown.label = DownloadLabel(content.type);
    // The link text drops ".dm", whether the name had it already or got it from the rename.
    shown.shown_name = EndsWithDm(shown.file) ? shown.file.substr(0, shown.file.size() - 3) : shown.file;
    // The name inside the DRM part wins when it has one. It names the temporary file and is the
    // stem of the preview.
    const std::string name = content.name.empty() ? shown.shown_name : content.name;
    if (Previewable(content.type) && !content.body.empty() && !name.empty() && name.front() != '.') {
      const std::string temp = part_dir + "temp-" + name;
      // Created anew: never over a part of the message.
      if (WritePageFile(temp, content.body, true)) {
        const std::string preview = Preview(temp, content.type, name, number);
        plat::RemoveFile(temp);
        if (!preview.empty()) {
          // Keyed by the part's original file name, as Build looks it up.
          previews[part.file] = preview;
          // The page shows the protected video as a picture.
          if (common::StartsWithNoCase(content.type, "video/")) shown.label = TranslateTextDownloadImage();
        }
      }
    }
    // Only readable DRM parts get an entry. Build skips a DRM part that has none.
    drm[part.file] = std::move(shown);
    return true;
  }

  // Previews and DRM parts, in part order (previews numbered in that order).
  void MakePreviews(const std::vector<Part>& parts) {
    unsigned number = 0;
    for (const Part& part : parts) {
      if (common::EqualsNoCase(part.type, "application/vnd.oma.drm.message")) {
        if (!ReadDrmPart(part, number)) DebugLogF(kTag, "Unable to open %s", (part_dir + part.file).c_str());
        continue;
      }
      const std::string source = part_dir + part.file;
      if (!Previewable(part.type) || !plat::FileExists(source)) continue;
      const std::string preview = Preview(source, part.type, part.file, number);
      if (!preview.empty()) previews[part.file] = preview;
    }
  }

  std::string LinkTarget(const std::string& file) const {
    if (view) {
      const std::string name = common::UrlEscapeValue(file);
      char code[8];
      // The code is the last four digits, zero-padded: a view_code of 123456 gives "3456", and 7
      // gives "0007".
      std::snprintf(code, sizeof code, "%04u", job.view_code % 10000);
      return name + "?PhoneNumber=" + common::UrlEscapeValue(job.recipient) + "&Code=" + code + "&Ref=" + name;
    }
    // A push-only page links by absolute path under the message's store id.
    return "/" + job.request->store_id + "/" + common::UrlEscapeValue(file);
  }

  std::string Build(const Template& t, Markup markup, const std::string& from, const std::string& subject,
                    bool hide_subject, const std::vector<Part>& parts) const {
    std::string page = t.head;
    // Only the first FROM and SUBJECT block of the head is handled, and only when its end marker
    // follows its begin marker. An empty value, or a hidden subject, removes the block with its
    // content; otherwise only the two markers go.
    for (const char* block : {"FROM", "SUBJECT"}) {
      const std::string begin = std::string("@@BEGIN") + block + "@@", end = std::string("@@END") + block + "@@";
      const size_t b = Find(page, begin), e = Find(page, end);
      if (b == std::string::npos || e == std::string::npos || e < b) continue;
      const bool empty = std::string_view(block) == "FROM" ? from.empty() : subject.empty() || hide_subject;
      if (empty) {
        page.erase(b, e + end.size() - b);
      } else {
        page.erase(e, end.size());
        page.erase(b, begin.size());
      }
    }
    // On a view with no sender, the whole line holding @@FROM@@ is removed, from just after the
    // previous LF through the next LF, label included.
    if (view && from.empty()) {
      const size_t at = Find(page, "@@FROM@@");
      if (at != std::string::npos) {
        const size_t line = page.rfind('\n', at);
        const size_t stop = page.find('\n', at);
        page.erase(line == std::string::npos ? 0 : line + 1,
                   (stop == std::string::npos ? page.size() : stop + 1) - (line == std::string::npos ? 0 : line + 1));
      }
    }
    // From and subject are filled into the head only. Sections and tails keep any such
    // placeholders unfilled.
    Fill(page, "@@FROM@@", from, markup);
    Fill(page, "@@SUBJECT@@", subject, markup);
    for (const Part& part : parts) {
      if (common::EqualsNoCase(part.type, "application/smil")) continue;
      const std::string path = part_dir + part.file;
      if (common::EqualsNoCase(part.type, "text/plain")) {
        std::string text;
        if (!plat::ReadWholeFile(path, text)) {
          DebugLogF(kTag, "Unable to open %s", path.c_str());
          continue;
        }
        std::string charset = Charset(part.params);
        // UCS-2 is converted from the raw bytes. Any other named charset is converted by name, and
        // text without a charset is taken as it is.
        if (common::EqualsNoCase(charset, "iso-10646-ucs-2")) {
          text = common::Ucs2ToUtf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        } else if (!charset.empty()) {
          common::ConvertCharsetToUtf8(charset, text);
        }
        // Control bytes other than tab and line ends have no place in a page.
        std::erase_if(text, [](char c) {
          return (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\r' && c != '\n') || c == 127;
        });
        std::string section = t.text;
        // The message text is escaped for the markup of the page.
        Fill(section, "@@TEXT@@", text, markup);
        page += section;
        continue;
      }
      std::string file = part.file;
      std::string shown_name = part.file;
      std::string label = DownloadLabel(part.type);
      if (common::EqualsNoCase(part.type, "application/vnd.oma.drm.message")) {
        const auto found = drm.find(part.file);
        if (found == drm.end()) continue;  // could not be read
        file = found->second.file;
        shown_name = found->second.shown_name;
        label = found->second.label;
      } else if (!plat::FileExists(path)) {
        continue;
      }
      const std::string target = LinkTarget(file);
      // Pictures (and DRM parts on a push-only page) carry the label inside
      // the link; other parts put it in front (view) or two blanks before
      // the name (push-only page).
      const bool drm = common::EqualsNoCase(part.type, "application/vnd.oma.drm.message");
      const bool picture = !drm && (common::StartsWithNoCase(part.type, "image/") ||
                                    (!view && common::StartsWithNoCase(part.type, "video/")));
      // The href, name and label are escaped here. The finished link is inserted with plain
      // ReplacePlaceholder, so it is not escaped twice.
      const std::string anchor = "<a href=\"" + Escape(target, markup) + "\">";
      const std::string name = Escape(shown_name, markup);
      const std::string words = Escape(label, markup);
      std::string link;
      if (picture || (drm && !view)) {
        link = anchor + words + " " + name + "</a>\r\n";
      } else if (view) {
        link = words + ":  " + anchor + name + "</a>\r\n";
      } else {
        link = anchor + words + "  " + name + "</a>\r\n";
      }
      std::string preview_markup;
      // The preview image links through LinkTarget too. A view shows the image alone, while a
      // push-only page wraps it in the part's own link.
      if (const auto found = previews.find(part.file); found != previews.end()) {
        const std::string image = "<img src=\"" + Escape(LinkTarget(found->second), markup) + "\" alt=\"Image\"/>";
        preview_markup = view ? image + "<br/>\r\n"
                              : "<a href=\"" + Escape(target, markup) + "\">" + image + "</a><br/>\r\n";
      }
      std::string section = t.content;
      common::ReplacePlaceholder(section, "@@CONTENTPREVIEW@@", preview_markup);
      common::ReplacePlaceholder(section, "@@CONTENTLINK@@", link);
      // These two placeholders get the link target and file name escaped for the page, unlike the
      // preview and link markup above.
      Fill(section, "@@CONTENTURL@@", target, markup);
      Fill(section, "@@CONTENTFILENAME@@", file, markup);
      page += section;
    }
    // Tails come last, after every part's section.
    return page + t.tails;
  }
};

// A template of the data directory: a plain name, read whole; empty when
// missing, empty or not a plain name.
std::string ReadTemplate(const std::string& dir, const std::string& name) {
  std::string text;
  // Names with a slash or backslash, or starting with '.', are never read, and come back empty
  // like a missing file.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.front() == '.') return text;
  plat::ReadWholeFile(dir + name, text);
  return text;
}

}  // namespace

DrmContent ReadDrmMessage(std::string_view data) {
  DrmContent out;
  // The first line is the boundary. Data with no line end, or an empty first line, gives an empty
  // result. Each header runs to the next CRLFCRLF, and its body starts 4 bytes after it.
  const size_t line_end = data.find_first_of("\r\n");
  if (line_end == std::string_view::npos || line_end == 0) return out;
  const std::string_view boundary = data.substr(0, line_end);
  // The header from `from`: type and name; the body's start or npos.
  auto read_header = [&](size_t from) {
    const size_t header_end = data.find("\r\n\r\n", from);
    const std::string_view header =
        data.substr(from, header_end == std::string_view::npos ? std::string_view::npos : header_end - from);
    out.type = HeaderValue(header, "Content-type:");
    out.name = PlainBaseName(HeaderValue(header, "Content-location:"));
    return header_end == std::string_view::npos ? std::string_view::npos : header_end + 4;
  };
  size_t body = read_header(line_end);
  // When the first part is a rights object, the header after the second boundary is read instead.
  // If there is no second boundary, the result keeps the rights type and has no body.
  if (common::StartsWithNoCase(out.type, "application/vnd.oma.drm.rights+")) {
    const size_t second = data.find(boundary, line_end);
    if (second == std::string_view::npos) return out;
    body = read_header(second + boundary.size());
  }
  if (body == std::string_view::npos) return out;
  // The body stops at the next boundary, minus the CRLF before it, or runs to the end of data.
  // "--b\r\nContent-type: image/jpeg\r\n\r\nXYZ\r\n--b--" gives boundary "--b", type "image/jpeg"
  // and body "XYZ". The body is cut from data itself.
  size_t stop = data.find(boundary, body);
  if (stop == std::string_view::npos) {
    stop = data.size();
  } else if (stop >= body + 2 && data.substr(stop - 2, 2) == "\r\n") {
    stop -= 2;
  }
  out.body = data.substr(body, stop - body);
  return out;
}

bool WriteWebViewPages(const WebPageJob& job) {
  if (job.request == nullptr || job.base_path.empty()) return false;
  const DeliveryRequest& request = *job.request;
  const bool view = job.kind == WebPageKind::kSmsTextView;
  const std::string header_path = job.base_path + ".HDR";
  // A view is never written over an existing one. Its pages are also created exclusively when
  // written at the end.
  if (view && plat::FileExists(header_path)) {
    DebugLogF(kTag, "View %s exists already: not written", header_path.c_str());
    return false;
  }
  const std::string dir = header_path.substr(0, header_path.rfind('/') + 1);
  plat::CreateDirectoryPath(dir);
  ParseOptions options;
  if (!ParseMMSMessageToFile(request.pdu, request.sender_account, request.sender_address, {job.recipient},
                             header_path, options)) {
    DebugLogF(kTag, "Unable to write %s", header_path.c_str());
    return false;
  }
  std::string header;
  if (!plat::ReadWholeFile(header_path, header)) return false;
  std::string subject;
  std::vector<Part> parts;
  ReadHeader(header, subject, parts);
  common::ConvertShiftJisText(subject);
  // An empty subject becomes the translated phrase. The hide_subject check below compares against
  // that same phrase.
  if (subject.empty()) subject = TranslateTextMultimediaMessage();

  // FindNoCase gives the position after "/TYPE=", so taking off 6 cuts at its start:
  // "+4412345/TYPE=PLMN" gives "+4412345".
  std::string address = request.sender_address.substr(0, common::FindNoCase(request.sender_address, "/TYPE=") == common::kNone
                                                              ? std::string::npos
                                                              : common::FindNoCase(request.sender_address, "/TYPE=") - 6);
  if (address.empty() && (view || common::StartsWithNoCase(request.sender_account, "VASP:"))) {
    address = request.sender_account;
  }
  // A name and an address give "Ann (+4412345)". With only one of the two, that one is used alone.
  std::string from = request.sender_name;
  if (!from.empty() && !address.empty()) from += " (" + address + ")";
  else if (from.empty()) from = address;

  // Templates: the view's in the MMS-to-SMS data directory, the push-only
  // page's (or the one the message named) in the data directory.
  const std::string template_dir = view ? GetMmsSmsDataDirectory() : GetQuibDataDirectory();
  std::string wml_text, htm_text;
  if (view) {
    wml_text = ReadTemplate(template_dir, "msgtemplate.wml");
    htm_text = ReadTemplate(template_dir, "msgtemplate.htm");
  } else {
    // A push-only job's named template serves both markups. An empty or missing one falls back to
    // the two mmwap templates.
    wml_text = htm_text = ReadTemplate(template_dir, job.template_name);
    if (wml_text.empty()) {
      wml_text = ReadTemplate(template_dir, "mmwap-template.wml");
      htm_text = ReadTemplate(template_dir, "mmwap-template.htm");
    }
  }
  // The built-in push-only WML page speaks the operator's words, and leaves
  // the subject out when there is none but the phrase.
  auto built_in_push_wml = [] {
    std::string text = kBuiltInPushWml;
    ReplaceEveryNoCase(text, "<b>From:</b>", "<b>" + Escape(TranslateTextFrom(), Markup::Wml) + ":</b>");
    ReplaceEveryNoCase(text, "<b>Subject:</b>", "<b>" + Escape(TranslateTextSubject(), Markup::Wml) + ":</b>");
    return text;
  };
  bool wml_built_in = false;
  if (wml_text.empty()) {
    // Only the push-only built-in counts as built in, so a view never hides its subject.
    wml_text = view ? kBuiltInViewWml : built_in_push_wml();
    wml_built_in = !view;
  }
  if (htm_text.empty()) htm_text = view ? kBuiltInViewXhtml : kBuiltInPushXhtml;
  const std::string phrase = TranslateTextMultimediaMessage();
  // This covers a file template as much as the built-in XHTML, matching in any case.
  if (view && !common::EqualsNoCase(phrase, kMultimediaMessage)) {
    ReplaceEveryNoCase(htm_text, kMultimediaMessage, Escape(phrase, Markup::Xhtml));
  }
  PageSet pages{job, view, PartDirectory(header_path) + "/", {}, {}};
  pages.MakePreviews(parts);
  std::string wml_page, htm_page;
  for (Markup markup : {Markup::Wml, Markup::Xhtml}) {
    std::string text = markup == Markup::Wml ? wml_text : htm_text;
    bool built_in = markup == Markup::Wml && wml_built_in;
    if (!view) {
      // Push-only pages take "MMWAPTemplate-<name>=<value>" arguments before cutting.
      // "MMWAPTemplate-Logo=x.gif" fills @@Logo@@ with "x.gif", escaped. 14 is the length of the
      // prefix, and an empty name is skipped.
      for (const std::string& arg : request.extra_args) {
        DebugLogF(kTag, "extraArgs: %s", arg.c_str());
        if (!common::StartsWithNoCase(arg, "MMWAPTemplate-")) continue;
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq <= 14) continue;
        Fill(text, "@@" + arg.substr(14, eq - 14) + "@@", arg.substr(eq + 1), markup);
      }
    }
    Template cut;
    // These names are used only in the log message when a begin marker is missing.
    const char* name = view ? (markup == Markup::Wml ? "MSGTEMPLATE.WML" : "MSGTEMPLATE.HTM")
                            : (markup == Markup::Wml ? "MMWAP-TEMPLATE.WML" : "MMWAP-TEMPLATE.HTM");
    bool usable = CutTemplate(text, name, cut);
    if (!usable && !view && markup == Markup::Wml && !built_in) {
      // A push-only recipient's link always leads to a WML page.
      built_in = usable = CutTemplate(built_in_push_wml(), name, cut);
    }
    // Only the push-only built-in WML hides a subject, and only one equal to the phrase, which
    // includes a subject that was empty.
    const bool hide_subject = built_in && common::EqualsNoCase(subject, phrase);
    // An unusable template still leads to a file being written, with an empty page.
    const std::string page = usable ? pages.Build(cut, markup, from, subject, hide_subject, parts) : "";
    (markup == Markup::Wml ? wml_page : htm_page) = page;
  }
  const std::string wml_ext = view || job.page_extension.empty() ? ".WML" : job.page_extension;
  // A view is created exclusively; push-only pages are replaced atomically. If the HTM write
  // fails, the WML file already written is left in place.
  if (!WritePageFile(job.base_path + wml_ext, wml_page, view) ||
      !WritePageFile(job.base_path + ".HTM", htm_page, view)) {
    DebugLogF(kTag, "Unable to create the pages of %s", job.base_path.c_str());
    return false;
  }
  return true;
}

}  // namespace relay
