// Our PDUs judged by independent peers: tshark's SMPP dissector (via a pcap
// made with text2pcap on loopback addresses) and the npm smpp package
// (tools/node/smpp_decode.js and smpp_encode.js; scripts/install-deps.sh
// installs it). Needs text2pcap, tshark and node on the PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/text_test_tools.h"
#include "libs/lurvin/smpp_pdu.h"
#include "libs/lurvin/smpp_receipt.h"
#include "libs/lurvin/smpp_test_pdus.h"

namespace lurvin {
namespace {

using test::GoldenPdu;
using test::GoldenPdus;
using test::Hex;
using test::ToHex;
using Fields = std::map<std::string, std::string>;

// ZINT_SOURCE_DIR must be defined by the build; the node scripts are found from it, not from the
// working directory.
const std::string kNodeDir = std::string(ZINT_SOURCE_DIR) + "/tools/node";

// Runs a fixed command line of our own (paths from mkdtemp, no outside
// text) and returns its standard output.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  // The command goes through the shell, so redirections such as 2>&1 and < file inside it take
  // effect.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/lurvin_peer_XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern in place and creates the directory; on failure path_
    // stays empty and ok() reports false.
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempDir() {
    // Removes the directory and every file the test wrote into it, but only one that was created.
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // any command reads it. Binary mode writes the text as given, with no newline translation.
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Empty lines are dropped, so a trailing newline or blank output line adds no row or PDU to
    // the counts the tests compare.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<uint8_t> Encoded(const Pdu& pdu) {
  std::vector<uint8_t> out;
  // EXPECT, not ASSERT, because gtest's fatal assertions only work in functions returning void.
  // After a failure the vector comes back empty, since the encoder leaves it unchanged.
  EXPECT_EQ(EncodePdu(pdu, kSmppVersion34, &out), kEsmeROk);
  return out;
}

// ---- tshark ----

// text2pcap's input: each packet as offset-prefixed hex lines.
std::string HexDump(const std::vector<std::vector<uint8_t>>& packets) {
  std::string out;
  // Each packet becomes its own text2pcap record, so each PDU ends up in a frame of its own, in
  // order.
  for (const auto& packet : packets) out += common::test::Text2PcapPacket(packet);
  return out;
}

// What the dissector must show for each golden PDU, by field name.
const std::map<std::string, Fields>& DissectorExpectations() {
  // Built once on first use. Golden PDUs without an entry are checked only for their header
  // fields.
  static const std::map<std::string, Fields> expected = {
      {"bind_transmitter",
       {{"smpp.system_id", "smppclient1"}, {"smpp.password", "password"},
        {"smpp.interface_version", "52"}}},
      {"bind_receiver",
       {{"smpp.system_id", "abc"}, {"smpp.system_type", "VMA"}, {"smpp.interface_version", "51"},
        {"smpp.address_range", "^44"}}},
      {"bind_transceiver_resp", {{"smpp.system_id", "SMSC"}, {"smpp.SC_interface_version", "52"}}},
      {"bind_transmitter_resp_refused", {{"smpp.command_status", "0x0000000e"}}},
      {"outbind", {{"smpp.system_id", "SMSC"}, {"smpp.password", "pw"}}},
      {"submit_sm",
       {{"smpp.source_addr", "447700900001"}, {"smpp.destination_addr", "447700900002"},
        {"smpp.validity_period_r", "86400.000000000"}, {"smpp.sm_length", "5"},
        {"smpp.message", "48656c6c6f"}, {"smpp.user_message_reference", "0x0007"}}},
      {"submit_sm_resp", {{"smpp.message_id", "0A1B2C3D"}}},
      {"submit_sm_resp_throttled", {{"smpp.command_status", "0x00000058"}}},
      {"deliver_sm_receipt",
       {{"smpp.esm.submit.msg_type", "0x01"}, {"smpp.receipted_message_id", "0A1B2C3D"},
        {"smpp.message_state", "2"}, {"smpp.network_error.type", "3"},
        {"smpp.network_error.code", "0x0000"}}},
      {"data_sm",
       {{"smpp.service_type", "WAP"}, {"smpp.source_port", "0x23f0"},
        {"smpp.destination_port", "0x0b84"}, {"smpp.sar_msg_ref_num", "258"},
        {"smpp.sar_total_segments", "2"}, {"smpp.sar_segment_seqnum", "1"},
        {"smpp.message_payload", "4142"}}},
      {"query_sm", {{"smpp.message_id", "12345"}, {"smpp.source_addr", "447700900001"}}},
      {"query_sm_resp",
       {{"smpp.message_id", "12345"}, {"smpp.final_date", "Jan  1, 2023 11:00:00.000000000 UTC"},
        {"smpp.message_state", "2"}}},
      {"alert_notification",
       {{"smpp.source_addr", "123"}, {"smpp.esme_addr", "esme"},
        {"smpp.ms_availability_status", "0"}}},
      {"generic_nack", {{"smpp.command_status", "0x00000003"}}},
  };
  return expected;
}

TEST(SmppPeers, TsharkDissectsOurPdusCleanly) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::vector<std::vector<uint8_t>> packets;
  for (const GoldenPdu& g : GoldenPdus()) packets.push_back(Encoded(g.pdu));
  WriteText(dir.File("pdus.txt"), HexDump(packets));

  int status = 0;
  // -4 wraps each record in IPv4 between loopback addresses and -T in TCP from port 40000 to 2775;
  // -q silences text2pcap's report.
  RunCommand("text2pcap -q -4 127.0.0.1,127.0.0.1 -T 40000,2775 " + dir.File("pdus.txt") + " " +
          dir.File("pdus.pcap") + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << "text2pcap failed (is wireshark's text2pcap installed?)";
  // -d makes tshark dissect TCP port 2775 as SMPP whatever its defaults are, so every frame
  // reaches the SMPP dissector.
  const std::string tshark = "tshark -r " + dir.File("pdus.pcap") + " -d tcp.port==2775,smpp ";

  const std::string verbose = RunCommand(tshark + "-V 2>/dev/null", &status);
  ASSERT_EQ(status, 0) << "tshark failed";
  // The full -V tree is searched for the dissector's malformed-packet and expert error or warning
  // markers; any of them means it disagreed with our layout.
  EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos);
  EXPECT_EQ(verbose.find("Expert Info (Warning"), std::string::npos);

  // One row per frame, in the order written, with every field we look at.
  std::vector<std::string> names = {"smpp.command_length", "smpp.command_id",
                                    "smpp.command_status", "smpp.sequence_number"};
  for (const auto& [pdu, fields] : DissectorExpectations()) {
    for (const auto& [field, value] : fields) {
      // Keeps each field name once. The map iterates in sorted order, so the column order is fixed
      // and column c always means names[c].
      if (std::find(names.begin(), names.end(), field) == names.end()) names.push_back(field);
    }
  }
  // Tab-separated cells, one per requested field; occurrence=a joins every occurrence of a field
  // in a frame into one cell.
  std::string command = tshark + "-T fields -E separator=/t -E occurrence=a";
  for (const std::string& n : names) command += " -e " + n;
  const std::vector<std::string> rows = Lines(RunCommand(command + " 2>/dev/null", &status));
  // One row per golden PDU, relying on Lines to drop blank lines.
  ASSERT_EQ(rows.size(), GoldenPdus().size());

  for (size_t i = 0; i < rows.size(); ++i) {
    const GoldenPdu& g = GoldenPdus()[i];
    SCOPED_TRACE(g.name);
    Fields shown;
    std::istringstream cells(rows[i]);
    std::string cell;
    // Pairs each cell with the field name asked for in that column; a row with fewer cells leaves
    // the last names unset.
    for (size_t c = 0; c < names.size() && std::getline(cells, cell, '\t'); ++c) shown[names[c]] = cell;
    char hex[16];
    // Lower-case hex with eight digits, the form the comparison expects from tshark; the buffer
    // needs 11 octets with the NUL.
    std::snprintf(hex, sizeof hex, "0x%08x", g.pdu.header.command_id);
    EXPECT_EQ(shown["smpp.command_id"], hex);
    EXPECT_EQ(shown["smpp.command_length"], std::to_string(g.pdu.header.command_length));
    EXPECT_EQ(shown["smpp.sequence_number"], std::to_string(g.pdu.header.sequence_number));
    auto it = DissectorExpectations().find(g.name);
    if (it == DissectorExpectations().end()) continue;
    // operator[] on a missing field inserts an empty string, so a field the dissector did not show
    // fails against its expected value.
    for (const auto& [field, value] : it->second) EXPECT_EQ(shown[field], value) << field;
  }
}

// ---- npm smpp ----

// Reads the flat JSON objects that smpp_decode.js prints: string and number
// values only, which is all it writes for the PDUs we give it.
bool ParseFlatJson(const std::string& text, Fields* out) {
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto string = [&](std::string* s) {
    // Only a value that starts with a double quote is a string. The lambda returns with i past the
    // closing quote, or false when the text ends first.
    if (text[i] != '"') return false;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') {
        if (++i >= text.size()) return false;
        const char e = text[i];
        if (e == 'n') s->push_back('\n');
        else if (e == 'u' && i + 4 < text.size()) {
          s->push_back(static_cast<char>(std::stoi(text.substr(i + 1, 4), nullptr, 16)));
          i += 4;
        } else s->push_back(e);
      } else {
        s->push_back(text[i]);
      }
    }
    // i stops on the closing quote when one exists; the test is true only then, and the
    // post-increment steps past it.
    return i++ < text.size();
  };
  skip();
  // Leading blanks are skipped, then an opening brace is required.
  if (i >= text.size() || text[i++] != '{') return false;
  for (;;) {
    skip();
    // Reaching the closing brace is the only way to return true, so text that ends early fails on
    // the next key.
    if (i < text.size() && text[i] == '}') return true;
    std::string key, value;
    if (i >= text.size() || !string(&key)) return false;
    skip();
    if (i >= text.size() || text[i++] != ':') return false;
    skip();
    if (i < text.size() && text[i] == '"') {
      if (!string(&value)) return false;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '}') value.push_back(text[i++]);
    }
    (*out)[key] = value;
    skip();
    // A comma is consumed when present but not required between pairs.
    if (i < text.size() && text[i] == ',') ++i;
  }
}

std::vector<Fields> NodeDecode(const std::vector<std::vector<uint8_t>>& pdus) {
  TempDir dir;
  std::string input;
  // One PDU per line in hexadecimal; smpp_decode.js is expected to print one JSON line per input
  // line in the same order.
  for (const auto& p : pdus) input += ToHex(p) + "\n";
  WriteText(dir.File("in.txt"), input);
  int status = 0;
  const std::string out =
      RunCommand("node " + kNodeDir + "/smpp_decode.js < " + dir.File("in.txt") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out << "\n(run scripts/install-deps.sh to install the npm smpp package)";
  std::vector<Fields> result;
  for (const std::string& line : Lines(out)) {
    Fields f;
    EXPECT_TRUE(ParseFlatJson(line, &f)) << line;
    result.push_back(f);
  }
  return result;
}

const char* CommandName(uint32_t id) {
  static const std::map<uint32_t, const char*> names = {
      {kGenericNack, "generic_nack"}, {kBindReceiver, "bind_receiver"},
      {kBindReceiverResp, "bind_receiver_resp"}, {kBindTransmitter, "bind_transmitter"},
      {kBindTransmitterResp, "bind_transmitter_resp"}, {kQuerySm, "query_sm"},
      {kQuerySmResp, "query_sm_resp"}, {kSubmitSm, "submit_sm"}, {kSubmitSmResp, "submit_sm_resp"},
      {kDeliverSm, "deliver_sm"}, {kDeliverSmResp, "deliver_sm_resp"}, {kUnbind, "unbind"},
      {kUnbindResp, "unbind_resp"}, {kBindTransceiver, "bind_transceiver"},
      {kBindTransceiverResp, "bind_transceiver_resp"}, {kOutbind, "outbind"},
      {kEnquireLink, "enquire_link"}, {kEnquireLinkResp, "enquire_link_resp"},
      {kAlertNotification, "alert_notification"}, {kDataSm, "data_sm"}, {kDataSmResp, "data_sm_resp"}};
  auto it = names.find(id);
  // "?" for any id not listed, so an unexpected command still gives a key to compare and a trace
  // label.
  return it == names.end() ? "?" : it->second;
}

// Our decoded PDU in the npm package's terms: its field names, numbers in
// decimal, octet strings in hexadecimal.
Fields AsPackageSees(const Pdu& pdu) {
  Fields f;
  f["command"] = CommandName(pdu.header.command_id);
  f["command_length"] = std::to_string(pdu.header.command_length);
  f["command_id"] = std::to_string(pdu.header.command_id);
  f["command_status"] = std::to_string(pdu.header.command_status);
  f["sequence_number"] = std::to_string(pdu.header.sequence_number);
  // Numbers are written in decimal, matching how the package's numbers print in its JSON.
  auto n = [&](const char* key, unsigned v) { f[key] = std::to_string(v); };
  auto tlvs = [&](const TlvList& list) {
    struct Name {
      uint16_t tag;
      const char* name;
      char kind;  // i: integer, s: C-octet string, x: octets
    };
    static const Name kNames[] = {
        {kTagScInterfaceVersion, "sc_interface_version", 'i'},
        {kTagReceiptedMessageId, "receipted_message_id", 's'},
        {kTagMessageState, "message_state", 'i'},
        {kTagNetworkErrorCode, "network_error_code", 'x'},
        {kTagSourcePort, "source_port", 'i'},
        {kTagDestinationPort, "dest_port", 'i'},
        {kTagSarMsgRefNum, "sar_msg_ref_num", 'i'},
        {kTagSarTotalSegments, "sar_total_segments", 'i'},
        {kTagSarSegmentSeqnum, "sar_segment_seqnum", 'i'},
        {kTagMessagePayload, "message_payload", 'x'},
        {kTagUserMessageReference, "user_message_reference", 'i'},
        {kTagMsAvailabilityStatus, "ms_availability_status", 'i'},
        {kTagDeliveryFailureReason, "delivery_failure_reason", 'i'},
    };
    for (const Tlv& t : list.items) {
      std::string name = std::to_string(t.tag);
      // A tag missing from the table keeps its decimal tag as the name and its value in hex.
      char kind = 'x';
      for (const Name& k : kNames) {
        if (k.tag == t.tag) {
          name = k.name;
          kind = k.kind;
        }
      }
      if (kind == 'i') {
        unsigned v = 0;
        // Big-endian fold of the value octets. For example, octets 01 02 give 1 * 256 + 2 = 258.
        for (uint8_t b : t.value) v = v * 256 + b;
        // A repeated tag writes the same key, so only the last occurrence's value remains.
        f[name] = std::to_string(v);
      } else if (kind == 's') {
        // Reads the string form through the list itself by tag; the C-octet value is written
        // without its terminating NUL.
        list.GetCString(t.tag, &f[name]);
      } else {
        f[name] = ToHex(t.value);
      }
    }
  };
  // A std::monostate body matches none of the branches, so a header-only PDU yields just the five
  // header keys.
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, BindBody>) {
          f["system_id"] = b.system_id;
          f["password"] = b.password;
          f["system_type"] = b.system_type;
          n("interface_version", b.interface_version);
          n("addr_ton", b.addr_ton);
          n("addr_npi", b.addr_npi);
          f["address_range"] = b.address_range;
        } else if constexpr (std::is_same_v<T, BindRespBody>) {
          f["system_id"] = b.system_id;
          tlvs(b.tlvs);
        } else if constexpr (std::is_same_v<T, OutbindBody>) {
          f["system_id"] = b.system_id;
          f["password"] = b.password;
        } else if constexpr (std::is_same_v<T, ShortMessageBody>) {
          f["service_type"] = b.service_type;
          n("source_addr_ton", b.source_addr_ton);
          n("source_addr_npi", b.source_addr_npi);
          f["source_addr"] = b.source_addr;
          n("dest_addr_ton", b.dest_addr_ton);
          n("dest_addr_npi", b.dest_addr_npi);
          f["destination_addr"] = b.destination_addr;
          n("esm_class", b.esm_class);
          n("protocol_id", b.protocol_id);
          n("priority_flag", b.priority_flag);
          f["schedule_delivery_time"] = b.schedule_delivery_time;
          f["validity_period"] = b.validity_period;
          n("registered_delivery", b.registered_delivery);
          n("replace_if_present_flag", b.replace_if_present_flag);
          n("data_coding", b.data_coding);
          n("sm_default_msg_id", b.sm_default_msg_id);
          f["short_message"] = ToHex(b.short_message);
          tlvs(b.tlvs);
        } else if constexpr (std::is_same_v<T, MessageIdRespBody>) {
          f["message_id"] = b.message_id;
          tlvs(b.tlvs);
        } else if constexpr (std::is_same_v<T, DataSmBody>) {
          f["service_type"] = b.service_type;
          n("source_addr_ton", b.source_addr_ton);
          n("source_addr_npi", b.source_addr_npi);
          f["source_addr"] = b.source_addr;
          n("dest_addr_ton", b.dest_addr_ton);
          n("dest_addr_npi", b.dest_addr_npi);
          f["destination_addr"] = b.destination_addr;
          n("esm_class", b.esm_class);
          n("registered_delivery", b.registered_delivery);
          n("data_coding", b.data_coding);
          tlvs(b.tlvs);
        } else if constexpr (std::is_same_v<T, QuerySmBody>) {
          f["message_id"] = b.message_id;
          n("source_addr_ton", b.source_addr_ton);
          n("source_addr_npi", b.source_addr_npi);
          f["source_addr"] = b.source_addr;
        } else if constexpr (std::is_same_v<T, QuerySmRespBody>) {
          f["message_id"] = b.message_id;
          f["final_date"] = b.final_date;
          n("message_state", b.message_state);
          n("error_code", b.error_code);
        } else if constexpr (std::is_same_v<T, AlertNotificationBody>) {
          n("source_addr_ton", b.source_addr_ton);
          n("source_addr_npi", b.source_addr_npi);
          f["source_addr"] = b.source_addr;
          n("esme_addr_ton", b.esme_addr_ton);
          n("esme_addr_npi", b.esme_addr_npi);
          f["esme_addr"] = b.esme_addr;
          tlvs(b.tlvs);
        }
      },
      pdu.body);
  return f;
}

TEST(SmppPeers, NpmSmppReadsOurPdusAsWeMeantThem) {
  std::vector<std::vector<uint8_t>> encoded;
  for (const GoldenPdu& g : GoldenPdus()) encoded.push_back(Encoded(g.pdu));
  // Also a submit_sm whose data needs message_payload.
  Pdu long_submit{{0, kSubmitSm, 0, 99}, ShortMessageBody{.source_addr = "1", .destination_addr = "2"}};
  ASSERT_EQ(SetMessageData(&std::get<ShortMessageBody>(long_submit.body),
                           std::vector<uint8_t>(400, 0x55), kSmppVersion34),
            kEsmeROk);
  encoded.push_back(Encoded(long_submit));

  const std::vector<Fields> seen = NodeDecode(encoded);
  ASSERT_EQ(seen.size(), encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    Pdu ours;
    // Our view comes from decoding our own bytes, not from the Pdu we encoded, so both sides judge
    // the same wire form.
    ASSERT_EQ(DecodePdu(encoded[i].data(), encoded[i].data() + encoded[i].size(), &ours), kEsmeROk);
    SCOPED_TRACE(CommandName(ours.header.command_id));
    // Whole maps are compared, so any key one side has and the other lacks fails as well as a
    // different value.
    EXPECT_EQ(seen[i], AsPackageSees(ours));
  }
}

TEST(SmppPeers, WeReadWhatNpmSmppWrites) {
  int status = 0;
  const std::string out = RunCommand("node " + kNodeDir + "/smpp_encode.js 2>&1", &status);
  ASSERT_EQ(status, 0) << out << "\n(run scripts/install-deps.sh to install the npm smpp package)";
  std::map<std::string, std::vector<uint8_t>> written;
  std::vector<std::vector<uint8_t>> in_order;
  for (const std::string& line : Lines(out)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // Each output line is a name, a tab, and the PDU in hex; written is keyed by name, while
    // in_order keeps the order NodeDecode will answer in.
    written[line.substr(0, tab)] = Hex(line.substr(tab + 1));
    in_order.push_back(Hex(line.substr(tab + 1)));
  }
  // The map counts distinct names, so 18 also shows that no two lines share a name.
  ASSERT_EQ(written.size(), 18u);

  // Every PDU decodes, encodes back to the same bytes, and reads the same
  // as the package itself reads it.
  const std::vector<Fields> package_view = NodeDecode(in_order);
  ASSERT_EQ(package_view.size(), in_order.size());
  std::map<std::string, Pdu> ours;
  size_t i = 0;
  // Walks the same lines again in the same order, so i indexes in_order and package_view in step.
  for (const auto& line : Lines(out)) {
    const std::string name = line.substr(0, line.find('\t'));
    const std::vector<uint8_t>& bytes = in_order[i];
    SCOPED_TRACE(name);
    Pdu pdu;
    ASSERT_EQ(DecodePdu(bytes.data(), bytes.data() + bytes.size(), &pdu), kEsmeROk);
    std::vector<uint8_t> again;
    ASSERT_EQ(EncodePdu(pdu, kSmppVersion34, &again), kEsmeROk);
    // Encoding back must give exactly the package's bytes, so field widths, NULs and TLV order all
    // match its layout.
    EXPECT_EQ(ToHex(again), ToHex(bytes));
    EXPECT_EQ(AsPackageSees(pdu), package_view[i]);
    ours[name] = pdu;
    ++i;
  }

  // The values that matter to the engines, spelled out.
  const auto& bind = std::get<BindBody>(ours["bind_transceiver"].body);
  EXPECT_EQ(bind.system_id, "gateway");
  EXPECT_EQ(bind.password, "secret");
  EXPECT_EQ(bind.interface_version, kSmppVersion34);
  uint8_t version = 0;
  EXPECT_TRUE(std::get<BindRespBody>(ours["bind_transceiver_resp"].body)
                  .tlvs.GetU8(kTagScInterfaceVersion, &version));
  EXPECT_EQ(version, kSmppVersion34);
  EXPECT_EQ(ours["bind_transmitter_resp_refused"].header.command_status, kEsmeRBindFail);

  const auto& submit = std::get<ShortMessageBody>(ours["submit_sm_udh"].body);
  EXPECT_EQ(submit.esm_class & kEsmClassUdhi, kEsmClassUdhi);
  EXPECT_EQ(ToHex(submit.short_message), "0605040B8423F0DEADBEEF");
  uint16_t port = 0;
  EXPECT_TRUE(submit.tlvs.GetU16(kTagDestinationPort, &port));
  EXPECT_EQ(port, 2948);

  EXPECT_EQ(std::get<MessageIdRespBody>(ours["submit_sm_resp"].body).message_id, "4F2A");
  EXPECT_EQ(ours["submit_sm_resp_queue_full"].header.command_status, kEsmeRMsgQFul);

  const auto& receipt = std::get<ShortMessageBody>(ours["deliver_sm_receipt"].body);
  // The masked message-type bits of esm_class must mark the deliver_sm as a delivery receipt.
  EXPECT_EQ(receipt.esm_class & kEsmClassTypeMask, kEsmClassDeliveryReceipt);
  std::string receipted;
  EXPECT_TRUE(receipt.tlvs.GetCString(kTagReceiptedMessageId, &receipted));
  EXPECT_EQ(receipted, "4F2A");
  // The receipt text may sit in short_message or in message_payload; MessageData reads whichever
  // holds it before parsing.
  const std::vector<uint8_t> text = MessageData(receipt);
  DeliveryReceipt parsed;
  ASSERT_TRUE(ParseDeliveryReceipt(std::string(text.begin(), text.end()), &parsed));
  EXPECT_EQ(parsed.id, "4F2A");
  EXPECT_EQ(parsed.stat, "DELIVRD");

  const auto& data = std::get<DataSmBody>(ours["data_sm_payload"].body);
  const Tlv* payload = data.tlvs.Find(kTagMessagePayload);
  ASSERT_NE(payload, nullptr);
  // 300 octets, over the 254 a short_message holds, arrive whole in the payload TLV.
  EXPECT_EQ(payload->value, std::vector<uint8_t>(300, 0x61));
}

}  // namespace
}  // namespace lurvin
