// MMS PDU to header file and part files; see mms_pdu.h.
#include "relay/core/mms_pdu.h"

#include <cctype>

#include "common/mime_names.h"
#include "common/strings.h"
#include "common/wsp_codec.h"
#include "platform/file.h"
#include "relay/core/wsp_lookup.h"

namespace relay {
namespace {

constexpr uint8_t kParamCharset = 0x81;
constexpr uint8_t kParamName = 0x85;
constexpr uint8_t kParamNameText = 0x97;
constexpr uint8_t kPartContentLocation = 0x8E;
constexpr uint8_t kPartContentId = 0xC0;

// In WSP values, bytes 32..127 start a text, 0x80 and up are short codes, and lower bytes are
// length prefixes.
bool IsTextStart(uint8_t c) { return c >= 32 && c <= 127; }

// Fails instead of decoding when the value is a code or length form, so a coded value is never
// taken as text.
bool ReadText(const uint8_t* p, const uint8_t* end, std::string& text) {
  if (p >= end || !IsTextStart(*p)) return false;
  return common::DecodeTextString(p, end, text);
}

std::string Cut(std::string text, size_t limit) {
  common::CutAtUtf8Boundary(text, limit);
  return text;
}

// The content-type value of a body entry: media type, Name and Charset.
void ReadPartContentType(const uint8_t*& pos, const uint8_t* end, MmsPart& part) {
  // Three WSP forms: a byte of 0x80 or more is a well-known media type, 32..127 starts a text
  // type, and anything lower is a value length introducing the general form with parameters.
  const uint8_t first = *pos;
  if (first >= 0x80) {
    part.content_type = WspContentTypeName(first);
    ++pos;
    return;
  }
  if (IsTextStart(first)) {
    // Read whole, its first character included.
    if (!common::DecodeTextString(pos, end, part.content_type)) pos = end;
    part.content_type = common::BlankControlBytes(Cut(part.content_type, common::kMaxMediaTypeText));
    return;
  }
  uint32_t length = 0;
  if (!common::DecodeValueLength(pos, end, length)) {
    pos = end;
    return;
  }
  const uint8_t* vend = pos + length;
  const uint8_t* p = pos;
  // pos is moved past the whole value before its parameters are read, so the part headers start
  // right after it even if parameter reading stops early.
  pos = vend;
  if (p < vend && *p >= 0x80) {
    part.content_type = WspContentTypeName(*p++);
  } else if (p < vend && IsTextStart(*p)) {
    if (!common::DecodeTextString(p, vend, part.content_type)) return;
    part.content_type = common::BlankControlBytes(Cut(part.content_type, common::kMaxMediaTypeText));
  } else {
    // Neither a code nor a text, for example an integer media type: the value is skipped and the
    // type stays empty.
    p = common::SkipWspValue(p, vend);
  }
  // Typed parameters start with a code of 0x80 or more and untyped ones with a text name; any
  // lower byte ends the list.
  while (p < vend) {
    const uint8_t code = *p;
    if (code >= 0x80) {
      const uint8_t* v = p + 1;
      const uint8_t* vnext = common::SkipWspValue(v, vend);
      std::string text;
      if ((code == kParamName || code == kParamNameText) && ReadText(v, vnext, text)) {
        if (!text.empty() && text[0] == '"') text.erase(0, 1);
        part.name = text;
      } else if (code == kParamCharset) {
        uint32_t number = 0;
        const uint8_t* q = v;
        // A text charset is tried before a numeric one; a WSP number is turned into a name by the
        // table.
        if (ReadText(v, vnext, text)) {
          part.charset = common::BlankControlBytes(text);
        } else if (common::DecodeIntegerValue(q, vnext, number)) {
          part.charset = WspCharsetName(number);
        }
        // A charset named "unknown" is cleared, so no charset is logged or written for the part.
        if (common::EqualsNoCase(part.charset, "unknown")) part.charset.clear();
      }
      p = vnext;
    } else if (code >= 32) {
      p = common::SkipWspValue(common::SkipWspValue(p, vend), vend);  // untyped: name and value
    } else {
      break;
    }
  }
}

// The entry's headers after its content type.
void ReadPartHeaders(const uint8_t* p, const uint8_t* end, MmsPart& part) {
  // Total bytes of the kept X- lines, counting one extra per line; a line that would pass
  // kMaxPartXHeaders is dropped, but a shorter later one may still fit.
  size_t list_size = 0;
  while (p < end) {
    const uint8_t octet = *p;
    if (octet >= 0x80) {
      const uint8_t* v = p + 1;
      const uint8_t* next = common::SkipWspValue(v, end);
      std::string text;
      if (octet == kPartContentLocation && ReadText(v, next, text)) {
        part.name = text;
      } else if (octet == kPartContentId && ReadText(v, next, text)) {
        if (!text.empty() && text[0] == '"') text.erase(0, 1);
        part.content_id = text;
      }
      p = next;
    } else if (IsTextStart(octet)) {
      std::string name, value;
      // An undecodable header name stops reading this entry's remaining headers.
      if (!common::DecodeTextString(p, end, name)) return;
      const uint8_t* next = common::SkipWspValue(p, end);
      ReadText(p, next, value);
      p = next;
      // Only headers named "X-" or "x-" are kept; any other text-named header is consumed and
      // dropped.
      if (name.size() < 2 || (name[0] != 'X' && name[0] != 'x') || name[1] != '-') continue;
      std::string line = common::BlankControlBytes(Cut(name, kMaxPartXHeader)) + ": " +
                         common::BlankControlBytes(Cut(value, kMaxPartXHeader));
      if (list_size + line.size() + 1 > kMaxPartXHeaders) continue;
      list_size += line.size() + 1;
      part.x_headers.push_back(std::move(line));
    } else {
      // A byte below 32 starts a length-prefixed value with no name here; it is skipped.
      p = common::SkipWspValue(p, end);
    }
  }
}

// Part 3 with an extension of ".jpg" for its type gives "unk3.jpg".
std::string Fallback(const MmsPart& part, const std::function<std::string(std::string_view)>& extension) {
  return "unk" + std::to_string(part.number) + extension(part.content_type);
}

// A name reduced to its last component and made safe; empty when nothing
// usable is left.
std::string CleanName(std::string name) {
  common::StripQuotes(name);
  name = common::LastPathComponent(name);
  // Names of dots only, such as "." or "..", leave nothing usable.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "";
  common::SanitiseFileName(name);
  return name;
}

bool IsIdChar(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  // The characters a "cid:" reference may hold; the first other character, such as a quote, space
  // or '>', ends it.
  return std::isalnum(b) || b >= 0x80 || std::string_view("-._~!$&*+=@%/:#").find(c) != std::string_view::npos;
}

}  // namespace

// Renders the MMS headers first; their content_type_end, an offset from start, marks where the
// body begins. The body is a uintvar part count, then entries of uintvar header length, uintvar
// data length, headers and data. Entries are read until the bytes end, not up to declared_parts.
// Each part's data is a span into the caller's buffer, so that buffer must outlive pdu.
void DecodeMmsPdu(const uint8_t* pos, const uint8_t* end, const common::MmsHeaderOptions& options, MmsPdu& pdu) {
  const uint8_t* const start = pos;
  common::RenderMmsHeaders(pos, end, options, pdu.headers);
  // Zero means no content type was found, so there is no body to read.
  if (pdu.headers.content_type_end == 0) return;
  const uint8_t* p = start + pdu.headers.content_type_end;
  if (p >= end) return;
  if (!common::DecodeUintvar(p, end, pdu.declared_parts)) {
    pdu.body_cut = true;
    return;
  }
  uint32_t number = 0;
  while (p < end) {
    uint32_t headers_length = 0, data_length = 0;
    // The length checks compare against what is left instead of adding to p, so a huge length
    // cannot push a pointer past end; a short or cut entry sets body_cut and ends the loop.
    if (!common::DecodeUintvar(p, end, headers_length) || !common::DecodeUintvar(p, end, data_length) ||
        headers_length > static_cast<size_t>(end - p) ||
        data_length > static_cast<size_t>(end - p) - headers_length) {
      pdu.body_cut = true;
      return;
    }
    // Parts beyond kMaxBodyParts are dropped, and body_cut says so.
    if (pdu.parts.size() == kMaxBodyParts) {
      pdu.body_cut = true;
      return;
    }
    MmsPart part;
    part.number = ++number;
    const uint8_t* headers_end = p + headers_length;
    const uint8_t* h = p;
    // ReadPartContentType reads *pos unchecked, so it is only called when the header block is not
    // empty.
    if (h < headers_end) ReadPartContentType(h, headers_end, part);
    ReadPartHeaders(h, headers_end, part);
    part.data = std::span<const uint8_t>(headers_end, data_length);
    p = headers_end + data_length;
    pdu.parts.push_back(std::move(part));
  }
}

// Order: the part's name, else its content id (given the type's extension when it has no dot),
// else "unk<n><ext>"; if the result is still not a plain file name after sanitising, "unk<n>" with
// no extension.
std::string PartFileName(const MmsPart& part, const std::function<std::string(std::string_view)>& extension) {
  std::string name = CleanName(part.name);
  if (name.empty() && !part.content_id.empty()) {
    name = CleanName(part.content_id);
    if (!name.empty() && name.find('.') == std::string::npos) name += extension(part.content_type);
  }
  if (name.empty()) name = Fallback(part, extension);
  if (!common::IsPlainFileName(name)) {
    common::SanitiseFileName(name);
    if (!common::IsPlainFileName(name)) name = "unk" + std::to_string(part.number);
  }
  return name;
}

// Copies smil into a new string, replacing each "cid:<id>" that matches a cids key without regard
// to case by its file name; unmatched references are kept as written. Returns the number replaced.
size_t RewriteSmilReferences(std::string& smil, const std::vector<std::pair<std::string, std::string>>& cids) {
  size_t count = 0;
  std::string out;
  out.reserve(smil.size());
  size_t pos = 0;
  while (pos < smil.size()) {
    const size_t at = common::FindToken(smil, "cid:", pos);
    if (at == common::kNone) break;
    size_t id_end = at + 4;
    while (id_end < smil.size() && IsIdChar(smil[id_end])) ++id_end;
    const std::string_view reference(smil.data() + at, id_end - at);
    const std::string* file = nullptr;
    for (const auto& [cid, name] : cids) {
      if (common::EqualsNoCase(reference, cid)) {
        file = &name;
        break;
      }
    }
    out.append(smil, pos, at - pos);
    if (file != nullptr) {
      out += *file;
      ++count;
    } else {
      out.append(reference);
    }
    pos = id_end;
  }
  out.append(smil, pos, std::string::npos);
  smil.swap(out);
  return count;
}

// "/q/msg.hdr" gives "/q/msg". "/q/msg" and "a.b/c" have no dot in their last component, so they
// give "/q/msg.parts" and "a.b/c.parts". "/q/.hdr" starts with its dot, which would leave "/q/",
// so it gives "/q/.hdr.parts".
std::string PartDirectory(const std::string& header_path) {
  const size_t slash = header_path.rfind('/');
  const size_t dot = header_path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    return header_path + ".parts";
  }
  return header_path.substr(0, dot);
}

// Writes each part to its own file first, then the header file; SMIL references are rewritten only
// after that. Returns false only when the header file cannot be written; a part that fails is
// logged and left out of the headers.
bool ParseMMSMessageToFile(std::span<const uint8_t> bytes, std::string_view account, std::string_view sender,
                           const std::vector<std::string>& recipients, const std::string& header_path,
                           const ParseOptions& options) {
  auto log = [&](const std::string& line) {
    if (options.debug_log) options.debug_log(line);
  };
  const auto extension = options.extension ? options.extension : [](std::string_view type) {
    return common::GetExtensionForContentType(type);
  };
  common::MmsHeaderOptions header_options;
  // A sender or recipients given by the caller replace the PDU's own From and recipient headers,
  // so they are not written twice.
  header_options.skip_recipients = !recipients.empty();
  header_options.skip_from = !sender.empty();
  MmsPdu pdu;
  DecodeMmsPdu(bytes.data(), bytes.data() + bytes.size(), header_options, pdu);

  std::string text;
  auto add = [&](const std::string& line) { text += line + "\r\n"; };
  if (!account.empty()) add("X-ZintMMS-Received-From-VASP: " + common::BlankControlBytes(account));
  if (!sender.empty()) {
    std::string from = common::BlankControlBytes(sender);
    // A bare number is typed, for example "+447700900123" becomes "+447700900123/TYPE=PLMN"; an
    // address with "@" or a "/TYPE=" is kept.
    if (from.find('@') == std::string::npos && common::FindNoCase(from, "/TYPE=") == common::kNone) {
      from += "/TYPE=PLMN";
    }
    add("From: " + from);
  }
  for (const std::string& r : recipients) {
    const std::string line = common::BlankControlBytes(r);
    bool prefixed = false;
    // A recipient line already starting with one of these prefixes is written as it is; any other
    // gets "To: ".
    for (std::string_view p : {"TO:", "CC:", "BCC:", "D-TO:", "D-CC:"}) prefixed = prefixed || common::StartsWithNoCase(line, p);
    add(prefixed ? line : "To: " + line);
  }
  for (const std::string& name : pdu.headers.dropped) log("Dropped reserved header " + name);
  for (const std::string& line : pdu.headers.lines) add(line);

  const std::string dir = PartDirectory(header_path);
  const size_t slash = dir.rfind('/');
  const std::string dir_name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  std::vector<std::pair<std::string, std::string>> cids;
  std::vector<std::string> smil_files;
  // A failure here is only logged; each part's file creation then fails and is logged in turn.
  if (!pdu.parts.empty() && !plat::CreateDirectoryPath(dir + "/")) {
    log("Cannot create part directory " + dir);
  }
  for (const MmsPart& part : pdu.parts) {
    const std::string n = std::to_string(part.number);
    if (!part.name.empty()) log("body part #" + n + " name = " + common::BlankControlBytes(part.name));
    if (!part.charset.empty()) log("body part #" + n + " charset = " + part.charset);
    log("body part #" + n + " Content-Type = " + part.content_type);
    std::string name = PartFileName(part, extension);
    plat::File file;
    if (common::CreateUniqueFile(dir, name, file) != plat::FileError::Ok ||
        !file.Write(part.data.data(), part.data.size())) {
      log("Cannot create part file " + dir + "/" + name);
      continue;
    }
    file.Close();
    std::string location = "X-ZintMMS-Content-Location: " + dir_name + "/" + name + ";" + part.content_type;
    if (!part.charset.empty()) location += ";charset=" + part.charset;
    add(location);
    std::string id = common::BlankControlBytes(part.content_id);
    // The id line is left out when it equals the file name.
    if (!id.empty() && !common::EqualsNoCase(id, name)) add("X-ZintMMS-Content-ID: " + id);
    for (const std::string& x : part.x_headers) add("X-ZintMMS-Content-Header: " + x);
    common::StripQuotes(id);
    // Matching uses the id without quotes; at most kMaxContentIds pairs are kept, and later ids
    // are not rewritten.
    if (!id.empty() && !common::EqualsNoCase(id, name) && cids.size() < kMaxContentIds) {
      cids.emplace_back("cid:" + id, name);
      log("cid:" + id + "=" + name);
    }
    if (common::StartsWithNoCase(part.content_type, "application/smil")) smil_files.push_back(name);
  }
  if (!plat::WriteWholeFileAtomic(header_path, text)) {
    log("Cannot write " + header_path);
    return false;
  }
  // With no content ids there is nothing to replace in any SMIL file.
  if (cids.empty()) return true;
  for (const std::string& name : smil_files) {
    // Only files created above, by plain names inside the part directory.
    const std::string path = dir + "/" + name;
    std::string smil;
    if (!plat::ReadWholeFile(path, smil)) continue;
    if (RewriteSmilReferences(smil, cids) > 0) {
      log("Replaced cid references in SMIL file:  " + name);
      // The write's result is not checked, so on failure the SMIL file keeps its references as
      // received.
      plat::WriteWholeFileAtomic(path, smil);
    }
  }
  return true;
}

}  // namespace relay
