// SMPP PDU codec: framer, header, and one decoder and encoder per body
// layout. The bounded reader, the writer and the body codecs come first,
// the public functions after them.
#include "libs/lurvin/smpp_pdu.h"

#include <algorithm>
#include <cstring>

namespace lurvin {
namespace {

// Big-endian 32-bit read; the caller must have checked that four octets are there.
uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Bounded reader over one body. Every read checks what is left first.
class Reader {
 public:
  // p must not lie past end; every read below relies on end - p being the octets left.
  Reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  bool AtEnd() const { return p_ == end_; }
  const uint8_t* pos() const { return p_; }
  const uint8_t* end() const { return end_; }

  bool U8(uint8_t* v) {
    if (p_ == end_) return false;
    *v = *p_++;
    return true;
  }

  // A C-octet string of at most `width` octets, its NUL included. Fails when
  // no NUL stands within the width or before the end of the body.
  bool CString(size_t width, std::string* v) {
    // The NUL is searched only within the width or what is left, whichever is smaller. With width
    // 6, "CMT\0" reads as "CMT", but "ABCDEF\0" fails because its NUL is the seventh octet.
    const size_t span = std::min(width, static_cast<size_t>(end_ - p_));
    const void* nul = std::memchr(p_, 0, span);
    if (!nul) return false;
    const uint8_t* z = static_cast<const uint8_t*>(nul);
    // The value excludes the NUL, and the position moves past it to the next field.
    v->assign(p_, z);
    p_ = z + 1;
    return true;
  }

  bool Bytes(size_t n, std::vector<uint8_t>* v) {
    // A short body fails without consuming anything, so n is never read past the end.
    if (static_cast<size_t>(end_ - p_) < n) return false;
    v->assign(p_, p_ + n);
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Appending writer that keeps the first failure status; later writes after
// a failure are harmless because the caller discards the output.
class Writer {
 public:
  // Output is appended to whatever out already holds; EncodePdu relies on this to undo a failed
  // PDU by truncating back to its start.
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}

  uint32_t status() const { return status_; }
  void Fail(uint32_t status) {
    // Only the first failure is kept, so the status names the earliest field that did not fit.
    if (status_ == kEsmeROk) status_ = status;
  }

  void U8(uint8_t v) { out_->push_back(v); }
  void U32(uint32_t v) {
    // Big-endian, most significant octet first.
    for (int shift = 24; shift >= 0; shift -= 8) out_->push_back(static_cast<uint8_t>(v >> shift));
  }
  void CString(const std::string& v, size_t width, uint32_t fail_status) {
    // width counts the NUL, so a value may have at most width - 1 characters. An embedded NUL
    // would end the field early on the wire, so it is refused too.
    if (v.size() + 1 > width || v.find('\0') != std::string::npos) {
      Fail(fail_status);
      return;
    }
    out_->insert(out_->end(), v.begin(), v.end());
    out_->push_back(0);
  }
  void Time(const std::string& v, uint32_t fail_status) {
    // An empty time passes IsValidSmppTime and is written as a lone NUL, meaning unset.
    if (!IsValidSmppTime(v)) {
      Fail(fail_status);
      return;
    }
    CString(v, kSmppTimeLength + 1, fail_status);
  }
  void Bytes(const std::vector<uint8_t>& v) { out_->insert(out_->end(), v.begin(), v.end()); }
  void Tlvs(const TlvList& list, uint8_t version) {
    if (version < kSmppVersion34) {
      // SMPP 3.3 has no optional part. Dropping the other parameters loses
      // only extras; dropping the payload would lose the message.
      if (list.Has(kTagMessagePayload)) Fail(kEsmeRInvMsgLen);
      return;
    }
    // The status of EncodeTlvs is kept as the writer's first failure, so a bad parameter fails the
    // whole PDU.
    if (uint32_t s = EncodeTlvs(list, out_); s != kEsmeROk) Fail(s);
  }

 private:
  std::vector<uint8_t>* out_;
  uint32_t status_ = kEsmeROk;
};

bool ReadTime(Reader* r, std::string* v) {
  // The time must end with a NUL within kSmppTimeLength + 1 octets and then also have the SMPP
  // time form.
  return r->CString(kSmppTimeLength + 1, v) && IsValidSmppTime(*v);
}

// The optional part runs to the end of the body.
uint32_t ReadTlvs(Reader* r, TlvList* tlvs) { return DecodeTlvs(r->pos(), r->end(), tlvs); }

// ---- body decoders: each returns kEsmeROk or the status to answer with ----

uint32_t DecodeBind(Reader* r, BindBody* b) {
  // Each C-octet string field fails with its own status, while a missing octet field or leftover
  // octets mean a wrong command length. A bind body has no optional part, so anything after
  // address_range is refused.
  if (!r->CString(kMaxSystemId, &b->system_id)) return kEsmeRInvSysId;
  if (!r->CString(kMaxPassword, &b->password)) return kEsmeRInvPaswd;
  if (!r->CString(kMaxSystemType, &b->system_type)) return kEsmeRInvSysTyp;
  if (!r->U8(&b->interface_version) || !r->U8(&b->addr_ton) || !r->U8(&b->addr_npi)) {
    return kEsmeRInvCmdLen;
  }
  if (!r->CString(kMaxAddressRange, &b->address_range)) return kEsmeRInvCmdLen;
  return r->AtEnd() ? kEsmeROk : kEsmeRInvCmdLen;
}

uint32_t DecodeBindResp(Reader* r, BindRespBody* b) {
  // A bind response may carry optional parameters after system_id.
  if (!r->CString(kMaxSystemId, &b->system_id)) return kEsmeRInvSysId;
  return ReadTlvs(r, &b->tlvs);
}

uint32_t DecodeOutbind(Reader* r, OutbindBody* b) {
  if (!r->CString(kMaxSystemId, &b->system_id)) return kEsmeRInvSysId;
  if (!r->CString(kMaxPassword, &b->password)) return kEsmeRInvPaswd;
  return r->AtEnd() ? kEsmeROk : kEsmeRInvCmdLen;
}

// Fields are read in wire order; the first one that fails decides the status to answer with.
uint32_t DecodeShortMessage(Reader* r, ShortMessageBody* b) {
  if (!r->CString(kMaxServiceType, &b->service_type)) return kEsmeRInvSerTyp;
  if (!r->U8(&b->source_addr_ton) || !r->U8(&b->source_addr_npi)) return kEsmeRInvCmdLen;
  if (!r->CString(kMaxSmAddress, &b->source_addr)) return kEsmeRInvSrcAdr;
  if (!r->U8(&b->dest_addr_ton) || !r->U8(&b->dest_addr_npi)) return kEsmeRInvCmdLen;
  if (!r->CString(kMaxSmAddress, &b->destination_addr)) return kEsmeRInvDstAdr;
  if (!r->U8(&b->esm_class) || !r->U8(&b->protocol_id) || !r->U8(&b->priority_flag)) {
    return kEsmeRInvCmdLen;
  }
  if (!ReadTime(r, &b->schedule_delivery_time)) return kEsmeRInvSched;
  if (!ReadTime(r, &b->validity_period)) return kEsmeRInvExpiry;
  uint8_t sm_length = 0;
  if (!r->U8(&b->registered_delivery) || !r->U8(&b->replace_if_present_flag) ||
      !r->U8(&b->data_coding) || !r->U8(&b->sm_default_msg_id) || !r->U8(&sm_length)) {
    return kEsmeRInvCmdLen;
  }
  // An sm_length above kMaxShortMessage is refused even when that many octets follow.
  if (sm_length > kMaxShortMessage || !r->Bytes(sm_length, &b->short_message)) {
    return kEsmeRInvMsgLen;
  }
  return ReadTlvs(r, &b->tlvs);
}

uint32_t DecodeMessageIdResp(Reader* r, MessageIdRespBody* b) {
  if (!r->CString(kMaxMessageId, &b->message_id)) return kEsmeRInvMsgId;
  return ReadTlvs(r, &b->tlvs);
}

// data_sm has wider address fields than submit_sm, no times, and no short_message; its data can
// only come in the optional part.
uint32_t DecodeDataSm(Reader* r, DataSmBody* b) {
  if (!r->CString(kMaxServiceType, &b->service_type)) return kEsmeRInvSerTyp;
  if (!r->U8(&b->source_addr_ton) || !r->U8(&b->source_addr_npi)) return kEsmeRInvCmdLen;
  if (!r->CString(kMaxLongAddress, &b->source_addr)) return kEsmeRInvSrcAdr;
  if (!r->U8(&b->dest_addr_ton) || !r->U8(&b->dest_addr_npi)) return kEsmeRInvCmdLen;
  if (!r->CString(kMaxLongAddress, &b->destination_addr)) return kEsmeRInvDstAdr;
  if (!r->U8(&b->esm_class) || !r->U8(&b->registered_delivery) || !r->U8(&b->data_coding)) {
    return kEsmeRInvCmdLen;
  }
  return ReadTlvs(r, &b->tlvs);
}

uint32_t DecodeQuerySm(Reader* r, QuerySmBody* b) {
  if (!r->CString(kMaxMessageId, &b->message_id)) return kEsmeRInvMsgId;
  if (!r->U8(&b->source_addr_ton) || !r->U8(&b->source_addr_npi)) return kEsmeRInvCmdLen;
  if (!r->CString(kMaxSmAddress, &b->source_addr)) return kEsmeRInvSrcAdr;
  return r->AtEnd() ? kEsmeROk : kEsmeRInvCmdLen;
}

uint32_t DecodeQuerySmResp(Reader* r, QuerySmRespBody* b) {
  if (!r->CString(kMaxMessageId, &b->message_id)) return kEsmeRInvMsgId;
  // The protocol has no status of its own for a bad final_date.
  if (!ReadTime(r, &b->final_date)) return kEsmeRInvCmdLen;
  if (!r->U8(&b->message_state) || !r->U8(&b->error_code)) return kEsmeRInvCmdLen;
  return r->AtEnd() ? kEsmeROk : kEsmeRInvCmdLen;
}

uint32_t DecodeAlertNotification(Reader* r, AlertNotificationBody* b) {
  if (!r->U8(&b->source_addr_ton) || !r->U8(&b->source_addr_npi)) return kEsmeRInvCmdLen;
  if (!r->CString(kMaxLongAddress, &b->source_addr)) return kEsmeRInvSrcAdr;
  if (!r->U8(&b->esme_addr_ton) || !r->U8(&b->esme_addr_npi)) return kEsmeRInvCmdLen;
  // A bad esme_addr is answered with the destination-address status.
  if (!r->CString(kMaxLongAddress, &b->esme_addr)) return kEsmeRInvDstAdr;
  return ReadTlvs(r, &b->tlvs);
}

// Commands that never have a body.
bool HasNoBody(uint32_t command_id) {
  switch (command_id) {
    case kUnbind:
    case kUnbindResp:
    case kEnquireLink:
    case kEnquireLinkResp:
    case kGenericNack:
      return true;
    default:
      return false;
  }
}

// Responses this codec handles; each may also come without its body.
bool IsHandledResponse(uint32_t command_id) {
  // generic_nack, unbind_resp and enquire_link_resp are also in HasNoBody; an empty body for them
  // takes the early return in DecodeBody.
  switch (command_id) {
    case kGenericNack:
    case kBindReceiverResp:
    case kBindTransmitterResp:
    case kBindTransceiverResp:
    case kSubmitSmResp:
    case kDeliverSmResp:
    case kDataSmResp:
    case kQuerySmResp:
    case kUnbindResp:
    case kEnquireLinkResp:
      return true;
    default:
      return false;
  }
}

// Decodes a body into the alternative T of out.
template <typename T, typename Fn>
uint32_t DecodeInto(Reader* r, PduBody* out, Fn decode) {
  // emplace replaces whatever out held and the decoder fills it in place. A failed decode leaves
  // the fields read so far in out.
  T& body = out->emplace<T>();
  return decode(r, &body);
}

uint32_t DecodeBody(uint32_t command_id, Reader* r, PduBody* out) {
  // A response may come without a body (peers do so on errors).
  if (r->AtEnd() && IsHandledResponse(command_id)) {
    out->emplace<std::monostate>();
    return kEsmeROk;
  }
  switch (command_id) {
    case kBindReceiver:
    case kBindTransmitter:
    case kBindTransceiver:
      return DecodeInto<BindBody>(r, out, DecodeBind);
    case kBindReceiverResp:
    case kBindTransmitterResp:
    case kBindTransceiverResp:
      return DecodeInto<BindRespBody>(r, out, DecodeBindResp);
    case kOutbind:
      return DecodeInto<OutbindBody>(r, out, DecodeOutbind);
    case kSubmitSm:
    case kDeliverSm:
      return DecodeInto<ShortMessageBody>(r, out, DecodeShortMessage);
    case kSubmitSmResp:
    case kDeliverSmResp:
    case kDataSmResp:
      return DecodeInto<MessageIdRespBody>(r, out, DecodeMessageIdResp);
    case kDataSm:
      return DecodeInto<DataSmBody>(r, out, DecodeDataSm);
    case kQuerySm:
      return DecodeInto<QuerySmBody>(r, out, DecodeQuerySm);
    case kQuerySmResp:
      return DecodeInto<QuerySmRespBody>(r, out, DecodeQuerySmResp);
    case kAlertNotification:
      return DecodeInto<AlertNotificationBody>(r, out, DecodeAlertNotification);
    default:
      // Reached only by commands with no body: generic_nack is not a case above, and the two
      // no-body responses get here when octets follow their header.
      if (HasNoBody(command_id)) {
        out->emplace<std::monostate>();
        return r->AtEnd() ? kEsmeROk : kEsmeRInvCmdLen;
      }
      // Any command id not listed is refused as unknown.
      return kEsmeRInvCmdId;
  }
}

// ---- body encoders ----

void EncodeBody(const BindBody& b, uint8_t, Writer* w) {
  // Fields are written in the same order DecodeBind reads them. A failure is recorded and writing
  // goes on, and EncodePdu throws the output away.
  w->CString(b.system_id, kMaxSystemId, kEsmeRInvSysId);
  w->CString(b.password, kMaxPassword, kEsmeRInvPaswd);
  w->CString(b.system_type, kMaxSystemType, kEsmeRInvSysTyp);
  w->U8(b.interface_version);
  w->U8(b.addr_ton);
  w->U8(b.addr_npi);
  // address_range has no status of its own and fails as a wrong command length.
  w->CString(b.address_range, kMaxAddressRange, kEsmeRInvCmdLen);
}

void EncodeBody(const BindRespBody& b, uint8_t version, Writer* w) {
  w->CString(b.system_id, kMaxSystemId, kEsmeRInvSysId);
  w->Tlvs(b.tlvs, version);
}

void EncodeBody(const OutbindBody& b, uint8_t, Writer* w) {
  w->CString(b.system_id, kMaxSystemId, kEsmeRInvSysId);
  w->CString(b.password, kMaxPassword, kEsmeRInvPaswd);
}

void EncodeBody(const ShortMessageBody& b, uint8_t version, Writer* w) {
  w->CString(b.service_type, kMaxServiceType, kEsmeRInvSerTyp);
  w->U8(b.source_addr_ton);
  w->U8(b.source_addr_npi);
  w->CString(b.source_addr, kMaxSmAddress, kEsmeRInvSrcAdr);
  w->U8(b.dest_addr_ton);
  w->U8(b.dest_addr_npi);
  w->CString(b.destination_addr, kMaxSmAddress, kEsmeRInvDstAdr);
  w->U8(b.esm_class);
  w->U8(b.protocol_id);
  w->U8(b.priority_flag);
  w->Time(b.schedule_delivery_time, kEsmeRInvSched);
  w->Time(b.validity_period, kEsmeRInvExpiry);
  w->U8(b.registered_delivery);
  w->U8(b.replace_if_present_flag);
  w->U8(b.data_coding);
  w->U8(b.sm_default_msg_id);
  // The body stops here because sm_length is one octet. Longer data must go through SetMessageData
  // into message_payload instead.
  if (b.short_message.size() > kMaxShortMessage) {
    w->Fail(kEsmeRInvMsgLen);
    return;
  }
  w->U8(static_cast<uint8_t>(b.short_message.size()));
  w->Bytes(b.short_message);
  w->Tlvs(b.tlvs, version);
}

void EncodeBody(const MessageIdRespBody& b, uint8_t version, Writer* w) {
  w->CString(b.message_id, kMaxMessageId, kEsmeRInvMsgId);
  w->Tlvs(b.tlvs, version);
}

void EncodeBody(const DataSmBody& b, uint8_t version, Writer* w) {
  w->CString(b.service_type, kMaxServiceType, kEsmeRInvSerTyp);
  w->U8(b.source_addr_ton);
  w->U8(b.source_addr_npi);
  w->CString(b.source_addr, kMaxLongAddress, kEsmeRInvSrcAdr);
  w->U8(b.dest_addr_ton);
  w->U8(b.dest_addr_npi);
  w->CString(b.destination_addr, kMaxLongAddress, kEsmeRInvDstAdr);
  w->U8(b.esm_class);
  w->U8(b.registered_delivery);
  w->U8(b.data_coding);
  w->Tlvs(b.tlvs, version);
}

void EncodeBody(const QuerySmBody& b, uint8_t, Writer* w) {
  w->CString(b.message_id, kMaxMessageId, kEsmeRInvMsgId);
  w->U8(b.source_addr_ton);
  w->U8(b.source_addr_npi);
  w->CString(b.source_addr, kMaxSmAddress, kEsmeRInvSrcAdr);
}

void EncodeBody(const QuerySmRespBody& b, uint8_t, Writer* w) {
  w->CString(b.message_id, kMaxMessageId, kEsmeRInvMsgId);
  w->Time(b.final_date, kEsmeRInvCmdLen);
  w->U8(b.message_state);
  w->U8(b.error_code);
}

void EncodeBody(const AlertNotificationBody& b, uint8_t version, Writer* w) {
  w->U8(b.source_addr_ton);
  w->U8(b.source_addr_npi);
  w->CString(b.source_addr, kMaxLongAddress, kEsmeRInvSrcAdr);
  w->U8(b.esme_addr_ton);
  w->U8(b.esme_addr_npi);
  w->CString(b.esme_addr, kMaxLongAddress, kEsmeRInvDstAdr);
  w->Tlvs(b.tlvs, version);
}

// Writes nothing, so the PDU is its header alone.
void EncodeBody(const std::monostate&, uint8_t, Writer*) {}

// True when the body alternative held by `body` goes with the command id.
bool BodyFitsCommand(uint32_t command_id, const PduBody& body) {
  // An empty body is allowed for no-body commands and for every handled response, matching what
  // DecodeBody accepts.
  if (std::holds_alternative<std::monostate>(body)) {
    return HasNoBody(command_id) || IsHandledResponse(command_id);
  }
  switch (command_id) {
    case kBindReceiver:
    case kBindTransmitter:
    case kBindTransceiver:
      return std::holds_alternative<BindBody>(body);
    case kBindReceiverResp:
    case kBindTransmitterResp:
    case kBindTransceiverResp:
      return std::holds_alternative<BindRespBody>(body);
    case kOutbind:
      return std::holds_alternative<OutbindBody>(body);
    case kSubmitSm:
    case kDeliverSm:
      return std::holds_alternative<ShortMessageBody>(body);
    case kSubmitSmResp:
    case kDeliverSmResp:
    case kDataSmResp:
      return std::holds_alternative<MessageIdRespBody>(body);
    case kDataSm:
      return std::holds_alternative<DataSmBody>(body);
    case kQuerySm:
      return std::holds_alternative<QuerySmBody>(body);
    case kQuerySmResp:
      return std::holds_alternative<QuerySmRespBody>(body);
    case kAlertNotification:
      return std::holds_alternative<AlertNotificationBody>(body);
    // Unknown commands never fit, so EncodePdu refuses them with kEsmeRInvCmdId.
    default:
      return false;
  }
}

}  // namespace

FrameResult FramePdu(const uint8_t* p, const uint8_t* end, uint32_t* pdu_length) {
  // Four octets are enough to judge the length, so a bad length is reported before the rest
  // arrives. A length below the header size or above kMaxPduLength can never frame.
  if (end - p < 4) return FrameResult::kNeedMore;
  const uint32_t length = ReadU32(p);
  if (length < kHeaderLength || length > kMaxPduLength) return FrameResult::kInvalid;
  if (static_cast<size_t>(end - p) < length) return FrameResult::kNeedMore;
  *pdu_length = length;
  return FrameResult::kComplete;
}

bool DecodeHeader(const uint8_t* p, const uint8_t* end, PduHeader* out) {
  // Reads only the 16 header octets and leaves checking command_length to the caller.
  if (end - p < static_cast<ptrdiff_t>(kHeaderLength)) return false;
  out->command_length = ReadU32(p);
  out->command_id = ReadU32(p + 4);
  out->command_status = ReadU32(p + 8);
  out->sequence_number = ReadU32(p + 12);
  return true;
}

uint32_t DecodePdu(const uint8_t* p, const uint8_t* end, Pdu* out) {
  // out is reset first, so a failure never leaves a body from an earlier PDU.
  out->header = PduHeader{};
  out->body.emplace<std::monostate>();
  if (!DecodeHeader(p, end, &out->header)) return kEsmeRInvCmdLen;
  const uint32_t length = out->header.command_length;
  // command_length is checked again, so DecodePdu also holds for a buffer that did not come
  // through FramePdu.
  if (length < kHeaderLength || length > kMaxPduLength ||
      length > static_cast<size_t>(end - p)) {
    return kEsmeRInvCmdLen;
  }
  // The body reader stops at command_length, so trailing octets of a following PDU are never read
  // as parameters.
  Reader body(p + kHeaderLength, p + length);
  return DecodeBody(out->header.command_id, &body, &out->body);
}

uint32_t EncodePdu(const Pdu& pdu, uint8_t version, std::vector<uint8_t>* out) {
  if (!BodyFitsCommand(pdu.header.command_id, pdu.body)) return kEsmeRInvCmdId;
  const size_t start = out->size();
  Writer w(out);
  // A four-octet placeholder keeps the header layout; the length is only known once the body is
  // written.
  w.U32(0);  // command_length, filled in below
  w.U32(pdu.header.command_id);
  w.U32(pdu.header.command_status);
  w.U32(pdu.header.sequence_number);
  std::visit([&](const auto& body) { EncodeBody(body, version, &w); }, pdu.body);
  const size_t length = out->size() - start;
  // kMaxPduLength also bounds what is sent, for example a payload that fits its parameter but not
  // the PDU.
  if (w.status() == kEsmeROk && length > kMaxPduLength) w.Fail(kEsmeRInvMsgLen);
  if (w.status() != kEsmeROk) {
    // Truncating to start removes this PDU's octets and keeps anything out held before the call.
    out->resize(start);
    return w.status();
  }
  // The total length, header included, is written big-endian over the placeholder.
  for (int i = 0; i < 4; ++i) {
    (*out)[start + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  }
  return kEsmeROk;
}

uint32_t SetMessageData(ShortMessageBody* body, const std::vector<uint8_t>& data,
                        uint8_t version) {
  // Data up to kMaxShortMessage goes in short_message, and a payload left from earlier data is
  // removed. Otherwise MessageData would still prefer the old payload.
  if (data.size() <= kMaxShortMessage) {
    body->short_message = data;
    body->tlvs.Remove(kTagMessagePayload);
    return kEsmeROk;
  }
  // On 3.3 the body is left unchanged and the caller gets kEsmeRInvMsgLen.
  if (version < kSmppVersion34) return kEsmeRInvMsgLen;
  body->short_message.clear();
  body->tlvs.Set(kTagMessagePayload, data);
  return kEsmeROk;
}

std::vector<uint8_t> MessageData(const ShortMessageBody& body) {
  // A message_payload wins even when short_message is not empty.
  if (const Tlv* payload = body.tlvs.Find(kTagMessagePayload)) return payload->value;
  return body.short_message;
}

bool IsValidSmppTime(std::string_view text) {
  // Empty means the time is unset. Otherwise the first kSmppTimeLength - 1 characters must be
  // digits, and the last one must be '+' or '-' for an absolute time or 'R' for a relative one, as
  // in "000002000000000R".
  if (text.empty()) return true;
  if (text.size() != kSmppTimeLength) return false;
  for (size_t i = 0; i + 1 < kSmppTimeLength; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const char p = text[kSmppTimeLength - 1];
  return p == '+' || p == '-' || p == 'R';
}

}  // namespace lurvin
