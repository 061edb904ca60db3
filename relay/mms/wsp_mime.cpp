// WSP multipart to MIME and form-data; see wsp_mime.h.
#include "relay/mms/wsp_mime.h"

#include <cstdio>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "common/mime/mime_encoding.h"
#include "common/mime/mime_names.h"
#include "common/mime/mms_body.h"
#include "common/mime/mms_headers.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "common/wsp/wsp_codec.h"
#include "relay/mms/wsp_lookup.h"

namespace relay {
namespace {

// Byte limit, cut on a UTF-8 boundary, for a textual media type and for the type parameter.
constexpr size_t kMaxMediaText = 199;
constexpr uint8_t kContentLocation = 0x8E;
constexpr uint8_t kContentId = 0xC0;

bool IsTextStart(uint8_t c) { return c >= 32 && c <= 127; }

// A text value in [p, end): first octet 32 to 127, to its NUL; one leading
// quote dropped; control bytes blanked.
bool ReadText(const uint8_t* p, const uint8_t* end, std::string& text) {
  if (p >= end || !IsTextStart(*p) || !common::DecodeTextString(p, end, text)) return false;
  // Only one leading quote is dropped, the Quoted-string form; nothing is stripped at the end.
  if (!text.empty() && text[0] == '"') text.erase(0, 1);
  text = common::BlankControlBytes(text);
  return true;
}

std::string Cut(std::string text, size_t limit) {
  common::CutAtUtf8Boundary(text, limit);
  return text;
}

// What the converters keep of an entry's content type and headers.
struct EntryInfo {
  std::string media;
  std::string mime_type;  // media and MIME parameters
  // name, filename, start, type and charset come from typed content-type parameters; location
  // comes from the Content-Location header.
  std::string name, filename, start, type, charset, location;
};

void ReadContentType(const uint8_t*& pos, const uint8_t* end, EntryInfo& info) {
  std::string params;
  common::ContentTypeWalk walk;
  // A nonzero number is named from the table. A number of 0 takes the textual form instead, cut
  // and with control bytes blanked.
  walk.media = [&](uint8_t number, std::string text) {
    info.media = number != 0 ? std::string(WspContentTypeName(number))
                             : common::BlankControlBytes(Cut(std::move(text), kMaxMediaText));
  };
  walk.untyped = [&](const uint8_t* p, const uint8_t* v, const uint8_t* next) {
    std::string name, value;
    ReadText(p, v, name);
    ReadText(v, next, value);
    // An untyped parameter is kept only when both its name and its value read as non-empty text.
    if (!value.empty() && !name.empty()) params += "; " + name + "=" + QuoteParameter(value);
  };
  walk.typed = [&](uint8_t code, const uint8_t* v, const uint8_t* next) {
    std::string text;
    uint32_t number = 0;
    const uint8_t* q = v;
    switch (code) {
      case 0x85: case 0x97:
        if (ReadText(v, next, text)) {
          info.name = text;
          params += "; name=" + QuoteParameter(text);
        }
        break;
      case 0x86: case 0x98:
        if (ReadText(v, next, text)) {
          info.filename = text;
          params += "; filename=" + QuoteParameter(text);
        }
        break;
      case 0x8A: case 0x99:
        if (ReadText(v, next, text)) {
          info.start = text;
          params += "; start=" + QuoteParameter(text);
        }
        break;
      // The charset is either text or an integer looked up by name. "unknown" is dropped, so no
      // charset parameter is written and FormLeaf does no conversion. The charset value is
      // appended unquoted.
      case 0x81:
        if (ReadText(v, next, text)) {
          info.charset = text;
        } else if (common::DecodeIntegerValue(q, next, number)) {
          info.charset = WspCharsetName(number);
        }
        if (common::EqualsNoCase(info.charset, "unknown")) info.charset.clear();
        if (!info.charset.empty()) params += "; charset=" + info.charset;
        break;
      case 0x89:
        // An octet of 0x80 or more is a short-integer content type, named from the table modulo
        // 128; otherwise the value is read as text.
        if (v < next && *v >= 0x80) {
          text = WspContentTypeName(*v);
        } else {
          ReadText(v, next, text);
        }
        text = Cut(text, kMaxMediaText);
        info.type = text;
        if (!text.empty()) params += "; type=" + QuoteParameter(text);
        break;
      default:
        break;
    }
  };
  common::WalkContentType(pos, end, walk);
  // For example, media "text/plain" with a charset of utf-8 gives "text/plain; charset=utf-8".
  info.mime_type = info.media + params;
}

// The headers after the content type.
void ReadHeaders(const uint8_t* p, const uint8_t* end, EntryInfo& info, std::string& headers) {
  size_t x_size = 0;
  while (p < end) {
    const uint8_t octet = *p;
    // Of the well-known headers, only Content-Location and Content-ID with text values are kept.
    // Every other one is skipped by its value.
    if (octet >= 0x80) {
      const uint8_t* v = p + 1;
      const uint8_t* next = common::SkipWspValue(v, end);
      std::string text;
      if (octet == kContentLocation && ReadText(v, next, text)) {
        headers += "Content-location: " + text + "\r\n";
        info.location = Cut(text, kMaxFormFileName);
      } else if (octet == kContentId && ReadText(v, next, text)) {
        headers += "Content-ID: " + text + "\r\n";
      }
      p = next;
    } else if (IsTextStart(octet)) {
      std::string name, value;
      const uint8_t* v = common::SkipWspValue(p, end);
      ReadText(p, v, name);
      const uint8_t* next = common::SkipWspValue(v, end);
      ReadText(v, next, value);
      p = next;
      // Only textual headers named X-... or x-... are passed on.
      if (name.size() < 2 || (name[0] != 'X' && name[0] != 'x') || name[1] != '-') continue;
      // A header name is a token: nothing that could end the line or the name.
      for (char& c : name) {
        if (c == ' ' || c == ':') c = '-';
      }
      const std::string line = name + ": " + value + "\r\n";
      // A line that would push the X-header total past kMaxMimeXHeaders is dropped whole, but a
      // shorter line after it may still fit.
      if (x_size + line.size() > kMaxMimeXHeaders) continue;
      x_size += line.size();
      headers += line;
    } else {
      // An octet below 32 cannot start a header here, so it is skipped as a value to keep the walk
      // moving.
      p = common::SkipWspValue(p, end);
    }
  }
}

// Convert reads one multipart entry and calls Multipart for a nested multipart, which calls
// Convert on each part, so depth grows by one per level. form_ selects form-data output over MIME.
class Converter {
 public:
  Converter(const MimeOptions& options, bool form) : options_(options), form_(form) {}

  // An entry is a uintvar header length, a uintvar data length, the headers (content type first),
  // then the data.
  bool Convert(const uint8_t* pos, const uint8_t* end, std::string_view boundary, size_t depth, MimeOutput& out) {
    uint32_t headers_length = 0, data_length = 0;
    const bool lengths = common::DecodeUintvar(pos, end, headers_length) && common::DecodeUintvar(pos, end, data_length);
    Progress("currHeaderLen=" + std::to_string(headers_length) + ", currBodyLen=" + std::to_string(data_length));
    // The header length is checked before it is subtracted, so the data check cannot wrap. With 10
    // bytes left, header 4 and data 7 fail, since 7 exceeds 6.
    if (!lengths || headers_length == 0 || headers_length > static_cast<size_t>(end - pos) ||
        data_length > static_cast<size_t>(end - pos) - headers_length) {
      Progress("Corrupt WSP file");
      return false;
    }
    const uint8_t* headers_end = pos + headers_length;
    const uint8_t* data = headers_end;
    const uint8_t* data_end = data + data_length;
    char code[16];
    // A nonzero header length that fits guarantees pos points at a readable octet here.
    std::snprintf(code, sizeof code, "%X", *pos);
    Progress(std::string("content type code is ") + code);
    EntryInfo info;
    const uint8_t* h = pos;
    ReadContentType(h, headers_end, info);
    ReadHeaders(h, headers_end, info, out.headers);
    // Form-data keeps the bare media type; MIME keeps the media type with its parameters.
    out.content_type = form_ ? info.media : info.mime_type;

    if (common::StartsWithNoCase(info.media, "application/vnd.wap.multipart.")) {
      return Multipart(data, data_end, boundary, depth, info, out);
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), data_length);
    if (form_) {
      FormLeaf(bytes, boundary, info, out);
    } else {
      MimeLeaf(bytes, boundary, info, out);
    }
    return true;
  }

 private:
  void Progress(const std::string& line) {
    if (options_.progress) options_.progress(line + "\r\n");
  }

  // The option hook makes boundaries and file names repeatable; otherwise std::random_device
  // supplies the value.
  uint32_t RandomId() {
    if (options_.next_random_id) return options_.next_random_id();
    return static_cast<uint32_t>(random_());
  }

  std::string Extension(std::string_view type) {
    return options_.extension ? options_.extension(type) : common::GetExtensionForContentType(type);
  }

  bool Multipart(const uint8_t* p, const uint8_t* end, std::string_view given, size_t depth, const EntryInfo& info,
                 MimeOutput& out) {
    std::string boundary(given);
    // Nested parts are always converted with an empty boundary, so every nested multipart makes
    // its own.
    if (boundary.empty()) {
      char made[48];
      const uint32_t a = RandomId(), b = RandomId();
      std::snprintf(made, sizeof made, "---mime-boundary-%08X.%08X", a, b);
      boundary = made;
    }
    // Convert set content_type to begin with the media type, which starts with
    // "application/vnd.wap.". "multipart.related; type=..." splits at its first dot into
    // "multipart/related; type=..." with its parameters kept. Form-data uses the bare media type
    // instead.
    const std::string rest = out.content_type.substr(std::string_view("application/vnd.wap.").size());
    const size_t dot = rest.find('.');
    out.content_type = "multipart/" + (dot == std::string::npos ? rest : rest.substr(dot + 1));
    if (form_) out.content_type = "multipart/" + info.media.substr(std::string_view("application/vnd.wap.multipart.").size());
    out.content_type += "; boundary=" + QuoteParameter(boundary);
    uint32_t count = 0;
    // The part count is only logged; the parts are read until the bytes run out. A count that
    // fails to decode leaves no parts.
    if (p < end && !common::DecodeUintvar(p, end, count)) p = end;
    Progress("Debug mutlipart - " + std::to_string(count) + " parts");
    out.body = "--" + boundary;
    size_t number = 0;
    while (p < end) {
      // entry keeps the part's start so that Convert reads its lengths again. p moves past the
      // part first, so the next part starts correctly whatever Convert does.
      const uint8_t* entry = p;
      uint32_t hl = 0, dl = 0;
      if (!common::DecodeUintvar(p, end, hl) || !common::DecodeUintvar(p, end, dl) ||
          hl > static_cast<size_t>(end - p) || dl > static_cast<size_t>(end - p) - hl) {
        Progress("message file is corrupt");
        break;
      }
      p += hl + dl;
      // Reading stops at the limit, so the parts after it are neither counted nor converted.
      if (number == kMaxMimeParts) {
        Progress("Too many parts: the parts after " + std::to_string(kMaxMimeParts) + " are left out");
        break;
      }
      ++number;
      Progress("decoding part " + std::to_string(number));
      MimeOutput part;
      bool ok = false;
      if (depth + 1 > kMaxMimeDepth) {
        Progress("Multiparts nested too deep: part " + std::to_string(number) + " is left out");
      } else {
        ok = Convert(entry, p, "", depth + 1, part);
      }
      out.body += "\r\n";
      // A part that fails or is too deep still leaves an empty section between two boundaries.
      if (ok) {
        Progress("headerLen = " + std::to_string(part.headers.size()) + ", contentTypeLen = " +
                 std::to_string(part.content_type.size()) + ", bodyLen = " + std::to_string(part.body.size()));
        out.body += "Content-Type: " + part.content_type + "\r\n" + part.headers + "\r\n";
        out.body += part.body;
        out.body += "\r\n";
      }
      out.body += "--" + boundary;
    }
    // For a single text part the body reads "--B\r\nContent-Type:
    // text/plain\r\n\r\nhi\r\n--B--\r\n".
    out.body += "--\r\n";
    return true;
  }

  void MimeLeaf(std::string_view data, std::string_view boundary, const EntryInfo& info, MimeOutput& out) {
    // Only a top-level call with a caller-given boundary frames a single leaf. Unframed, the body
    // is just the encoded data, and the headers stay in out.headers for the enclosing multipart.
    const bool framed = !boundary.empty();
    if (framed) out.body = "--" + std::string(boundary) + "\r\nContent-Type: " + out.content_type + "\r\n";
    const common::TransferEncoding encoding =
        common::ChooseTransferEncoding(data, options_.strict, options_.mm7_quoted_printable_ok);
    const bool smil = common::StartsWithNoCase(info.media, "application/smil");
    const bool text = common::StartsWithNoCase(info.media, "text/") || smil ||
                      common::StartsWithNoCase(info.media, "application/xml");
    if (encoding == common::kSendAsIs) {
      if (framed) out.body += out.headers + "\r\n";
      out.body.append(data);
    } else if (encoding == common::kQuotedPrintable) {
      // Without the MM4 option, SMIL is never sent as quoted-printable. It is sent as it is, with
      // no transfer-encoding header and with line breaks added after tags.
      if (options_.mm4_quoted_printable_ok || !smil) {
        out.headers += "Content-Transfer-Encoding: quoted-printable\r\n";
        if (framed) out.body += out.headers + "\r\n";
        out.body += common::EncodeQuotedPrintable(data, !text, true);
      } else {
        if (framed) out.body += out.headers + "\r\n";
        std::string broken(data);
        common::BreakLinesAfterTag(broken);
        out.body += broken;
      }
    } else {
      // Any other encoding choice falls back to base64.
      out.headers += "Content-Transfer-Encoding: base64\r\n";
      if (framed) out.body += out.headers + "\r\n";
      out.body += common::Base64EncodeLines(data) + "\r\n";
    }
    if (framed) out.body += "\r\n--" + std::string(boundary) + "--\r\n";
  }

  void FormLeaf(std::string_view data, std::string_view boundary, const EntryInfo& info, MimeOutput& out) {
    std::string converted(data);
    // Only text/plain with a charset other than utf-8 is converted. UCS-2 is handled by its own
    // routine, and every other charset goes through the named-charset converter.
    if (common::StartsWithNoCase(info.media, "text/plain") && !info.charset.empty() &&
        !common::EqualsNoCase(info.charset, "utf-8")) {
      std::string charset = info.charset;
      if (common::EqualsNoCase(charset, "iso-10646-ucs-2")) {
        converted = common::Ucs2ToUtf8(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
      } else {
        common::ConvertCharsetToUtf8(charset, converted);
      }
    }
    // The file name is chosen from filename, then name, then Content-Location. With none of these,
    // it is eight hex digits from RandomId plus an extension for the media type.
    std::string file = !info.filename.empty() ? info.filename : !info.name.empty() ? info.name : info.location;
    file = Cut(file, kMaxFormFileName);
    if (file.empty()) {
      char id[16];
      std::snprintf(id, sizeof id, "%08X", RandomId());
      file = id + Extension(info.media);
    }
    out.headers += "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=" + QuoteParameter(file) +
                   "\r\nContent-Length: " + std::to_string(converted.size()) + "\r\n";
    if (boundary.empty()) {
      out.body = std::move(converted);
      return;
    }
    out.body = "--" + std::string(boundary) + "\r\nContent-Type: " + out.content_type + "\r\n" + out.headers +
               "\r\n" + converted + "\r\n--" + std::string(boundary) + "--\r\n";
  }

  // Only a reference is held; each Decode function builds the Converter on its own stack, inside
  // the caller's options' lifetime.
  const MimeOptions& options_;
  const bool form_;
  std::random_device random_;
};

}  // namespace

std::string QuoteParameter(std::string_view value) {
  std::string out = "\"";
  for (char c : common::BlankControlBytes(value)) {
    // Quotes and backslashes are escaped, so a"b becomes "a\"b".
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

bool MessageContentEntry(const std::vector<uint8_t>& pdu, std::vector<uint8_t>& entry) {
  size_t offset = 0;
  size_t length = 0;
  if (!common::LocateMmsHeader(std::span<const uint8_t>(pdu), common::kMmsContentTypeField, offset, length) ||
      length < 2) {
    return false;
  }
  // The located length includes the field's code octet, so the entry's header length is one less.
  // With Content-Type at offset 10, length 2 (84 B3) and a 50-byte PDU, the entry is uintvar 1,
  // uintvar 38, B3, then the 38 body bytes.
  const size_t body_start = offset + length;
  std::vector<uint8_t> out;
  // Room for the copied bytes plus the largest two uintvars, so the vector does not grow while
  // being built.
  out.reserve(pdu.size() - offset + 2 * common::kMaxUintvarOctets);
  common::EncodeUintvar(static_cast<uint32_t>(length - 1), out);
  common::EncodeUintvar(static_cast<uint32_t>(pdu.size() - body_start), out);
  out.insert(out.end(), pdu.begin() + static_cast<std::ptrdiff_t>(offset + 1), pdu.end());
  entry = std::move(out);
  return true;
}

// Returns empty when there is not even the field octet; otherwise everything after it is rendered
// as a content type.
std::string DecodeWSPContentTypeParameters(const uint8_t* pos, const uint8_t* end) {
  if (pos >= end) return "";
  ++pos;  // the field octet
  return common::RenderWspContentType(pos, end);
}

bool DecodeWSPMultipartToMIME(const uint8_t* pos, const uint8_t* end, std::string_view boundary,
                              const MimeOptions& options, MimeOutput& out) {
  out = {};
  Converter converter(options, false);
  if (!converter.Convert(pos, end, boundary, 0, out)) {
    // Clearing out again on failure means no partial output from a corrupt entry survives.
    out = {};
    return false;
  }
  return true;
}

bool DecodeWSPMultipartToFormData(const uint8_t* pos, const uint8_t* end, std::string_view boundary,
                                  const MimeOptions& options, MimeOutput& out) {
  out = {};
  Converter converter(options, true);
  if (!converter.Convert(pos, end, boundary, 0, out)) {
    // Like the MIME path: out holds either a whole conversion or nothing.
    out = {};
    return false;
  }
  return true;
}

}  // namespace relay
