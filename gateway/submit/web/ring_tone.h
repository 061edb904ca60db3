// The ring-tone kind of the web submission (a request with
// "RingToneDataText", "RingToneDataFile" or "RingToneDataURL"): the input
// format is recognised (RTTTL, iMelody, MIDI), converted where the output
// needs another, and sent as EMS user-defined sound, Nokia smart messaging
// binary or Nokia smart messaging text short messages (ring_tone_forms.h),
// or, as MIDI (the default), handed to the MMS branch as the part of an MMS
// "Ringtone Delivery". Conversions run the converter program through
// ConvertRingTone (gateway/wap/media_converters.h).
#pragma once

#include <string>
#include <string_view>

#include "gateway/submit/web/ring_tone_forms.h"

namespace gw {

struct WebContext;
class RequestParameters;
struct SubmissionFiles;
struct WebSubmission;

// The converter's kinds; kNokia and kNokiaText (the same ringing-tone
// octets) are output formats only.
enum class RingToneFormat {
  kUnknown = 0,
  kRtttl = 1,
  kIMelody = 2,
  kMidi = 3,
  kNokia = 4,
  kNokiaText = 7,
};
enum class RingToneOutput { kMidi = 3, kNokia = 4, kEms = 5, kEmsShort = 6, kNokiaText = 7 };

// The format of data and, for RTTTL and iMelody, the tune's name with
// ".midi" appended (empty when none is found).
RingToneFormat DetectRingToneFormat(std::string_view data, std::string& name);

// The page of a failed conversion: 400 (200 for a browser), titled
// "Ringtone conversion failed" (for pictures too: operators parse it), the
// text as heading and body.
std::string ConversionFailurePage(bool browser, std::string_view text);

// The split of this submission's smart messages: a new concatenation
// reference and the [ORVIK] ConcatRef16Bit, BinaryDCS and
// MaxRingToneFragmentCount (0 counts as 6) settings.
SmartMessageSplit CurrentSmartMessageSplit();

// "RingToneOut" by prefix, any case: NokiaSCKL, Nokia, EMSShort, EMS, MIDI;
// anything else MIDI.
RingToneOutput RingToneOutputOf(std::string_view value);

// The branch. Replies itself on refusal or failure; on success fills
// context.submit_info.
void ProcessRingTone(WebContext& context, const RequestParameters& request,
                     const WebSubmission& submission, SubmissionFiles base);

}  // namespace gw
