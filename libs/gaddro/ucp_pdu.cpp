// UCP/EMI framing and field forms. See the header.
#include "libs/gaddro/ucp_pdu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/text/gsm7.h"
#include "libs/smsc_engine/text_fields.h"

namespace gaddro {
namespace {

using smsc::AllDigits;
using smsc::DigitsValue;

// Alphanumeric senders are at most 11 characters.
constexpr size_t kMaxAlphanumericLength = 11;

// Reads the header fields of a frame body; true when TRN, O/R and OT are
// well formed (LEN is checked by the caller).
bool ReadHeader(const std::vector<std::string_view>& parts, Frame* frame) {
  // Needs TRN, LEN, O/R and OT at least; a later check asks for a fifth part. TRN and OT must be
  // exactly two digits, so "1" or "123" fails, and O/R must be "O" or "R" as written.
  if (parts.size() < 4) return false;
  if (parts[0].size() != 2 || !AllDigits(parts[0])) return false;
  if (parts[2] != "O" && parts[2] != "R") return false;
  if (parts[3].size() != 2 || !AllDigits(parts[3])) return false;
  // Values are set only after every check passes, so a false return leaves *frame as the caller
  // reset it.
  frame->trn = DigitsValue(parts[0]);
  frame->response = parts[2] == "R";
  frame->ot = DigitsValue(parts[3]);
  return true;
}

}  // namespace

uint8_t Checksum(std::string_view text) { return smsc::Checksum(text); }

ScanResult ScanFrame(const uint8_t* p, const uint8_t* end, Frame* frame) {
  ScanResult result;
  // Everything before the first STX is noise. With no STX at all, as in "garbage", all 7 bytes are
  // consumed and the status stays kNeedMore.
  const uint8_t* start = std::find(p, end, kStx);
  result.noise = static_cast<size_t>(start - p);
  if (start == end) {
    result.consumed = result.noise;
    return result;
  }
  // The frame's body runs to the ETX; a second STX first restarts it.
  const uint8_t* body = start + 1;
  const size_t available = static_cast<size_t>(end - body);
  // The window is one byte longer than the largest body, so a 99999-byte body can still find its
  // ETX at offset 99999. A window filled with neither ETX nor STX means more input is needed, or
  // kTooLong when more than 99999 bytes were already there.
  const uint8_t* limit = body + std::min(available, kMaxFrameLength + 1);
  const uint8_t* stop = body;
  while (stop != limit && *stop != kEtx && *stop != kStx) ++stop;
  // Only the bytes before the second STX are consumed, as noise, so the next scan starts the frame
  // at the new STX. For STX "01/000" STX..., noise and consumed are both 7.
  if (stop != limit && *stop == kStx) {
    result.noise = static_cast<size_t>(stop - p);
    result.consumed = result.noise;
    return result;  // kNeedMore: scan again from the new STX
  }
  // Nothing past the leading noise is consumed, so the partial frame stays buffered for the next
  // scan.
  if (stop == limit) {
    result.consumed = result.noise;
    if (available > kMaxFrameLength) result.status = ScanStatus::kTooLong;
    return result;
  }
  // From here the frame is whole. consumed covers noise, STX, body and ETX whatever the status, so
  // a bad frame is dropped as well.
  result.consumed = static_cast<size_t>(stop + 1 - p);
  const std::string_view text(reinterpret_cast<const char*>(body),
                              static_cast<size_t>(stop - body));
  *frame = Frame{};
  // Splitting at each "/" gives TRN, LEN, O/R, OT, the fields, then the checksum as the last part.
  const std::vector<std::string_view> parts = smsc::SplitFields(text, '/');
  result.header_valid = ReadHeader(parts, frame);
  // Every return before the checksum compare reports kBadSyntax. header_valid tells the caller
  // whether trn, response and ot can still address a NACK.
  result.status = ScanStatus::kBadSyntax;
  if (!result.header_valid || parts.size() < 5) return result;
  // LEN counts the whole body, from TRN through the checksum.
  // "01/00035/O/31/0234765439845/0139/9F" is 35 characters, so LEN must be exactly 00035.
  if (parts[1].size() != 5 || !AllDigits(parts[1]) || DigitsValue(parts[1]) != text.size()) {
    return result;
  }
  // A checksum part that does not parse is a syntax error, not kBadChecksum.
  const int given = smsc::ParseChecksum(parts.back());
  if (given < 0) return result;
  // The sum covers everything up to and including the "/" before the two checksum characters.
  if (given != Checksum(text.substr(0, text.size() - 2))) {
    result.status = ScanStatus::kBadChecksum;
    return result;
  }
  // Parts from index 4 up to, but not including, the last become fields, so the checksum is never
  // a field. With exactly five parts the field list stays empty.
  for (size_t i = 4; i + 1 < parts.size(); ++i) frame->fields.emplace_back(parts[i]);
  result.status = ScanStatus::kFrame;
  return result;
}

std::string EncodeFrame(const Frame& frame) {
  std::string data;
  for (const std::string& field : frame.fields) {
    // A "/", STX or ETX inside a field would change how the frame splits or ends, so the whole
    // frame is refused with an empty string.
    if (field.find_first_of("/\x02\x03") != std::string::npos) return {};
    data += field;
    data += '/';
  }
  // TRN/LEN/O/OT/ is 14 characters, the checksum 2.
  const size_t length = 14 + data.size() + 2;
  // Fields "0234765439845" and "0139" give data of 19 characters and a length of 14 + 19 + 2 = 35.
  if (length > kMaxFrameLength) return {};
  char header[32];
  // trn and ot are reduced modulo 100 so each fills exactly two digits and the header stays 14
  // characters.
  std::snprintf(header, sizeof header, "%02u/%05zu/%c/%02u/", frame.trn % kTrnModulo, length,
                frame.response ? 'R' : 'O', frame.ot % 100);
  std::string text = header + data;
  // The sum covers the header and every field with its trailing "/", the same span ScanFrame
  // checks.
  const uint8_t sum = Checksum(text);
  std::string out;
  out.reserve(text.size() + 4);
  out += static_cast<char>(kStx);
  out += text;
  smsc::AppendChecksum(sum, &out);
  out += static_cast<char>(kEtx);
  return out;
}

Frame MakeAck(unsigned trn, unsigned ot, std::string_view sm) {
  Frame frame{trn, true, ot, {"A"}};
  // Operations 50 to 59 answer ACK / MVP / SM, so an empty MVP goes before the system message.
  // ReadResult reads SM at index 2 for them.
  if (ot / 10 == 5) frame.fields.emplace_back();  // MVP
  frame.fields.emplace_back(sm);
  return frame;
}

Frame MakeNack(unsigned trn, unsigned ot, unsigned ec, std::string_view sm) {
  char code[8];
  // The code is kept to two digits: 24 becomes "24", and 124 also becomes "24".
  std::snprintf(code, sizeof code, "%02u", ec % 100);
  return Frame{trn, true, ot, {"N", code, std::string(sm)}};
}

bool ReadResult(const Frame& frame, Result* out) {
  *out = Result{};
  // A non-response or an empty field list is refused before fields[0] is read.
  if (!frame.response || frame.fields.empty()) return false;
  if (frame.fields[0] == "A") {
    out->ack = true;
    // 5x: ACK / MVP / SM; others ACK / SM.
    size_t sm = frame.ot / 10 == 5 ? 2 : 1;
    if (frame.fields.size() > sm) out->sm = frame.fields[sm];
    return true;
  }
  if (frame.fields[0] != "N") return false;
  out->ec = kEcSyntax;
  // A missing EC, a non-numeric EC or one longer than three digits leaves kEcSyntax, so {"N", "x"}
  // reads as 2.
  if (frame.fields.size() > 1 && AllDigits(frame.fields[1]) && frame.fields[1].size() <= 3) {
    out->ec = DigitsValue(frame.fields[1]);
  }
  if (frame.fields.size() > 2) out->sm = frame.fields[2];
  return true;
}

std::string HexOctets(std::string_view octets) { return smsc::HexOctets(octets); }

bool ParseHex(std::string_view hex, std::string* octets, size_t max_octets) {
  return smsc::ParseHex(hex, octets, max_octets);
}

std::string EncodeAlphanumericAddress(std::string_view text) {
  const common::Septets septets = common::Utf8ToGsm(text, kMaxAlphanumericLength);
  const std::string packed = common::PackSeptetsHex(septets, 0);
  // The count of semi-octets that hold septet bits.
  const size_t semi_octets = (septets.size() * 7 + 3) / 4;
  char count[20];
  std::snprintf(count, sizeof count, "%02zX", semi_octets);
  return count + packed;
}

bool DecodeAlphanumericAddress(std::string_view field, std::string* text) {
  text->clear();
  std::string octets;
  if (field.size() < 2 || !ParseHex(field, &octets) || octets.empty()) return false;
  const size_t semi_octets = static_cast<uint8_t>(octets[0]);
  // This reverses the count: 16 semi-octets give 16 * 4 / 7 = 9 septets.
  const size_t septet_count = semi_octets * 4 / 7;
  // The count must match the octets that follow it. 16 semi-octets need (16 + 1) / 2 = 8 octets,
  // while a leading "20" would need 16 and is refused. The septet cap bounds what is unpacked.
  if ((semi_octets + 1) / 2 != octets.size() - 1 || septet_count > 2 * kMaxAlphanumericLength) {
    return false;
  }
  const common::Septets septets =
      common::UnpackSeptets(field.substr(2), septet_count, 0);
  *text = common::GsmToUtf8(septets);
  return true;
}

std::string XSerItem(unsigned type, std::string_view octets) {
  char head[8];
  // The type keeps its low byte and the length is capped at 255, matching the truncated octets, so
  // the one-octet length field holds it.
  std::snprintf(head, sizeof head, "%02X%02X", type & 0xFF,
                static_cast<unsigned>(std::min<size_t>(octets.size(), 255)));
  return head + HexOctets(octets.substr(0, 255));
}

bool FindXSer(std::string_view xser, unsigned type, std::string* octets) {
  std::string all;
  if (!ParseHex(xser, &all)) return false;
  size_t pos = 0;
  // Items are walked in order as type, length, data, and the first item of the wanted type is
  // returned. An item whose length runs past the end ends the whole search with false.
  while (pos + 2 <= all.size()) {
    const unsigned item_type = static_cast<uint8_t>(all[pos]);
    const size_t length = static_cast<uint8_t>(all[pos + 1]);
    // pos + 2 <= size holds here, so the subtraction cannot wrap. "0109050003" claims 9 octets
    // with 3 left and fails.
    if (length > all.size() - pos - 2) return false;
    if (item_type == type) {
      *octets = all.substr(pos + 2, length);
      return true;
    }
    pos += 2 + length;
  }
  return false;
}

}  // namespace gaddro
