// A MIME entity to WSP content; see mime_to_wsp.h.
#include "relay/mms/mime_to_wsp.h"

#include <random>

#include "common/digest/base64.h"
#include "common/mime/mime_encoding.h"
#include "common/mms_encoder/mms_encoder.h"
#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "relay/core/debug_log.h"
#include "relay/mms/wsp_lookup.h"
#include "relay/mms/wsp_mime.h"

namespace relay {
namespace {

// Limits on parameter values, boundaries and transfer-encoding names, enforced by truncating them.
constexpr size_t kMaxParameterValue = 250;
constexpr size_t kMaxBoundary = 150;
constexpr size_t kMaxEncodingName = 149;
// WSP header codes written into a part's headers.
constexpr uint8_t kContentLocation = 0x8E, kContentUri = 0xB0, kInitiatorUri = 0xB1, kContentId = 0xC0;

using Bytes = std::vector<uint8_t>;

// Shared by every level of the recursion. The too_large flag is set when an entity, or a
// multipart's assembled parts, exceeds common::kMaxMmsPduBytes.
struct Context {
  const MimeToWspOptions& options;
  bool too_large = false;
};

// Each trace line gets CRLF appended; nothing happens without a trace callback.
void Trace(const Context& c, const std::string& line) {
  if (c.options.trace) c.options.trace(line + "\r\n");
}

// Every control character counts as blank along with space, so tab, CR and LF all separate tokens.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// A parameter or media value at pos: quoted (double or single) up to the
// matching quote, else up to ";" or a blank; at most limit characters.
std::string TakeValue(std::string_view text, size_t& pos, size_t limit) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  std::string value;
  // A quoted value runs to the matching quote, or to the end when there is none. pos moves past
  // the closing quote even when the value was cut to limit. For example `"a b";x` gives "a b" with
  // pos on ";".
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
    const char quote = text[pos++];
    const size_t end = text.find(quote, pos);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    value.assign(text.substr(pos, std::min(stop - pos, limit)));
    pos = end == std::string_view::npos ? text.size() : end + 1;
  } else {
    const size_t start = pos;
    while (pos < text.size() && text[pos] != ';' && !IsBlank(text[pos])) ++pos;
    // An unquoted value ends at ";" or any blank, so `text/plain;charset=x` yields "text/plain".
    value.assign(text.substr(start, std::min(pos - start, limit)));
  }
  return value;
}

struct Header {
  std::string_view name;
  std::string_view value;
};

// The header lines of a header block, folded lines joined.
std::vector<std::pair<std::string, std::string>> HeaderLines(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  std::string line;
  // A line is kept only if it has a colon that is not its first character. Blanks after the colon
  // are skipped and the value is right-trimmed, so "Content-Type:  a/b  " gives ("Content-Type",
  // "a/b").
  auto flush = [&] {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
      size_t v = colon + 1;
      while (v < line.size() && IsBlank(line[v])) ++v;
      std::string value = line.substr(v);
      common::TrimRight(value);
      out.emplace_back(line.substr(0, colon), std::move(value));
    }
    line.clear();
  };
  while (pos < block.size()) {
    size_t end = block.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view text = block.substr(pos, end - pos);
    pos = end;
    // Line ends may be CRLF, LF or a lone CR.
    if (pos < block.size() && block[pos] == '\r') ++pos;
    if (pos < block.size() && block[pos] == '\n') ++pos;
    // The first empty line ends the headers, and anything after it in the block is ignored.
    if (text.empty()) break;
    // A continuation line is joined to the previous one with one space, with its own leading
    // blanks dropped.
    if (IsBlank(text.front()) && !line.empty()) {
      line += ' ';
      line.append(text.substr(common::SkipBlanks(text)));
      continue;
    }
    if (!line.empty()) flush();
    line.assign(text);
  }
  if (!line.empty()) flush();
  return out;
}

// A header code octet followed by the value as an MMS text string.
void AppendTextHeader(uint8_t code, std::string_view value, Bytes& out) {
  out.push_back(code);
  common::AppendMmsTextString(value, out);
}

bool Convert(std::string_view entity, size_t depth, bool top, Context& c, WspEntity& out);

// The parts of a multipart body, converted, as count and entries.
bool ConvertParts(std::string_view body, const std::string& delimiter, size_t depth, Context& c,
                  WspEntity& out) {
  // All parts are converted before anything is written, because the part count and each part's
  // lengths come before the part data.
  std::vector<WspEntity> parts;
  // The position found is just past the delimiter, which is why a following "--" marks the closing
  // delimiter. Text before the first delimiter, and after the closing one, is dropped.
  size_t at = common::FindNoCase(body, delimiter);
  while (at != common::kNone) {
    size_t start = at;
    if (body.substr(start, 2) == "--") {
      Trace(c, "Found end boundary");
      break;
    }
    if (start < body.size() && body[start] == '\r') ++start;
    if (start < body.size() && body[start] == '\n') ++start;
    const size_t next = common::FindNoCase(body, delimiter, start);
    // A part runs to the start of the next delimiter, or to the end of the body when there is no
    // next delimiter.
    size_t stop = next == common::kNone ? body.size() : next - delimiter.size();
    // The CRLF before a delimiter belongs to the delimiter. It is stripped only when the part is
    // longer than two characters.
    if (stop - start > 2) {
      if (body[stop - 1] == '\n') --stop;
      if (body[stop - 1] == '\r') --stop;
    }
    // Parts beyond kMaxMimeParts are dropped, but the conversion still succeeds with the parts
    // already kept.
    if (parts.size() >= kMaxMimeParts) {
      DebugLogF("ParseMimeMultipart", "More than %zu parts in one multipart: the rest is dropped", kMaxMimeParts);
      break;
    }
    WspEntity part;
    // A failure in any nested part fails the whole conversion.
    if (!Convert(body.substr(start, stop - start), depth + 1, false, c, part)) return false;
    parts.push_back(std::move(part));
    at = next;
  }
  out.part_count = parts.size();
  size_t total = 0;
  // The 10 extra octets per part cover its two uintvar lengths, each at most 5 octets for a 32-bit
  // value. The 5 extra in the reserve is for the count.
  for (const WspEntity& p : parts) total += p.content_type.size() + p.headers.size() + p.body.size() + 10;
  if (total > common::kMaxMmsPduBytes) {
    c.too_large = true;
    return false;
  }
  Bytes& b = out.body;
  b.clear();
  b.reserve(total + 5);
  // The layout is the part count, then for each part a headers length (content type plus headers),
  // a data length, the content type, the headers and the data.
  common::EncodeUintvar(static_cast<uint32_t>(parts.size()), b);
  for (const WspEntity& p : parts) {
    common::EncodeUintvar(static_cast<uint32_t>(p.content_type.size() + p.headers.size()), b);
    common::EncodeUintvar(static_cast<uint32_t>(p.body.size()), b);
    b.insert(b.end(), p.content_type.begin(), p.content_type.end());
    b.insert(b.end(), p.headers.begin(), p.headers.end());
    b.insert(b.end(), p.body.begin(), p.body.end());
  }
  return true;
}

bool Convert(std::string_view entity, size_t depth, bool top, Context& c, WspEntity& out) {
  // The size is checked before any parsing, at every depth.
  if (entity.size() > common::kMaxMmsPduBytes) {
    c.too_large = true;
    return false;
  }
  size_t block = common::GetHeaderBlockLength(entity);
  // An entity that starts with its empty line has no headers.
  if (entity.substr(0, 2) == "\r\n") block = 2;
  else if (!entity.empty() && entity[0] == '\n') block = 1;
  // Only the header block is parsed for header lines; the body starts at block.
  const std::vector<std::pair<std::string, std::string>> lines = HeaderLines(entity.substr(0, block));

  std::string media, name, encoding, boundary;
  bool has_type = false, multipart = false;
  uint32_t declared = 0;
  std::vector<common::MmsContentParameter> params;
  size_t x_header_bytes = 0;
  // Content-location, a disposition filename and a Content-Type name each set the part name only
  // while it is still empty. Whichever of them comes first in header order wins.
  for (const auto& [field, value] : lines) {
    if (common::EqualsNoCase(field, "Content-location")) {
      AppendTextHeader(kContentLocation, value, out.headers);
      if (name.empty()) name = value;
    } else if (common::EqualsNoCase(field, "X-WAP-Content-URI")) {
      AppendTextHeader(kContentUri, value, out.headers);
    } else if (common::EqualsNoCase(field, "X-WAP-Initiator-URI")) {
      AppendTextHeader(kInitiatorUri, value, out.headers);
    } else if (common::EqualsNoCase(field, "Content-ID")) {
      // Content-ID is written as code 0xC0, a quote octet, the raw value (including any angle
      // brackets) and a NUL.
      out.headers.push_back(kContentId);
      out.headers.push_back('"');
      out.headers.insert(out.headers.end(), value.begin(), value.end());
      out.headers.push_back(0);
    } else if (common::EqualsNoCase(field, "Content-Length")) {
      // A negative length is clamped to 0, and 0 means no length limit is applied to the body.
      declared = static_cast<uint32_t>(std::max<int32_t>(0, common::DecimalValue(value)));
    } else if (common::EqualsNoCase(field, "Content-disposition")) {
      const size_t at = common::FindNoCase(value, "filename=");
      if (at != common::kNone && name.empty()) {
        size_t pos = at;
        // TakeValue starts just past "filename=", so both quoted and bare file names are read.
        name = TakeValue(value, pos, kMaxParameterValue);
      }
    } else if (common::EqualsNoCase(field, "Content-Transfer-Encoding")) {
      encoding = value.substr(0, kMaxEncodingName);
    } else if (common::EqualsNoCase(field, "Content-Type")) {
      has_type = true;
      size_t pos = 0;
      media = TakeValue(value, pos, kMaxParameterValue);
      // An empty media type, such as "Content-Type: ;x=y", becomes application/octet-stream.
      if (media.empty()) media = "application/octet-stream";
      // For example multipart/Mixed becomes application/vnd.wap.multipart.mixed. A bare
      // "multipart/" has no subtype, so it is kept as is and not treated as multipart.
      if (common::StartsWithNoCase(media, "multipart/") && media.size() > 10) {
        media = "application/vnd.wap.multipart." + common::ToLowerAscii(media.substr(10));
        multipart = true;
      }
      Trace(c, "Content type=" + media);
      // Each ";" starts a key=value pair after the media type. Parsing stops at the first ";" that
      // has no "=" after it.
      while ((pos = value.find(';', pos)) != std::string::npos) {
        ++pos;
        while (pos < value.size() && IsBlank(value[pos])) ++pos;
        const size_t eq = value.find('=', pos);
        if (eq == std::string::npos) break;
        std::string key = value.substr(pos, eq - pos);
        common::TrimRight(key);
        pos = eq + 1;
        std::string v = TakeValue(value, pos, kMaxParameterValue);
        const std::string lower = common::ToLowerAscii(key);
        if (lower == "boundary") {
          boundary = v.substr(0, kMaxBoundary);
          Trace(c, "boundary = " + boundary);
        } else if (lower == "charset") {
          // A charset is kept only when WspCharsetCode knows it; any other charset is dropped.
          if (WspCharsetCode(v) != 0) params.push_back({"charset", v});
        } else if (lower == "type" || lower == "filename" || lower == "start") {
          params.push_back({lower, v});
        } else if (lower == "name") {
          // Parameter names not handled in this chain, such as boundary's siblings or unknown
          // keys, are not carried into the WSP content type.
          if (name.empty()) name = v;
          params.push_back({"name", v});
        } else if (lower == "application-id") {
          params.push_back({"Application-ID", v});
        } else if (lower == "reply-to-application-id") {
          params.push_back({"Reply-To-Application-ID", v});
        }
      }
    } else if (common::StartsWithNoCase(field, "X-")) {
      // Every X- header counts toward kMaxMimeXHeaders, including skipped ones. Once the cap is
      // passed, every later X- header is dropped too.
      x_header_bytes += field.size() + value.size() + 2;
      if (x_header_bytes > kMaxMimeXHeaders) continue;
      common::AppendMmsTextString(field, out.headers);
      common::AppendMmsTextString(value, out.headers);
    }
  }
  // Only the top-level entity gets the option application ids. Each one is skipped when it is
  // empty or already present among the Content-Type parameters (case-insensitively).
  if (top) {
    auto add_once = [&](const char* key, const std::string& v) {
      if (v.empty()) return;
      for (const common::MmsContentParameter& p : params) {
        if (common::EqualsNoCase(p.name, key)) return;
      }
      params.push_back({key, v});
    };
    add_once("Application-ID", c.options.application_id);
    add_once("Reply-To-Application-ID", c.options.reply_application_id);
  }
  // A multipart nested too deeply becomes opaque octet-stream data. Its parameters are cleared,
  // but its body is still transfer-decoded below.
  if (multipart && depth >= kMaxMimeDepth) {
    DebugLogF("ParseMimeMultipart", "Multipart nested deeper than %zu levels kept as data", kMaxMimeDepth);
    media = "application/octet-stream";
    params.clear();
    multipart = false;
  }
  // Without a Content-Type header the media is octet-stream, though the top-level application ids
  // added above stay.
  if (!has_type) media = "application/octet-stream";
  common::AppendMmsContentType(media, params, out.content_type);
  // Only an unnamed, typed, non-multipart top-level entity gets a made-up name. For example id
  // 0x1A2B gives "00001A2B" plus the extension of its media type.
  if (!multipart && has_type && name.empty() && depth == 0) {
    const uint32_t id = c.options.next_random_id ? c.options.next_random_id() : std::random_device{}();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", id);
    AppendTextHeader(kContentLocation, hex + GetExtensionForMimeType(media, c.options.files), out.headers);
  }

  // Taking the minimum keeps the start inside the entity when block runs past its end.
  std::string_view body = entity.substr(std::min(block, entity.size()));
  // Content-Length can only shorten the body; a declared length at or above the body size changes
  // nothing.
  if (declared != 0 && declared < body.size()) {
    body = body.substr(0, declared);
    Trace(c, "Used content-length: " + std::to_string(declared));
  }
  std::string decoded_text;
  std::vector<uint8_t> decoded;
  std::string_view content = body;
  // The prefix match ignores case, so "BASE64" is decoded too. Any other encoding, such as 7bit or
  // binary, leaves the body unchanged.
  const bool base64 = !encoding.empty() && common::StartsWithNoCase(encoding, "base64");
  if (base64) {
    decoded = common::Base64DecodeText(body);
    content = std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size());
  } else if (!encoding.empty() && common::StartsWithNoCase(encoding, "quoted-printable")) {
    decoded_text = common::DecodeQuotedPrintable(body);
    content = decoded_text;
  }
  if (!multipart) {
    // A decoded body is the part's own: moved, not copied.
    if (base64) {
      // Moving is allowed because content, which views decoded, is not read again after this.
      out.body = std::move(decoded);
    } else {
      out.body.assign(content.begin(), content.end());
    }
    out.part_count = 0;
    return true;
  }
  // Without a boundary, a fixed delimiter is used; where it does not occur, the multipart has zero
  // parts.
  const std::string delimiter = boundary.empty() ? std::string("---bogus-boundary---") : "--" + boundary;
  return ConvertParts(content, delimiter, depth, c, out);
}

}  // namespace

// out is cleared before and after any failure, so the caller never receives a partly built entity.
bool ParseMimeMultipart(std::string_view entity, const MimeToWspOptions& options, WspEntity& out) {
  out = WspEntity();
  Context c{options};
  if (!Convert(entity, 0, true, c, out) || c.too_large) {
    out = WspEntity();
    return false;
  }
  return true;
}

}  // namespace relay
