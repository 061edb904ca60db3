// The text of a queue message file: CR LF "key=value" lines under a
// section header ("[SMS]", "[SMS-IN]", "[WAPPUSH]"), built so that a value
// can never add a line (another key, a section header) to the file. Pure
// text; publication is queue_file_writer.h's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::string_view kOutboundSection = "SMS";
inline constexpr std::string_view kInboundSection = "SMS-IN";

// The text of one queue message file. Copyable, so a template built once
// (all lines but the recipient) can be copied for every recipient.
class QueueFileText {
 public:
  // Starts with the section header line "[<section>]".
  explicit QueueFileText(std::string_view section = kOutboundSection);

  // Adds "key=value". CR, LF and NUL are dropped from the value. A key must
  // be non-empty, must not begin with a blank or "[" and must not hold "=",
  // CR, LF or NUL; such a key adds nothing and the result is false.
  bool Add(std::string_view key, std::string_view value);
  // As Add, but adds nothing (and is true) when value is empty.
  bool AddIfSet(std::string_view key, std::string_view value);
  // "key=" with the text's CR and LF written as the two-character escapes
  // "\r" and "\n" (the form of Data=); NUL is dropped.
  bool AddEscaped(std::string_view key, std::string_view text);
  // "key=%02X" (pid=, dcs=).
  bool AddHexByte(std::string_view key, uint8_t value);
  // "key=%u".
  bool AddNumber(std::string_view key, uint32_t value);
  // "key=Yes" when set; nothing otherwise (ReceiptRequested= and the like).
  bool AddFlag(std::string_view key, bool set);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// True when key can name a line of a queue file (see QueueFileText::Add).
bool IsValidQueueKey(std::string_view key);
// value without its CR, LF and NUL bytes.
std::string OneLineValue(std::string_view value);

}  // namespace common
