// Automatic SMS replies of 2-way commands.
#include "gateway/inbound/sms_reply.h"

#include <cstdio>

#include "common/queue/queue_file_writer.h"
#include "common/strings/utf8.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/inbound_files.h"
#include "gateway/message/queue_file.h"

namespace gw {

namespace {

constexpr char kTag[] = "BuildSMSReply";
// 70 UCS-2 units of two octets, like 160 GSM septets of seven bits, fill the 140 octets of one
// message.
constexpr size_t kMaxUnicodeUnits = 70;
constexpr size_t kMaxGsmSeptets = 160;
constexpr uint8_t kUcs2Dcs = 0x08;
constexpr uint8_t kCarriageReturnSeptet = 0x0D;
// Units of the Data field of one file: four hexadecimal digits each.
constexpr size_t kMaxUnitsInDataField = kMaxData / 4;
// Bounds the retries of an unsegmented file whose name already exists; a segment name never
// changes between attempts, so it is tried once.
constexpr int kMaxNameAttempts = 1000;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Four uppercase hex digits per unit: Zhe, U+0416, becomes "0416", so n units give 4n characters.
std::string UnitsHex(std::u16string_view units) {
  std::string out;
  char buffer[8];
  for (char16_t unit : units) {
    std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(unit));
    out += buffer;
  }
  return out;
}

// Chunks of at most `size` units, a surrogate pair kept whole.
std::vector<std::u16string_view> ChunkUnits(std::u16string_view units, size_t size) {
  std::vector<std::u16string_view> out;
  size_t pos = 0;
  while (pos < units.size()) {
    size_t take = std::min(size, units.size() - pos);
    // A chunk that would end on a high surrogate with more units after it leaves that unit to the
    // next chunk. Example: 66 units then a surrogate pair, size 67: units[66] is the high
    // surrogate, so take becomes 66 and the pair opens chunk 2. take > 1 keeps the loop advancing.
    if (take > 1 && pos + take < units.size() && IsHighSurrogate(units[pos + take - 1])) --take;
    out.push_back(units.substr(pos, take));
    pos += take;
  }
  return out;
}

// Chunks of at most `size` septets, an escape pair kept whole.
std::vector<common::Septets> ChunkSeptets(const common::Septets& septets, size_t size) {
  std::vector<common::Septets> out;
  common::Septets part;
  size_t i = 0;
  while (i < septets.size()) {
    // An escape and the septet after it form one item of width 2; an escape that is the last
    // septet has width 1.
    size_t width = (septets[i] == common::kGsmEscape && i + 1 < septets.size()) ? 2 : 1;
    // Example, size 153: 152 letters then an escape pair give 152 + 2 > 153, so part 1 keeps 152
    // septets and the pair opens part 2.
    if (part.size() + width > size) {
      out.push_back(std::move(part));
      part.clear();
    }
    part.insert(part.end(), septets.begin() + i, septets.begin() + i + width);
    i += width;
  }
  if (!part.empty()) out.push_back(std::move(part));
  return out;
}

// The concatenation header in hex: "050003" then reference, count and sequence, or "060804" with a
// four-digit reference; count and sequence keep only their low byte. Example: reference 0x2A, part
// 1 of 2: "0500032A0201".
std::string HeaderFor(const ReplySettings& settings, uint8_t reference, size_t count,
                      size_t sequence) {
  char buffer[32];
  if (settings.concat_ref_16bit) {
    std::snprintf(buffer, sizeof buffer, "060804%04X%02X%02X", unsigned{reference},
                  static_cast<unsigned>(count & 0xFF), static_cast<unsigned>(sequence & 0xFF));
  } else {
    std::snprintf(buffer, sizeof buffer, "050003%02X%02X%02X", unsigned{reference},
                  static_cast<unsigned>(count & 0xFF), static_cast<unsigned>(sequence & 0xFF));
  }
  return buffer;
}

}  // namespace

ReplySettings CurrentReplySettings() {
  const GlobalSettings& s = Settings();
  ReplySettings out;
  out.send_long_messages_as_is = s.SendLongMessagesAsIs;
  out.concat_ref_16bit = s.ConcatRef16Bit;
  out.alt_long_text = s.AltLongText;
  out.long_text_dcs = s.LongTextDCS;
  return out;
}

ReplyParts SegmentReply(std::string text, const ReplySettings& settings) {
  ReplyParts parts;
  // Folding comes first so that the Unicode check and every later step see the folded text.
  common::FoldGreekWhereItFits(text);
  if (common::UTF8StringRequiresUnicodeEncoding(text)) {
    DebugLog(kTag, "SMS message must be submitted with Unicode");  // the text stays off the console
    parts.unicode = true;
    parts.dcs = kUcs2Dcs;
    std::u16string units = common::Utf8ToCodeValues(text, common::kNoLimit);
    if (!settings.send_long_messages_as_is && units.size() > kMaxUnicodeUnits) {
      parts.split = true;
      // 67 units are 134 octets, filling the 140 with the 6-octet header; the 7-octet 16-bit
      // header leaves room for 66 (132 + 7).
      for (std::u16string_view chunk : ChunkUnits(units, settings.concat_ref_16bit ? 66 : 67)) {
        parts.data.push_back(UnitsHex(chunk));
      }
    } else {
      // Unsplit Unicode text keeps only what one Data field holds, kMaxData / 4 units; an empty
      // text gives one empty data string.
      std::vector<std::u16string_view> chunks = ChunkUnits(units, kMaxUnitsInDataField);
      parts.data.push_back(chunks.empty() ? std::string() : UnitsHex(chunks.front()));
    }
    return parts;
  }
  common::Septets septets = common::Utf8ToGsm(text, common::kMaxGsmLength);
  // Such text is queued as UTF-8 text, not packed hex, so dcs stays 0 and binary() is false.
  if (settings.send_long_messages_as_is || septets.size() <= kMaxGsmSeptets) {
    parts.data.push_back(CutToDataField(text));
    return parts;
  }
  parts.split = true;
  parts.dcs = settings.long_text_dcs;
  // Six header octets are 48 bits: one fill bit reaches a septet boundary and 153 septets fill the
  // remaining 1071 bits. Seven octets are 56 bits, a boundary already, leaving 1064 bits: 152
  // septets. The alternative packing spends one octet on the carriage return, so it takes 152 too.
  size_t header_octets = settings.concat_ref_16bit ? 7 : 6;
  size_t size = (settings.concat_ref_16bit || settings.alt_long_text) ? 152 : 153;
  for (const common::Septets& chunk : ChunkSeptets(septets, size)) {
    if (settings.alt_long_text) {
      // A carriage return fills the first octet after the header's fill
      // bits, so the text itself starts octet-aligned.
      common::Septets cr{kCarriageReturnSeptet};
      parts.data.push_back(common::PackSeptetsHex(cr, 6) + common::PackSeptetsHex(chunk, 0));
    } else {
      parts.data.push_back(common::PackSeptetsHex(chunk, header_octets));
    }
  }
  return parts;
}

void BuildSMSReply(std::string_view to, std::string_view from, std::string_view text,
                   std::string_view route, std::string_view smpp_options) {
  std::string dir = GetQueueDirectory();
  ReplySettings settings = CurrentReplySettings();
  ReplyParts parts = SegmentReply(std::string(text), settings);
  bool segmented = parts.split;
  uint8_t reference = NextTimeId();
  char ident[16];
  std::snprintf(ident, sizeof ident, "%08X", NextUniqueId());

  for (size_t i = 0; i < parts.data.size(); ++i) {
    std::string udh = parts.split ? HeaderFor(settings, reference, parts.data.size(), i + 1)
                                  : std::string();
    // Reset for each part, so a route that accounting answers for one part does not carry into the
    // next.
    std::string part_route(route);

    AccountingFields fields;
    fields.user = kTwoWayUser;
    fields.recipient = to;
    fields.sender = from;
    fields.binary = parts.binary();
    fields.dcs = parts.dcs;
    fields.udh = udh;
    fields.data = parts.data[i];

    // Each retry of an unsegmented file takes a fresh unique id; a segment name is fixed by ident,
    // reference, count and sequence.
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      std::string name = segmented ? SarFileName("", ident, reference, parts.data.size(), i + 1, "req")
                                   : UniqueFileName("", Settings().MessageIDPrefix,
                                                    NextUniqueId(), "req");
      // Accounting sees each part once, under the message id of the first name tried.
      if (attempt == 0) {
        AccountingEvent event;
        event.message_id = QueueFileMessageId(name);
        event.route = part_route;
        std::string answered;
        SMSAccountingCallback("SMSSend", fields, event, &answered);
        if (!answered.empty()) part_route = answered;
      }
      common::QueueFileText file;
      file.Add("SubmittedBy", "Auto-response to " + std::string(to));
      file.Add("SubmitUser", kTwoWayUser);
      file.AddIfSet("Sender", from);
      file.Add("PhoneNumber", to);
      // Escaped, so a line break in the text becomes "\n" and stays within the Data line.
      file.AddEscaped("Data", parts.data[i]);
      file.AddIfSet("UDH", udh);
      file.AddHexByte("pid", 0);
      file.AddHexByte("dcs", parts.dcs);
      if (parts.binary()) file.Add("Binary", "1");
      file.AddIfSet("SMSCRoute", part_route);
      file.AddIfSet("SMPPOptions", smpp_options);

      plat::FileError result = common::PublishQueueFile(dir, name, file.text());
      if (result == plat::FileError::Ok) {
        DebugLogF(kTag, "Created %s%s", dir.c_str(), name.c_str());
        AddStatistic(kStatSmsQSize, 1);
        break;
      }
      // Any other error, or a segment name that exists, gives up this part only; later parts are
      // still written.
      if (result != plat::FileError::Exists || segmented) {
        DebugLogF(kTag, "Error creating %s%s", dir.c_str(), name.c_str());
        break;
      }
    }
  }
}

}  // namespace gw
