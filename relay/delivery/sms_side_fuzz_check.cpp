// Properties of the SMS side's readers on any input; see sms_side_fuzz_check.h.
#include "relay/delivery/sms_side_fuzz_check.h"

#include <string_view>
#include <vector>

#include "common/text/sar_join.h"
#include "common/text/udh.h"
#include "common/text/wap_push.h"
#include "relay/delivery/sar_recombination.h"
#include "relay/notify/ppg_queue.h"

namespace relay {
namespace {

// True when the text holds a carriage return or a line feed anywhere.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Every field read from segment text must be a single line with a non-empty key holding no '=';
// the first field that breaks a rule decides the result.
std::string CheckSegmentText(std::string_view text) {
  for (const auto& [key, value] : ReadSegmentFields(text)) {
    if (key.empty() || HasLineBreak(key) || HasLineBreak(value)) return "segment line broken";
    if (key.find('=') != std::string::npos) return "segment key holds '='";
  }
  return "";
}

// A name that does not parse as a holding-name stem passes unchecked. One that does is rebuilt
// from its fields, and the rebuilt stem must hold no '/' or '\\' and parse back to the same
// reference, count and number; the sender is not compared.
std::string CheckHoldingName(std::string_view name) {
  common::SarNameFields fields;
  if (!common::ParseSarNameStem(name, fields)) return "";
  const std::string again =
      common::SarNameStem(fields.sender, fields.reference, fields.count, fields.number);
  if (again.find('/') != std::string::npos || again.find('\\') != std::string::npos) {
    return "holding name leaves its directory";
  }
  common::SarNameFields back;
  if (!common::ParseSarNameStem(again, back) || back.reference != fields.reference ||
      back.count != fields.count || back.number != fields.number) {
    return "holding name does not read back";
  }
  return "";
}

std::string CheckPush(std::string_view hex) {
  // Each input character becomes one octet as it stands, and only a push that decodes Ok is held
  // to the size rule.
  std::vector<uint8_t> octets(hex.begin(), hex.end());
  common::WapPush push;
  if (common::DecodeWapPush(octets, push) == common::WapPushDecode::Ok &&
      push.body.size() > octets.size()) {
    return "push body larger than the push";
  }
  return "";
}

std::string CheckJob(std::string_view text) {
  const PpgJob job = ReadPpgJob(text);
  // The three values are capped at 99 characters each, data and phone number must be single lines,
  // and data can never be longer than the job text it was read from.
  if (job.phone_number.size() > 99 || job.content_type.size() > 99 ||
      job.application_id.size() > 99) {
    return "job value over its limit";
  }
  if (HasLineBreak(job.data) || HasLineBreak(job.phone_number)) return "job line broken";
  if (job.data.size() > text.size()) return "job data larger than the job";
  return "";
}

std::string CheckJoin(std::string_view text) {
  std::vector<common::SarSegment> segments;
  size_t pos = 0;
  // Lines split on '\n' only, up to kMaxSarParts segments; a trailing '\n' adds no segment. For
  // "0500032A0301 1AA", udh is "0500032A0301", binary is true and data is "AA". A line without a
  // space is all header, and an empty line is an absent segment.
  while (pos < text.size() && segments.size() < common::kMaxSarParts) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    common::SarSegment segment;
    segment.present = !line.empty();
    const size_t blank = line.find(' ');
    segment.udh = std::string(line.substr(0, blank));
    if (blank != std::string_view::npos) {
      line.remove_prefix(blank + 1);
      segment.binary = !line.empty() && line.front() == '1';
      segment.data = std::string(line.substr(line.empty() ? 0 : 1));
    }
    segments.push_back(std::move(segment));
  }
  if (segments.empty()) return "";
  const size_t head = common::FirstPresentSegment(segments);
  // The join runs once for each of three dcs values, with limits of 99 and 8191. The joined header
  // must be the head segment's own, empty, or exactly 14 hex characters (seven octets).
  for (uint8_t dcs : {uint8_t{0x00}, uint8_t{0xF5}, uint8_t{0x08}}) {
    const common::SarJoined joined = common::JoinSarSegments(segments, head, dcs, 99, 8191);
    if (joined.data.size() > 8191) return "joined data over its limit";
    if (joined.udh != segments[head].udh && joined.udh.size() != 14 && !joined.udh.empty()) {
      return "joined header neither kept nor rebuilt";
    }
  }
  return "";
}

}  // namespace

std::string CheckSmsSideOnInput(const uint8_t* data, size_t size) {
  // Empty input passes. Otherwise the first octet modulo kSmsSideFuzzTargets picks the reader: 7
  // gives 2, CheckPush, and 4 falls to the default, CheckJoin.
  if (size == 0) return "";
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % kSmsSideFuzzTargets) {
    case 0:
      return CheckSegmentText(input);
    case 1:
      return CheckHoldingName(input);
    case 2:
      return CheckPush(input);
    case 3:
      return CheckJob(input);
    default:
      return CheckJoin(input);
  }
}

}  // namespace relay
