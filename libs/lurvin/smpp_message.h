// Translation between the gateway's form of a message (addresses, pid, dcs,
// the user data header and data as text, the flag bits of its queue files,
// the "name=value; ..." extra parameters) and the short message bodies of
// submit_sm, deliver_sm and data_sm. lurvin_api.h states the rules (data
// codings, septet packing, address types, receipt flags, extra
// parameters). Pure code: no sockets, no threads, no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/lurvin/lurvin_api.h"
#include "libs/lurvin/smpp_pdu.h"

namespace lurvin {

// One message as the gateway hands it over or receives it.
struct GatewayMessage {
  std::string sender{};
  std::string recipient{};
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string udh_hex{};  // with its length octet; empty for none
  std::string data{};     // UTF-8 text, or hexadecimal octets when binary
  uint32_t flags = 0;     // queue-file flag bits (0x01, 0x02, 0x04, 0x10, 0x20, 0x40)
  bool binary = false;
  std::string message_id{};  // receipts: SMSC id of the message reported on
  std::string extra{};       // "name=value" items separated by ';'

  bool operator==(const GatewayMessage&) const = default;
};

// The message of the C entry points' arguments (null texts read as empty;
// pid and dcs keep their low 8 bits).
GatewayMessage MessageFromArguments(const char* sender, const char* recipient, unsigned int pid,
                                    unsigned int dcs, const char* udh, const char* data,
                                    unsigned int flags, int binary, const char* message_id,
                                    const char* extra);

// A C string argument as text; null reads as empty.
std::string Text(const char* p);

// text into a caller's buffer of size bytes, cut to fit and always
// terminated; nothing for a null buffer or size 0.
void CopyOut(const std::string& text, char* buffer, size_t size);

// Queue-file flag bits.
constexpr uint32_t kFlagReplyPath = 0x01;
constexpr uint32_t kFlagReceiptRequested = 0x02;
constexpr uint32_t kFlagReceipt = 0x04;
constexpr uint32_t kFlagDelivered = 0x08;
constexpr uint32_t kFlagInTransit = 0x10;
constexpr uint32_t kFlagFailed = 0x20;
constexpr uint32_t kFlagNonDeliveryReceipt = 0x40;

// Library result for input that is not what the contract allows (bad
// hexadecimal, a header whose length octet disagrees with its size).
constexpr uint32_t kResultBadArgument = LURVIN_ERR_ARGUMENT;

enum class Alphabet { kGsm7, kAscii, kLatin1, kUcs2, kOctets };

// The alphabet data_coding selects: SMPP's own values 0x00 to 0x0F, the GSM
// coding groups above them.
Alphabet AlphabetOf(uint8_t dcs);

// Builds the body of a submit_sm (deliver = false) or a deliver_sm (deliver
// = true; a receipt when flags has kFlagReceipt) for a link of the given
// version. Returns kEsmeROk, an SMPP status for what does not fit the
// protocol (kEsmeRInvSrcAdr, kEsmeRInvDstAdr, kEsmeRInvSerTyp,
// kEsmeRInvMsgLen), or kResultBadArgument.
uint32_t BuildShortMessage(const GatewayMessage& in, uint8_t version, bool deliver,
                           ShortMessageBody* out);

// Reads a received submit_sm or deliver_sm (receipts are recognised in
// both). Never fails: what cannot be read as text is handed on as binary.
GatewayMessage ReadShortMessage(const ShortMessageBody& body);

// The same for a data_sm (its data is in message_payload).
GatewayMessage ReadDataSm(const DataSmBody& body);

// True when the PDU says (UDHI in esm_class) that its data begins with a
// user data header, and the data is empty or the header's length octet runs
// past it. The readers above hand such data on whole, as binary without a
// header; a submission server refuses it instead.
bool HeaderRunsPastData(const ShortMessageBody& body);
bool HeaderRunsPastData(const DataSmBody& body);

// True when the parameters carry segmentation (sar_msg_ref_num,
// sar_total_segments, sar_segment_seqnum) that names no part of a long
// message: one of the three missing, or a count and number that no
// concatenation element of a header could stand for either
// (common::IsJoinablePart: part 0 of 0, 5 of 2). A submission server
// refuses such a part as it refuses a header that numbers none.
bool SegmentationNamesNoPart(const TlvList& tlvs);

// The value of a "name=" item of an extra parameter text (the name matched
// without regard to case at the start of an item); false when absent.
bool FindExtraParameter(std::string_view extra, std::string_view name, std::string* value);

// Hexadecimal text to octets; false for an odd count or a non-hex digit.
bool HexToBytes(std::string_view hex, std::vector<uint8_t>* out);
std::string BytesToHex(const uint8_t* p, size_t n);

}  // namespace lurvin
