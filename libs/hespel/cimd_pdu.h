// Encoder and decoder of CIMD2 packets: STX, "oo:nnn" (operation code and
// packet number), TAB-separated "ppp:value" parameters, the optional
// two-hex-digit checksum and ETX; and the CIMD2 default alphabet of user
// data and alphanumeric addresses with its "_xx" escape forms. Pure code:
// no sockets, no threads, no logging, no files.
//
// Decoders take (pointer, end) and trust nothing from the peer: a packet is
// never longer than kMaxPacketLength, every part is checked for its form,
// and every failure is a status the session answers (nack, error answer)
// or counts as a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hespel {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr char kTab = '\t';
// The largest packet between STX and ETX we accept; user data of one
// message is far below it even with every character escaped.
inline constexpr size_t kMaxPacketLength = 65536;

// Operation codes; the answer to a request is its code + 50.
inline constexpr unsigned kOpLogin = 1;
inline constexpr unsigned kOpLogout = 2;
inline constexpr unsigned kOpSubmit = 3;
inline constexpr unsigned kOpDeliver = 20;
inline constexpr unsigned kOpStatusReport = 23;
inline constexpr unsigned kOpAlive = 40;
inline constexpr unsigned kAnswerOffset = 50;
inline constexpr unsigned kOpGeneralError = 98;
inline constexpr unsigned kOpNack = 99;

// Parameter codes.
inline constexpr unsigned kPUserIdentity = 10;
inline constexpr unsigned kPPassword = 11;
inline constexpr unsigned kPDestination = 21;
inline constexpr unsigned kPOriginator = 23;
inline constexpr unsigned kPAlphaOriginator = 27;
inline constexpr unsigned kPDataCoding = 30;
inline constexpr unsigned kPUserDataHeader = 32;
inline constexpr unsigned kPUserData = 33;
inline constexpr unsigned kPUserDataBinary = 34;
inline constexpr unsigned kPProtocolId = 52;
inline constexpr unsigned kPStatusReportRequest = 56;
inline constexpr unsigned kPTimeStamp = 60;
inline constexpr unsigned kPStatusCode = 61;
inline constexpr unsigned kPStatusErrorCode = 62;
inline constexpr unsigned kPDischargeTime = 63;
inline constexpr unsigned kPErrorCode = 900;
inline constexpr unsigned kPErrorText = 901;

// Error codes (parameter 900) the engine answers with itself.
inline constexpr unsigned kErrUnexpectedOperation = 1;
inline constexpr unsigned kErrSyntax = 2;
inline constexpr unsigned kErrRequestFailed = 9;
inline constexpr unsigned kErrCongestion = 10;
inline constexpr unsigned kErrDestination = 300;

struct Packet {
  unsigned op = 0;      // 0..99
  unsigned number = 0;  // 0..999
  std::vector<std::pair<unsigned, std::string>> params{};

  // The first value of the parameter; null when absent.
  const std::string* Find(unsigned code) const;
  void Add(unsigned code, std::string value) { params.emplace_back(code, std::move(value)); }
  bool operator==(const Packet&) const = default;
};

enum class ScanStatus {
  kPacket,       // *packet holds a whole, valid packet
  kNeedMore,     // no whole packet yet (consumed may skip noise)
  kBadChecksum,  // whole, checksum wrong; header in *packet
  kBadSyntax,    // whole, does not parse; header in *packet when header_valid
  kTooLong,      // no ETX within kMaxPacketLength: the stream cannot be framed
};

struct ScanResult {
  ScanStatus status = ScanStatus::kNeedMore;
  size_t consumed = 0;
  size_t noise = 0;
  bool header_valid = false;
};

// Finds the first packet in [p, end): bytes before
// an STX are noise, an STX inside an unfinished packet restarts it.
ScanResult ScanPacket(const uint8_t* p, const uint8_t* end, Packet* packet);

// The whole packet, STX to ETX, with its checksum. Empty when a value holds
// TAB, STX or ETX, or the packet would be longer than kMaxPacketLength.
std::string EncodePacket(const Packet& packet);

// The low byte of the sum of the octets from STX through the last TAB.
uint8_t Checksum(std::string_view text);

// An answer: the request's code + 50 and number, with 900 (and 901) when
// error is not 0.
Packet MakeAnswer(const Packet& request, unsigned error = 0, std::string_view text = {});

// Octets as upper-case hexadecimal, and the strict reverse (odd counts,
// other characters or more than max_octets fail).
std::string HexOctets(std::string_view octets);
bool ParseHex(std::string_view hex, std::string* octets, size_t max_octets = kMaxPacketLength);

// UTF-8 text to the CIMD2 default alphabet: GSM characters that are ASCII
// as they are, the others as "_" and two characters ("_Oa" for "@",
// "_XX" before an extension character, ...); characters outside the GSM
// alphabet as the GSM tables transliterate them. septet_limit 0: no limit.
std::string Utf8ToCimdText(std::string_view text, size_t septet_limit = 0);
// GSM septets (one a byte) to the CIMD2 default alphabet.
std::string SeptetsToCimdText(const std::vector<uint8_t>& septets);
// The reverse, to septets; an unknown escape reads as "?" and a cut one is
// dropped. Never fails.
std::vector<uint8_t> CimdTextToSeptets(std::string_view text);
std::string CimdTextToUtf8(std::string_view text);

}  // namespace hespel
