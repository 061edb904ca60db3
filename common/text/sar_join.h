// Joining the segments of a long received message, as both programs join
// them (the gateway in its inbound directory, the relay in account queues):
// the names of the files a segment waits in, how long a set waits for a
// missing segment, and the joined message's header, coding and data.
// Where segments wait, when sets are looked at and what file the joined
// message becomes stay with the callers. Pure functions; no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Seconds a set waits for its missing segments; then it is joined with
// them empty.
inline constexpr int64_t kSarWaitSeconds = 30 * 60;
inline constexpr uint32_t kMaxSarParts = 255;

// The fields of a holding file's name: "<sender>-<REF>-<count>-<number>",
// the sender made safe as a file name part with "-" as "_", the reference
// in upper-case hexadecimal, count and number in decimal.
struct SarNameFields {
  std::string sender;  // as in the name (made safe)
  uint32_t reference = 0;
  uint32_t count = 0;
  uint32_t number = 0;
};
std::string SarNameStem(std::string_view sender, uint32_t reference, uint32_t count,
                        uint32_t number);
// Reads a stem (the name without its prefix and extension) from the right,
// so a sender that still holds "-" (a name written by hand) parses. False
// for a reference of more than 8 digits, a count or number of more than 9,
// or an empty field.
bool ParseSarNameStem(std::string_view stem, SarNameFields& out);

// One segment of a set as its waiting file says.
struct SarSegment {
  bool present = false;  // false: missing, given up on (its data is empty)
  std::string udh;       // hexadecimal, length octet first
  bool binary = false;   // the Binary line: data is hex octets or packed septets
  std::string data;
};

// The joined message.
struct SarJoined {
  std::string udh;  // rebuilt port header, the first segment's unchanged, or none
  bool binary = false;
  std::string data;
};

// Index of the first present segment (0 when none is): the one whose lines
// the joined message takes.
size_t FirstPresentSegment(const std::vector<SarSegment>& segments);

// Joins segments (in number order) under the first present one, head, with
// data coding dcs. Its header, read with at most max_udh_octets: one that
// does not parse is kept unchanged; one with ports becomes
// "060504%02X%02X%02X%02X" (destination, source); GSM text without ports
// becomes plain text (binary false). The data is the segments' in order:
// with a GSM coding, each Binary segment with a header is unpacked as
// septets behind its own header into UTF-8; other data is taken as it is.
// The joined data is cut to max_data bytes, never inside a UTF-8 character.
SarJoined JoinSarSegments(const std::vector<SarSegment>& segments, size_t head, uint8_t dcs,
                          size_t max_udh_octets, size_t max_data);

}  // namespace common
