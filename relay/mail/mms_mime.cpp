// MMS body to MIME for e-mail recipients.
#include "relay/mail/mms_mime.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "common/mime/mime_encoding.h"
#include "common/mime/mime_names.h"
#include "common/mime/mms_headers.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "relay/mms/mms_pdu.h"

namespace relay {
namespace {

constexpr std::string_view kWapMultipart = "application/vnd.wap.multipart.";

// A header value: no control byte, no double quote (escaped as "'"), so a
// name or type from the PDU can neither add a header nor end a parameter.
std::string Safe(std::string_view text) {
  std::string out = common::BlankControlBytes(text);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

// The Content-Type value of the message: the media type as MIME names it,
// the parameters but type and start (which name parts of a related body).
std::string MessageContentType(const common::MmsPdu& pdu, bool* multipart) {
  std::string line;
  for (const std::string& l : pdu.headers.lines) {
    if (common::StartsWithNoCase(l, "Content-Type:")) line = l.substr(13);
  }
  std::string_view value = line;
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::string media(value.substr(0, value.find(';')));
  while (!media.empty() && media.back() == ' ') media.pop_back();
  std::string out;
  *multipart = false;
  if (common::StartsWithNoCase(media, kWapMultipart)) {
    media = "multipart/" + media.substr(kWapMultipart.size());
  }
  if (common::EqualsNoCase(media, "multipart/related")) media = "multipart/mixed";
  if (common::StartsWithNoCase(media, "multipart/")) *multipart = true;
  out = media;
  size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    size_t next = value.find(';', pos + 1);
    std::string_view parameter = value.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
    while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
    if (!parameter.empty() && !common::StartsWithNoCase(parameter, "type=") &&
        !common::StartsWithNoCase(parameter, "start=")) {
      out += "; ";
      out += parameter;
    }
    pos = next;
  }
  return out;
}

// A text as it is or in quoted-printable, anything else in base64. A text
// that holds the boundary goes in base64 too: as it is, or in
// quoted-printable (which leaves "-", letters and digits alone), it could
// end its part early.
void AppendEncoded(std::string& out, std::string_view data, bool text, std::string_view boundary = {}) {
  if (!boundary.empty() && data.find(boundary) != std::string_view::npos) text = false;
  common::TransferEncoding encoding =
      text ? common::ChooseTransferEncoding(data, false, false) : common::kBase64;
  if (encoding == common::kSendAsIs) {
    out += "\r\n";
    out.append(data);
  } else if (encoding == common::kQuotedPrintable) {
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    out += common::EncodeQuotedPrintable(data, false, true);
  } else {
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += common::Base64EncodeLines(data);
  }
}

bool IsText(std::string_view type) { return common::StartsWithNoCase(type, "text/"); }

bool IsAmr(std::string_view type) {
  return common::EqualsNoCase(type, "audio/amr") || common::EqualsNoCase(type, "audio/x-amr");
}

// The name with ".wav" for its extension (appended when it has none).
std::string WavName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".wav";
}

}  // namespace

size_t ReplaceInSmilSources(std::string& smil, std::string_view from, std::string_view to) {
  size_t count = 0;
  size_t pos = 0;
  while ((pos = common::FindNoCase(smil, "src", pos)) != common::kNone) {
    size_t v = pos;
    while (v < smil.size() && (smil[v] == ' ' || smil[v] == '\t' || smil[v] == '\r' || smil[v] == '\n')) ++v;
    pos = v;
    if (v >= smil.size() || smil[v] != '=') continue;
    size_t close = smil.find('>', v);
    if (close == std::string::npos) close = smil.size();
    size_t at = v;
    while ((at = common::FindNoCase(std::string_view(smil).substr(0, close), from, at)) != common::kNone) {
      at -= from.size();
      smil.replace(at, from.size(), to);
      close = close + to.size() - from.size();
      at += to.size();
      ++count;
    }
    pos = close;
  }
  return count;
}

std::string MimeBoundary(uint32_t message_number) {
  char text[48];
  std::snprintf(text, sizeof text, "--mime-boundary-mms-message-%08X", message_number);
  return text;
}

std::string MmsBodyToMime(const common::MmsPdu& pdu, std::span<const uint8_t> bytes,
                          const MmsMimeOptions& options) {
  auto log = [&options](const std::string& line) {
    if (options.log) options.log(line);
  };
  bool multipart = false;
  const std::string content_type = MessageContentType(pdu, &multipart);
  const std::string boundary = MimeBoundary(options.message_number);
  std::string out;
  if (!multipart) {
    // One body: its bytes with a transfer encoding fit for a mail.
    std::span<const uint8_t> body;
    if (pdu.headers.content_type_end != 0 && pdu.headers.content_type_end <= bytes.size()) {
      body = bytes.subspan(pdu.headers.content_type_end);
    }
    std::string_view data(reinterpret_cast<const char*>(body.data()), body.size());
    if (!content_type.empty()) out += "Content-Type: " + Safe(content_type) + "\r\n";
    AppendEncoded(out, data, IsText(content_type));
    return out;
  }
  out += "Content-Type: " + Safe(content_type) + "; boundary=\"" + boundary + "\"\r\n\r\n";
  out += " This is the preamble of a MIME multipart message.\r\n\r\n";

  std::vector<std::pair<std::string, std::string>> cids;
  std::vector<size_t> smil_parts;  // where kept SMIL texts start and end in out
  std::vector<size_t> smil_ends;
  uint32_t number = 0;
  for (const common::MmsPart& source : pdu.parts) {
    const bool smil = common::StartsWithNoCase(source.content_type, "application/smil");
    if (smil && !options.keep_smil) continue;
    common::MmsPart part = source;
    part.number = ++number;
    std::string name = common::PartFileName(part, options.extension, true);
    // AMR audio as WAV, when it converts: the name and type follow.
    std::string wav;
    const bool amr = options.amr_to_wav && IsAmr(part.content_type);
    if (amr && options.amr_to_wav(std::string_view(reinterpret_cast<const char*>(part.data.data()),
                                                   part.data.size()),
                                  &wav)) {
      name = WavName(name);
      part.content_type = "audio/wav";
    } else {
      wav.clear();
    }
    std::string id = part.content_id;
    common::StripQuotes(id);
    if (!id.empty() && !common::EqualsNoCase(id, name) && cids.size() < kMaxContentIds) {
      cids.emplace_back("cid:" + id, name);
      log("cid:" + Safe(id) + "=" + name);
    }
    std::string type = Safe(part.content_type);
    std::string charset = Safe(part.charset);
    const bool ucs2 = common::EqualsNoCase(charset, "iso-10646-ucs-2");
    if (ucs2) charset = "utf-8";
    if (amr) {
      // Audio goes as an attachment, whether it converted or not.
      out += "--" + boundary + "\r\nContent-Type: " + type + "; name=\"" + name + "\"\r\n" +
             "Content-disposition: attachment; filename=\"" + name + "\"\r\n";
      AppendEncoded(out, wav.empty() ? std::string_view(reinterpret_cast<const char*>(part.data.data()),
                                                         part.data.size())
                                     : std::string_view(wav),
                    false);
      out += "\r\n";
      continue;
    }
    if (number == 1 && !common::EqualsNoCase(type, "text/plain")) {
      out += "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n\r\n";
      part.number = ++number;
    }
    out += "--" + boundary + "\r\n";
    std::string charset_parameter = charset.empty() ? "" : "; charset=\"" + charset + "\"";
    if (part.number == 1) {
      out += "Content-Type: " + type + charset_parameter + "\r\n";
    } else {
      out += "Content-Type: " + type + "; name=\"" + name + "\"" + charset_parameter + "\r\n";
      if (options.keep_smil || !common::EqualsNoCase(type, "text/plain")) {
        out += "Content-disposition: attachment; filename=\"" + name + "\"\r\n";
      } else {
        out += "Content-disposition: inline\r\n";
      }
    }
    out += "Content-location: " + name + "\r\n";
    if (!part.content_id.empty()) out += "Content-ID: " + Safe(part.content_id) + "\r\n";
    std::string data(reinterpret_cast<const char*>(part.data.data()), part.data.size());
    if (ucs2) data = common::Ucs2ToUtf8(part.data);
    if (smil) {
      if (options.amr_to_wav) ReplaceInSmilSources(data, ".amr", ".wav");
      // Rewritten once every part's name is known, before encoding.
      smil_parts.push_back(out.size());
      out += data;
      smil_ends.push_back(out.size());
    } else {
      AppendEncoded(out, data, IsText(type) || !charset.empty(), boundary);
    }
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";

  // The kept SMIL texts: references rewritten, then encoded in place
  // (last first, so earlier offsets stay).
  for (size_t n = smil_parts.size(); n-- > 0;) {
    std::string smil = out.substr(smil_parts[n], smil_ends[n] - smil_parts[n]);
    if (common::FindNoCase(smil, "cid:") != common::kNone && !cids.empty()) {
      log("SMIL file contains cid: reference");
      if (RewriteSmilReferences(smil, cids) > 0) log("SMIL cid: references updated in place");
    }
    std::string encoded;
    AppendEncoded(encoded, smil, true, boundary);
    out.replace(smil_parts[n], smil_ends[n] - smil_parts[n], encoded);
  }
  return out;
}

}  // namespace relay
