// MMS PDU bodies and part file names; see mms_body.h.
#include "common/mime/mms_body.h"

#include <cctype>

#include "common/mime/mime_names.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

namespace common {
namespace {

constexpr uint8_t kParamCharset = 0x81;
constexpr uint8_t kParamName = 0x85;
constexpr uint8_t kParamNameText = 0x97;
constexpr uint8_t kPartContentLocation = 0x8E;
constexpr uint8_t kPartContentId = 0xC0;

// The first octet of a value tells its form: below 32 a length, 32 to 127 text, 128 and up a
// one-octet integer.
bool IsTextStart(uint8_t c) { return c >= 32 && c <= 127; }

// The first-octet test stops an integer-coded value from being read as text.
bool ReadText(const uint8_t* p, const uint8_t* end, std::string& text) {
  if (p >= end || !IsTextStart(*p)) return false;
  return DecodeTextString(p, end, text);
}

std::string Cut(std::string text, size_t limit) {
  CutAtUtf8Boundary(text, limit);
  return text;
}

// The content-type value of a body entry: media type, Name and Charset.
void ReadPartContentType(const uint8_t*& pos, const uint8_t* end, MmsPart& part, ContentTypeNamer type_name) {
  ContentTypeWalk walk;
  // A non-zero number is a coded type, named by the caller's type_name; text is cut at a UTF-8
  // boundary and has its control bytes blanked.
  walk.media = [&](uint8_t number, std::string text) {
    part.content_type =
        number != 0 ? type_name(number) : BlankControlBytes(Cut(std::move(text), kMaxMediaTypeText));
  };
  walk.typed = [&](uint8_t code, const uint8_t* v, const uint8_t* vnext) {
    std::string text;
    if ((code == kParamName || code == kParamNameText) && ReadText(v, vnext, text)) {
      if (!text.empty() && text[0] == '"') text.erase(0, 1);
      // Name fills both fields, but ReadPartHeaders runs afterwards, so a Content-Location later
      // replaces name.
      part.name = text;
      part.name_parameter = text;
    } else if (code == kParamCharset) {
      uint32_t number = 0;
      const uint8_t* q = v;
      if (ReadText(v, vnext, text)) {
        part.charset = BlankControlBytes(text);
      } else if (DecodeIntegerValue(q, vnext, number)) {
        part.charset = WspCharsetName(number);
      }
      // A charset read as "unknown", in any case, is treated as no charset.
      if (EqualsNoCase(part.charset, "unknown")) part.charset.clear();
    }
  };
  WalkContentType(pos, end, walk);
}

// The entry's headers after its content type.
void ReadPartHeaders(const uint8_t* p, const uint8_t* end, MmsPart& part) {
  // Total bytes of the X- header lines kept, counting one extra per line.
  size_t list_size = 0;
  while (p < end) {
    const uint8_t octet = *p;
    if (octet >= 0x80) {
      const uint8_t* v = p + 1;
      const uint8_t* next = SkipWspValue(v, end);
      std::string text;
      if (octet == kPartContentLocation && ReadText(v, next, text)) {
        part.name = text;
        part.content_location = text;
      } else if (octet == kPartContentId && ReadText(v, next, text)) {
        if (!text.empty() && text[0] == '"') text.erase(0, 1);
        part.content_id = text;
      }
      p = next;
    } else if (IsTextStart(octet)) {
      std::string name, value;
      // A header name that fails to decode leaves no way to find the next header, so the walk
      // stops.
      if (!DecodeTextString(p, end, name)) return;
      const uint8_t* next = SkipWspValue(p, end);
      ReadText(p, next, value);
      p = next;
      // Only headers whose names begin "X-" or "x-" are kept; the others have already been
      // skipped.
      if (name.size() < 2 || (name[0] != 'X' && name[0] != 'x') || name[1] != '-') continue;
      std::string line = BlankControlBytes(Cut(name, kMaxPartXHeader)) + ": " +
                         BlankControlBytes(Cut(value, kMaxPartXHeader));
      // A line that would pass the budget is dropped, but later shorter lines may still fit.
      if (list_size + line.size() + 1 > kMaxPartXHeaders) continue;
      list_size += line.size() + 1;
      part.x_headers.push_back(std::move(line));
    } else {
      // An octet below 32 cannot start a header and is skipped as a value.
      p = SkipWspValue(p, end);
    }
  }
}

// The two lengths that open a body entry; false unless both decode and
// the entry's headers and data lie wholly before end (p then points at its
// headers).
bool ReadEntryLengths(const uint8_t*& p, const uint8_t* end, uint32_t& headers_length, uint32_t& data_length) {
  // Both checks compare against the bytes that remain, so no pointer past end is formed; the
  // subtraction cannot wrap because headers_length has already been shown to fit.
  return DecodeUintvar(p, end, headers_length) && DecodeUintvar(p, end, data_length) &&
         headers_length <= static_cast<size_t>(end - p) &&
         data_length <= static_cast<size_t>(end - p) - headers_length;
}

std::string Fallback(const MmsPart& part, const std::function<std::string(std::string_view)>& extension) {
  // For example, part 3 whose extension callback gives ".jpg" becomes "unk3.jpg".
  return "unk" + std::to_string(part.number) + extension(part.content_type);
}

// A name reduced to its last component and made safe; empty when nothing
// usable is left.
std::string CleanName(std::string name) {
  StripQuotes(name);
  name = LastPathComponent(name);
  // A name made only of dots, such as "." or "..", is rejected.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "";
  SanitiseFileName(name);
  return name;
}

// A content id, quotes and brackets stripped, reduced to letters, digits,
// ".", "-" and "_"; empty when nothing usable is left.
std::string IdCharacters(std::string id) {
  StripQuotes(id);
  std::string name;
  for (char c : id) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') name += c;
  }
  // An empty result is rejected as well, because find_first_not_of on an empty string gives npos.
  if (name.find_first_not_of('.') == std::string::npos) return "";
  return name;
}

// A name past kMaxPartFileName bytes loses the end of its stem, never its
// extension (an extension that long is cut too), nor half a UTF-8 character.
std::string CutKeepingExtension(std::string name) {
  if (name.size() <= kMaxPartFileName) return name;
  const size_t dot = name.rfind('.');
  std::string extension;
  // The extension is kept whole only when it is shorter than half the limit; otherwise the whole
  // name is cut like a stem.
  if (dot != std::string::npos && dot > 0 && name.size() - dot < kMaxPartFileName / 2) {
    extension = name.substr(dot);
    name.resize(dot);
  }
  // The stem is cut to leave exactly the room the kept extension needs.
  CutAtUtf8Boundary(name, kMaxPartFileName - extension.size());
  return name + extension;
}

}  // namespace

// Reads the three forms of a content type: a single coded octet, a text string, or a length
// followed by a media type and parameters. pos always ends past the value, or at end on failure.
void WalkContentType(const uint8_t*& pos, const uint8_t* end, const ContentTypeWalk& walk) {
  if (pos >= end) return;
  const uint8_t first = *pos;
  if (first >= 0x80) {
    if (walk.media) walk.media(first, "");
    ++pos;
    return;
  }
  if (IsTextStart(first)) {
    // Read whole, its first character included.
    std::string text;
    if (!DecodeTextString(pos, end, text)) pos = end;
    if (walk.media) walk.media(0, std::move(text));
    return;
  }
  uint32_t length = 0;
  if (!DecodeValueLength(pos, end, length)) {
    pos = end;
    return;
  }
  // pos moves past the whole value first, so the caller continues after it however the parameters
  // parse.
  const uint8_t* vend = pos + length;
  const uint8_t* p = pos;
  pos = vend;
  if (p < vend && *p >= 0x80) {
    if (walk.media) walk.media(*p, "");
    ++p;
  } else if (p < vend && IsTextStart(*p)) {
    std::string text;
    if (!DecodeTextString(p, vend, text)) p = vend;
    if (walk.media) walk.media(0, std::move(text));
  } else {
    // A media type in neither short form is skipped without a media callback.
    p = SkipWspValue(p, vend);
  }
  while (p < vend) {
    const uint8_t code = *p;
    // An octet below 32 cannot begin a parameter, so the rest of the value is ignored.
    if (code < 32) break;
    if (code < 0x80) {
      // An untyped parameter is a text name and then its value, each skipped in turn.
      const uint8_t* v = SkipWspValue(p, vend);
      const uint8_t* next = SkipWspValue(v, vend);
      if (walk.untyped) walk.untyped(p, v, next);
      p = next;
      continue;
    }
    const uint8_t* v = p + 1;
    const uint8_t* next = SkipWspValue(v, vend);
    if (walk.typed) walk.typed(code, v, next);
    p = next;
  }
}

void DecodeMmsPdu(const uint8_t* pos, const uint8_t* end, const MmsHeaderOptions& options, MmsPdu& pdu,
                  ContentTypeNamer type_name) {
  const uint8_t* const start = pos;
  RenderMmsHeaders(pos, end, options, pdu.headers);
  // No content-type end means no body can be located.
  if (pdu.headers.content_type_end == 0) return;
  const uint8_t* p = start + pdu.headers.content_type_end;
  if (p >= end) return;
  // The declared count is only stored; entries are read until the bytes run out.
  if (!DecodeUintvar(p, end, pdu.declared_parts)) {
    pdu.body_cut = true;
    return;
  }
  uint32_t number = 0;
  while (p < end) {
    uint32_t headers_length = 0, data_length = 0;
    if (!ReadEntryLengths(p, end, headers_length, data_length)) {
      pdu.body_cut = true;
      return;
    }
    // Once kMaxBodyParts entries are held, any further entry marks the body as cut.
    if (pdu.parts.size() == kMaxBodyParts) {
      pdu.body_cut = true;
      return;
    }
    MmsPart part;
    // Parts are numbered from 1; the fallback file names use this number.
    part.number = ++number;
    const uint8_t* headers_end = p + headers_length;
    const uint8_t* h = p;
    // h advances past the content type, so the headers are read from where it ends.
    if (h < headers_end) ReadPartContentType(h, headers_end, part, type_name);
    ReadPartHeaders(h, headers_end, part);
    // The span points into the caller's buffer and is valid only while that buffer lives.
    part.data = std::span<const uint8_t>(headers_end, data_length);
    p = headers_end + data_length;
    pdu.parts.push_back(std::move(part));
  }
}

bool IsWholeMmsPdu(std::span<const uint8_t> pdu) {
  const uint8_t* const start = pdu.data();
  const uint8_t* const end = start + pdu.size();
  MmsHeaderText headers;
  RenderMmsHeaders(start, end, {}, headers);
  if (headers.content_type_end == 0 || headers.media_type.empty()) return false;
  // A part that is not multipart counts as whole once it has a content type.
  if (!StartsWithNoCase(headers.media_type, "application/vnd.wap.multipart.")) return true;
  const uint8_t* p = start + headers.content_type_end;
  uint32_t declared = 0;
  if (!DecodeUintvar(p, end, declared)) return false;
  uint32_t entries = 0;
  while (p < end) {
    uint32_t headers_length = 0, data_length = 0;
    if (!ReadEntryLengths(p, end, headers_length, data_length)) return false;
    // This cannot pass end, because ReadEntryLengths has already checked that the entry fits.
    p += headers_length + data_length;
    ++entries;
  }
  return entries >= declared;
}

std::string PartFileName(const MmsPart& part, const std::function<std::string(std::string_view)>& extension,
                         bool id_characters_only) {
  // Order of choice: the part's name (Content-Location, else Name), then its content id, then
  // "unk" with the number and the extension.
  std::string name = CleanName(part.name);
  if (name.empty() && !part.content_id.empty()) {
    name = id_characters_only ? IdCharacters(part.content_id) : CleanName(part.content_id);
    // An id without a dot gets the extension of the part's content type.
    if (!name.empty() && name.find('.') == std::string::npos) name += extension(part.content_type);
  }
  if (name.empty()) name = Fallback(part, extension);
  if (!IsPlainFileName(name)) {
    SanitiseFileName(name);
    // When sanitising still leaves an unusable name, the part number alone is used, with no
    // extension.
    if (!IsPlainFileName(name)) name = "unk" + std::to_string(part.number);
  }
  // ";" separates the file name from the type in the part lines of the
  // header file: a name holding one would be read back cut.
  for (char& c : name) {
    if (c == ';') c = '-';
  }
  return CutKeepingExtension(name);
}

}  // namespace common
