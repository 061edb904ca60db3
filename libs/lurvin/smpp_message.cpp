// The gateway's message form and SMPP short message bodies, both ways.
// Public functions first, helpers after them.
#include "libs/lurvin/smpp_message.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/strings/utf8.h"
#include "common/text/gsm7.h"
#include "common/text/udh.h"
#include "libs/lurvin/smpp_receipt.h"

namespace lurvin {
namespace {

// Empty text counts as not all digits, so "+" on its own fails the international test below and is
// sent as an alphanumeric address.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Compares ASCII letters without regard to case; texts of different lengths never match.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Type of number and numbering plan for an address as the gateway writes it.
void EncodeAddress(const std::string& text, uint8_t* ton, uint8_t* npi, std::string* out) {
  // Examples: "+4912345" gives international/ISDN and "4912345"; "12345" gives unknown/ISDN as it
  // stands; "Shop" or "+" gives alphanumeric/unknown as it stands; empty gives unknown/unknown and
  // an empty address.
  if (text.empty()) {
    *ton = kTonUnknown;
    *npi = kNpiUnknown;
    out->clear();
  } else if (text[0] == '+' && AllDigits(std::string_view(text).substr(1))) {
    *ton = kTonInternational;
    *npi = kNpiIsdn;
    *out = text.substr(1);
  } else if (AllDigits(text)) {
    *ton = kTonUnknown;
    *npi = kNpiIsdn;
    *out = text;
  } else {
    *ton = kTonAlphanumeric;
    *npi = kNpiUnknown;
    *out = text;
  }
}

// Peer text that goes into a callback argument: no control characters.
std::string CleanText(std::string_view text) {
  // Only bytes below 0x20 and 0x7F are dropped; bytes from 0x80 up stay, so multi-byte UTF-8
  // characters pass through whole.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  return out;
}

// Peer text that becomes the value of an extra parameter: also no ';', which
// would start a new item (a service_type must not smuggle in
// "RouteToLocalUser=" or the like).
std::string CleanValue(std::string_view text) {
  // The ';' becomes '_' rather than being dropped, so the value keeps its length.
  std::string out = CleanText(text);
  for (char& c : out) {
    if (c == ';') c = '_';
  }
  return out;
}

// Items are joined with "; "; ForEachItem strips the blank after the ';' when it reads them back.
void AppendItem(std::string* extra, const std::string& item) {
  if (!extra->empty()) *extra += "; ";
  *extra += item;
}

// ---- text to octets for a data coding ----

std::vector<uint8_t> TextToOctets(const std::string& text, Alphabet alphabet) {
  // GSM gives one unpacked septet per octet; UCS-2 gives each UTF-16 code unit as two octets, high
  // byte first, so a character outside the basic plane takes four octets.
  std::vector<uint8_t> out;
  switch (alphabet) {
    case Alphabet::kGsm7: {
      common::Septets septets = common::Utf8ToGsm(text);
      out.assign(septets.begin(), septets.end());
      break;
    }
    case Alphabet::kUcs2: {
      for (char16_t unit : common::Utf8ToCodeValues(text, common::kNoLimit)) {
        out.push_back(static_cast<uint8_t>(unit >> 8));
        out.push_back(static_cast<uint8_t>(unit));
      }
      break;
    }
    case Alphabet::kLatin1:
    case Alphabet::kAscii: {
      const char16_t limit = alphabet == Alphabet::kLatin1 ? 0xFF : 0x7F;
      for (char16_t unit : common::Utf8ToCodeValues(text, common::kNoLimit)) {
        // A surrogate pair gives two '?'; neither alphabet has the character.
        out.push_back(unit <= limit ? static_cast<uint8_t>(unit) : '?');
      }
      break;
    }
    case Alphabet::kOctets:
      out.assign(text.begin(), text.end());
      break;
  }
  return out;
}

// Each non-zero byte is taken as the code point of the same value (Latin-1); zero bytes are
// skipped.
std::string SingleByteToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) common::AppendUtf8(out, p[i]);
  }
  return out;
}

// ---- validity ----

// "2d", "12h", "90m" (after blanks; the number not 0) as a relative SMPP
// time, or a 16-character SMPP time as it stands; empty when the text is
// neither.
std::string ValidityToSmppTime(std::string_view text) {
  // A 16-character text is first tried as an absolute or relative SMPP time; any other text must
  // be a number and a unit. At most nine digits are read, so minutes stay far inside 64 bits.
  // Years count 365 days and months 30, capped at 99 years. Examples: "2d" gives
  // "000002000000000R", "90m" gives "000000013000000R", "400d" gives years 1, months 1, day 5.
  // Characters after the unit are ignored.
  if (text.size() == kSmppTimeLength && IsValidSmppTime(text)) return std::string(text);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t number = 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9) {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || number == 0 || i >= text.size()) return std::string();
  uint64_t minutes;
  switch (text[i]) {
    case 'd': case 'D': minutes = number * 1440; break;
    case 'h': case 'H': minutes = number * 60; break;
    case 'm': case 'M': minutes = number; break;
    default: return std::string();
  }
  uint64_t days = minutes / 1440;
  const unsigned minute = static_cast<unsigned>(minutes % 60);
  const unsigned hour = static_cast<unsigned>((minutes / 60) % 24);
  unsigned years = static_cast<unsigned>(days / 365);
  days %= 365;
  const unsigned months = static_cast<unsigned>(days / 30);
  const unsigned day = static_cast<unsigned>(days % 30);
  if (years > 99) years = 99;
  char out[kSmppTimeLength + 1];
  std::snprintf(out, sizeof out, "%02u%02u%02u%02u%02u00000R", years, months, day, hour, minute);
  return out;
}

// ---- optional parameters named in the extra parameters ----

bool ParseTag(std::string_view name, uint16_t* tag) {
  // An optional "0x" prefix, then one to four hex digits, so the value always fits 16 bits:
  // "0x1403" and "1403" both give 0x1403, while "0x" alone fails on the 'x'.
  if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) name.remove_prefix(2);
  if (name.empty() || name.size() > 4) return false;
  unsigned value = 0;
  for (char c : name) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  *tag = static_cast<uint16_t>(value);
  return true;
}

// Calls fn(name, value) for every item of an extra parameter text.
template <typename Fn>
void ForEachItem(std::string_view extra, Fn fn) {
  // The loop runs up to pos == size so that the last item is visited even without a trailing ';'.
  // Items with no '=' are skipped; the name keeps any blanks before the '=' and the value is
  // handed over untrimmed.
  size_t pos = 0;
  while (pos <= extra.size()) {
    size_t end = extra.find(';', pos);
    if (end == std::string_view::npos) end = extra.size();
    std::string_view item = extra.substr(pos, end - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos) fn(item.substr(0, eq), item.substr(eq + 1));
    pos = end + 1;
  }
}

// The "SMPPOption_" prefix matches in any case, and the rest of the name is the tag, so
// "smppoption_1403=0A" adds tag 0x1403 with one byte 0x0A. Repeated tags are each added.
void AddOptions(std::string_view extra, TlvList* tlvs) {
  constexpr std::string_view kPrefix = "SMPPOption_";
  ForEachItem(extra, [&](std::string_view name, std::string_view value) {
    if (name.size() <= kPrefix.size() || !SameLetters(name.substr(0, kPrefix.size()), kPrefix)) {
      return;
    }
    uint16_t tag = 0;
    std::vector<uint8_t> bytes;
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (!ParseTag(name.substr(kPrefix.size()), &tag) || !HexToBytes(value, &bytes)) return;
    // A value the protocol does not allow for its tag is left out rather
    // than failing the whole message.
    TlvList one;
    one.items.push_back(Tlv{tag, bytes});
    // Encoding the lone TLV into a scratch buffer checks the value against the rules for its tag
    // before it joins the list.
    std::vector<uint8_t> probe;
    if (EncodeTlvs(one, &probe) != kEsmeROk) return;
    tlvs->items.push_back(Tlv{tag, std::move(bytes)});
  });
}

// ---- receipts ----

uint32_t StateFlagsFromMessageState(uint8_t state) {
  // Any state other than delivered, enroute or accepted counts as failed.
  switch (state) {
    case kMessageStateDelivered:
      return kFlagDelivered;
    case kMessageStateEnroute:
    case kMessageStateAccepted:
      return kFlagInTransit;
    default:
      return kFlagFailed;
  }
}

// 0 when the text is not one of the protocol's state names.
uint32_t StateFlagsFromStat(std::string_view stat) {
  // The stat text matches in any case; anything unrecognised yields 0, so the caller can fall back
  // to another source.
  if (SameLetters(stat, "DELIVRD")) return kFlagDelivered;
  if (SameLetters(stat, "ENROUTE") || SameLetters(stat, "ACCEPTD")) return kFlagInTransit;
  for (std::string_view failed : {"EXPIRED", "DELETED", "UNDELIV", "REJECTD", "UNKNOWN"}) {
    if (SameLetters(stat, failed)) return kFlagFailed;
  }
  return 0;
}

// Borrowed views of a submit/deliver or data_sm body; the pointers must stay valid for the
// FillReceived call.
struct ReceivedFields {
  uint8_t esm_class;
  uint8_t registered_delivery;
  uint8_t dcs;
  const std::string* service_type;
  const std::vector<uint8_t>* octets;  // header and data
  const TlvList* tlvs;
};

void FillReceived(const ReceivedFields& f, GatewayMessage* m) {
  const std::vector<uint8_t>& bytes = *f.octets;
  const Alphabet alphabet = AlphabetOf(f.dcs);
  // A request for every receipt wins over a request for failure receipts only.
  if (f.esm_class & kEsmClassReplyPath) m->flags |= kFlagReplyPath;
  if (f.registered_delivery & kRegisteredDeliveryReceipt) {
    m->flags |= kFlagReceiptRequested;
  } else if (f.registered_delivery & kRegisteredDeliveryReceiptOnFailure) {
    m->flags |= kFlagNonDeliveryReceipt;
  }

  size_t header = 0;
  // The first octet is the header length without itself: a first octet of 5 means a 6-octet
  // header. The header is taken only when it fits inside the data.
  if ((f.esm_class & kEsmClassUdhi) && !bytes.empty() && size_t{bytes[0]} + 1 <= bytes.size()) {
    header = size_t{bytes[0]} + 1;
  }
  if (header > 0) {
    m->udh_hex = BytesToHex(bytes.data(), header);
    m->binary = true;
    // GSM septets behind a header are masked to 7 bits and packed again as hex, given the header
    // length, so the data reads like a TPDU body.
    if (alphabet == Alphabet::kGsm7) {
      common::Septets septets(bytes.begin() + static_cast<ptrdiff_t>(header), bytes.end());
      for (uint8_t& s : septets) s &= 0x7F;
      m->data = common::PackSeptetsHex(septets, header);
    } else {
      m->data = BytesToHex(bytes.data() + header, bytes.size() - header);
    }
  } else if ((f.esm_class & kEsmClassUdhi) && !bytes.empty()) {
    // The header's length octet runs past the data: hand everything on as
    // it came rather than guess where the header ends.
    m->binary = true;
    m->data = BytesToHex(bytes.data(), bytes.size());
  } else if (alphabet == Alphabet::kGsm7) {
    m->data = common::GsmToUtf8(bytes);
  } else if (alphabet == Alphabet::kAscii || alphabet == Alphabet::kLatin1) {
    m->data = SingleByteToUtf8(bytes.data(), bytes.size());
  } else {
    m->binary = true;
    m->data = BytesToHex(bytes.data(), bytes.size());
  }

  std::string extra;
  if (!f.service_type->empty()) AppendItem(&extra, "ServiceType=" + CleanValue(*f.service_type));

  const uint8_t type = f.esm_class & kEsmClassTypeMask;
  const bool receipt =
      type == kEsmClassDeliveryReceipt || type == kEsmClassIntermediateNotification;
  // For a receipt, the receipted_message_id TLV wins over the id in the text, and the
  // message_state TLV wins over the text's stat. The text is parsed only when there is no header.
  // With neither source, an intermediate notification counts as in transit and a receipt as
  // delivered.
  if (receipt) {
    DeliveryReceipt text;
    const bool parsed = header == 0 && ParseDeliveryReceipt(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &text);
    std::string id;
    if (!f.tlvs->GetCString(kTagReceiptedMessageId, &id) && parsed) id = text.id;
    uint8_t state = 0;
    uint32_t state_flags = 0;
    if (f.tlvs->GetU8(kTagMessageState, &state)) {
      state_flags = StateFlagsFromMessageState(state);
    } else if (parsed) {
      state_flags = StateFlagsFromStat(text.stat);
    }
    if (state_flags == 0) {
      state_flags = type == kEsmClassIntermediateNotification ? kFlagInTransit : kFlagDelivered;
    }
    m->flags |= kFlagReceipt | state_flags;
    m->message_id = CleanValue(id);
    // Only a non-empty id asks the gateway to resolve the receipt against its sent messages.
    if (!m->message_id.empty()) AppendItem(&extra, "ResolveReceiptID=Yes");
    if (parsed && !text.id.empty()) AppendItem(&extra, "ReceiptMsgIdOrig=" + CleanValue(text.id));
  } else if (std::string id; f.tlvs->GetCString(kTagReceiptedMessageId, &id)) {
    m->message_id = CleanValue(id);
  }

  // Every other TLV is passed on as "SMPPOption_XXXX=hex", the same form AddOptions reads, so
  // options survive a relay. The payload and receipted id are always skipped; message_state is
  // skipped only when it was already turned into flags.
  for (const Tlv& t : f.tlvs->items) {
    if (t.tag == kTagMessagePayload) continue;
    if (t.tag == kTagReceiptedMessageId) continue;
    if (receipt && t.tag == kTagMessageState) continue;
    // "SMPPOption_" plus four hex digits and '=' is 16 characters, well within the buffer.
    char name[32];
    std::snprintf(name, sizeof name, "SMPPOption_%04X=", t.tag);
    AppendItem(&extra, name + BytesToHex(t.value.data(), t.value.size()));
  }
  m->extra = std::move(extra);
}

}  // namespace

// Examples: 0x18 is a general group with bits 3-2 of 0x08, so UCS-2; 0x30 has the compressed bit,
// so octets; 0xF4 has bit 2 set, so octets, and 0xF0 gives GSM.
Alphabet AlphabetOf(uint8_t dcs) {
  switch (dcs) {
    case 0x00: return Alphabet::kGsm7;
    case 0x01: return Alphabet::kAscii;
    case 0x03: return Alphabet::kLatin1;
    case 0x08: return Alphabet::kUcs2;
    default: break;
  }
  if (dcs < 0x10) return Alphabet::kOctets;  // 8-bit data and national character sets
  if (dcs < 0x80) {
    // General data coding groups: bit 5 compressed, bits 3-2 the alphabet.
    if (dcs & 0x20) return Alphabet::kOctets;
    switch (dcs & 0x0C) {
      case 0x00: return Alphabet::kGsm7;
      case 0x08: return Alphabet::kUcs2;
      default: return Alphabet::kOctets;
    }
  }
  if (dcs < 0xC0) return Alphabet::kOctets;  // reserved groups
  if (dcs < 0xE0) return Alphabet::kGsm7;    // message waiting, default alphabet
  if (dcs < 0xF0) return Alphabet::kUcs2;    // message waiting, UCS-2
  return (dcs & 0x04) ? Alphabet::kOctets : Alphabet::kGsm7;
}

// The body is reset first, so no field of an earlier message survives a failed build.
uint32_t BuildShortMessage(const GatewayMessage& in, uint8_t version, bool deliver,
                           ShortMessageBody* out) {
  *out = ShortMessageBody{};
  EncodeAddress(in.sender, &out->source_addr_ton, &out->source_addr_npi, &out->source_addr);
  EncodeAddress(in.recipient, &out->dest_addr_ton, &out->dest_addr_npi, &out->destination_addr);
  // Address lengths must stay below kMaxSmAddress; a source address may be empty.
  if (out->source_addr.size() >= kMaxSmAddress) return kEsmeRInvSrcAdr;
  // A deliver_sm may go without a destination: the receipt of a message
  // that was sent without a sender has no one else to name.
  if ((!deliver && out->destination_addr.empty()) ||
      out->destination_addr.size() >= kMaxSmAddress) {
    return kEsmeRInvDstAdr;
  }

  std::vector<uint8_t> octets;
  if (!in.udh_hex.empty()) {
    // The header must hold exactly its own length: "050003A40201" is six octets with a first octet
    // of 5 and passes, while a shorter or longer hex fails.
    if (!HexToBytes(in.udh_hex, &octets) || octets.empty() || size_t{octets[0]} + 1 != octets.size()) {
      return kResultBadArgument;
    }
    out->esm_class |= kEsmClassUdhi;
  }
  const size_t header = octets.size();
  const Alphabet alphabet = AlphabetOf(in.dcs);
  if (in.binary) {
    std::vector<uint8_t> data;
    if (!HexToBytes(in.data, &data)) return kResultBadArgument;
    // Binary GSM data arrives as packed septets; they are unpacked past the header length to one
    // septet per octet. The hex check above still rejects malformed data first.
    if (alphabet == Alphabet::kGsm7) {
      // Packed septets behind the header, as in a TPDU: SMPP wants one a octet.
      common::Septets septets =
          common::UnpackSeptets(in.data, common::kMaxUnpackedSeptets, header);
      octets.insert(octets.end(), septets.begin(), septets.end());
    } else {
      octets.insert(octets.end(), data.begin(), data.end());
    }
  } else {
    std::vector<uint8_t> data = TextToOctets(in.data, alphabet);
    octets.insert(octets.end(), data.begin(), data.end());
  }

  out->protocol_id = in.pid;
  out->data_coding = in.dcs;
  if (in.flags & kFlagReplyPath) out->esm_class |= kEsmClassReplyPath;

  std::string value;
  // ServiceType comes from the extra parameters and must stay below kMaxServiceType; without it
  // the field stays empty.
  if (FindExtraParameter(in.extra, "ServiceType", &value)) {
    if (value.size() >= kMaxServiceType) return kEsmeRInvSerTyp;
    out->service_type = value;
  }
  // Optional parameters exist only from SMPP 3.4, so for older versions all SMPPOption_ items are
  // dropped.
  if (version >= kSmppVersion34) AddOptions(in.extra, &out->tlvs);

  if (deliver) {
    if (in.flags & kFlagReceipt) {
      out->esm_class |= kEsmClassDeliveryReceipt;
      if (version >= kSmppVersion34) {
        // In-transit wins over failed, and failed over delivered. A message id that is empty or
        // not shorter than kMaxMessageId is left out while the state TLV is still set.
        const uint8_t state = (in.flags & kFlagInTransit) ? kMessageStateEnroute
                              : (in.flags & kFlagFailed)  ? kMessageStateUndeliverable
                                                          : kMessageStateDelivered;
        if (!in.message_id.empty() && in.message_id.size() < kMaxMessageId) {
          out->tlvs.SetCString(kTagReceiptedMessageId, in.message_id);
        }
        out->tlvs.SetU8(kTagMessageState, state);
      }
    }
  } else {
    // The same precedence FillReceived reads back: a request for every receipt beats the
    // failure-only request.
    if (in.flags & kFlagReceiptRequested) {
      out->registered_delivery = kRegisteredDeliveryReceipt;
    } else if (in.flags & kFlagNonDeliveryReceipt) {
      out->registered_delivery = kRegisteredDeliveryReceiptOnFailure;
    }
    if (FindExtraParameter(in.extra, "Validity", &value)) {
      // A Validity value that is neither a unit form nor an SMPP time leaves the validity period
      // empty.
      out->validity_period = ValidityToSmppTime(value);
    }
  }
  // SetMessageData places the octets in the body for the version, and its status is the result.
  return SetMessageData(out, octets, version);
}

// Addresses lose control characters; the data comes from MessageData, then FillReceived decodes
// text, flags, id and extras.
GatewayMessage ReadShortMessage(const ShortMessageBody& body) {
  GatewayMessage m;
  m.sender = CleanText(body.source_addr);
  m.recipient = CleanText(body.destination_addr);
  m.pid = body.protocol_id;
  m.dcs = body.data_coding;
  const std::vector<uint8_t> octets = MessageData(body);
  FillReceived({body.esm_class, body.registered_delivery, body.data_coding, &body.service_type,
                &octets, &body.tlvs},
               &m);
  return m;
}

// A data_sm carries its data only in the message_payload TLV; without it the data is empty. The
// pid is left at its default.
GatewayMessage ReadDataSm(const DataSmBody& body) {
  GatewayMessage m;
  m.sender = CleanText(body.source_addr);
  m.recipient = CleanText(body.destination_addr);
  m.dcs = body.data_coding;
  std::vector<uint8_t> octets;
  if (const Tlv* payload = body.tlvs.Find(kTagMessagePayload)) octets = payload->value;
  FillReceived({body.esm_class, body.registered_delivery, body.data_coding, &body.service_type,
                &octets, &body.tlvs},
               &m);
  return m;
}

namespace {

// True only with the header indicator set and data that is empty or shorter than its length octet
// claims: {5, 0, 3} needs 6 octets and has 3.
bool HeaderRunsPast(uint8_t esm_class, const std::vector<uint8_t>& octets) {
  if ((esm_class & kEsmClassUdhi) == 0) return false;
  return octets.empty() || size_t{octets[0]} + 1 > octets.size();
}

}  // namespace

bool HeaderRunsPastData(const ShortMessageBody& body) {
  return HeaderRunsPast(body.esm_class, MessageData(body));
}

// False when none of the three segmentation TLVs is there. Otherwise true when any is missing (a
// count or number that does not read as one octet counts as missing) or IsJoinablePart rejects the
// count and number.
bool SegmentationNamesNoPart(const TlvList& tlvs) {
  const bool reference = tlvs.Has(kTagSarMsgRefNum);
  uint8_t count = 0;
  uint8_t number = 0;
  const bool has_count = tlvs.GetU8(kTagSarTotalSegments, &count);
  const bool has_number = tlvs.GetU8(kTagSarSegmentSeqnum, &number);
  if (!reference && !has_count && !has_number) return false;
  return !reference || !has_count || !has_number || !common::IsJoinablePart(count, number);
}

bool HeaderRunsPastData(const DataSmBody& body) {
  const Tlv* payload = body.tlvs.Find(kTagMessagePayload);
  return HeaderRunsPast(body.esm_class, payload != nullptr ? payload->value
                                                           : std::vector<uint8_t>());
}

// The first item whose name matches in any case wins, and its value loses blanks at both ends. A
// name with a blank before the '=' does not match.
bool FindExtraParameter(std::string_view extra, std::string_view name, std::string* value) {
  bool found = false;
  ForEachItem(extra, [&](std::string_view item_name, std::string_view item_value) {
    if (!found && SameLetters(item_name, name)) {
      while (!item_value.empty() && item_value.front() == ' ') item_value.remove_prefix(1);
      while (!item_value.empty() && item_value.back() == ' ') item_value.remove_suffix(1);
      value->assign(item_value);
      found = true;
    }
  });
  return found;
}

// The output is cleared first. Odd length or a non-hex digit fails; after a failure the output may
// hold the bytes decoded so far.
bool HexToBytes(std::string_view hex, std::vector<uint8_t>* out) {
  out->clear();
  if (hex.size() % 2 != 0) return false;
  out->reserve(hex.size() / 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Upper-case digits, two per byte, the form HexToBytes reads back.
std::string BytesToHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out;
}

// Null pointers become empty strings. pid and dcs keep only their low eight bits, so 0x108 gives
// dcs 0x08.
GatewayMessage MessageFromArguments(const char* sender, const char* recipient, unsigned int pid,
                                    unsigned int dcs, const char* udh, const char* data,
                                    unsigned int flags, int binary, const char* message_id,
                                    const char* extra) {
  GatewayMessage m;
  m.sender = Text(sender);
  m.recipient = Text(recipient);
  m.pid = static_cast<uint8_t>(pid);
  m.dcs = static_cast<uint8_t>(dcs);
  m.udh_hex = Text(udh);
  m.data = Text(data);
  m.flags = flags;
  m.binary = binary != 0;
  m.message_id = Text(message_id);
  m.extra = Text(extra);
  return m;
}

std::string Text(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

// Copies at most size - 1 bytes and always ends with a zero; with a null buffer or size 0 nothing
// is written.
void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace lurvin
