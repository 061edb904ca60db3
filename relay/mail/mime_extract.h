// The body parts of an inbound mail, for the MMS made of it: the header
// fields of a part (or of the mail itself), the split of a multipart body
// into decoded parts (nested multiparts in place, base64 and
// quoted-printable decoded, text converted to UTF-8, refused types and
// empty text dropped), and the writer that puts the parts into the mail's
// decode directory. The split is pure over the whole mail text (the SMTP
// server's size cap bounds it); nothing in a mail can name a path: part
// names are the last path component, sanitised, and files are created
// exclusively, never replacing an earlier part.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr size_t kMaxMimeDepth = 8;      // nested multiparts below the mail
inline constexpr size_t kMaxMimeParts = 1000;   // what the MMS compiler takes
inline constexpr size_t kMaxMimeHeaderValue = 249;

// The fields of a header block that decide how a part is read.
struct MimeHeaders {
  std::string content_type;       // the media type alone, lower case; empty when absent
  std::string boundary;           // "--" + the boundary parameter; empty when absent
  std::string name;               // name/filename/Content-Location as Part naming has it; raw
  std::string charset;
  std::string transfer_encoding;
  std::string content_id;         // without "<" and ">"
  std::string application_id;     // Content-Type parameters "Application-ID",
  std::string reply_application_id;  // "Reply-To-Application-ID"
};

// A header value as one line: control bytes dropped (a TAB as a blank),
// surrounding blanks trimmed, cut at max bytes on a UTF-8 boundary.
std::string HeaderText(std::string_view value, size_t max);

// The fields of a header block (as MailHeaderReader reads it), each with
// its continuation lines joined by a blank.
std::vector<std::string> UnfoldHeaderFields(std::string_view block);

// Where the body begins: just after the empty line that ends the header
// block (the end when there is none).
size_t BodyOffset(std::string_view mail);

// Reads a header block (lines up to the first empty line, continuation
// lines joined to the field they continue).
MimeHeaders ParseMimeHeaders(std::string_view block);

// A parameter of a header value ("name=value" after a ";", the name any
// case; a value in double quotes may hold blanks and ";", else it ends at a
// blank or ";"). Empty when absent.
std::string MimeParameter(std::string_view value, std::string_view name);

// One decoded part.
struct MimePart {
  std::string name;          // plain file name, or empty (the writer makes one)
  std::string content_type;
  std::string charset;       // "utf-8" once converted; empty when none was named
  std::string content_id;
  std::string data;
};

// What the split asks of the relay: its content-type policy and log.
struct MimeExtractPolicy {
  std::function<bool(std::string_view type)> allowed;                 // IsAllowedMmsContentType
  std::function<std::string(std::string_view extension)> type_for_extension;  // GetMimeTypeForExtension
  std::function<void(const std::string&)> log;
};

// Whether a body with these headers is split into its parts rather than
// kept as one: it names a boundary and is a multipart (whatever the policy
// allows), or is of a type the policy refuses.
bool IsMultipartBody(const MimeHeaders& headers, const MimeExtractPolicy& policy);

// The part's file name from what its headers say: quotes stripped, encoded
// words decoded, the last path component, sanitised; empty when nothing is
// left.
std::string PlainPartName(std::string_view raw);

// The type a part is kept as (see the Part rules): "text/plain" when none;
// an "application/octet-stream" part named with an extension takes the
// extension's type (unless that is just "application/" + extension); a
// refused type takes the extension's type when that one is allowed.
std::string ResolvePartType(std::string_view type, std::string_view name, const MimeExtractPolicy& policy);

// Decodes one body into out by its transfer encoding ("base64" by its first
// 6 letters, "quoted-printable" by its first 16, anything else as is), from
// pos up to the next boundary line of delimiter (pos is left at its start)
// or the end.
void DecodeMimeBody(std::string_view mail, size_t& pos, std::string_view delimiter,
                    std::string_view encoding, std::string& out);

// Converts a text/* part from its charset to UTF-8 (charset becomes
// "utf-8" when that worked).
void ConvertTextPart(std::string_view type, std::string& charset, std::string& data);

// Splits the multipart body that begins at pos (just after the header
// block) by delimiter ("--" + boundary) into parts, appended to out in
// order. Nested multiparts below depth kMaxMimeDepth and parts past
// kMaxMimeParts are left out, each with a log line.
void ExtractMimeParts(std::string_view mail, size_t pos, std::string_view delimiter,
                      const MimeExtractPolicy& policy, std::vector<MimePart>& out);

// A part as written: its path relative to the decode directory ("N/name"),
// type, charset and id, as the header file lists it.
struct WrittenPart {
  std::string relative_path;
  std::string content_type;
  std::string charset;
  std::string content_id;
};

// Writes each part into decode_dir + subdir + "/" (created), named by its
// plain name or, without one, by 8 hexadecimal digits of new_id and the
// type's extension (extension_for(type)); a taken name gets a number or
// random digits (common::CreateUniqueFile). A part that cannot be written
// is left out. Returns the parts written, in order.
std::vector<WrittenPart> WriteMimeParts(const std::string& decode_dir, const std::string& subdir,
                                        const std::vector<MimePart>& parts,
                                        const std::function<std::string(std::string_view type)>& extension_for,
                                        const std::function<uint32_t()>& new_id);

// "X-ZintMMS-Content-Location: path;type[;charset=...]" CR LF, and
// "X-ZintMMS-Content-ID: id" CR LF after it when the part had one. Values
// lose CR, LF and other control bytes.
std::string PartLines(const WrittenPart& part);

}  // namespace relay
