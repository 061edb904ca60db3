// Encoder and decoder of UCP/EMI frames: STX, the header "TRN/LEN/O|R/OT",
// the "/" separated fields, the two-hex-digit checksum and ETX; and the
// field forms the operations share (IRA hexadecimal text, the packed
// alphanumeric address, XSer items). Pure code: no sockets, no threads, no
// logging, no files.
//
// Decoders take (pointer, end) and trust no length from the peer: LEN must
// match what is between STX and ETX, a frame is never longer than
// kMaxFrameLength, and every failure is a status the session can answer
// with a NACK or count as a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gaddro {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
// LEN has five digits: nothing between STX and ETX can be longer.
inline constexpr size_t kMaxFrameLength = 99999;
// Transaction numbers run 00..99 and wrap.
inline constexpr unsigned kTrnModulo = 100;

// Operation types the engine sends or answers.
inline constexpr unsigned kOtAlert = 31;
inline constexpr unsigned kOtSubmit = 51;
inline constexpr unsigned kOtDeliver = 52;
inline constexpr unsigned kOtNotification = 53;
inline constexpr unsigned kOtSession = 60;

// Error codes (EC) of a NACK that the engine itself answers with.
inline constexpr unsigned kEcChecksum = 1;
inline constexpr unsigned kEcSyntax = 2;
inline constexpr unsigned kEcNotSupported = 3;
inline constexpr unsigned kEcNotAllowed = 4;

// Field positions of the 5x operations (51, 52, 53), 33 fields.
enum Field5x : size_t {
  kAdC = 0, kOAdC, kAC, kNRq, kNAdC, kNT, kNPID, kLRq, kLRAd, kLPID, kDD, kDDT, kVP, kRPID,
  kSCTS, kDst, kRsn, kDSCTS, kMT, kNB, kMsg, kMMS, kPR, kDCs, kMCLs, kRPI, kCPg, kRPLy,
  kOTOA, kHPLMN, kXSer, kRES4, kRES5, kFieldCount5x
};
// Field positions of operation 60, 12 fields.
enum Field60 : size_t {
  k60OAdC = 0, k60OTON, k60ONPI, k60STYP, k60PWD, k60NPWD, k60VERS, k60LAdC, k60LTON,
  k60LNPI, k60OPID, k60RES1, kFieldCount60
};

struct Frame {
  unsigned trn = 0;        // 0..99
  bool response = false;   // "R" (else "O")
  unsigned ot = 0;         // 0..99
  std::vector<std::string> fields{};  // between OT and the checksum

  bool operator==(const Frame&) const = default;
};

enum class ScanStatus {
  kFrame,        // *frame holds a whole, valid frame
  kNeedMore,     // no whole frame yet: read more (consumed may skip noise)
  kBadChecksum,  // a whole frame whose checksum is wrong; header in *frame
  kBadSyntax,    // a whole frame that does not parse; header in *frame when
                 // header_valid
  kTooLong,      // no ETX within kMaxFrameLength: the stream cannot be framed
};

struct ScanResult {
  ScanStatus status = ScanStatus::kNeedMore;
  size_t consumed = 0;        // bytes of [p, end) to drop, noise included
  size_t noise = 0;           // bytes before the STX that were skipped
  bool header_valid = false;  // trn, response and ot of *frame are set
};

// Finds the first frame in [p, end). Bytes before an STX are noise; an STX
// inside an unfinished frame starts the frame again (the part before it is
// noise). Never reads past end.
ScanResult ScanFrame(const uint8_t* p, const uint8_t* end, Frame* frame);

// The whole frame, STX to ETX, LEN and checksum computed. Empty when a
// field holds "/", STX or ETX, or the frame would exceed kMaxFrameLength.
std::string EncodeFrame(const Frame& frame);

// Checksum of the text between STX and the checksum: the low byte of the
// sum of its octets.
uint8_t Checksum(std::string_view text);

// Positive and negative results (ACK / SM, ACK / MVP / SM for 5x; NACK /
// EC / SM) and their reading.
Frame MakeAck(unsigned trn, unsigned ot, std::string_view sm);
Frame MakeNack(unsigned trn, unsigned ot, unsigned ec, std::string_view sm = {});
struct Result {
  bool ack = false;
  unsigned ec = 0;        // NACK only; a missing or bad EC reads as kEcSyntax
  std::string sm{};       // system message
};
bool ReadResult(const Frame& frame, Result* out);

// Octets as upper-case hexadecimal, two digits each.
std::string HexOctets(std::string_view octets);
// Strict reverse: false on an odd count or a character that is not a hex
// digit, or more than max_octets octets.
bool ParseHex(std::string_view hex, std::string* octets, size_t max_octets = kMaxFrameLength);

// The alphanumeric address form (OTOA 5039): two hex digits counting the
// semi-octets used, then the text as GSM septets packed and in hex.
// text is UTF-8; at most 11 characters are kept.
std::string EncodeAlphanumericAddress(std::string_view text);
// Its reading, as UTF-8; false when the field is not of that form.
bool DecodeAlphanumericAddress(std::string_view field, std::string* text);

// XSer: items "TTLLDD.." in hex. Type 01 is the GSM user data header (its
// length octet included), 02 the data coding scheme.
inline constexpr unsigned kXSerUdh = 0x01;
inline constexpr unsigned kXSerDcs = 0x02;
std::string XSerItem(unsigned type, std::string_view octets);
// The octets of the first item of the type; false when absent or when the
// field does not parse.
bool FindXSer(std::string_view xser, unsigned type, std::string* octets);

}  // namespace gaddro
