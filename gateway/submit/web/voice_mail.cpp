// The voice-mail indicator kind.
#include "gateway/submit/web/voice_mail.h"

#include <cstdio>
#include <string>

#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "gateway/submit/web/submission.h"
#include "gateway/submit/web/submission_params.h"
#include "gateway/submit/web/submission_writer.h"
#include "gateway/submit/web/web_request.h"

namespace gw {
namespace {

// One entry of the kind table: the data coding and the indication type that a matching VoiceMail
// value selects.
struct IndicationKind {
  const char* name;
  uint8_t dcs;
  uint8_t type;
};

// First match wins; the "On" forms are the active indications (0xC8 set).
constexpr IndicationKind kKinds[] = {
    {"FaxOn", 0xC9, 0x01},   {"FaxOff", 0xC1, 0x01},   {"EMailOn", 0xCA, 0x02},
    {"EMailOff", 0xC2, 0x02}, {"OtherOn", 0xCB, 0x03}, {"OtherOff", 0xC3, 0x03},
    {"VideoOn", 0xCB, 0x07}, {"VideoOff", 0xC3, 0x07},
};

// The decimal value of text, at most 255; 0 when it starts with no digit.
unsigned CountValue(std::string_view text) {
  // Worked: "12x" gives 12; "300" reaches 300 and returns 255; "" and "x5" give 0.
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return 255;
  }
  return value;
}

}  // namespace

MessageSegment VoiceMailSegment(std::string_view kind, std::string_view count,
                                std::string_view text) {
  // Defaults before the table: any true value is the active indication 0xC8 with type 0, anything
  // else the inactive 0xC0; a table match overrides both.
  uint8_t dcs = common::IsTrueValue(kind) ? 0xC8 : 0xC0;
  uint8_t type = 0x00;
  for (const IndicationKind& k : kKinds) {
    if (common::EqualsNoCase(kind, k.name)) {
      dcs = k.dcs;
      type = k.type;
      break;
    }
  }
  // Active when all bits of 0xC8 are set: 0xC8 to 0xCB are active, while 0xC0 to 0xC3 are not and
  // so send the count 0.
  const bool active = (dcs & 0xC8) == 0xC8;
  unsigned messages = 0;
  if (active) {
    messages = CountValue(count);
    // An active indication with a missing or zero count still reports one message.
    if (messages == 0) messages = 1;
  }

  MessageSegment segment;
  char udh[16];
  // The header text is a fixed prefix followed by type and count as two hex digits each; for
  // example, EMailOn with count 3 gives 0401020203.
  std::snprintf(udh, sizeof udh, "040102%02X%02X", type, messages);
  segment.udh = udh;
  if (!text.empty()) {
    if (common::UTF8StringRequiresUnicodeEncoding(text)) {
      // Text that needs Unicode is cut to 60 UCS-2 code values, each written as four hex digits.
      const std::u16string values = common::Utf8ToCodeValues(text, kMaxVoiceMailUcs2);
      for (char16_t v : values) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(v));
        segment.data += unit;
      }
      // Text moves the coding up by 0x20 for UCS-2 or by 0x10 for packed GSM, so EMailOn's 0xCA
      // becomes 0xEA or 0xDA; without text the coding stays as chosen.
      dcs = static_cast<uint8_t>(dcs + 0x20);
    } else {
      const common::Septets septets = common::Utf8ToGsm(text, kMaxVoiceMailSeptets);
      // Packing is given the header length in bytes, half its hex text (10 digits make 5 bytes),
      // and the text is cut at 140 septets.
      segment.data = common::PackSeptetsHex(septets, segment.udh.size() / 2);
      dcs = static_cast<uint8_t>(dcs + 0x10);
    }
  }
  // The segment always goes out binary, with pid and dcs always written.
  segment.pid = 0;
  segment.dcs = dcs;
  segment.binary = true;
  segment.always_pid_dcs = true;
  return segment;
}

void ProcessVoiceMail(WebContext& context, const RequestParameters& request,
                      const WebSubmission& submission, SubmissionFiles base) {
  std::string kind, count;
  request.Get("VoiceMail", kind);
  request.Get("VoiceMailMessageCount", count);
  // A header or ports of the request turned the text into binary data
  // behind them: it is not the visible text of an indication.
  const std::string text = submission.content.binary ? std::string() : submission.content.text;
  // The kind and count come straight from the request, even when the text is dropped.
  MessageSegment segment = VoiceMailSegment(kind, count, text);

  SegmentedMessage message;
  message.segments.push_back(std::move(segment));
  message.log_kind = "VoiceMail";
  // The single segment is written to each recipient in base and logged as VoiceMail.
  SubmitSegments(context, std::move(base), std::move(message));
}

}  // namespace gw
