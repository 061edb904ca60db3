// The EMS text kind: the markup converter and the branch.
#include "gateway/submit/web/ems_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/message/long_message_split.h"
#include "gateway/submit/web/submission.h"
#include "gateway/submit/web/submission_params.h"
#include "gateway/submit/web/submission_writer.h"

namespace gw {
namespace {

// Hex characters a segment's header and data may fill before the next one
// starts (the concatenation element is counted apart).
constexpr size_t kSegmentHexLimit = 268;
// Used in place of kSegmentHexLimit for an animation when the concatenation reference is 16-bit,
// leaving two hex characters less for header and data.
constexpr size_t kAnimationHexLimit16 = 266;
// Hex characters reserved in every segment for the concatenation element, since Fits cannot know
// yet whether more than one segment will follow.
constexpr size_t kConcatHex = 10;
// A colour of kNoColour together with mode 0 is plain text, for which no formatting element is
// opened.
constexpr uint8_t kNoColour = 255;

// A tag value matches an entry when it starts with the entry's prefix, case-insensitively; the
// first match in table order wins.
struct NamedNumber {
  const char* prefix;
  int number;
};

// Matching is by prefix, so "greenish" gives 12 and "Grey" gives 8.
constexpr NamedNumber kColours[] = {
    {"black", 0}, {"gray", 8},   {"grey", 8},     {"white", 9},   {"red", 10},
    {"yellow", 11}, {"green", 12}, {"cyan", 13}, {"blue", 14},   {"magenta", 15},
    {"purple", 15},
};
// "chimeshigh" matches "chimesh" and gives 0, while a bare "chimes" matches no entry and gives -1.
constexpr NamedNumber kSounds[] = {
    {"chimesh", 0}, {"chimesl", 1}, {"ding", 2}, {"tada", 3},    {"noti", 4},
    {"drum", 5},    {"clap", 6},    {"fan", 7},  {"chordsh", 8}, {"chordsl", 9},
};
// Several prefixes share a number: "scep" and "skep" give 2, "inlo" and "love" give 9.
constexpr NamedNumber kAnimations[] = {
    {"flir", 0}, {"glad", 1}, {"scep", 2},  {"skep", 2},  {"sad", 3},   {"wow", 4},
    {"cry", 5},  {"wink", 6}, {"laug", 7},  {"indi", 8},  {"inlo", 9},  {"love", 9},
    {"conf", 10}, {"tong", 11}, {"ang", 12}, {"glas", 13}, {"dev", 14},
};

// Drops leading bytes up to and including the blank (controls too), then right-trims.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  return common::TrimRightView(text);
}

// Only the low byte is written, so 300 becomes "2C".
std::string Hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// The value of a tag "name=value": after the '=', without quotes; -1 when
// it names nothing of the table and is not a decimal number.
template <size_t N>
int TagValue(std::string_view tag, const NamedNumber (&table)[N]) {
  // Without '=' the tag names nothing, so "<sound>" gives -1 and is skipped.
  const size_t eq = tag.find('=');
  if (eq == std::string_view::npos) return -1;
  std::string_view value = Trim(tag.substr(eq + 1));
  // Quotes are removed after trimming and the inner text is not trimmed again: "' red'" leaves "
  // red", which gives -1. An unclosed quote keeps the rest of the value.
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
    const char quote = value.front();
    value.remove_prefix(1);
    const size_t end = value.find(quote);
    if (end != std::string_view::npos) value = value.substr(0, end);
  }
  // A leading digit wins over the table, and the value keeps only its low byte: "sound=300" gives
  // 44.
  if (!value.empty() && value.front() >= '0' && value.front() <= '9') {
    return std::atoi(std::string(value).c_str()) & 0xFF;
  }
  for (const NamedNumber& entry : table) {
    if (common::StartsWithNoCase(value, entry.prefix)) return entry.number;
  }
  return -1;
}

// The UTF-8 sequence at text[i]: its length (1 to 4; a cut or stray byte
// is one byte).
size_t SequenceLength(std::string_view text, size_t i) {
  // Example: "é" is C3 A9, so the lead gives 2 and the continuation byte checks out, giving 2.
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  for (size_t k = 1; k < n; ++k) {
    // A sequence cut short by the end of text or by a non-continuation byte yields 1, so the stray
    // lead byte is added as a character on its own.
    if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
      return 1;
  }
  return n;
}

// Collects segments, each holding its elements as hex, its text and its character count. At most
// one formatting element is open at a time, and its length octet is patched when it closes.
class EmsBuilder {
 public:
  EmsBuilder(bool ucs2, const EmsSettings& settings) : ucs2_(ucs2), settings_(settings) {
    // There is always a current segment, so segments_.back() is valid from the start.
    segments_.emplace_back();
  }

  bool dropped() const { return dropped_; }

  // One character (its UTF-8 bytes). False once the 20 segments are full.
  bool AddCharacter(std::string_view character) {
    std::string units;
    size_t count = 0;
    if (ucs2_) {
      // UCS-2 mode: each UTF-16 code value becomes four hex digits. A surrogate pair counts two,
      // and a '-' produced from any character other than '-' itself is written as a blank.
      const std::u16string values = common::Utf8ToCodeValues(character, 2);
      for (char16_t v : values) units += Hex4(v == u'-' && character[0] != '-' ? u' ' : v);
      count = values.size();
    } else {
      units = std::string(character);
      // GSM mode keeps the UTF-8 bytes for packing in Finish but counts septets, so an extension
      // character counts two.
      count = common::GsmLength(character);
    }
    // A character with no units adds nothing and is never a reason to stop.
    if (count == 0) return true;
    if (!MakeRoom(count, kSegmentHexLimit)) return false;
    Segment& s = segments_.back();
    s.text += units;
    s.characters += count;
    // Only characters added while an element is open count toward its length octet.
    if (open_) open_count_ += count;
    return true;
  }

  // A format change: closes the open element and opens one of the new
  // format when it is not plain.
  bool SetFormat(uint8_t mode, uint8_t colour) {
    // An unchanged format leaves the open element running, so "<b><b>" opens only one.
    if (mode == mode_ && colour == colour_) return true;
    mode_ = mode;
    colour_ = colour;
    CloseElement();
    if (Plain()) return true;
    // When MakeRoom starts a new segment, it already opens the element for the updated mode_ and
    // colour_ there. OpenElement is called only when the segment stayed the same, so the element
    // is never written twice.
    const size_t before = segments_.size();
    if (!MakeRoom(1, kSegmentHexLimit)) return false;
    if (segments_.size() == before) OpenElement(segments_.back().characters);
    return true;
  }

  // A sound (IEI 0B) or animation (IEI 0D) at the current position.
  bool AddObject(uint8_t iei, int number, bool animation) {
    // The limit differs only for an animation with a 16-bit concatenation reference.
    const size_t limit =
        animation && settings_.concat_ref_16bit ? kAnimationHexLimit16 : kSegmentHexLimit;
    if (!MakeRoom(1, limit)) return false;
    Segment& s = segments_.back();
    // The element is IEI, length 02, the position (characters already in this segment) and the
    // number. Sound 3 after five characters gives "0B020503".
    s.header += Hex2(iei) + "02" + Hex2(static_cast<unsigned>(s.characters)) +
                Hex2(static_cast<unsigned>(number));
    return true;
  }

  uint8_t mode() const { return mode_; }
  uint8_t colour() const { return colour_; }

  // The open element is closed first so its length is final. Trailing segments with no text and no
  // element are dropped, but one segment is always kept.
  SegmentedMessage Finish() {
    CloseElement();
    while (segments_.size() > 1 && segments_.back().characters == 0 &&
           segments_.back().header.empty())
      segments_.pop_back();
    SegmentedMessage out;
    out.log_kind = "EMSText";
    out.user_log_kind = "EMSTText";
    out.ucs2 = ucs2_;
    const size_t count = segments_.size();
    for (size_t n = 0; n < count; ++n) {
      Segment& s = segments_[n];
      if (count > 1) {
        // The first two hex characters of ConcatUdh's result are dropped, and the rest goes in
        // front of the segment's own elements.
        s.header = ConcatUdh(settings_.reference, count, n + 1, settings_.concat_ref_16bit)
                       .substr(2) +
                   s.header;
      }
      MessageSegment segment;
      segment.pid = 0;
      // The UDH is a length octet in front of the header. For example, a header of 20 hex
      // characters gets "0A".
      if (!s.header.empty()) segment.udh = Hex2(static_cast<unsigned>(s.header.size() / 2)) + s.header;
      if (ucs2_) {
        segment.data = s.text;
        segment.dcs = 0x08;
        segment.binary = true;
      } else if (!segment.udh.empty()) {
        // With a UDH, the GSM text is packed as septets, told the UDH octet count so the packing
        // starts behind the header; without one it goes as plain text.
        segment.data = common::PackSeptetsHex(common::Utf8ToGsm(s.text), segment.udh.size() / 2);
        segment.dcs = settings_.dcs;
        segment.binary = true;
      } else {
        segment.data = s.text;
        segment.dcs = settings_.dcs;
      }
      segment.always_pid_dcs = segment.binary;
      out.segments.push_back(std::move(segment));
    }
    return out;
  }

 private:
  struct Segment {
    std::string header;  // elements as hex, without length octet or concatenation
    std::string text;    // UTF-8 (GSM mode) or "%04X" units (UCS-2 mode)
    // Characters (code values or septets) in this segment; element positions are taken from this
    // count.
    size_t characters = 0;
  };

  static std::string Hex4(char16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
    return text;
  }

  bool Plain() const { return mode_ == 0 && colour_ == kNoColour; }

  // True when count more characters fit the current segment.
  bool Fits(size_t count, size_t limit) const {
    const Segment& s = segments_.back();
    // c is one less than the character count after adding. GSM data is measured as packed octets
    // (c/8*7 + c%8). In UCS-2 with an empty header, 4*c + 10 <= 268 holds up to c = 64, so a
    // segment takes 65 code values.
    const size_t c = s.characters + count - 1;
    const size_t data_hex = ucs2_ ? 4 * c : 2 * (c / 8 * 7 + c % 8);
    return s.header.size() + data_hex + kConcatHex <= limit;
  }

  // Starts the next segment when count characters do not fit; false (and
  // the rest dropped) past the last segment.
  bool MakeRoom(size_t count, size_t limit) {
    // dropped_ is sticky, so once one character misses every later addition fails too.
    if (dropped_) return false;
    if (Fits(count, limit)) return true;
    if (segments_.size() >= kMaxEmsSegments) {
      dropped_ = true;
      return false;
    }
    // The element is closed in the old segment before the new one becomes back(), then reopened at
    // position 0 of the new segment in the same format.
    CloseElement();
    segments_.emplace_back();
    if (!Plain()) OpenElement(0);
    return true;
  }

  void OpenElement(size_t position) {
    Segment& s = segments_.back();
    // open_at_ and open_length_ let CloseElement find the element again, after sound or animation
    // elements may have been appended behind it.
    open_at_ = s.header.size();
    const bool with_colour = colour_ != kNoColour;
    // The layout is IEI 0A, length 3 or 4, position, text length (written as "00" until the
    // element closes), mode, and colour when one is set.
    s.header += with_colour ? "0A04" : "0A03";
    s.header += Hex2(static_cast<unsigned>(position));
    s.header += "00";
    s.header += Hex2(mode_);
    if (with_colour) s.header += Hex2(colour_);
    open_length_ = s.header.size() - open_at_;
    open_ = true;
    open_count_ = 0;
  }

  void CloseElement() {
    if (!open_) return;
    open_ = false;
    Segment& s = segments_.back();
    // An element that covered no characters is erased whole. Otherwise its length octet, six hex
    // characters in, gets the count: bold opened at 4 over 7 characters goes from "0A03040010" to
    // "0A03040710".
    if (open_count_ == 0) {
      s.header.erase(open_at_, open_length_);
    } else {
      s.header.replace(open_at_ + 6, 2, Hex2(static_cast<unsigned>(open_count_)));
    }
  }

  const bool ucs2_;
  const EmsSettings settings_;
  std::vector<Segment> segments_;
  // Bit set from kModeTags; 0 is no formatting.
  uint8_t mode_ = 0;
  uint8_t colour_ = kNoColour;
  bool open_ = false;
  size_t open_at_ = 0;
  size_t open_length_ = 0;
  size_t open_count_ = 0;
  bool dropped_ = false;
};

// An opening tag sets set and removes clear, so <big> and <small> exclude each other. A closing
// tag removes only set.
struct ModeTag {
  const char* name;
  uint8_t set;
  uint8_t clear;
};
constexpr ModeTag kModeTags[] = {
    {"b", 0x10, 0},       {"i", 0x20, 0},         {"u", 0x40, 0},
    {"strike", 0x80, 0},  {"big", 0x04, 0x08},    {"small", 0x08, 0x04},
};

// Applies one tag (the text between '<' and '>'). False once the segments
// are full.
bool ApplyTag(std::string_view tag, EmsBuilder& ems) {
  // Blanks around the tag are ignored, so "< b >" and "</ b>" match.
  tag = Trim(tag);
  const bool closing = !tag.empty() && tag.front() == '/';
  if (closing) tag.remove_prefix(1);
  for (const ModeTag& m : kModeTags) {
    // Mode tags must match exactly; "<bold>" matches none and falls through to being skipped.
    if (!common::EqualsNoCase(tag, m.name)) continue;
    uint8_t mode = ems.mode();
    if (closing) {
      mode = static_cast<uint8_t>(mode & ~m.set);
    } else {
      mode = static_cast<uint8_t>((mode | m.set) & ~m.clear);
    }
    return ems.SetFormat(mode, ems.colour());
  }
  if (common::StartsWithNoCase(tag, "color") || common::StartsWithNoCase(tag, "colour")) {
    // A closing colour tag always sets colour 0 rather than returning to no colour.
    if (closing) return ems.SetFormat(ems.mode(), 0);
    const int colour = TagValue(tag, kColours);
    // An unknown colour value changes nothing.
    if (colour < 0) return true;
    return ems.SetFormat(ems.mode(), static_cast<uint8_t>(colour));
  }
  // Closing tags for sounds, animations and unknown names are skipped.
  if (closing) return true;
  if (common::StartsWithNoCase(tag, "sound")) {
    const int number = TagValue(tag, kSounds);
    return number < 0 || ems.AddObject(0x0B, number, false);
  }
  if (common::StartsWithNoCase(tag, "animation")) {
    const int number = TagValue(tag, kAnimations);
    return number < 0 || ems.AddObject(0x0D, number, true);
  }
  return true;
}

}  // namespace

SegmentedMessage ConvertEmsText(std::string_view markup, const EmsSettings& settings) {
  // The alphabet is chosen once for the whole markup, tags included.
  EmsBuilder ems(common::UTF8StringRequiresUnicodeEncoding(markup), settings);
  size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] == '<') {
      const size_t end = markup.find('>', i + 1);
      // A '<' with no '>' makes the rest of the markup one tag, so no further text is added.
      const size_t tag_end = end == std::string_view::npos ? markup.size() : end;
      if (!ApplyTag(markup.substr(i + 1, tag_end - i - 1), ems)) break;
      i = end == std::string_view::npos ? markup.size() : end + 1;
      continue;
    }
    const size_t n = SequenceLength(markup, i);
    // A false result means the segments are full; the loop stops, but Finish still returns what
    // was built.
    if (!ems.AddCharacter(markup.substr(i, n))) break;
    i += n;
  }
  return ems.Finish();
}

void ProcessEmsText(WebContext& context, const WebSubmission& submission, SubmissionFiles base,
                    std::string_view markup) {
  EmsSettings settings;
  settings.dcs = submission.content.dcs;
  settings.concat_ref_16bit = Settings().ConcatRef16Bit;
  // EmsSettings holds a byte, so only the low byte of NextTimeId is kept.
  settings.reference = NextTimeId();
  SubmitSegments(context, std::move(base), ConvertEmsText(markup, settings));
}

}  // namespace gw
