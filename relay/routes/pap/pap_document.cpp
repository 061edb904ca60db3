// The PAP push-message document, the m-send-req part head and the answer.
#include "relay/routes/pap/pap_document.h"

#include "common/mime/mms_headers.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/strings/xml_scan.h"
#include "relay/mms/mm7_xml.h"
#include "relay/routes/route_outcomes.h"
#include "relay/routes/soap/soap_envelope.h"
#include "relay/vasp/mm7_namespaces.h"

namespace relay {
namespace {

// Peer ids from the answer are cut to this length by PeerText.
constexpr size_t kMaxPeerId = 249;

// Control bytes are blanked before escaping, so an attribute value stays on one line.
std::string Attribute(std::string_view text) { return common::HtmlEscape(common::BlankControlBytes(text), false); }

std::string Line(std::string_view name, std::string_view value) {
  // The value is cut at its first control byte, so a CR or LF in it cannot start another header
  // line.
  return std::string(name) + ": " + std::string(CutAtControl(value)) + "\r\n";
}

// The position of the ">" that ends the tag whose name starts at pos,
// quoted values stepped over; kNone when the tag never ends.
size_t TagEnd(std::string_view text, size_t pos) {
  // quote holds the open quote character. A ">" inside a quoted value does not end the tag: in <a
  // b="x>y">, the position of the final ">" is returned.
  char quote = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return pos;
    }
  }
  return common::kNone;
}

}  // namespace

std::string BuildPapDocument(std::string_view push_id, const std::vector<std::string>& recipients, bool strip) {
  std::string out = "<?xml version=\"1.0\"?>\r\n";
  out += std::string("<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"") + mm7ns::kPapDtd + "\">\r\n";
  out += "<pap>\r\n<push-message push-id=\"" + Attribute(push_id) + "\">\r\n";
  for (const std::string& recipient : recipients) {
    // The type suffix is dropped from each recipient before escaping. Duplicates are written as
    // given.
    out += "<address address-value=\"" + Attribute(WithoutTypeSuffix(recipient)) + "\"/>\r\n";
  }
  out += "</push-message>\r\n</pap>\r\n";
  if (strip) StripCrLf(out);
  return out;
}

std::string BuildPapPartHeaders(const PapPartInput& in) {
  // Lines from the sender and To on are written through Line, so a control byte cuts that value.
  // The Subject line is written even when the subject is empty.
  std::string out = "Message-ID: <" + std::string(CutAtControl(in.message_id)) + ">\r\n";
  if (!in.sender.empty()) out += Line("From", WithoutTypeSuffix(in.sender));
  for (const std::string& to : in.to) out += Line("To", WithoutTypeSuffix(to));
  for (const std::string& cc : in.cc) out += Line("Cc", WithoutTypeSuffix(cc));
  out += Line("Subject", in.subject);
  out += "Mime-Version: 1.0\r\nX-Mms-Message-Type: m-send-req\r\n";
  out += Line("X-Mms-transaction-ID", in.transaction_id);
  out += "X-Mms-MMS-Version: 1.0\r\n";
  if (in.delivery_report) out += "X-Mms-Delivery-Report: yes\r\n";
  return out;
}

std::string ReadPapMessageId(std::string_view answer) {
  std::string name;
  size_t pos = 0;
  while (true) {
    size_t at = common::XmlNextTag(answer, pos, name);
    // The scan stops when no tag is found, when it runs past the end, or when it fails to move
    // forward. Without the last check the loop could spin on one tag.
    if (at == common::kNone || at >= answer.size() || (pos != 0 && at <= pos)) return {};
    if (common::EqualsNoCase(name, "response-result")) {
      size_t end = TagEnd(answer, at);
      if (end == common::kNone) return {};
      // Attributes are read within the tag only.
      std::string_view tag = answer.substr(0, end + 1);
      std::string attribute;
      std::string value;
      for (unsigned n = 1; common::XmlGetAttributes(tag, at, n, attribute, value); ++n) {
        if (!common::EqualsNoCase(attribute, "message-id")) continue;
        // The first message-id attribute decides. If it is empty, this tag is left and scanning
        // goes on to later tags.
        std::string id = PeerText(value, kMaxPeerId);
        if (!id.empty()) return id;
        break;
      }
    }
    // Continuing from this tag's position makes the next XmlNextTag call find a later tag.
    pos = at;  // the next scan starts after this tag's "<"
  }
}

}  // namespace relay
