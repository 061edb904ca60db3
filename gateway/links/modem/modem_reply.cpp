// The pure parts of reading a modem: Telnet commands at the start of what
// an IP modem sends, and the bounds of unsolicited +CMT:/+CDS: results.
// No I/O; the fuzz harnesses take this file as it is.
#include <algorithm>
#include <cstdio>

#include "common/strings/strings.h"
#include "gateway/links/modem/modem_device.h"
#include "gateway/links/modem/modem_receive.h"

namespace gw::modem {

namespace {

// These are the standard Telnet command byte values, so every command byte from kSe up is a Telnet
// command.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
// This option is the only one the handler agrees to with WILL.
constexpr uint8_t kOptSuppressGoAhead = 3;

}  // namespace

// Fields count from just after the first ':', or from the start when there is none. For "+CMT:
// ,23", n=1 gives "23" and n=0 gives " ". When there are too few commas, the result is empty.
std::string_view Field(std::string_view header, size_t n) {
  const size_t colon = header.find(':');
  std::string_view rest = colon == std::string_view::npos ? header : header.substr(colon + 1);
  for (size_t i = 0; i < n; ++i) {
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return {};
    rest.remove_prefix(comma + 1);
  }
  return rest.substr(0, rest.find(','));
}

// `next` skips the whole run of CR and LF after the line; for "A\r\nB" at 0 it returns "A" with
// next=3. With no line end the rest is returned and next is npos, so a caller can tell that the
// line may still grow.
std::string_view LineAt(std::string_view text, size_t pos, size_t& next) {
  if (pos > text.size()) pos = text.size();
  const size_t end = text.find_first_of("\r\n", pos);
  if (end == std::string_view::npos) {
    next = std::string_view::npos;
    return text.substr(pos);
  }
  next = end;
  while (next < text.size() && (text[next] == '\r' || text[next] == '\n')) ++next;
  return text.substr(pos, end - pos);
}

// ---- Telnet ----------------------------------------------------------------------

std::string TelnetOptionName(unsigned option) {
  static const char* const kNames[] = {
      "Binary Transmission", "Echo", "Reconnection", "Suppress Go Ahead",
      "Approx Message Size Negotiation", "Status", "Timing Mark",
      "Remote Controlled Trans and Echo", "Output Line Width", "Output Page Size",
      "Output Carriage-Return Disposition", "Output Horizontal Tab Stops",
      "Output Horizontal Tab Disposition", "Output Formfeed Disposition",
      "Output Vertical Tabstops", "Output Vertical Tab Disposition",
      "Output Linefeed Disposition", "Extended ASCII", "Logout", "Byte Macro",
      "Data Entry Terminal", "SUPDUP", "SUPDUP Output", "Send Location", "Terminal Type",
      "End of Record", "TACACS User Identification", "Output Marking",
      "Terminal Location Number", "Telnet 3270 Regime", "X.3 PAD",
      "Negotiate About Window Size", "Terminal Speed", "Remote Flow Control", "Linemode",
      "X Display Location", "Telnet Environment Option", "Telnet Authentication Option"};
  // Options 0–37 come from the table, and 39 has its own name. Any other option is formatted, so
  // 200 gives "Unknown Option 200 (0xC8)".
  if (option < sizeof kNames / sizeof kNames[0]) return kNames[option];
  if (option == 39) return "Telnet Environment Option";
  char text[48];
  std::snprintf(text, sizeof text, "Unknown Option %u (0x%02X)", option, option);
  return text;
}

void HandleTelnetCommands(std::string& buffer, TelnetState& state, std::string& answer,
                          std::vector<std::string>& log) {
  // Each reply is a three-byte IAC, command, option sequence, and is logged as it is appended.
  auto send = [&](uint8_t command, uint8_t option, const char* verb) {
    answer += static_cast<char>(kIac);
    answer += static_cast<char>(command);
    answer += static_cast<char>(option);
    log.push_back(std::string("Telnet OUT:  ") + verb + " " + TelnetOptionName(option));
  };
  size_t pos = 0;
  // Only IAC sequences at the very start of the buffer are consumed. The first byte that is not
  // IAC ends the loop, and the rest stays as modem data.
  while (pos + 1 < buffer.size() && static_cast<uint8_t>(buffer[pos]) == kIac &&
         static_cast<uint8_t>(buffer[pos + 1]) >= kSe) {
    const uint8_t command = static_cast<uint8_t>(buffer[pos + 1]);
    if (command == kDo || command == kDont || command == kWill || command == kWont) {
      // The partial command stays in the buffer, because the erase below removes only what was
      // fully handled.
      if (pos + 2 >= buffer.size()) break;  // the option byte is still to come
      const uint8_t option = static_cast<uint8_t>(buffer[pos + 2]);
      const char* verb = command == kDo ? "DO" : command == kDont ? "DONT" : command == kWill ? "WILL" : "WONT";
      log.push_back(std::string("Telnet IN:  ") + verb + " " + TelnetOptionName(option));
      if (command == kDo) {
        // The first DO, whatever its option, is also answered with the fixed pair that the two log
        // lines name. For "\xFF\xFD\x18OK", the reply is that pair plus WONT Terminal Type, and
        // "OK" remains.
        if (!state.answered_first_do) {
          state.answered_first_do = true;
          // "Supress" is how these lines have always been spelled in the log.
          answer += "\xFF\xFD\x03\xFF\xFB\x03";
          log.push_back("Telnet OUT:  DO Supress Go Ahead");
          log.push_back("Telnet OUT:  WILL Supress Go Ahead");
        }
        if (option == kOptSuppressGoAhead) send(kWill, option, "WILL");
        else send(kWont, option, "WONT");
      } else if (command == kDont) {
        // WILL and WONT get no answer, and DONT is always answered with WONT.
        send(kWont, option, "WONT");
      }
      pos += 3;
    } else if (command == kSb) {
      // Skip to the SE; stop at the end of what arrived when it has not.
      size_t se = pos + 2;
      while (se + 1 < buffer.size() &&
             !(static_cast<uint8_t>(buffer[se]) == kIac && static_cast<uint8_t>(buffer[se + 1]) == kSe))
        ++se;
      // An SB without its SE is left whole in the buffer for the next call.
      if (se + 1 >= buffer.size()) {
        log.push_back("Telnet IN:  SB (incomplete)");
        break;
      }
      log.push_back("Telnet IN:  SB ... SE");
      pos = se + 2;
    } else {
      static const char* const kTwoByte[] = {"SE", "NOP", "DM", "BRK", "IP", "AO", "AYT", "EC", "EL", "GA"};
      // Commands 240–249 are named by their offset from kSe. Anything else, such as 255, logs "?"
      // and consumes two bytes.
      log.push_back(std::string("Telnet IN:  ") + (command <= 249 ? kTwoByte[command - kSe] : "?"));
      pos += 2;
    }
  }
  buffer.erase(0, pos);
}

size_t FindCmtOrCds(std::string_view text) {
  // npos is the largest size_t, so the result is npos only when neither tag occurs.
  return std::min(text.find("+CMT:"), text.find("+CDS:"));
}

// Returns the offset just past a complete +CMT:/+CDS: result, or npos when the text does not start
// with one or more bytes are needed.
size_t IsCmtComplete(std::string_view text) {
  const bool cds = text.rfind("+CDS:", 0) == 0;
  if (!cds && text.rfind("+CMT:", 0) != 0) return std::string_view::npos;
  size_t after_header;
  const std::string_view header = LineAt(text, 0, after_header);
  if (after_header == std::string_view::npos) return std::string_view::npos;
  const size_t commas = static_cast<size_t>(std::count(header.begin(), header.end(), ','));
  // A +CDS: header with commas is complete on its own line.
  if (cds && commas > 0) return after_header;
  size_t after_line;
  const std::string_view line = LineAt(text, after_header, after_line);
  if (cds) {
    // A +CDS: header without commas needs a second line that starts with a hex digit.
    if (line.empty() || !common::IsHexDigit(line[0])) return std::string_view::npos;
    return after_line;
  }
  // A +CMT: header with three or more commas is followed by one body line.
  if (commas >= 3) return after_line;
  const CmtPduDigits digits = CountCmtPduDigits(header, line);
  if (digits.needed > 0) {
    // A PDU line that has ended with fewer digits than its length asks for
    // gets no more: it is complete, and refused by the caller.
    if (digits.present < digits.needed) return after_line;
    // When enough digits have arrived but no line end has, the digits themselves close the result.
    // With the header "+CMT: ,23\r\n" (11 bytes) and 62 digits needed, this returns 73.
    return after_line != std::string_view::npos ? after_line : after_header + digits.present;
  }
  // Without a positive length, the result ends after the second line, or is npos while that line
  // is open.
  return after_line;
}

CmtPduDigits CountCmtPduDigits(std::string_view header, std::string_view line) {
  CmtPduDigits digits;
  const size_t commas = static_cast<size_t>(std::count(header.begin(), header.end(), ','));
  // The PDU length is the field after the first comma; with no comma, or a length of 0 or less,
  // nothing is counted.
  const long length = commas >= 1 ? common::DecimalValue(Field(header, 1)) : 0;
  if (length <= 0) return digits;
  while (digits.present < line.size() && common::IsHexDigit(line[digits.present])) ++digits.present;
  // Two digits are needed first, to read the leading byte.
  if (digits.present < 2) {
    digits.needed = 2;
    return digits;
  }
  size_t pos = 0;
  const size_t smsc_length = common::HexPairToByte(line, pos);
  // The leading byte counts as its own byte plus the bytes it gives. When it reads 7 and the
  // length is 23, 2*(1+7+23) = 62 digits are needed.
  digits.needed = 2 * (1 + smsc_length + static_cast<size_t>(length));
  return digits;
}

}  // namespace gw::modem
