// Properties of the MMS codecs on hostile input; see mms_fuzz_check.h.
#include "relay/mms/mms_fuzz_check.h"

#include <span>
#include <string_view>

#include "common/mime/mime_encoding.h"
#include "common/mime/mime_names.h"
#include "common/strings/safe_text.h"
#include "common/text/charsets.h"
#include "relay/mms/addresses.h"
#include "relay/mms/content_policy.h"
#include "relay/mms/mms_pdu.h"
#include "relay/mms/wsp_mime.h"

namespace relay {
namespace {

// Either a CR or an LF counts.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Bytes below 0x20 and DEL count; bytes of 0x80 and above pass, so UTF-8 text is allowed.
bool HasControl(std::string_view text) {
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Every header line ends in CR LF and holds no other CR or LF.
bool HeaderLinesClean(std::string_view headers) {
  // An empty header block passes; a last line without CR LF fails.
  size_t pos = 0;
  while (pos < headers.size()) {
    const size_t end = headers.find("\r\n", pos);
    if (end == std::string_view::npos) return false;
    if (HasLineBreak(headers.substr(pos, end - pos))) return false;
    pos = end + 2;
  }
  return true;
}

std::string CheckPdu(const uint8_t* p, const uint8_t* end) {
  MmsPdu pdu;
  // The decoder's own result is not checked; every property below holds for whatever it produced.
  DecodeMmsPdu(p, end, {}, pdu);
  for (const std::string& line : pdu.headers.lines) {
    if (HasLineBreak(line)) return "header line with a line break: " + line;
  }
  if (pdu.parts.size() > kMaxBodyParts) return "too many parts";
  const auto ext = [](std::string_view t) { return common::GetExtensionForContentType(t); };
  for (const MmsPart& part : pdu.parts) {
    // Each part's data must lie inside the input range p to end.
    if (part.data.data() < p || part.data.data() + part.data.size() > end) return "part data outside the PDU";
    if (part.content_type.size() > common::kMaxMediaTypeText) return "media type too long";
    if (HasControl(part.content_type) || HasControl(part.charset)) return "control byte in a type";
    size_t list = 0;
    for (const std::string& x : part.x_headers) {
      if (HasControl(x)) return "control byte in an X- header";
      // Each entry counts one extra byte for the separator after it.
      list += x.size() + 1;
    }
    if (list > kMaxPartXHeaders) return "X- header list too long";
    // The part's file name, built with the extension lookup, must be a plain file name.
    const std::string name = PartFileName(part, ext);
    if (!common::IsPlainFileName(name)) return "part name not plain: " + name;
  }
  return "";
}

std::string CheckMime(const uint8_t* p, const uint8_t* end, bool form) {
  MimeOptions options;
  uint32_t id = 0;
  // A counter gives each generated name a distinct, reproducible id.
  options.next_random_id = [&id] { return ++id; };
  MimeOutput out;
  const size_t size = static_cast<size_t>(end - p);
  const bool ok = form ? DecodeWSPMultipartToFormData(p, end, "b", options, out)
                       : DecodeWSPMultipartToMIME(p, end, "b", options, out);
  // A failed decode must leave no body and no headers.
  if (!ok && (!out.body.empty() || !out.headers.empty())) return "output after a corrupt entry";
  if (HasLineBreak(out.content_type)) return "content type with a line break";
  if (!HeaderLinesClean(out.headers)) return "part headers broken: " + out.headers;
  // Each part costs its data (at most 4/3 + line ends, or UTF-8 growth of
  // 3/2) and a bounded frame.
  if (out.body.size() > 4 * size + 256 * (size + 1) + 65536) return "output grows beyond its input";
  return "";
}

std::string CheckCharsets(const uint8_t* p, const uint8_t* end) {
  const std::string_view text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  std::string header(text);
  common::DecodeHeaderTextToUtf8(header);
  const std::vector<uint8_t> value = common::DecodeEncodedWords(text);
  // The decoded value must end in NUL, even for empty input.
  if (value.empty() || value.back() != 0) return "encoded-string value without its NUL";
  // The text before the first space serves as a charset name when under 40 characters; with no
  // space it is the whole input.
  std::string charset = text.substr(0, text.find(' ')).size() < 40 ? std::string(text.substr(0, text.find(' '))) : "";
  std::string converted(text);
  common::ConvertCharsetToUtf8(charset, converted);
  (void)common::Ucs2ToUtf8(std::span<const uint8_t>(p, end));
  std::string xml(text);
  common::DecodeXmlEntities(xml);
  // Entity decoding may only shorten the text.
  if (xml.size() > text.size()) return "entities grew the text";
  return "";
}

std::string CheckTransfer(const uint8_t* p, const uint8_t* end) {
  const std::string_view text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  if (common::DecodeQuotedPrintable(text).size() > text.size()) return "quoted-printable grew";
  // Arbitrary bytes must come back unchanged from encoding and decoding.
  const std::string back = common::DecodeQuotedPrintable(common::EncodeQuotedPrintable(text, true, true));
  if (back != text) return "quoted-printable changed binary bytes";
  using Copier = bool (*)(std::string_view, size_t&, std::string_view, std::string&);
  // The three copiers share one signature: the text, a position they advance, the boundary and the
  // output.
  for (Copier copy : {common::CopyPlainPart, common::DecodeQuotedPrintablePart, common::DecodeBase64Part}) {
    size_t pos = 0;
    std::string out;
    const bool ended = copy(text, pos, "--b", out);
    if (pos > text.size()) return "copier ran past the input";
    // When a copier reports it reached the end, pos is 0 or just after an LF.
    if (ended && (pos > 0 && text[pos - 1] != '\n')) return "copier stopped inside a line";
    // A lone LF becomes CR LF: at most twice the input.
    if (out.size() > 2 * text.size()) return "copier output too large";
  }
  return "";
}

std::string CheckMailbox(const uint8_t* p, const uint8_t* end) {
  const std::string_view text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  const std::string spec = ExtractAddressSpec(text);
  const std::string name = ExtractDisplayName(text);
  if (spec.size() > kMaxMailboxText || name.size() > kMaxMailboxText) return "mailbox text too long";
  if (HasLineBreak(spec) || HasLineBreak(name)) return "mailbox with a line break";
  std::string number(text.substr(0, 64));
  // A fixed number and default settings; only that the call returns is checked.
  NormalizePhoneNumber("+447700900000", number, AddressSettings{});
  (void)CheckPatternMatch(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
  return "";
}

}  // namespace

std::string CheckMmsCodecOnInput(const uint8_t* data, size_t size) {
  // Empty input passes; the first byte picks the target and the rest is its input.
  if (size == 0) return "";
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  switch (data[0] % kFuzzTargets) {
    case 0: return CheckPdu(p, end);
    case 1: {
      // Static, so the list is built once for all runs.
      static BlockList list("/nonexistent/MMSBLOCK.TXT");
      (void)CheckMMSBlockedContent(p, end, list, {});
      return "";
    }
    case 2: {
      // The text form of a content type must hold no line break.
      const std::string type = DecodeWSPContentTypeParameters(p, end);
      return HasLineBreak(type) ? "content type with a line break" : "";
    }
    case 3: return CheckMime(p, end, false);
    case 4: return CheckMime(p, end, true);
    case 5: return CheckCharsets(p, end);
    case 6: return CheckTransfer(p, end);
    // Every selector value past 6 goes to the mailbox checks.
    default: return CheckMailbox(p, end);
  }
}

}  // namespace relay
