// Golden PDUs. Each wire form is laid out field by field: header (length,
// id, status, sequence), then the body in protocol order.
#include "libs/lurvin/smpp_test_pdus.h"

#include <cstdio>

namespace lurvin::test {

// Turns hexadecimal text into octets, two digits per octet with the high digit first. Blanks and
// any other non-hex character are skipped, so "0A 1B" and "0A1B" give the same two octets. A final
// unpaired digit is dropped: "0A1" gives one octet.
std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    // high is -1 between pairs; a first digit is held here until its partner arrives.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Writes each octet as two upper-case digits with no separators. To compare it with the spaced
// golden text, pass that text through Hex first.
std::string ToHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    // The three-char buffer holds the two digits plus snprintf's terminating NUL.
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

namespace {

// Wraps the items in a TlvList and keeps their order, which is the order EncodeTlvs writes them.
TlvList Tlvs(std::vector<Tlv> items) { return TlvList{std::move(items)}; }

// Copies the characters as octets without adding a NUL. A value that needs one must include it in
// the view, as the receipted_message_id below does.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Every header's command_length equals the octet count of its hex text. For bind_transmitter that
// is 16 header + "smppclient1\0" 12 + "password\0" 9 + system_type 1 + 3 one-octet fields +
// address_range 1 = 42 = 0x2A.
std::vector<GoldenPdu> MakeGoldenPdus() {
  std::vector<GoldenPdu> g;

  // A header-only PDU: length 16 = 0x10 and no body.
  g.push_back({"enquire_link", Pdu{{16, kEnquireLink, 0, 1}, {}},
               "00000010 00000015 00000000 00000001"});

  // The response differs from the request only in the high bit of command_id, as the two wire
  // forms show.
  g.push_back({"enquire_link_resp", Pdu{{16, kEnquireLinkResp, 0, 1}, {}},
               "00000010 80000015 00000000 00000001"});

  g.push_back({"bind_transmitter",
               Pdu{{42, kBindTransmitter, 0, 1},
                   BindBody{.system_id = "smppclient1", .password = "password",
                            .interface_version = 0x34}},
               "0000002A 00000002 00000000 00000001"
               "736D7070636C69656E743100"  // system_id
               "70617373776F726400"        // password
               "00"                        // system_type
               "34 00 00"                  // interface_version, addr_ton, addr_npi
               "00"});                     // address_range

  // 16 + "abc\0" 4 + empty password 1 + "VMA\0" 4 + 3 octets + "^44\0" 4 = 32 = 0x20.
  g.push_back({"bind_receiver",
               Pdu{{32, kBindReceiver, 0, 2},
                   BindBody{.system_id = "abc", .system_type = "VMA",
                            .interface_version = 0x33, .addr_ton = 1, .addr_npi = 1,
                            .address_range = "^44"}},
               "00000020 00000001 00000000 00000002"
               "61626300 00 564D4100 33 01 01 5E343400"});

  // 16 + "SMSC\0" 5 + one TLV (4-octet tag/length header + 1 value octet) = 26 = 0x1A.
  g.push_back({"bind_transceiver_resp",
               Pdu{{26, kBindTransceiverResp, 0, 2},
                   BindRespBody{.system_id = "SMSC",
                                .tlvs = Tlvs({{kTagScInterfaceVersion, {0x34}}})}},
               "0000001A 80000009 00000000 00000002"
               "534D534300"
               "0210 0001 34"});

  // A refused bind is answered with the header alone: the status field carries the error and no
  // body follows, so the length stays 16.
  g.push_back({"bind_transmitter_resp_refused", Pdu{{16, kBindTransmitterResp, kEsmeRInvPaswd, 3}, {}},
               "00000010 80000002 0000000E 00000003"});

  // 16 + "SMSC\0" 5 + "pw\0" 3 = 24 = 0x18.
  g.push_back({"outbind", Pdu{{24, kOutbind, 0, 4}, OutbindBody{"SMSC", "pw"}},
               "00000018 0000000B 00000000 00000004 534D534300 707700"});

  // 16 + 1 + 15 + 15 + 3 + 1 + validity 17 + 4 + sm_length and "Hello" 6 + the TLV 6 = 84 = 0x54.
  g.push_back({"submit_sm",
               Pdu{{84, kSubmitSm, 0, 5},
                   ShortMessageBody{
                       .source_addr_ton = 1, .source_addr_npi = 1, .source_addr = "447700900001",
                       .dest_addr_ton = 1, .dest_addr_npi = 1, .destination_addr = "447700900002",
                       .validity_period = "000001000000000R", .registered_delivery = 1,
                       .short_message = Bytes("Hello"),
                       .tlvs = Tlvs({{kTagUserMessageReference, {0x00, 0x07}}})}},
               "00000054 00000004 00000000 00000005"
               "00"                                  // service_type
               "01 01 34343737303039303030303100"    // source ton, npi, addr
               "01 01 34343737303039303030303200"    // dest ton, npi, addr
               "00 00 00"                            // esm_class, protocol_id, priority
               "00"                                  // schedule_delivery_time
               "3030303030313030303030303030305200"  // validity_period
               "01 00 00 00"  // registered_delivery, replace, data_coding, default msg
               "05 48656C6C6F"                       // sm_length, short_message
               "0204 0002 0007"});                   // user_message_reference

  // 16 + "0A1B2C3D\0" 9 = 25 = 0x19.
  g.push_back({"submit_sm_resp", Pdu{{25, kSubmitSmResp, 0, 5}, MessageIdRespBody{"0A1B2C3D", {}}},
               "00000019 80000004 00000000 00000005 304131423243334400"});

  g.push_back({"submit_sm_resp_throttled", Pdu{{16, kSubmitSmResp, kEsmeRThrottled, 9}, {}},
               "00000010 80000004 00000058 00000009"});

  // The receipted id is given as nine characters so that its NUL is part of the TLV value (length
  // 9). Total: 57 octets of header and mandatory fields + TLVs of 13, 5 and 7 = 82 = 0x52.
  g.push_back({"deliver_sm_receipt",
               Pdu{{82, kDeliverSm, 0, 6},
                   ShortMessageBody{
                       .source_addr_ton = 1, .source_addr_npi = 1, .source_addr = "447700900002",
                       .dest_addr_ton = 1, .dest_addr_npi = 1, .destination_addr = "447700900001",
                       .esm_class = kEsmClassDeliveryReceipt,
                       .tlvs = Tlvs({{kTagReceiptedMessageId, Bytes(std::string_view("0A1B2C3D\0", 9))},
                                     {kTagMessageState, {kMessageStateDelivered}},
                                     {kTagNetworkErrorCode, {0x03, 0x00, 0x00}}})}},
               "00000052 00000005 00000000 00000006"
               "00"
               "01 01 34343737303039303030303200"
               "01 01 34343737303039303030303100"
               "04 00 00"          // esm_class: SMSC delivery receipt
               "00 00"             // schedule, validity
               "00 00 00 00"
               "00"                // sm_length 0
               "001E 0009 304131423243334400"  // receipted_message_id
               "0427 0001 02"                  // message_state DELIVERED
               "0423 0003 030000"});           // network_error_code

  // An empty message_id still takes one NUL octet, giving 17 = 0x11.
  g.push_back({"deliver_sm_resp", Pdu{{17, kDeliverSmResp, 0, 6}, MessageIdRespBody{}},
               "00000011 80000005 00000000 00000006 00"});

  // 16 + 19 octets of mandatory fields + six TLVs (6+6+6+5+5+6 = 34) = 69 = 0x45. The TLVs are
  // written in the order listed.
  g.push_back({"data_sm",
               Pdu{{69, kDataSm, 0, 7},
                   DataSmBody{.service_type = "WAP", .source_addr_ton = 1, .source_addr_npi = 1,
                              .source_addr = "123", .dest_addr_ton = 1, .dest_addr_npi = 1,
                              .destination_addr = "456", .data_coding = 4,
                              .tlvs = Tlvs({{kTagSourcePort, {0x23, 0xF0}},
                                            {kTagDestinationPort, {0x0B, 0x84}},
                                            {kTagSarMsgRefNum, {0x01, 0x02}},
                                            {kTagSarTotalSegments, {2}},
                                            {kTagSarSegmentSeqnum, {1}},
                                            {kTagMessagePayload, {0x41, 0x42}}})}},
               "00000045 00000103 00000000 00000007"
               "57415000 01 01 31323300 01 01 34353600"
               "00 00 04"          // esm_class, registered_delivery, data_coding
               "020A 0002 23F0"    // source_port 9200
               "020B 0002 0B84"    // destination_port 2948
               "020C 0002 0102"    // sar_msg_ref_num
               "020E 0001 02"      // sar_total_segments
               "020F 0001 01"      // sar_segment_seqnum
               "0424 0002 4142"}); // message_payload

  // Unlike the other error responses here, this one has a body: 16 + "X1\0" 3 + a 5-octet TLV = 24
  // = 0x18.
  g.push_back({"data_sm_resp_failed",
               Pdu{{24, kDataSmResp, kEsmeRDeliveryFailure, 7},
                   MessageIdRespBody{"X1", Tlvs({{kTagDeliveryFailureReason, {1}}})}},
               "00000018 80000103 000000FE 00000007 583100 0425 0001 01"});

  // 16 + "12345\0" 6 + ton and npi 2 + "447700900001\0" 13 = 37 = 0x25.
  g.push_back({"query_sm",
               Pdu{{37, kQuerySm, 0, 8}, QuerySmBody{"12345", 1, 1, "447700900001"}},
               "00000025 00000003 00000000 00000008 313233343500 01 01 34343737303039303030303100"});

  // 16 + 6 + 17-octet final_date + message_state and error_code 2 = 41 = 0x29.
  g.push_back({"query_sm_resp",
               Pdu{{41, kQuerySmResp, 0, 8},
                   QuerySmRespBody{"12345", "230101120000004+", kMessageStateDelivered, 0}},
               "00000029 80000003 00000000 00000008 313233343500"
               "3233303130313132303030303030342B00"  // final_date
               "02 00"});

  // 16 + 2 + "123\0" 4 + esme ton/npi 2 + "esme\0" 5 + TLV 5 = 34 = 0x22.
  g.push_back({"alert_notification",
               Pdu{{34, kAlertNotification, 0, 10},
                   AlertNotificationBody{.source_addr_ton = 1, .source_addr_npi = 1,
                                         .source_addr = "123", .esme_addr = "esme",
                                         .tlvs = Tlvs({{kTagMsAvailabilityStatus, {0}}})}},
               "00000022 00000102 00000000 0000000A 01 01 31323300 00 00 65736D6500 0422 0001 00"});

  g.push_back({"unbind", Pdu{{16, kUnbind, 0, 11}, {}}, "00000010 00000006 00000000 0000000B"});
  g.push_back({"unbind_resp", Pdu{{16, kUnbindResp, 0, 11}, {}}, "00000010 80000006 00000000 0000000B"});
  // generic_nack is header-only but carries a nonzero status.
  g.push_back({"generic_nack", Pdu{{16, kGenericNack, kEsmeRInvCmdId, 12}, {}},
               "00000010 80000000 00000003 0000000C"});
  return g;
}

}  // namespace

const std::vector<GoldenPdu>& GoldenPdus() {
  // Built once, on the first call; C++ makes this local static's initialisation thread-safe. Each
  // later call returns the same vector.
  static const std::vector<GoldenPdu> pdus = MakeGoldenPdus();
  return pdus;
}

}  // namespace lurvin::test
