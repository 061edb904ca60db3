// CIMD2 framing and its default alphabet. See the header.
#include "libs/hespel/cimd_pdu.h"

#include <algorithm>
#include <cstdio>

#include "common/text/gsm7.h"
#include "libs/smsc_engine/text_fields.h"

namespace hespel {
namespace {

using smsc::AllDigits;
using smsc::DigitsValue;


// GSM code -> the two characters after "_" that stand for it.
struct Combination {
  uint8_t gsm;
  char first;
  char second;
};
constexpr Combination kCombinations[] = {
    {0x00, 'O', 'a'}, {0x01, 'L', '-'}, {0x03, 'Y', '-'}, {0x04, 'e', '`'}, {0x05, 'e', '\''},
    {0x06, 'u', '`'}, {0x07, 'i', '`'}, {0x08, 'o', '`'}, {0x09, 'C', ','}, {0x0B, 'O', '/'},
    {0x0C, 'o', '/'}, {0x0E, 'A', '*'}, {0x0F, 'a', '*'}, {0x10, 'g', 'd'}, {0x11, '-', '-'},
    {0x12, 'g', 'f'}, {0x13, 'g', 'g'}, {0x14, 'g', 'l'}, {0x15, 'g', 'o'}, {0x16, 'g', 'p'},
    {0x17, 'g', 'i'}, {0x18, 'g', 's'}, {0x19, 'g', 't'}, {0x1A, 'g', 'x'}, {0x1B, 'X', 'X'},
    {0x1C, 'A', 'E'}, {0x1D, 'a', 'e'}, {0x1E, 's', 's'}, {0x1F, 'E', '\''}, {0x22, 'q', 'q'},
    {0x24, 'o', 'x'}, {0x40, '!', '!'}, {0x5B, 'A', '"'}, {0x5C, 'O', '"'}, {0x5D, 'N', '~'},
    {0x5E, 'U', '"'}, {0x5F, 's', 'o'}, {0x60, '?', '?'}, {0x7B, 'a', '"'}, {0x7C, 'o', '"'},
    {0x7D, 'n', '~'}, {0x7E, 'u', '"'}, {0x7F, 'a', '`'},
};

const Combination* CombinationFor(uint8_t gsm) {
  for (const Combination& c : kCombinations) {
    if (c.gsm == gsm) return &c;
  }
  return nullptr;
}

// One GSM code of the basic table in the CIMD2 alphabet: its "_xx" form,
// or the ASCII character at the same place ("$" for 0x02).
void AppendSeptet(uint8_t s, std::string& out) {
  if (s == common::kGsmEscape) {
    out += "_XX";
    return;
  }
  const Combination* c = CombinationFor(s);
  if (c != nullptr && s != 0x22) {  // '"' travels as itself
    out += '_';
    out += c->first;
    out += c->second;
    return;
  }
  out += s == 0x02 ? '$' : static_cast<char>(s);
}

// Reads one character of the CIMD2 alphabet at text[i] (a "_xx" form or a
// plain character), advancing i; appends its GSM code(s). False at an "_"
// cut short (i then at the end).
bool ReadUnit(std::string_view text, size_t& i, std::vector<uint8_t>& septets) {
  const char c = text[i];
  if (c != '_') {
    ++i;
    if (c == '$') {
      septets.push_back(0x02);
      return true;
    }
    const uint8_t gsm = common::kLatin1ToGsmTable[static_cast<uint8_t>(c)] & 0x7F;
    septets.push_back(gsm);
    if (gsm == common::kGsmEscape) {
      septets.push_back(common::kLatin1ToGsmExtensionTable[static_cast<uint8_t>(c)] & 0x7F);
    }
    return true;
  }
  if (i + 2 >= text.size()) {
    i = text.size();
    return false;
  }
  const char first = text[i + 1];
  const char second = text[i + 2];
  i += 3;
  uint8_t gsm = 0x3F;  // "?" for a form we do not know
  for (const Combination& combination : kCombinations) {
    if (combination.first == first && combination.second == second) gsm = combination.gsm;
  }
  septets.push_back(gsm);
  return true;
}

}  // namespace

const std::string* Packet::Find(unsigned code) const {
  for (const auto& param : params) {
    if (param.first == code) return &param.second;
  }
  return nullptr;
}

uint8_t Checksum(std::string_view text) { return smsc::Checksum(text); }

ScanResult ScanPacket(const uint8_t* p, const uint8_t* end, Packet* packet) {
  ScanResult result;
  const uint8_t* start = std::find(p, end, kStx);
  result.noise = static_cast<size_t>(start - p);
  result.consumed = result.noise;
  if (start == end) return result;
  const uint8_t* body = start + 1;
  const size_t available = static_cast<size_t>(end - body);
  const uint8_t* limit = body + std::min(available, kMaxPacketLength + 1);
  const uint8_t* stop = body;
  while (stop != limit && *stop != kEtx && *stop != kStx) ++stop;
  if (stop != limit && *stop == kStx) {
    result.noise = static_cast<size_t>(stop - p);
    result.consumed = result.noise;
    return result;
  }
  if (stop == limit) {
    if (available > kMaxPacketLength) result.status = ScanStatus::kTooLong;
    return result;
  }
  result.consumed = static_cast<size_t>(stop + 1 - p);
  result.status = ScanStatus::kBadSyntax;
  *packet = Packet{};
  const std::string_view text(reinterpret_cast<const char*>(body),
                              static_cast<size_t>(stop - body));
  const std::vector<std::string_view> parts = smsc::SplitFields(text, kTab);
  // "oo:nnn", then parameters, then the checksum (or nothing) after the
  // last TAB.
  const std::string_view head = parts[0];
  if (head.size() != 6 || head[2] != ':' || !AllDigits(head.substr(0, 2)) ||
      !AllDigits(head.substr(3, 3))) {
    return result;
  }
  packet->op = DigitsValue(head.substr(0, 2));
  packet->number = DigitsValue(head.substr(3, 3));
  result.header_valid = true;
  if (parts.size() < 2) return result;
  const std::string_view tail = parts.back();
  if (!tail.empty()) {
    const int given = smsc::ParseChecksum(tail);
    if (given < 0) return result;
    // The sum runs from STX through the last TAB.
    const uint8_t sum = static_cast<uint8_t>(
        kStx + Checksum(text.substr(0, text.size() - 2)));
    if (given != sum) {
      result.status = ScanStatus::kBadChecksum;
      return result;
    }
  }
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.size() < 4 || part[3] != ':' || !AllDigits(part.substr(0, 3))) {
      packet->params.clear();
      return result;
    }
    packet->Add(DigitsValue(part.substr(0, 3)), std::string(part.substr(4)));
  }
  result.status = ScanStatus::kPacket;
  return result;
}

std::string EncodePacket(const Packet& packet) {
  char head[16];
  std::snprintf(head, sizeof head, "%02u:%03u", packet.op % 100, packet.number % 1000);
  std::string out;
  out += static_cast<char>(kStx);
  out += head;
  out += kTab;
  for (const auto& param : packet.params) {
    if (param.second.find_first_of("\t\x02\x03") != std::string::npos) return {};
    char code[8];
    std::snprintf(code, sizeof code, "%03u:", param.first % 1000);
    out += code;
    out += param.second;
    out += kTab;
  }
  if (out.size() - 1 + 2 > kMaxPacketLength) return {};
  const uint8_t sum = Checksum(out);
  smsc::AppendChecksum(sum, &out);
  out += static_cast<char>(kEtx);
  return out;
}

Packet MakeAnswer(const Packet& request, unsigned error, std::string_view text) {
  Packet answer{(request.op + kAnswerOffset) % 100, request.number, {}};
  if (error != 0) {
    answer.Add(kPErrorCode, std::to_string(error));
    if (!text.empty()) answer.Add(kPErrorText, std::string(text));
  }
  return answer;
}

std::string HexOctets(std::string_view octets) { return smsc::HexOctets(octets); }

bool ParseHex(std::string_view hex, std::string* octets, size_t max_octets) {
  return smsc::ParseHex(hex, octets, max_octets);
}

std::string SeptetsToCimdText(const std::vector<uint8_t>& septets) {
  std::string out;
  out.reserve(septets.size());
  for (size_t i = 0; i < septets.size(); ++i) {
    const uint8_t s = septets[i] & 0x7F;
    if (s == common::kGsmEscape) {
      // An extension character: "_XX", then the character of the basic
      // table at its code, written as any other. A lone escape at the end
      // stands for nothing.
      if (i + 1 == septets.size()) break;
      out += "_XX";
      AppendSeptet(septets[++i] & 0x7F, out);
      continue;
    }
    AppendSeptet(s, out);
  }
  return out;
}

std::string Utf8ToCimdText(std::string_view text, size_t septet_limit) {
  return SeptetsToCimdText(common::Utf8ToGsm(text, septet_limit));
}

std::vector<uint8_t> CimdTextToSeptets(std::string_view text) {
  std::vector<uint8_t> septets;
  septets.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "_XX") != 0) {
      ReadUnit(text, i, septets);
      continue;
    }
    // An extension character: the unit after "_XX" gives its code. One
    // that is itself an escape, or missing, leaves nothing.
    i += 3;
    if (i >= text.size()) break;
    std::vector<uint8_t> code;
    if (!ReadUnit(text, i, code) || code.size() != 1 || code[0] == common::kGsmEscape) continue;
    septets.push_back(common::kGsmEscape);
    septets.push_back(code[0]);
  }
  return septets;
}

std::string CimdTextToUtf8(std::string_view text) {
  return common::GsmToUtf8(CimdTextToSeptets(text));
}

}  // namespace hespel
