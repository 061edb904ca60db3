// Body parts of inbound mail; see mime_extract.h.
#include "relay/mail/mime_extract.h"

#include <cstdio>

#include "common/mime/mime_encoding.h"
#include "common/mime/mime_names.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "platform/file.h"
#include "relay/mail/mail_header_block.h"

namespace relay {
namespace {

// The line at pos without its line end; pos moves past the line end.
std::string_view NextLine(std::string_view text, size_t& pos) {
  // Accepts LF or CRLF line ends. A last line without LF runs to the end of the text, and pos then
  // equals text.size().
  const size_t start = pos;
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) {
    pos = text.size();
    end = text.size();
  } else {
    pos = end + 1;
  }
  if (end > start && text[end - 1] == '\r') --end;
  return text.substr(start, end - start);
}

// The value of a header line after "Name:" when the name matches.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
  // The name matches without regard to case and must be followed directly by ':'. The value keeps
  // its leading blanks, and HeaderText trims them later.
  if (line.size() <= name.size() || !common::StartsWithNoCase(line, name) || line[name.size()] != ':') {
    return false;
  }
  value = line.substr(name.size() + 1);
  return true;
}

void SetName(MimeHeaders& h, std::string_view value) {
  // An empty value never clears an earlier name. A non-empty one replaces it, cut to
  // kMaxMimeHeaderValue bytes.
  if (!value.empty()) h.name = std::string(value.substr(0, kMaxMimeHeaderValue));
}

// Text of at most 16 bytes that holds only blanks and control characters counts as empty.
bool IsEmptyText(std::string_view data) {
  if (data.size() > 16) return false;
  for (char c : data) {
    if (static_cast<unsigned char>(c) > 0x20) return false;
  }
  return true;
}

void Log(const MimeExtractPolicy& policy, const std::string& line) {
  if (policy.log) policy.log(line);
}

// Moves pos to the start of the next boundary line of delimiter (or the end).
void SkipToBoundary(std::string_view mail, size_t& pos, std::string_view delimiter) {
  // pos stops at the start of the boundary line, not after it, so Split's step 1 reads that line
  // next.
  while (pos < mail.size()) {
    size_t at = pos;
    std::string_view line = NextLine(mail, at);
    if (common::IsBoundaryLine(line, delimiter)) return;
    pos = at;
  }
}

// Shared across the recursion: every nesting level appends to the same out, and part_limit_logged
// keeps the part-limit message to one line.
struct Walk {
  std::string_view mail;
  const MimeExtractPolicy& policy;
  std::vector<MimePart>& out;
  bool part_limit_logged = false;
};

void Split(Walk& walk, size_t& pos, std::string_view delimiter, size_t depth) {
  std::string_view mail = walk.mail;
  for (;;) {
    // 1. Up to the boundary line; the closing one, or the end, ends the body.
    bool found = false;
    while (pos < mail.size()) {
      std::string_view line = NextLine(mail, pos);
      if (common::IsBoundaryLine(line, delimiter)) {
        // The closing boundary ends only this level. pos is already past it, so an outer Split
        // resumes looking for its own delimiter.
        if (common::IsFinalBoundaryLine(line, delimiter)) return;
        found = true;
        break;
      }
    }
    if (!found) return;
    // 2. The part's header lines.
    const size_t header_start = pos;
    size_t header_end = pos;
    bool at_boundary = false;
    // Header lines run to the first empty line, which is consumed but kept out of the block.
    while (pos < mail.size()) {
      size_t at = pos;
      std::string_view line = NextLine(mail, at);
      if (common::IsBoundaryLine(line, delimiter)) {
        at_boundary = true;
        break;
      }
      pos = at;
      if (line.empty()) break;
      header_end = pos;
    }
    MimeHeaders h = ParseMimeHeaders(mail.substr(header_start, header_end - header_start));
    // A boundary before the empty line means a part with no body. pos still points at that
    // boundary, so step 1 starts the next part there.
    if (at_boundary) continue;
    // A part with no usable name falls back to its Content-ID as a file name.
    std::string name = PlainPartName(h.name);
    if (name.empty()) name = PlainPartName(h.content_id);
    // 4. A nested multipart, read in place.
    if (IsMultipartBody(h, walk.policy)) {
      if (depth + 1 > kMaxMimeDepth) {
        Log(walk.policy, "Skipping multipart nested deeper than " + std::to_string(kMaxMimeDepth));
        SkipToBoundary(mail, pos, delimiter);
        continue;
      }
      Split(walk, pos, h.boundary, depth + 1);
      continue;
    }
    // 5. The type the part is kept as.
    const std::string type = ResolvePartType(h.content_type, name, walk.policy);
    // When the policy has no allowed function, every part is skipped.
    if (!(walk.policy.allowed && walk.policy.allowed(type))) {
      Log(walk.policy, "Skipping " + name + ", content type " + type);
      SkipToBoundary(mail, pos, delimiter);
      continue;
    }
    // The limit counts everything already in out, including parts from outer levels and parts the
    // caller added before.
    if (walk.out.size() >= kMaxMimeParts) {
      if (!walk.part_limit_logged) {
        Log(walk.policy, "Skipping parts past " + std::to_string(kMaxMimeParts));
        walk.part_limit_logged = true;
      }
      SkipToBoundary(mail, pos, delimiter);
      continue;
    }
    MimePart part;
    // The body is decoded from pos up to the next delimiter line, and pos is advanced.
    DecodeMimeBody(mail, pos, delimiter, h.transfer_encoding, part.data);
    // The empty check runs on the decoded data.
    if (common::EqualsNoCase(type, "text/plain") && IsEmptyText(part.data)) {
      Log(walk.policy, "Skipping empty text/plain body part");
      continue;
    }
    part.name = name;
    part.content_type = type;
    part.charset = h.charset;
    part.content_id = h.content_id;
    // The text is recoded before it is stored, and the charset becomes "utf-8" only when the
    // conversion succeeds.
    ConvertTextPart(part.content_type, part.charset, part.data);
    walk.out.push_back(std::move(part));
  }
}

}  // namespace

// Tabs become blanks, and other control characters and DEL are dropped. The result is trimmed and
// cut at a UTF-8 boundary. Example: "\t a\x01b " gives "ab".
std::string HeaderText(std::string_view value, size_t max) {
  std::string out;
  for (char c : value) {
    if (c == '\t') out.push_back(' ');
    else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  const size_t begin = out.find_first_not_of(' ');
  out.erase(0, begin == std::string::npos ? out.size() : begin);
  common::TrimRight(out);
  common::CutAtUtf8Boundary(out, max);
  return out;
}

std::vector<std::string> UnfoldHeaderFields(std::string_view block) {
  std::vector<std::string> fields;
  MailHeaderReader reader(block);
  std::string_view line;
  while (reader.Next(&line)) {
    // A continuation line is joined to the field before it, with one blank in place of its first
    // character. A continuation with nothing before it starts its own field.
    if (IsFoldedLine(line) && !fields.empty()) {
      fields.back() += ' ';
      fields.back() += line.substr(1);
    } else {
      fields.emplace_back(line);
    }
  }
  return fields;
}

// The header lines are read only to move the reader to the start of the body.
size_t BodyOffset(std::string_view mail) {
  MailHeaderReader reader(mail);
  std::string_view line;
  while (reader.Next(&line)) {
  }
  return reader.Body();
}

// Only text after a ';' is searched. The name is a case-insensitive prefix that must be followed
// by optional blanks and '=', so "names=" does not match "name". The first match wins.
std::string MimeParameter(std::string_view value, std::string_view name) {
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    ++pos;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    if (!common::StartsWithNoCase(value.substr(pos), name)) continue;
    size_t at = pos + name.size();
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    if (at >= value.size() || value[at] != '=') continue;
    ++at;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    std::string out;
    // A quoted value runs to the next quote, with no escapes, or to the end when unclosed. An
    // unquoted value ends at a blank, tab or ';'. Example: charset="ISO-8859-1" gives ISO-8859-1.
    if (at < value.size() && value[at] == '"') {
      size_t end = value.find('"', at + 1);
      out = std::string(value.substr(at + 1, (end == std::string_view::npos ? value.size() : end) - at - 1));
    } else {
      size_t end = value.find_first_of(" \t;", at);
      out = std::string(value.substr(at, (end == std::string_view::npos ? value.size() : end) - at));
    }
    return HeaderText(out, kMaxMimeHeaderValue);
  }
  return "";
}

MimeHeaders ParseMimeHeaders(std::string_view block) {
  MimeHeaders h;
  for (const std::string& field : UnfoldHeaderFields(block)) {
    std::string_view value;
    if (HeaderValue(field, "Content-Type", value)) {
      std::string_view media = value.substr(0, value.find(';'));
      h.content_type = common::ToLowerAscii(HeaderText(media, kMaxMimeHeaderValue));
      // Only the media type before ';' is kept, lowercased and cut at its first blank.
      if (size_t blank = h.content_type.find(' '); blank != std::string::npos) h.content_type.resize(blank);
      std::string boundary = MimeParameter(value, "boundary");
      // The "--" prefix turns the boundary parameter into the delimiter that starts each boundary
      // line.
      if (!boundary.empty()) h.boundary = "--" + boundary;
      SetName(h, MimeParameter(value, "name"));
      std::string charset = MimeParameter(value, "charset");
      if (!charset.empty()) h.charset = charset;
      h.application_id = MimeParameter(value, "Application-ID");
      h.reply_application_id = MimeParameter(value, "Reply-To-Application-ID");
    } else if (HeaderValue(field, "Content-Disposition", value)) {
      SetName(h, MimeParameter(value, "filename"));
    } else if (HeaderValue(field, "Content-Transfer-Encoding", value)) {
      h.transfer_encoding = HeaderText(value, kMaxMimeHeaderValue);
    } else if (HeaderValue(field, "Content-Location", value)) {
      std::string location = HeaderText(value, kMaxMimeHeaderValue);
      if (!common::StartsWithNoCase(location, "http://")) {
        SetName(h, location);
      } else if (h.name.empty()) {
        SetName(h, location.substr(location.find_last_of("/\\") + 1));
      }
    } else if (HeaderValue(field, "Content-ID", value)) {
      std::string id = HeaderText(value, kMaxMimeHeaderValue);
      // One leading '<' and everything from the first '>' are removed, so "<a@b>" gives "a@b".
      if (!id.empty() && id[0] == '<') id.erase(0, 1);
      if (size_t close = id.find('>'); close != std::string::npos) id.resize(close);
      h.content_id = id;
    }
  }
  return h;
}

bool IsMultipartBody(const MimeHeaders& headers, const MimeExtractPolicy& policy) {
  // Without a boundary nothing is multipart. With one, any "multipart/" type, or any type the
  // policy does not allow, is read as nested parts.
  if (headers.boundary.empty()) return false;
  return common::StartsWithNoCase(headers.content_type, "multipart/") ||
         !(policy.allowed && policy.allowed(headers.content_type));
}

std::string PlainPartName(std::string_view raw) {
  std::string name(raw);
  // Quotes are stripped, encoded words decoded, and the last path component cleaned. A result that
  // is not a plain file name comes back empty.
  common::StripQuotes(name);
  if (name.find("=?") != std::string::npos) common::DecodeHeaderTextToUtf8(name);
  name = common::LastPathComponent(name);
  name = HeaderText(name, kMaxMimeHeaderValue);
  common::SanitiseFileName(name);
  return common::IsPlainFileName(name) ? name : std::string();
}

std::string ResolvePartType(std::string_view type_in, std::string_view name, const MimeExtractPolicy& policy) {
  // A part without a Content-Type is text/plain. The extension, lowercased, can change the type in
  // two cases.
  std::string type = type_in.empty() ? std::string("text/plain") : std::string(type_in);
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string_view::npos ? "" : common::ToLowerAscii(name.substr(dot + 1));
  if (extension.empty() || !policy.type_for_extension) return type;
  const std::string by_extension = common::ToLowerAscii(policy.type_for_extension(extension));
  // An octet-stream takes the extension's type unless the lookup gives only "application/<ext>".
  // Example: "pic.JPG" looks up "jpg", and "image/jpeg" replaces the octet-stream.
  if (type == "application/octet-stream" && by_extension != "application/" + extension) {
    type = by_extension;
  }
  // A type the policy refuses gives way to the extension's type when that one is allowed.
  if (policy.allowed && !policy.allowed(type) && policy.allowed(by_extension)) type = by_extension;
  return type;
}

void DecodeMimeBody(std::string_view mail, size_t& pos, std::string_view delimiter,
                    std::string_view encoding, std::string& out) {
  // The encoding is matched by case-insensitive prefix. Anything other than base64 or
  // quoted-printable is copied unchanged.
  if (common::StartsWithNoCase(encoding, "base64")) {
    common::DecodeBase64Part(mail, pos, delimiter, out);
  } else if (common::StartsWithNoCase(encoding, "quoted-printable")) {
    common::DecodeQuotedPrintablePart(mail, pos, delimiter, out);
  } else {
    common::CopyPlainPart(mail, pos, delimiter, out);
  }
}

void ConvertTextPart(std::string_view type, std::string& charset, std::string& data) {
  // Only text/ parts with a named charset other than UTF-8 are converted.
  if (!common::StartsWithNoCase(type, "text/") || charset.empty() || common::EqualsNoCase(charset, "utf-8")) {
    return;
  }
  // The conversion gets a copy of the name, so charset is changed, to "utf-8", only when it
  // succeeds.
  std::string name = charset;
  if (common::ConvertCharsetToUtf8(name, data)) charset = "utf-8";
}

void ExtractMimeParts(std::string_view mail, size_t pos, std::string_view delimiter,
                      const MimeExtractPolicy& policy, std::vector<MimePart>& out) {
  // With no delimiter there is nothing to split, and out is left as it was.
  if (delimiter.empty()) return;
  Walk walk{mail, policy, out};
  Split(walk, pos, delimiter, 0);
}

std::vector<WrittenPart> WriteMimeParts(const std::string& decode_dir, const std::string& subdir,
                                        const std::vector<MimePart>& parts,
                                        const std::function<std::string(std::string_view type)>& extension_for,
                                        const std::function<uint32_t()>& new_id) {
  std::vector<WrittenPart> written;
  const std::string dir = decode_dir + subdir + "/";
  plat::CreateDirectoryPath(dir);
  for (const MimePart& part : parts) {
    std::string name = part.name;
    // A part with no name gets eight hex digits from new_id (0 without it) plus the extension for
    // its type. If that is not a plain name, the bare digits are used.
    if (name.empty()) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", new_id ? new_id() : 0u);
      name = hex + (extension_for ? extension_for(part.content_type) : std::string());
      name = PlainPartName(name);
      if (name.empty()) name = hex;
    }
    plat::File file;
    // A part whose file cannot be created, or fully written, is left out. So the written list can
    // be shorter than parts.
    if (common::CreateUniqueFile(dir, name, file) != plat::FileError::Ok) continue;
    const bool ok = file.Write(part.data.data(), part.data.size());
    file.Close();
    if (!ok) {
      plat::RemoveFile(dir + name);
      continue;
    }
    // The path recorded is relative to decode_dir, as "subdir/name".
    written.push_back({subdir + "/" + name, part.content_type, part.charset, part.content_id});
  }
  return written;
}

std::string PartLines(const WrittenPart& part) {
  // One location line holding path and type, separated by ';', with ";charset=" only when a
  // charset is known. A Content-ID line follows only when an id is set. Each line ends with CRLF.
  std::string line = "X-ZintMMS-Content-Location: " + HeaderText(part.relative_path, 1024) + ";" +
                     HeaderText(part.content_type, kMaxMimeHeaderValue);
  if (!part.charset.empty()) line += ";charset=" + HeaderText(part.charset, kMaxMimeHeaderValue);
  line += "\r\n";
  if (!part.content_id.empty()) line += "X-ZintMMS-Content-ID: " + HeaderText(part.content_id, kMaxMimeHeaderValue) + "\r\n";
  return line;
}

}  // namespace relay
