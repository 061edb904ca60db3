// WSP integer codecs and header-block scanners.
#include "common/wsp/wsp_codec.h"

namespace common {
namespace {

// One value by the SkipWspValue rule; `whole` says whether it lay entirely
// before the end.
const uint8_t* SkipValue(const uint8_t* pos, const uint8_t* end, bool& whole) {
  // Starts false, so every early return reports a value cut short by the end.
  whole = false;
  if (pos >= end) return end;
  const uint8_t first = *pos;
  if (first >= 0x80) {
    whole = true;
    return pos + 1;
  }
  // An octet from 0x20 to 0x7F starts a text that ends with its zero octet. If there is no zero
  // octet, the value runs to the end and is not whole.
  if (first >= 0x20) {
    for (const uint8_t* p = pos; p < end; ++p) {
      if (*p == 0) {
        whole = true;
        return p + 1;
      }
    }
    return end;
  }
  // An octet below 0x20 gives the length of the octets that follow. kLengthQuote instead means a
  // uintvar length comes next.
  const uint8_t* p = pos + 1;
  uint32_t length = first;
  if (first == kLengthQuote && !DecodeUintvar(p, end, length)) return end;
  if (length > static_cast<size_t>(end - p)) return end;
  whole = true;
  return p + length;
}

}  // namespace

// Gathers the value seven bits at a time, least significant first, then writes the groups most
// significant first with the top bit set on every octet but the last. Example: 300 gives groups
// 0x2C and 0x02, written as 0x82 0x2C.
void EncodeUintvar(uint32_t value, std::vector<uint8_t>& out) {
  uint8_t groups[kMaxUintvarOctets];
  size_t count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

// Uses the fewest octets that hold the value, from one to four, so zero still takes one octet.
// Example: 300 gives 0x02 0x01 0x2C.
void EncodeLongInteger(uint32_t value, std::vector<uint8_t>& out) {
  uint8_t length = 1;
  while (length < 4 && (value >> (8 * length)) != 0) ++length;
  out.push_back(length);
  for (int shift = 8 * (length - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void EncodeIntegerValue(uint32_t value, std::vector<uint8_t>& out) {
  // Values up to 126 fit in one octet with the top bit set, so 5 becomes 0x85. Larger values take
  // the long form.
  if (value <= 126) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
  } else {
    EncodeLongInteger(value, out);
  }
}

void EncodeValueLength(uint32_t length, std::vector<uint8_t>& out) {
  if (length <= kMaxShortLength) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    out.push_back(kLengthQuote);
    EncodeUintvar(length, out);
  }
}

// pos moves only on success. The decode fails if the end comes before an octet with its top bit
// clear, or if that octet is not found within kMaxUintvarOctets.
bool DecodeUintvar(const uint8_t*& pos, const uint8_t* end, uint32_t& value) {
  uint32_t v = 0;
  const uint8_t* p = pos;
  for (size_t i = 0; i < kMaxUintvarOctets; ++i) {
    if (p >= end) return false;
    const uint8_t octet = *p++;
    if ((v >> 25) != 0) return false;  // the next shift would drop bits
    v = (v << 7) | (octet & 0x7F);
    if ((octet & 0x80) == 0) {
      value = v;
      pos = p;
      return true;
    }
  }
  return false;
}

bool DecodeLongInteger(const uint8_t*& pos, const uint8_t* end, uint32_t& value) {
  if (pos >= end) return false;
  const uint8_t length = *pos;
  // A length of zero, or one past kMaxShortLength, is not a long integer.
  if (length == 0 || length > kMaxShortLength) return false;
  // end - pos is at least 1 here because of the check above, so subtracting 1 cannot wrap.
  if (length > static_cast<size_t>(end - pos) - 1) return false;
  uint32_t v = 0;
  const uint8_t* p = pos + 1;
  for (uint8_t i = 0; i < length; ++i, ++p) {
    if ((v >> 24) != 0) return false;  // more than 32 bits of value
    v = (v << 8) | *p;
  }
  value = v;
  pos = p;
  return true;
}

bool DecodeIntegerValue(const uint8_t*& pos, const uint8_t* end, uint32_t& value) {
  if (pos >= end) return false;
  // An octet of 0x80 or more is a short integer carrying its low seven bits, so 0x85 gives 5.
  if (*pos >= 0x80) {
    value = *pos & 0x7F;
    ++pos;
    return true;
  }
  return DecodeLongInteger(pos, end, value);
}

bool DecodeValueLength(const uint8_t*& pos, const uint8_t* end, uint32_t& length) {
  if (pos >= end) return false;
  const uint8_t first = *pos;
  const uint8_t* p = pos + 1;
  uint32_t v = first;
  if (first == kLengthQuote) {
    if (!DecodeUintvar(p, end, v)) return false;
  } else if (first > kLengthQuote) {
    return false;
  }
  // The length must fit in the octets left after its own encoding. The fuzz harness aborts if a
  // decoded length breaks this.
  if (v > static_cast<size_t>(end - p)) return false;
  length = v;
  pos = p;
  return true;
}

bool DecodeTextString(const uint8_t*& pos, const uint8_t* end, std::string& text) {
  const uint8_t* p = pos;
  // An optional leading 0x7F quote octet is left out of the text.
  if (p < end && *p == 0x7F) ++p;
  for (const uint8_t* q = p; q < end; ++q) {
    if (*q == 0) {
      text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
      pos = q + 1;
      return true;
    }
  }
  return false;
}

const uint8_t* SkipWspValue(const uint8_t* pos, const uint8_t* end) {
  bool whole = false;
  return SkipValue(pos, end, whole);
}

// Walks the block as pairs of values: a field, then its value. offset and length cover both. A
// match is given only if its pair lies wholly inside the block.
bool LocateMmsHeader(std::span<const uint8_t> block, uint8_t field, size_t& offset,
                     size_t& length) {
  if (block.empty()) return false;
  const uint8_t* pos = block.data();
  const uint8_t* const end = pos + block.size();
  while (pos < end) {
    const uint8_t* const start = pos;
    const uint8_t first = *pos;
    bool whole = false;
    pos = SkipValue(pos, end, whole);
    // If the field's own value was cut short, whole stays false and its value is not skipped.
    if (whole) pos = SkipValue(pos, end, whole);
    if (first == field) {
      if (!whole) return false;  // cut short by the end of the block
      offset = static_cast<size_t>(start - block.data());
      length = static_cast<size_t>(pos - start);
      return true;
    }
    // The scan stops at the content-type field, so fields after it are never found unless the
    // sought field is the content-type field itself.
    if (first == kMmsContentTypeField) return false;
  }
  return false;
}

bool FindMmsHeader(std::span<const uint8_t> block, uint8_t field, std::vector<uint8_t>& out,
                   size_t capacity) {
  size_t offset = 0, length = 0;
  // A header longer than capacity fails and leaves out untouched.
  if (!LocateMmsHeader(block, field, offset, length) || length > capacity) return false;
  out.assign(block.begin() + offset, block.begin() + offset + length);
  return true;
}

int MmsMessageType(std::span<const uint8_t> block) {
  size_t offset = 0, length = 0;
  // The message type must be exactly the field octet plus one short-integer octet. Anything else
  // gives -1.
  if (!LocateMmsHeader(block, kMmsMessageTypeField, offset, length) || length != 2) return -1;
  const uint8_t value = block[offset + 1];
  return value >= 0x80 ? value : -1;
}

}  // namespace common
