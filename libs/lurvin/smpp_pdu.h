// Encoder and decoder of SMPP 3.3 and 3.4 PDUs, shared by the client and
// server engines of lurvin: the 16-octet header, the bodies of the PDUs the
// gateway's links and server exchange, and a framer that finds whole PDUs in
// the bytes read from a socket. Pure code: no sockets, no threads, no
// logging, no files.
//
// Decoders take (pointer, end) and trust no length, count or NUL from the
// peer: every failure is an SMPP command status that the engine can answer
// with (generic_nack or the command's response), or a reason to close the
// link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/lurvin/smpp_constants.h"
#include "libs/lurvin/smpp_tlv.h"

namespace lurvin {

struct PduHeader {
  uint32_t command_length = 0;  // set by the encoder; checked by the decoder
  uint32_t command_id = 0;
  uint32_t command_status = 0;
  uint32_t sequence_number = 0;

  bool operator==(const PduHeader&) const = default;
};

// bind_receiver, bind_transmitter, bind_transceiver.
struct BindBody {
  std::string system_id{};    // at most 15 characters
  std::string password{};     // at most 8
  std::string system_type{};  // at most 12
  uint8_t interface_version = kSmppVersion34;
  uint8_t addr_ton = 0;
  uint8_t addr_npi = 0;
  std::string address_range{};  // at most 40

  bool operator==(const BindBody&) const = default;
};

// bind_*_resp; the 3.4 server adds sc_interface_version.
struct BindRespBody {
  std::string system_id{};
  TlvList tlvs{};

  bool operator==(const BindRespBody&) const = default;
};

struct OutbindBody {
  std::string system_id{};
  std::string password{};

  bool operator==(const OutbindBody&) const = default;
};

// submit_sm and deliver_sm, which share one layout. In a deliver_sm the
// protocol leaves schedule_delivery_time, validity_period,
// replace_if_present_flag and sm_default_msg_id empty or 0.
struct ShortMessageBody {
  std::string service_type{};  // at most 5 characters
  uint8_t source_addr_ton = 0;
  uint8_t source_addr_npi = 0;
  std::string source_addr{};  // at most 20
  uint8_t dest_addr_ton = 0;
  uint8_t dest_addr_npi = 0;
  std::string destination_addr{};  // at most 20
  uint8_t esm_class = 0;
  uint8_t protocol_id = 0;
  uint8_t priority_flag = 0;
  std::string schedule_delivery_time{};  // empty or 16 characters "YYMMDDhhmmsstnnp"
  std::string validity_period{};         // empty or 16 characters
  uint8_t registered_delivery = 0;
  uint8_t replace_if_present_flag = 0;
  uint8_t data_coding = 0;
  uint8_t sm_default_msg_id = 0;
  std::vector<uint8_t> short_message{};  // at most 254 octets (sm_length)
  TlvList tlvs{};                        // 3.4 only

  bool operator==(const ShortMessageBody&) const = default;
};

// submit_sm_resp, deliver_sm_resp (message_id unused, sent empty),
// data_sm_resp (may carry delivery_failure_reason and the like).
struct MessageIdRespBody {
  std::string message_id{};  // at most 64 characters
  TlvList tlvs{};

  bool operator==(const MessageIdRespBody&) const = default;
};

struct DataSmBody {
  std::string service_type{};
  uint8_t source_addr_ton = 0;
  uint8_t source_addr_npi = 0;
  std::string source_addr{};  // at most 64
  uint8_t dest_addr_ton = 0;
  uint8_t dest_addr_npi = 0;
  std::string destination_addr{};  // at most 64
  uint8_t esm_class = 0;
  uint8_t registered_delivery = 0;
  uint8_t data_coding = 0;
  TlvList tlvs{};  // the data travels in message_payload

  bool operator==(const DataSmBody&) const = default;
};

struct QuerySmBody {
  std::string message_id{};
  uint8_t source_addr_ton = 0;
  uint8_t source_addr_npi = 0;
  std::string source_addr{};  // at most 20

  bool operator==(const QuerySmBody&) const = default;
};

struct QuerySmRespBody {
  std::string message_id{};
  std::string final_date{};  // empty or 16 characters
  uint8_t message_state = 0;
  uint8_t error_code = 0;

  bool operator==(const QuerySmRespBody&) const = default;
};

struct AlertNotificationBody {
  uint8_t source_addr_ton = 0;
  uint8_t source_addr_npi = 0;
  std::string source_addr{};  // at most 64
  uint8_t esme_addr_ton = 0;
  uint8_t esme_addr_npi = 0;
  std::string esme_addr{};  // at most 64
  TlvList tlvs{};           // ms_availability_status

  bool operator==(const AlertNotificationBody&) const = default;
};

// The body that goes with header.command_id:
//   bind_receiver/_transmitter/_transceiver   BindBody
//   bind_*_resp                               BindRespBody
//   outbind                                   OutbindBody
//   submit_sm, deliver_sm                     ShortMessageBody
//   submit_sm_resp, deliver_sm_resp, data_sm_resp  MessageIdRespBody
//   data_sm                                   DataSmBody
//   query_sm                                  QuerySmBody
//   query_sm_resp                             QuerySmRespBody
//   alert_notification                        AlertNotificationBody
//   unbind(_resp), enquire_link(_resp), generic_nack  std::monostate
// Any response may also have std::monostate: a header without a body, as
// peers send with a non-zero command_status.
using PduBody = std::variant<std::monostate, BindBody, BindRespBody, OutbindBody,
                             ShortMessageBody, MessageIdRespBody, DataSmBody, QuerySmBody,
                             QuerySmRespBody, AlertNotificationBody>;

struct Pdu {
  PduHeader header;
  PduBody body;

  bool operator==(const Pdu&) const = default;
};

enum class FrameResult {
  kNeedMore,  // fewer bytes than the next PDU needs; read more
  kComplete,  // *pdu_length bytes at the start form one PDU
  kInvalid,   // command_length under 16 or over kMaxPduLength: the stream
              // cannot be resynchronised, close the link
};

// Looks at the bytes read so far, [p, end). Decides as soon as the four
// octets of command_length are there, so an insane length is refused at
// once instead of being waited for.
FrameResult FramePdu(const uint8_t* p, const uint8_t* end, uint32_t* pdu_length);

// Reads the 16-octet header; false when fewer than 16 bytes are there.
// Does not judge command_length.
bool DecodeHeader(const uint8_t* p, const uint8_t* end, PduHeader* out);

// Decodes the PDU that starts at p; it occupies command_length octets of
// [p, end) and anything after it is left alone. Returns kEsmeROk, or the
// status to answer with:
//   kEsmeRInvCmdLen   fewer than 16 bytes, command_length under 16, over
//                     kMaxPduLength or past end, a body cut short, or
//                     octets left over where the PDU has no optional part
//   kEsmeRInvCmdId    a command this codec does not handle
//   kEsmeRInvMsgLen   sm_length over 254 or past the body
//   kEsmeRInvSysId, kEsmeRInvPaswd, kEsmeRInvSysTyp, kEsmeRInvSerTyp,
//   kEsmeRInvSrcAdr, kEsmeRInvDstAdr, kEsmeRInvMsgId, kEsmeRInvSched,
//   kEsmeRInvExpiry   that C-octet string has no NUL within its width (or a
//                     time field is not empty or 16 valid characters)
//   kEsmeRInvOptParStream, kEsmeRInvParLen  a bad optional part (DecodeTlvs)
// out->header is filled whenever 16 bytes were there, also on failure, so
// the answer can carry the sequence number; otherwise it is zeroed. The
// body is only meaningful on success.
uint32_t DecodePdu(const uint8_t* p, const uint8_t* end, Pdu* out);

// Appends the wire form of pdu to *out, with command_length computed.
// version is the link's interface version: below 0x34 (SMPP 3.3) optional
// parameters are left out, and a message_payload, which 3.3 cannot carry,
// fails with kEsmeRInvMsgLen. Returns kEsmeROk or the status of the first
// field that does not fit its width (the same statuses as DecodePdu, plus
// kEsmeRInvCmdId when the body does not go with the command id); on failure
// *out is left as it was.
uint32_t EncodePdu(const Pdu& pdu, uint8_t version, std::vector<uint8_t>* out);

// Puts message octets into a submit_sm or deliver_sm: in short_message when
// they fit 254 octets, else (3.4) in message_payload with sm_length 0.
// Returns kEsmeROk, or kEsmeRInvMsgLen for more than 254 octets on a 3.3
// link; the body is then unchanged.
uint32_t SetMessageData(ShortMessageBody* body, const std::vector<uint8_t>& data,
                        uint8_t version);

// The message octets of a received submit_sm or deliver_sm: the
// message_payload when there is one, else short_message.
std::vector<uint8_t> MessageData(const ShortMessageBody& body);

// True for an empty time field or 16 characters "YYMMDDhhmmsstnnp": 15
// digits, then '+' or '-' (absolute, nn quarter hours from UTC) or 'R'
// (relative).
bool IsValidSmppTime(std::string_view text);

}  // namespace lurvin
