// The ring-tone kind.
#include "gateway/submit/web/ring_tone.h"

#include <vector>

#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/wap/media_converters.h"
#include "gateway/submit/web/ring_tone_forms.h"
#include "gateway/submit/web/special_input.h"
#include "gateway/submit/web/submission.h"
#include "gateway/submit/web/submission_writer.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr char kConversionFailed[] = "Ringtone conversion failed";
constexpr size_t kMaxTuneName = 251;
// The header the pre-authorisation is told of every ring-tone message.
constexpr char kAccountingUdh[] = "06050415810000";

// The name text at name_at: leading blanks skipped, ended by a control
// character or stop, at most kMaxTuneName characters.
std::string NameAt(std::string_view data, size_t at, char stop) {
  while (at < data.size() && data[at] == ' ') ++at;
  std::string name;
  // The name is capped at kMaxTuneName characters, and a control character ends it just as stop
  // does.
  while (at < data.size() && name.size() < kMaxTuneName) {
    const unsigned char c = static_cast<unsigned char>(data[at++]);
    if (c < 0x20 || c == static_cast<unsigned char>(stop)) break;
    name += static_cast<char>(c);
  }
  return name;
}

// Converts data in place through the converter program; false (data as it
// was) when it failed or the program is missing.
bool ConvertForOutput(std::string& data, RingToneFormat from, RingToneFormat to) {
  // The conversion works on a byte copy, so data is replaced only when ConvertRingTone succeeds.
  std::vector<uint8_t> bytes(data.begin(), data.end());
  if (!ConvertRingTone(bytes, static_cast<int>(from), static_cast<int>(to))) return false;
  data.assign(bytes.begin(), bytes.end());
  return !data.empty();
}

}  // namespace

RingToneFormat DetectRingToneFormat(std::string_view data, std::string& name) {
  name.clear();
  // A MIDI file is recognised by its header before any text checks.
  if (data.substr(0, 4) == "MThd") return RingToneFormat::kMidi;
  // An RTTTL tune has the form name:settings:notes, where the settings hold a '=' or only blanks.
  // For example, "Tune:d=4,o=5:c" yields the name "Tune.midi".
  const size_t colon = data.find(':');
  if (colon != std::string_view::npos) {
    const size_t next = data.find(':', colon + 1);
    const std::string_view settings =
        data.substr(colon + 1, next == std::string_view::npos ? std::string_view::npos
                                                                : next - colon - 1);
    const bool blanks_only =
        next != std::string_view::npos && settings.find_first_not_of(' ') == std::string_view::npos;
    if (next != std::string_view::npos &&
        (settings.find('=') != std::string_view::npos || blanks_only)) {
      name = NameAt(data, 0, ':');
      if (!name.empty()) name += ".midi";
      return RingToneFormat::kRtttl;
    }
  }
  // Otherwise, any text containing "MELODY:" (in any case) is taken as iMelody, with or without a
  // name.
  if (common::FindNoCase(data, "MELODY:") != common::kNone) {
    const size_t at = common::FindNoCase(data, "NAME:");
    if (at != common::kNone) {
      name = NameAt(data, at, ' ');
      if (!name.empty()) name += ".midi";
    }
    return RingToneFormat::kIMelody;
  }
  return RingToneFormat::kUnknown;
}

std::string ConversionFailurePage(bool browser, std::string_view text) {
  return HeadedErrorPage(browser, "400 Bad Request", kConversionFailed, text, text);
}

SmartMessageSplit CurrentSmartMessageSplit() {
  const GlobalSettings& settings = Settings();
  SmartMessageSplit split;
  // The reference is taken once per call, so every segment of one message shares it.
  split.reference = NextTimeId();
  split.concat_ref_16bit = settings.ConcatRef16Bit;
  split.dcs = settings.BinaryDCS;
  // A zero setting means the default fragment count.
  split.max_segments = settings.MaxRingToneFragmentCount == 0 ? kDefaultFragmentCount
                                                              : settings.MaxRingToneFragmentCount;
  return split;
}

RingToneOutput RingToneOutputOf(std::string_view value) {
  // Longer prefixes are tested before the shorter ones they start with; otherwise "NokiaSCKL"
  // would match "Nokia" and "EMSShort" would match "EMS". Any other value means MIDI.
  if (common::StartsWithNoCase(value, "NokiaSCKL")) return RingToneOutput::kNokiaText;
  if (common::StartsWithNoCase(value, "Nokia")) return RingToneOutput::kNokia;
  if (common::StartsWithNoCase(value, "EMSShort")) return RingToneOutput::kEmsShort;
  if (common::StartsWithNoCase(value, "EMS")) return RingToneOutput::kEms;
  return RingToneOutput::kMidi;
}

void ProcessRingTone(WebContext& context, const RequestParameters& request,
                     const WebSubmission& submission, SubmissionFiles base) {
  SpecialInput input;
  const InputStatus read = ReadSpecialInput(request, "RingToneDataText", "RingToneDataFile",
                                            "RingToneDataURL", input);
  if (read == InputStatus::BadFile) {
    RefuseParameter(context, "Invalid format for RingToneDataFile (a file of TEMP only).");
    return;
  }
  if (read == InputStatus::None) {
    DebugLog(kTag, "No ring tone data could be read");
    Reply(context, ConversionFailurePage(context.browser, kConversionFailed));
    return;
  }
  std::string data = std::move(input.data);
  // Data that starts with the hex text of a MIDI header is decoded from hex first.
  if (common::StartsWithNoCase(data, "4D546864")) data = DecodeHexText(data);
  std::string name;
  const RingToneFormat format = DetectRingToneFormat(data, name);
  std::string out_value;
  request.Get("RingToneOut", out_value);
  const RingToneOutput output = RingToneOutputOf(out_value);

  // MIDI output goes as an MMS part; RTTTL and iMelody are converted to MIDI first.
  if (output == RingToneOutput::kMidi) {
    // A tune of no known format goes as it is.
    if ((format == RingToneFormat::kRtttl || format == RingToneFormat::kIMelody) &&
        !ConvertForOutput(data, format, RingToneFormat::kMidi)) {
      DebugLog(kTag, kConversionFailed);
      Reply(context, ConversionFailurePage(context.browser, kConversionFailed));
      return;
    }
    // When the tune gives no name of its own, the uploaded file's name is used.
    if (name.empty()) name = input.name;
    const std::string file = MmsPartFileName(name, "ringtone", ".midi", ".mid");
    if (!HandOverAsMms(context, request, submission, base, data, file,
                       "Ringtone Delivery", "")) {
      Reply(context, ConversionFailurePage(context.browser, kConversionFailed));
    }
    return;
  }
  // The SMS forms need a known source format to convert from.
  if (format == RingToneFormat::kUnknown) {
    DebugLog(kTag, "Unable to determine format of ring tone data");
    Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid Ring Tone Data",
                                   "Error:  Unable to determine format of ring tone data", ""));
    return;
  }

  const SmartMessageSplit split = CurrentSmartMessageSplit();

  std::vector<MessageSegment> segments;
  const char* failure = nullptr;
  // EMS needs iMelody, so other formats are converted first; SplitIMelody then separates the
  // parts, with the short variant chosen by EMSShort.
  if (output == RingToneOutput::kEms || output == RingToneOutput::kEmsShort) {
    IMelodyParts parts;
    if ((format != RingToneFormat::kIMelody &&
         !ConvertForOutput(data, format, RingToneFormat::kIMelody)) ||
        !SplitIMelody(data, output == RingToneOutput::kEmsShort, parts)) {
      failure = kConversionFailed;
    } else {
      switch (EmsSoundSegments(parts, split, segments)) {
        case EmsSoundStatus::Ok:
          break;
        case EmsSoundStatus::HeadTooLong:
          failure = kConversionFailed;
          break;
        case EmsSoundStatus::TooLarge:
          failure = kRingToneTooLarge;
          break;
      }
    }
  } else {
    // Both Nokia forms start from the converter's ringing-tone octets; the
    // text form carries them as upper-case hex.
    const RingToneFormat nokia = output == RingToneOutput::kNokia ? RingToneFormat::kNokia
                                                                   : RingToneFormat::kNokiaText;
    if (!ConvertForOutput(data, format, nokia)) {
      failure = kConversionFailed;
    } else {
      const std::string hex = common::HexOfBytes(data);
      const bool fits = output == RingToneOutput::kNokia
                            ? NokiaBinarySegments(hex, split, segments)
                            : NokiaTextSegments(hex, split, segments);
      if (!fits) failure = kRingToneTooLarge;
    }
  }
  if (failure != nullptr) {
    DebugLog(kTag, failure);
    Reply(context, ConversionFailurePage(context.browser, failure));
    return;
  }

  SegmentedMessage message;
  message.segments = std::move(segments);
  message.log_kind = "Ringtone";
  // Every ring-tone submission reports the same fixed header to the pre-authorisation, whatever
  // its segments' own UDHs are.
  SubmitSegments(context, std::move(base), std::move(message), kAccountingUdh);
}

}  // namespace gw
