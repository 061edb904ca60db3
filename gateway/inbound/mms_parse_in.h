// A received MMS as files for local applications: the header file
// "<MMS-IN>/<8 hex>.hdr" (CRLF lines "Name: value", the message's fields,
// then one group of "X-ZintMMS-Content-*" lines per part) and the part
// directory "<MMS-IN>/<8 hex>/" with one file per body part. Applications
// (and ReceiveMMSCallback, told the header file's name) read them; the
// gateway never touches them again. The header file is written last, whole
// (temporary and rename), so a reader never sees a header without its parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gw {

// The two PDUs of one received MMS: the m-notification-ind that announced
// it and the message retrieved (normally an m-retrieve-conf). A message
// received whole is passed as both; message is empty when nothing was
// retrieved.
struct InboundMms {
  std::span<const uint8_t> notification;
  std::span<const uint8_t> message;
};

// The header block both decoders and the e-mail routing build from the two
// PDUs is at most this long.
inline constexpr size_t kMaxMmsHeaderBlock = 2048;

// A binary MMS header block built field by field, never past
// kMaxMmsHeaderBlock: a field that does not fit is left out.
class MmsHeaderBlock {
 public:
  // Appends the octets when they fit; false otherwise.
  bool Append(std::span<const uint8_t> octets);
  // field octet, text, NUL (To: an address).
  bool AppendText(uint8_t field, const std::string& text);
  // The field whole from the message when it holds it, else from the
  // notification (from_notification_first: the other way round). False
  // when neither holds it or it does not fit.
  bool CopyField(const InboundMms& mms, uint8_t field, bool from_notification_first = false);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The field (field octet and value) from the message, else the
// notification. False when neither holds it.
bool FindInboundMmsField(const InboundMms& mms, uint8_t field, std::vector<uint8_t>& out);

// The header block of the header file: Message-type (m-retrieve-conf when
// neither PDU has one), Transaction-id, MMS-version, To (when to is not
// empty), From, the fields 0x81 to 0xBF but Content-location, then
// Content-type.
std::vector<uint8_t> BuildInboundHeaderBlock(const std::string& to, const InboundMms& mms);

// Writes the header file and the part files (parts only when a message was
// retrieved), then runs ExecReceiveMMSCallback with the header file's path.
// to: the recipient to write as To (empty for none). False (logged under
// "ParseInboundMMS") when the header file or a part file could not be
// written: nothing of this message is left behind and the caller tries
// again later. header_path (may be null) gets the header file's path.
bool ParseInboundMMS(const std::string& to, const InboundMms& mms, std::string* header_path = nullptr);

}  // namespace gw
