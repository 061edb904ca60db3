// WTP PDU encoding and decoding; see wtp_pdu.h.
#include "libs/vadrin/wtp_pdu.h"

namespace vadrin {
namespace {

// Bit 7 of a fixed header's first octet and of each TPI's first octet: another TPI follows.
constexpr uint8_t kCon = 0x80;
constexpr uint8_t kGtr = 0x04;
constexpr uint8_t kTtr = 0x02;
constexpr uint8_t kRid = 0x01;
// Shares bit 0x04 with kGtr: in an Ack that bit is the TID-verification flag, which is why
// DecodeWtp clears gtr for an Ack and reads tid_flag instead.
constexpr uint8_t kTidFlag = 0x04;
constexpr uint8_t kTidNew = 0x20;
constexpr uint8_t kTpiPsn = 0x03;

// The type sits in bits 6..3 of the first octet: Invoke (1) with ttr set gives 0x08 | 0x02 = 0x0A,
// the first octet of the test datagrams.
uint8_t TypeBits(WtpType type) { return static_cast<uint8_t>(static_cast<uint8_t>(type) << 3); }

uint8_t FlagBits(const WtpPdu& pdu) {
  return static_cast<uint8_t>((pdu.gtr ? kGtr : 0) | (pdu.ttr ? kTtr : 0) | (pdu.rid ? kRid : 0));
}

// The TID goes out big-endian, direction bit included, as DecodeWtp reads it back.
void PutTid(uint16_t tid, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(tid >> 8));
  out.push_back(static_cast<uint8_t>(tid));
}

// Steps over the TPIs after a fixed header with the CON bit, taking the
// packet sequence number when one is there.
bool ReadTpis(const uint8_t*& p, const uint8_t* end, WtpPdu& pdu) {
  bool more = true;
  while (more) {
    // Each pass reads one TPI; running out before the CON chain ends makes the whole PDU Short.
    if (p >= end) return false;
    const uint8_t first = *p++;
    more = (first & kCon) != 0;
    const uint8_t identity = (first >> 3) & 0x0F;
    // A short TPI carries a length of 0..3 in its low two bits; 0x1C, for example, has identity 3
    // and the long flag, so its length is the next octet.
    size_t length = first & 0x03;
    if ((first & 0x04) != 0) {  // long TPI: the length in the next octet
      if (p >= end) return false;
      length = *p++;
    }
    if (static_cast<size_t>(end - p) < length) return false;
    // A PSN TPI of any other length is skipped like an unknown one.
    if (identity == kTpiPsn && length == 1) {
      pdu.psn = *p;
      pdu.has_psn = true;
    }
    p += length;
  }
  return true;
}

}  // namespace

void EncodeWtp(const WtpPdu& pdu, std::vector<uint8_t>& out) {
  const uint8_t type = TypeBits(pdu.type);
  switch (pdu.type) {
    case WtpType::Invoke:
      out.push_back(type | FlagBits(pdu));
      PutTid(pdu.tid, out);
      // The fourth octet holds TIDnew in bit 5, a fixed 0x10 and the class in the low two bits;
      // bits 7..6 stay zero, which DecodeWtp requires.
      out.push_back(static_cast<uint8_t>((pdu.tid_new ? kTidNew : 0) | 0x10 | (pdu.tcl & 0x03)));
      break;
    case WtpType::Result:
      out.push_back(type | FlagBits(pdu));
      PutTid(pdu.tid, out);
      break;
    case WtpType::Ack:
      // An Ack sets CON only when a PSN TPI follows, and never carries gtr or ttr.
      out.push_back(static_cast<uint8_t>((pdu.has_psn ? kCon : 0) | type | (pdu.tid_flag ? kTidFlag : 0) |
                                         (pdu.rid ? kRid : 0)));
      PutTid(pdu.tid, out);
      if (pdu.has_psn) {
        // A short PSN TPI: identity 3 in bits 6..3 and length 1, giving 0x19.
        out.push_back(static_cast<uint8_t>((kTpiPsn << 3) | 1));
        out.push_back(pdu.psn);
      }
      break;
    case WtpType::Abort:
      // Abort keeps its type in the low three bits, where the other PDUs keep their flags.
      out.push_back(static_cast<uint8_t>(type | (pdu.abort_type & 0x07)));
      PutTid(pdu.tid, out);
      out.push_back(pdu.abort_reason);
      break;
    case WtpType::SegInvoke:
    case WtpType::SegResult:
      out.push_back(type | FlagBits(pdu));
      PutTid(pdu.tid, out);
      out.push_back(pdu.psn);
      break;
    case WtpType::Nack: {
      out.push_back(static_cast<uint8_t>(type | (pdu.rid ? kRid : 0)));
      PutTid(pdu.tid, out);
      // The count is one octet, so a list of more than 255 missing packets is cut to its first
      // 255.
      const size_t count = pdu.missing.size() < kMaxNackPackets ? pdu.missing.size() : kMaxNackPackets;
      out.push_back(static_cast<uint8_t>(count));
      out.insert(out.end(), pdu.missing.begin(), pdu.missing.begin() + static_cast<std::ptrdiff_t>(count));
      break;
    }
  }
  // Every kind appends the user data after its header, so PDUs without a body must leave
  // data_length at zero.
  if (pdu.data_length > 0) out.insert(out.end(), pdu.data, pdu.data + pdu.data_length);
}

WtpDecode DecodeWtp(const uint8_t* p, const uint8_t* end, WtpPdu& pdu) {
  // Three octets is the shortest header; pdu is left untouched when even these are absent.
  if (end - p < 3) return WtpDecode::Short;
  pdu = WtpPdu{};
  const uint8_t first = p[0];
  const bool con = (first & kCon) != 0;
  const uint8_t type = (first >> 3) & 0x0F;
  // Type 0 and types 8..15 have no WtpType.
  if (type < 1 || type > 7) return WtpDecode::Unsupported;
  pdu.type = static_cast<WtpType>(type);
  pdu.tid = static_cast<uint16_t>((p[1] << 8) | p[2]);
  pdu.gtr = (first & kGtr) != 0;
  pdu.ttr = (first & kTtr) != 0;
  pdu.rid = (first & kRid) != 0;
  p += 3;
  switch (pdu.type) {
    case WtpType::Invoke:
      if (p >= end) return WtpDecode::Short;
      // Nonzero version bits make the PDU Unsupported, not Short.
      if ((*p & 0xC0) != 0) return WtpDecode::Unsupported;
      pdu.tid_new = (*p & kTidNew) != 0;
      pdu.tcl = *p & 0x03;
      ++p;
      break;
    case WtpType::Result:
      break;
    case WtpType::Ack:
      // In an Ack, bit 0x04 is the TID flag and bit 0x02 is not used, so gtr and ttr are forced
      // false.
      pdu.gtr = pdu.ttr = false;
      pdu.tid_flag = (first & kTidFlag) != 0;
      break;
    case WtpType::Abort:
      if (p >= end) return WtpDecode::Short;
      pdu.gtr = pdu.ttr = pdu.rid = false;
      pdu.abort_type = first & 0x07;
      pdu.abort_reason = *p++;
      break;
    case WtpType::SegInvoke:
    case WtpType::SegResult:
      if (p >= end) return WtpDecode::Short;
      pdu.psn = *p++;
      break;
    case WtpType::Nack: {
      pdu.gtr = pdu.ttr = false;
      if (p >= end) return WtpDecode::Short;
      // The whole missing list must be present; a count beyond the datagram makes it Short.
      const size_t count = *p++;
      if (static_cast<size_t>(end - p) < count) return WtpDecode::Short;
      pdu.missing.assign(p, p + count);
      p += count;
      break;
    }
  }
  // The TPIs start wherever the kind-specific header ended.
  if (con && !ReadTpis(p, end, pdu)) return WtpDecode::Short;
  // data points into the caller's buffer and is valid only as long as that buffer is; it may be
  // empty.
  pdu.data = p;
  pdu.data_length = static_cast<size_t>(end - p);
  return WtpDecode::Ok;
}

}  // namespace vadrin
