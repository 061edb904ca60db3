// The MM7 side's properties on any input; see mm7_fuzz_check.h.
#include "relay/vasp/mm7_fuzz_check.h"

#include <string_view>
#include <vector>

#include "common/mms_encoder/mms_encoder.h"
#include "libs/quibdll/quibdll.h"
#include "relay/mms/mime_to_wsp.h"
#include "relay/mms/mm7_xml.h"
#include "relay/mms/wsp_mime.h"
#include "relay/vasp/mm7_server.h"

namespace relay {
namespace {

// The delivery given to the server keeps nothing. It answers 1 only for a PDU within
// kMaxMmsPduBytes, so an oversized PDU shows up as a refused delivery.
int RecordOnly(DeliveryRequest& request, std::string*) {
  return request.pdu.size() <= common::kMaxMmsPduBytes ? 1 : 0;
}

}  // namespace

// The name and password match the login in the request path "/mm7/fuzz=pw" built below.
bool SetUpMM7FuzzAccount() {
  quibdll::VaspAccountRecord record;
  record.SetName("fuzz");
  record.SetPassword("pw");
  record.SetEnabled(true);
  return quibdll::VASPAddUser(record);
}

std::string CheckMM7OnInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a newline the whole input is the Content-Type and the body is empty.
  const size_t eol = input.find('\n');
  const std::string_view type = input.substr(0, eol == std::string_view::npos ? input.size() : eol);
  const std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

  WspEntity entity;
  MimeToWspOptions options;
  // A fixed id makes the conversion the same for the same input, so a fault that is found replays.
  options.next_random_id = [] { return 1u; };
  if (ParseMimeMultipart(body, options, entity)) {
    if (entity.part_count > kMaxMimeParts) return "more parts than a level keeps";
    if (entity.body.size() > common::kMaxMmsPduBytes) return "converted body past the PDU limit";
  }

  std::vector<std::string> lines;
  const size_t added = ParseMM7Recipients(body, lines);
  if (added != lines.size()) return "recipient count differs from the lines added";
  for (const std::string& line : lines) {
    // The explicit length 3 puts the NUL among the searched characters; a plain C-string literal
    // would stop before it.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return "line break in a recipient line";
    if (line.size() > kMaxMM7RecipientText + 20) return "recipient line past its bound";
  }
  std::string text;
  if (GetXmlElementText("Subject", true, body, 250, text) && text.size() > 249) return "element text past its width";

  std::string request = "POST /mm7/fuzz=pw HTTP/1.1\r\nContent-Type: ";
  // CR and NUL are dropped, and no LF can occur before the first newline. The value therefore
  // cannot end the header block early or add a field.
  for (const char c : type) {
    if (c != '\r' && c != '\0') request.push_back(c);
  }
  request += "\r\n\r\n";
  const size_t header_length = request.size();
  request.append(body);
  PrefixRequest r;
  r.request = request;
  r.header_length = header_length;
  r.client_address = "127.0.0.1";
  r.reply_http11 = true;
  bool keep_alive = true;
  const std::string answer = AnswerMM7Request(r, false, RecordOnly, keep_alive);
  const size_t split = answer.find("\r\n\r\n");
  if (split == std::string::npos) return "answer without a header block";
  // The body is everything after the blank line. For a 120-byte body, the header block must carry
  // "Content-Length: 120" followed by CR LF, and it must appear before the blank line.
  const std::string length = "Content-Length: " + std::to_string(answer.size() - split - 4) + "\r\n";
  if (answer.find(length) == std::string::npos || answer.find(length) > split) return "Content-Length differs from the body";
  // Only the 200 and 202 headers of a built answer pass, so a 401, 403 or 503 refusal of the fuzz
  // account is reported as a broken property.
  if (answer.find(" 200 OK\r\n") == std::string::npos && answer.find(" 202 Accepted\r\n") == std::string::npos) {
    return "an admitted request answered without 200 or 202";
  }
  return "";
}

}  // namespace relay
