// The last adjustment of a compiled MMS; see mms_header_fix.h.
#include "common/mms_encoder/mms_header_fix.h"

#include "common/wsp/wsp_codec.h"

namespace common {
namespace {

// One To value: a text string (quoted when it begins with an 8-bit byte),
// control bytes dropped so that no NUL ends it early.
void AppendToField(std::vector<uint8_t>& out, const std::string& text) {
  out.push_back(0x97);
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out.push_back(0x7F);
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x20) out.push_back(static_cast<uint8_t>(c));
  }
  out.push_back(0);
}

}  // namespace

bool FixMmsHeaderBytes(std::vector<uint8_t>& pdu, uint8_t message_type,
                       const std::vector<std::string>* recipients, bool wap_push, bool sms_push,
                       std::string_view route, uint32_t now, MmsHeaderFixNotes* notes) {
  const uint8_t* begin = pdu.data();
  const uint8_t* end = begin + pdu.size();
  const uint8_t* pos = begin;
  std::vector<uint8_t> out;
  out.reserve(pdu.size() + 64);
  bool has_date = false;
  bool type_changed = false;
  const uint8_t* content_type = nullptr;
  while (pos < end) {
    const uint8_t field = *pos;
    if (field == 0x84) {
      content_type = pos;
      break;
    }
    const uint8_t* next;
    if (field >= 0x80) {
      if (pos + 1 >= end) return false;
      next = SkipWspValue(pos + 1, end);
    } else if (field >= 0x20) {  // an application header: a text name and a value
      const uint8_t* value = SkipWspValue(pos, end);
      if (value >= end) return false;
      next = SkipWspValue(value, end);
    } else {
      return false;
    }
    if (next >= end) return false;  // cut short before any Content-Type
    if (recipients != nullptr && (field == 0x97 || field == 0x81 || field == 0x82)) {
      pos = next;
      continue;
    }
    size_t kept_at = out.size();
    out.insert(out.end(), pos, next);
    if (field == 0x8C && next == pos + 2 && pos[1] != message_type) {
      out[kept_at + 1] = message_type;
      type_changed = true;
    }
    if (field == 0x85) has_date = true;
    pos = next;
  }
  if (content_type == nullptr) return false;

  if (recipients != nullptr) {
    const char* kind = wap_push ? "WAPP" : sms_push ? "SMSP" : "PLMN";
    for (const std::string& recipient : *recipients) {
      std::string text = recipient + "/TYPE=" + kind;
      if ((wap_push || sms_push) && !route.empty()) text += ":" + std::string(route);
      AppendToField(out, text);
    }
  }
  if (!has_date) {
    out.push_back(0x85);
    EncodeLongInteger(now, out);
  }
  out.insert(out.end(), content_type, end);
  if (out == pdu) return false;
  pdu.swap(out);
  if (notes != nullptr) {
    notes->type_changed = type_changed;
    notes->date_added = !has_date;
  }
  return true;
}

}  // namespace common
