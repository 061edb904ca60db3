// Binary MMS headers as text lines; see mms_headers.h.
#include "common/mime/mms_headers.h"

#include <cstdio>

#include "common/strings/dates.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

namespace common {
namespace {

// The well-known field code of Content-Type; RenderMmsHeaders stops at it, since the body follows
// that field's value.
constexpr uint8_t kFieldContentType = 0x84;
// The rendered words for the 0x80 and 0x81 octets of a yes/no field, used by the yes_no lambda in
// RenderField.
constexpr char kYes[] = "Yes";
constexpr char kNo[] = "No";

// One field value: [pos, end) holds exactly its octets.
struct Value {
  // The bounds come from SkipWspValue or a length form, so the decoders below stop at end rather
  // than at the end of the PDU.
  const uint8_t* pos;
  const uint8_t* end;
  bool empty() const { return pos >= end; }
  // Only valid when !empty(); each caller checks empty() first, or reads first only after a check
  // that rules out an empty value.
  uint8_t first() const { return *pos; }
};

// 127 (0x7F) counts as a text start, so a quoted text whose first octet is 0x7F is read as text.
bool IsTextStart(uint8_t c) { return c >= 32 && c <= 127; }

// Decimal text of a number, used for every numeric rendering below.
std::string U(uint32_t n) { return std::to_string(n); }

// A text value: first octet 32 to 127, up to its NUL inside the value. A
// leading quote (0x22 of a Quoted-string, 0x7F) is dropped.
bool ReadText(Value v, std::string& text) {
  // A value that is empty, or starts below 32 (a length form or a control octet) or at 0x80 and up
  // (a token), is not a text; the caller then tries another form.
  if (v.empty() || !IsTextStart(v.first())) return false;
  const uint8_t* p = v.pos;
  if (!DecodeTextString(p, v.end, text)) return false;
  // Only one '"' is removed here, so "\"abc" renders as abc and "\"\"abc" as "abc with one quote
  // left.
  if (!text.empty() && text[0] == '"') text.erase(0, 1);
  // Blanking keeps a header line on one line, whatever bytes the sender put in the text.
  text = BlankControlBytes(text);
  return true;
}

// The octets of a value-length form: the content after the length.
bool ReadLengthForm(Value v, Value& inner) {
  // A length form starts with an octet 0 to 31 (a short length, or 31 followed by a uintvar);
  // anything above 31 is a text or token.
  if (v.empty() || v.first() > 31) return false;
  const uint8_t* p = v.pos;
  uint32_t length = 0;
  if (!DecodeValueLength(p, v.end, length)) return false;
  // inner covers exactly the declared length after the length octets; the caller decodes the
  // value's content from there.
  inner = {p, p + length};
  return true;
}

// An Encoded-string-value: a text, or value-length, charset, text. The
// rendered form is the bare text for a plain text or utf-8 (unless
// always_encode), else an encoded word.
bool ReadEncodedString(Value v, bool always_encode, std::string& rendered) {
  std::string text;
  // The plain-text form is tried first; only a value starting below 32 reaches the charset form.
  if (ReadText(v, text)) {
    rendered = text;
    return true;
  }
  Value inner;
  if (!ReadLengthForm(v, inner)) return false;
  const uint8_t* p = inner.pos;
  uint32_t charset = 0;
  // Inside the length form come a charset number, then the text.
  if (!DecodeIntegerValue(p, inner.end, charset)) return false;
  std::string raw;
  if (!DecodeTextString(p, inner.end, raw)) return false;
  const std::string name = WspCharsetName(charset);
  // For example, a charset named utf-8 with text Hi renders as Hi, or, with always_encode, as an
  // encoded word built by EncodeHeaderWord from the charset name and Hi.
  if (!always_encode && EqualsNoCase(name, "utf-8")) {
    rendered = BlankControlBytes(raw);
  } else {
    rendered = EncodeHeaderWord(name, raw);
  }
  return true;
}

// Seconds since the Unix epoch, rendered as an HTTP date.
std::string HttpDate(uint32_t seconds) { return FormatHttpDate(UtcFromEpoch(seconds)); }

bool ReadLong(Value v, uint32_t& n) {
  const uint8_t* p = v.pos;
  // A Long-integer starts with its own length octet (0 to 30); a token or text first octet is
  // refused before decoding.
  return !v.empty() && v.first() <= 30 && DecodeLongInteger(p, v.end, n);
}

// The forward counts of Previously-Sent-By and -Date, the numbers of
// Mbox-Totals and -Quotas, Message-Count, Start and Limit: Integer-values,
// as every relay writes them (a uintvar would also end where the value
// scanner does not think it ends).
bool ReadCount(Value v, uint32_t& n, const uint8_t** after = nullptr) {
  const uint8_t* p = v.pos;
  const bool ok = DecodeIntegerValue(p, v.end, n);
  // after is set even when decoding fails, to wherever the decoder stopped; callers use it only on
  // success.
  if (after != nullptr) *after = p;
  return ok;
}

// Delivery-Time, Expiry, Reply-Charging-Deadline.
bool ReadTimeValue(Value v, std::string& out) {
  Value inner;
  // The first octet inside the length form says which kind of time follows.
  if (!ReadLengthForm(v, inner) || inner.empty()) return false;
  const uint8_t token = inner.first();
  uint32_t n = 0;
  const uint8_t* p = inner.pos + 1;
  // 0x80 is an absolute time: a Long-integer of epoch seconds, rendered as a date.
  if (token == 0x80 && DecodeLongInteger(p, inner.end, n)) {
    out = HttpDate(n);
    return true;
  }
  // 0x81 is a relative time: an Integer-value rendered as a plain number of seconds, so a value 02
  // 81 8A gives "10".
  if (token == 0x81 && DecodeIntegerValue(p, inner.end, n)) {
    out = U(n);
    return true;
  }
  return false;
}

const char* Pick(uint8_t octet, uint8_t first, std::initializer_list<const char*> names) {
  // The octet indexes names from first: Priority 0x82 with first 0x80 gives names[2], "high"; 0x7F
  // or 0x83 gives nullptr.
  if (octet < first || octet - first >= static_cast<int>(names.size())) return nullptr;
  return names.begin()[octet - first];
}

// The name of a token from 0x80, or its number.
std::string PickOrNumber(uint8_t octet, std::initializer_list<const char*> names) {
  // An octet past the list still renders, as its decimal number: Status 0x88 gives "136".
  const char* name = Pick(octet, 0x80, names);
  return name != nullptr ? std::string(name) : U(octet);
}

// One status code and its name; the tables below are sparse, so they are searched rather than
// indexed.
struct Coded {
  uint8_t code;
  const char* name;
};

// Codes grouped as 0x80s, transient 0xC0s and permanent 0xE0s; CodedName searches this list
// linearly.
constexpr Coded kResponseStatus[] = {
    {0x80, "Ok"},
    {0x81, "Error-unspecified"},
    {0x82, "Error-service-denied"},
    {0x83, "Error-message-format-corrupt"},
    {0x84, "Error-sending-address-unresolved"},
    {0x85, "Error-message-not-found"},
    {0x86, "Error-network-problem"},
    {0x87, "Error-content-not-accepted"},
    {0x88, "Error-unsupported-message"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-sending-address-unresolved"},
    {0xC2, "Error-transient-message-not-found"},
    {0xC3, "Error-transient-network-problem"},
    {0xC4, "Error-transient-partial-success"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-sending-address-unresolved"},
    {0xE4, "Error-permanent-message-not-found"},
    {0xE5, "Error-permanent-content-not-accepted"},
    {0xE6, "Error-permanent-reply-charging-limitations-not-met"},
    {0xE7, "Error-permanent-reply-charging-request-not-accepted"},
    {0xE8, "Error-permanent-reply-charging-forwarding-denied"},
    {0xE9, "Error-permanent-reply-charging-not-supported"},
    {0xEA, "Error-permanent-address-hiding-not-supported"},
};
constexpr Coded kRetrieveStatus[] = {
    {0x80, "Ok"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-message-not-found"},
    {0xC2, "Error-transient-network-problem"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-not-found"},
    {0xE3, "Error-permanent-content-unsupported"},
};
constexpr Coded kStoreStatus[] = {
    {0x80, "Success"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-network-problem"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-message-not-found"},
    {0xE4, "Error-permanent-mmbox-full"},
};

template <size_t N>
std::string CodedName(const Coded (&table)[N], uint8_t code) {
  for (const Coded& c : table) {
    if (c.code == code) return c.name;
  }
  return U(code);
}

// One rendered field; false when it writes nothing.
bool RenderField(uint8_t field, Value v, const MmsHeaderOptions& options, std::string& line) {
  std::string s;
  // An empty value gives 0, which no yes/no, token or code check accepts, so those cases need no
  // separate empty test.
  const uint8_t first = v.empty() ? 0 : v.first();
  auto yes_no = [&](const char* name) {
    if (first != 0x80 && first != 0x81) return false;
    line = std::string(name) + ": " + (first == 0x80 ? kYes : kNo);
    return true;
  };
  auto text = [&](const char* name) {
    if (!ReadText(v, s)) return false;
    line = std::string(name) + ": " + s;
    return true;
  };
  auto encoded = [&](const char* name, bool always) {
    if (!ReadEncodedString(v, always, s)) return false;
    line = std::string(name) + ": " + s;
    return true;
  };
  auto number = [&](const char* name) {
    uint32_t n = 0;
    if (!ReadCount(v, n)) return false;
    line = std::string(name) + ": " + U(n);
    return true;
  };
  auto long_number = [&](const char* name) {
    uint32_t n = 0;
    if (!ReadLong(v, n)) return false;
    line = std::string(name) + ": " + U(n);
    return true;
  };
  auto time_value = [&](const char* name) {
    if (!ReadTimeValue(v, s)) return false;
    line = std::string(name) + ": " + s;
    return true;
  };
  auto picked = [&](const char* name, uint8_t base, std::initializer_list<const char*> names) {
    // Pick already bounds the index; the empty check keeps first from standing in for a missing
    // octet.
    const char* value = v.empty() ? nullptr : Pick(first, base, names);
    if (value == nullptr) return false;
    line = std::string(name) + ": " + value;
    return true;
  };
  auto coded = [&](const char* name, const auto& table) {
    // Any octet from 0x80 renders: a known code by name, an unknown one by number.
    if (v.empty() || first < 0x80) return false;
    line = std::string(name) + ": " + CodedName(table, first);
    return true;
  };
  // Value-length, a token (or index), then a text or encoded text / number.
  auto token_pair = [&](const char* name, bool index, std::initializer_list<const char*> tokens,
                        bool then_number) {
    Value inner;
    if (!ReadLengthForm(v, inner) || inner.empty()) return false;
    std::string head;
    const uint8_t* p = inner.pos;
    if (index) {
      uint32_t n = 0;
      if (!ReadCount(inner, n, &p)) return false;
      head = U(n);
    } else {
      const char* token = Pick(inner.first(), 0x80, tokens);
      if (token == nullptr) return false;
      head = token;
      // A token is one octet, so the cursor moves past it by hand; the index form's cursor was
      // moved by ReadCount.
      ++p;
    }
    const Value rest{p, inner.end};
    if (then_number) {
      uint32_t n = 0;
      if (!ReadCount(rest, n)) return false;
      s = U(n);
    } else if (!ReadEncodedString(rest, true, s) || s.empty()) {
      // An encoded text is always a word here; a plain text stays bare.
      if (!ReadText(rest, s)) return false;
    }
    // For example, X-Mms-MM-Flags with token 0x80 and text Seen gives "X-Mms-MM-Flags:
    // Add-token,Seen".
    line = std::string(name) + ": " + head + "," + s;
    return true;
  };

  switch (field) {
    // With skip_recipients set, Bcc, Cc and To render nothing; RenderMmsHeaders still skips their
    // values.
    case 0x81: return !options.skip_recipients && encoded("Bcc", false);
    case 0x82: return !options.skip_recipients && encoded("Cc", false);
    case 0x83: return text("Content-Location");
    case 0x85: {
      uint32_t n = 0;
      if (!ReadLong(v, n)) return false;
      line = "Date: " + HttpDate(n);
      return true;
    }
    case 0x86: return yes_no("Delivery-report");
    case 0x87: return time_value("Delivery-time");
    case 0x88: return time_value("Expiry");
    case 0x89: {
      if (options.skip_from) return false;
      Value inner;
      if (!ReadLengthForm(v, inner) || inner.empty()) return false;
      // 0x81 means the address is left to be filled in; there is no text to read.
      if (inner.first() == 0x81) {
        line = "From: Insert-address-token";
        return true;
      }
      // 0x80 is followed by the address itself as an Encoded-string-value.
      if (inner.first() != 0x80 || !ReadEncodedString({inner.pos + 1, inner.end}, false, s)) return false;
      line = "From: " + s;
      return true;
    }
    case 0x8A:
      return picked("Message-class", 0x80, {"Personal", "Advertisement", "Informational", "Auto"});
    case 0x8B: return text("Message-id");
    case 0x8C:
      return picked("Message-type", 0x80,
                    {"m-send-req", "m-send-conf", "m-notification-ind", "m-notifyresp-ind",
                     "m-retrieve-conf", "m-acknowledge-ind", "m-delivery-ind", "m-read-rec-ind",
                     "m-read-orig-ind", "m-forward-req", "m-forward-conf", "m-mbox-store-req",
                     "m-mbox-store-conf", "m-mbox-view-req", "m-mbox-view-conf", "m-mbox-upload-req",
                     "m-mbox-upload-conf", "m-mbox-delete-req", "m-mbox-delete-conf", "m-mbox-descr"});
    case 0x8D: {
      if (v.empty() || first < 0x80) return false;
      // Bits 4 to 6 are the major and the low nibble the minor, 15 meaning none: 0x92 gives "1.2",
      // 0x9F gives "1".
      const unsigned major = (first >> 4) & 0x07, minor = first & 0x0F;
      line = "MMS-version: " + U(major) + (minor == 15 ? "" : "." + U(minor));
      return true;
    }
    case 0x8E: return long_number("Message-size");
    case 0x8F: return picked("Priority", 0x80, {"low", "normal", "high"});
    case 0x90: return yes_no("Read-reply");
    case 0x91: return yes_no("Report-allowed");
    case 0x92: return coded("Response-status", kResponseStatus);
    case 0x93: return text("Response-text");
    case 0x94:
      // The 0x80 and 0x81 checks also reject an empty value, since first is then 0.
      if (first != 0x80 && first != 0x81) return false;
      line = std::string("Sender-visibility: ") + (first == 0x80 ? "Hide" : "Show");
      return true;
    case 0x95:
      if (v.empty() || first < 0x80) return false;
      line = "Status: " + PickOrNumber(first, {"Expired", "Retrieved", "Rejected", "Deferred", "Unrecognised",
                                               "Indeterminate", "Forwarded", "Unreachable"});
      return true;
    case 0x96: return encoded("Subject", false);
    case 0x97: return !options.skip_recipients && encoded("To", false);
    case 0x98: return text("Transaction-id");
    case 0x99: return coded("X-Mms-Retrieve-Status", kRetrieveStatus);
    case 0x9A: return encoded("X-Mms-Retrieve-Text", true);
    case 0x9B:
      if (first != 0x80 && first != 0x81) return false;
      line = std::string("X-Mms-Read-Status: ") + (first == 0x80 ? "Read" : "Deleted");
      return true;
    case 0x9C:
      return picked("X-Mms-Reply-Charging", 0x80, {"Requested", "Requested-text", "Accepted", "Accepted-text"});
    case 0x9D: return time_value("X-Mms-Reply-Charging-Deadline");
    case 0x9E: return text("X-Mms-Reply-Charging-ID");
    case 0x9F: return long_number("X-Mms-Reply-Charging-Size");
    case 0xA0: return token_pair("X-Mms-Previously-Sent-By", true, {}, false);
    case 0xA1: {
      Value inner;
      if (!ReadLengthForm(v, inner)) return false;
      uint32_t index = 0, n = 0;
      const uint8_t* p = inner.pos;
      if (!ReadCount(inner, index, &p) || !ReadLong({p, inner.end}, n)) return false;
      // The index is an Integer-value and the date a Long-integer of epoch seconds, e.g. "2,"
      // followed by the HTTP date.
      line = "X-Mms-Previously-Sent-Date: " + U(index) + "," + HttpDate(n);
      return true;
    }
    case 0xA2: return yes_no("X-Mms-Store");
    case 0xA3: return picked("X-Mms-MM-State", 0x80, {"Draft", "Sent", "New", "Retrieved", "Forwarded"});
    case 0xA4: return token_pair("X-Mms-MM-Flags", false, {"Add-token", "Remove-token", "Filter-token"}, false);
    case 0xA5: return coded("X-Mms-Store-Status", kStoreStatus);
    case 0xA6: return encoded("X-Mms-Store-Status-Text", true);
    case 0xA7: return yes_no("X-Mms-Stored");
    case 0xA9: return yes_no("X-Mms-Totals");
    case 0xAA: return token_pair("X-Mms-Mbox-Totals", false, {"Message-total-token", "Size-total-token"}, true);
    case 0xAB: return yes_no("X-Mms-Quotas");
    case 0xAC: return token_pair("X-Mms-Mbox-Quotas", false, {"Message-quota-token", "Size-quota-token"}, true);
    case 0xAD: return number("X-Mms-Message-Count");
    case 0xAF: return number("X-Mms-Start");
    case 0xB1: return yes_no("X-Mms-Distribution-Indicator");
    case 0xB3: return number("X-Mms-Limit");
    case 0xB4:
      // Only 0x80 is rendered; any other octet writes nothing.
      if (first != 0x80) return false;
      line = "X-Mms-Recommended-Retrieval-Mode: Manual";
      return true;
    // This code carries the text form of the same header name as 0xB4, always as an encoded word.
    case 0xB5: return encoded("X-Mms-Recommended-Retrieval-Mode", true);
    case 0xB6: return encoded("X-Mms-Status-Text", true);
    case 0xB7: return text("X-Mms-Applic-ID");
    case 0xB8: return text("X-Mms-Reply-Applic-ID");
    case 0xB9: return text("X-Mms-Aux-Applic-Info");
    case 0xBA:
      if (v.empty() || first < 0x80) return false;
      line = "X-Mms-Content-Class: " + PickOrNumber(first, {"text", "image-basic", "image-rich", "video-basic",
                                                            "video-rich", "megapixel", "content-basic",
                                                            "content-rich"});
      return true;
    case 0xBB: return yes_no("X-Mms-DRM-Content");
    case 0xBC: return yes_no("X-Mms-Adaptation-Allowed");
    case 0xBD: return text("X-Mms-Replace-ID");
    case 0xBE: return text("X-Mms-Cancel-ID");
    case 0xBF:
      // Only 0x80 and 0x81 are known; an empty value or any other octet renders nothing.
      if (first == 0x80) line = "X-Mms-Cancel-Status: Cancel Request Successfully received";
      else if (first == 0x81) line = "X-Mms-Cancel-Status: Cancel Request corrupted";
      else return false;
      return true;
    default:
      // Codes not listed, such as 0xA8 or 0xAE, render nothing; RenderMmsHeaders still steps over
      // their values.
      return false;
  }
}

std::string QValue(uint32_t q) {
  char buf[16];
  // 1 to 100 gives two decimals from q - 1, so 51 gives "0.50"; above 100 gives three decimals
  // from q - 100, so 333 gives "0.233"; 0 gives "0.00".
  if (q >= 1 && q <= 100) {
    std::snprintf(buf, sizeof buf, "0.%02u", q - 1);
  } else if (q > 100) {
    std::snprintf(buf, sizeof buf, "0.%03u", (q - 100) % 1000);
  } else {
    std::snprintf(buf, sizeof buf, "0.00");
  }
  return buf;
}

// One typed or untyped parameter at p (inside [p, end)): its text, "" when
// it writes nothing. False ends the parameter list.
bool RenderParameter(const uint8_t*& p, const uint8_t* end, std::string& out) {
  // The caller guarantees p < end before the call.
  const uint8_t code = *p;
  // An octet below 33 cannot start a parameter name or code, so it ends the list.
  if (code < 33) return false;
  // An untyped parameter: a text name, then a text, an integer or some other value.
  if (code < 0x80) {
    std::string name, value;
    if (!DecodeTextString(p, end, name)) return false;
    out += "; " + BlankControlBytes(name);
    // A name with nothing after it inside the value renders as "; name" with no "=".
    if (p < end) {
      const uint8_t* v = p;
      uint32_t n = 0;
      if (IsTextStart(*v)) {
        if (DecodeTextString(p, end, value)) {
          if (!value.empty() && value[0] == '"') value.erase(0, 1);
          out += "=" + BlankControlBytes(value);
        } else {
          // A value that looks like text but fails to decode ends the list, as p reaching end
          // stops the caller's loop.
          p = end;
        }
      } else if (DecodeIntegerValue(p, end, n)) {
        out += "=" + U(n);
      } else {
        // A value of another form is stepped over without being rendered.
        p = SkipWspValue(v, end);
      }
    }
    return true;
  }
  // A typed parameter: skip its code octet, then take the value's extent from the scanner.
  ++p;
  const Value v{p, SkipWspValue(p, end)};
  // next is where the caller resumes; each case leaves it at the scanned end unless it sets it.
  const uint8_t* next = v.end;
  std::string s;
  uint32_t n = 0;
  // A separate cursor for the integer decoders, so v and p stay as they were.
  const uint8_t* q = p;
  auto text_param = [&](const char* name) {
    if (ReadText(v, s)) out += std::string("; ") + name + "=" + s;
  };
  auto int_param = [&](const char* name) {
    if (DecodeIntegerValue(q, end, n)) out += std::string("; ") + name + "=" + U(n);
  };
  auto date_param = [&](const char* name) {
    if (ReadLong(v, n)) out += std::string("; ") + name + "=" + HttpDate(n);
  };
  switch (code) {
    case 0x80:
      if (!DecodeUintvar(q, end, n)) return false;
      // Q is a uintvar, so the caller resumes where the uintvar ended rather than at the scanned
      // end.
      next = q;
      out += "; Q=" + QValue(n);
      break;
    case 0x81:
      // The charset is a text, 0x80 for any charset ("*"), or a number named by WspCharsetName.
      if (ReadText(v, s)) {
        out += "; charset=" + s;
      } else if (!v.empty() && v.first() == 0x80) {
        out += "; charset=*";
      } else if (DecodeIntegerValue(q, end, n)) {
        out += std::string("; charset=") + WspCharsetName(n);
      }
      break;
    case 0x82:
      // The version octet packs major and minor as the MMS-version field does: 0x92 gives "1.2".
      if (!v.empty() && v.first() >= 0x80) {
        const unsigned major = (v.first() >> 4) & 0x07, minor = v.first() & 0x0F;
        out += "; version=" + U(major) + (minor == 15 ? "" : "." + U(minor));
      } else if (ReadText(v, s)) {
        out += "; version=" + s;
      }
      break;
    case 0x83: int_param("type"); break;
    case 0x85: case 0x97: text_param("name"); break;
    case 0x86: case 0x98: text_param("filename"); break;
    // This code renders nothing; its value is still stepped over through next.
    case 0x87: break;
    case 0x88: int_param("padding"); break;
    case 0x89:
      // A well-known type is named from its low 7 bits; otherwise the type is read as text.
      if (!v.empty() && v.first() >= 0x80) {
        out += std::string("; type=") + WspContentTypeName(v.first() & 0x7F);
      } else {
        text_param("type");
      }
      break;
    case 0x8A: case 0x99: text_param("start"); break;
    case 0x8B: case 0x9A: text_param("start-info"); break;
    case 0x8C: case 0x9B: text_param("comment"); break;
    case 0x8D: case 0x9C: text_param("domain"); break;
    case 0x8E: int_param("max-age"); break;
    case 0x8F: case 0x9D: text_param("path"); break;
    case 0x90: out += "; secure"; break;
    case 0x91: int_param("SEC"); break;
    case 0x92: text_param("MAC"); break;
    case 0x93: date_param("creation-date"); break;
    case 0x94: date_param("modification-date"); break;
    case 0x95: date_param("read-date"); break;
    case 0x96: int_param("size"); break;
    default:
      // An unknown code is stepped over when its value starts with a token or text octet; an empty
      // value or one starting with another octet below 0x80 ends the list.
      if (v.empty() || (v.first() < 0x80 && !IsTextStart(v.first()))) return false;
      break;
  }
  p = next;
  return true;
}

}  // namespace

// Each byte below 0x20, and 0x7F, becomes a space; bytes 0x80 and up are kept, so multibyte UTF-8
// passes through and the length never changes.
std::string BlankControlBytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return out;
}

namespace {

// Builds one Q-encoded word, "=?charset?Q?text?=", with the charset name blanked so it cannot
// break the line.
std::string QEncodedWord(std::string_view charset, std::string_view text, bool encode_blanks) {
  std::string out = "=?" + BlankControlBytes(charset) + "?Q?";
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // '=', '?', '_', control bytes other than 27, bytes 127 and up, and, with encode_blanks,
    // spaces become '=' plus two hex digits: "a=b" gives "a=3Db".
    if (b == '=' || b == '?' || b == '_' || (b < 32 && b != 27) || b >= 127 || (encode_blanks && b == ' ')) {
      out.push_back('=');
      out.push_back(HexDigitChar(b >> 4));
      out.push_back(HexDigitChar(b & 0x0F));
    } else {
      out.push_back(c);
    }
  }
  return out + "?=";
}

}  // namespace

std::string EncodeHeaderWord(std::string_view charset, std::string_view text) {
  // The text is cut to kMaxEncodedWordText bytes; only when something was cut is it trimmed back
  // to a UTF-8 boundary, so no character is split.
  std::string cut(text.substr(0, kMaxEncodedWordText));
  if (cut.size() < text.size()) CutAtUtf8Boundary(cut, kMaxEncodedWordText);
  return QEncodedWord(charset, cut, false);
}

// The mail form has no length cut and encodes spaces, unlike EncodeHeaderWord.
std::string EncodeMailHeaderWord(std::string_view charset, std::string_view text) {
  return QEncodedWord(charset, text, true);
}

// Renders a content-type value and moves pos past it: a well-known number, a text, or a length
// form holding a media type and parameters; media gets the type without parameters.
std::string RenderWspContentType(const uint8_t*& pos, const uint8_t* end, std::string* media) {
  std::string out;
  if (pos >= end) return out;
  const uint8_t first = *pos;
  if (first >= 0x80) {
    out = WspContentTypeName(first & 0x7F);
    ++pos;
  } else if (IsTextStart(first)) {
    // A media type sent as text is read whole, first character included.
    if (!DecodeTextString(pos, end, out)) pos = end;
    // The media type is cut to kMaxMediaTypeText characters before blanking.
    out = BlankControlBytes(out.substr(0, kMaxMediaTypeText));
  } else {
    uint32_t length = 0;
    if (!DecodeValueLength(pos, end, length)) {
      // An unreadable length consumes the rest and renders nothing.
      pos = end;
      return out;
    }
    const uint8_t* value_end = pos + length;
    const uint8_t* p = pos;
    if (p < value_end && *p >= 0x80) {
      out = WspContentTypeName(*p & 0x7F);
      ++p;
    } else if (p < value_end && IsTextStart(*p)) {
      if (!DecodeTextString(p, value_end, out)) p = value_end;
      out = BlankControlBytes(out.substr(0, kMaxMediaTypeText));
    } else {
      p = SkipWspValue(p, value_end);  // a media type of its own length: no text
    }
    // media is set before any parameter is appended, so it holds the bare type only.
    if (media != nullptr) *media = out;
    while (p < value_end) {
      const uint8_t* before = p;
      // The loop also ends when a parameter makes no progress, so a stuck parameter cannot loop
      // forever.
      if (!RenderParameter(p, value_end, out) || p <= before) break;
    }
    // pos always moves to the declared end of the value, wherever the parameter walk stopped.
    pos = value_end;
    return out;
  }
  if (media != nullptr) *media = out;
  return out;
}

void RenderMmsHeaders(const uint8_t* pos, const uint8_t* end, const MmsHeaderOptions& options,
                      MmsHeaderText& result) {
  const uint8_t* const start = pos;
  while (pos < end) {
    const uint8_t field = *pos;
    // A first octet 32 to 127 starts an application header: a text name followed by its value.
    if (field < 0x80 && field >= 32) {
      // An application header: a text name and a text (or other) value.
      std::string name, value;
      if (!DecodeTextString(pos, end, name)) return;
      const uint8_t* value_end = SkipWspValue(pos, end);
      // A value that is not a text still renders, as the name with an empty value.
      const bool text_value = ReadText({pos, value_end}, value);
      pos = value_end;
      name = BlankControlBytes(name);
      // A name with the reserved prefix is not rendered; its name goes to result.dropped instead.
      if (StartsWithNoCase(name, kReservedHeaderPrefix)) {
        result.dropped.push_back(name);
        continue;
      }
      result.lines.push_back(name + ": " + (text_value ? value : std::string()));
      continue;
    }
    if (field < 32) {
      // An octet below 32 where a field code should be starts a value with no field; it is stepped
      // over.
      pos = SkipWspValue(pos, end);  // a stray value
      continue;
    }
    ++pos;
    if (field == kFieldContentType) {
      const std::string type = RenderWspContentType(pos, end, &result.media_type);
      result.lines.push_back(std::string(options.lower_case_content_type ? "Content-type: " : "Content-Type: ") +
                             type);
      // The offset from start at which the body begins, past the Content-Type value.
      result.content_type_end = static_cast<size_t>(pos - start);
      return;
    }
    const uint8_t* value_end = SkipWspValue(pos, end);
    std::string line;
    // A field that renders nothing is still stepped over, so one bad field does not stop the walk.
    if (RenderField(field, {pos, value_end}, options, line)) result.lines.push_back(std::move(line));
    pos = value_end;
  }
}

}  // namespace common
