// Our PDUs judged by independent peers, and theirs read by our decoder:
// node-pdu (tools/node/modem_pdu_peer.js) both ways, and tshark's dissector
// of SMS-SUBMIT inside RP-DATA (text2pcap, user DLT 147).
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "common/text/gsm7.h"
#include "common/text/ucs2.h"
#include "common/text_test_tools.h"
#include "gateway/links/modem/modem_pdu.h"
#include "gateway/links/modem/modem_pdu_decode.h"

namespace gw::modem {
namespace {

using common::test::RunCommand;
using common::test::TempDir;

// Hex of the string's raw bytes, the form in which node-pdu's answers carry text.
std::string Hex(const std::string& bytes) {
  return BytesToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Splits on newlines; a last line without a newline is still kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct SubmitCase {
  const char* name;
  SubmitRequest request;
  std::string node_text;     // UTF-8 node-pdu must read ("" : not compared)
  int node_segments;         // concatenation node-pdu must see (0: none)
  std::string tshark_lines;  // lines tshark must show, "|" between them
};

// Each case starts again from base(), so nothing set for an earlier case carries into the next.
std::vector<SubmitCase> SubmitCases() {
  std::vector<SubmitCase> cases;
  auto base = [] {
    SubmitRequest r;
    r.destination = "+447700900123";
    r.smsc = "+447700900000";
    return r;
  };
  SubmitRequest r = base();
  r.user_data = "hi [x] {y} \xE2\x82\xAC ~";
  cases.push_back({"gsm7 escapes", r, r.user_data, 0,
                   "TP-DA Digits: 447700900123|SMS text: hi [x] {y} \xE2\x82\xAC ~"});
  r = base();
  // With is_text false and DCS 0x08, user_data is already UCS-2 hex, made here from UTF-8 by
  // Utf8ToUCS2Hex.
  r.is_text = false;
  r.dcs = 0x08;
  r.user_data = common::Utf8ToUCS2Hex("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC");
  cases.push_back({"ucs2", r, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC", 0,
                   "SMS text: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC"});
  r = base();
  r.dcs = 0x08;
  // Unlike the case above, this stays text under DCS 0x08, so BuildSubmitPdu itself converts the
  // UTF-8, including a four-byte sequence.
  r.user_data = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7 \xF0\x9F\x98\x80";
  cases.push_back({"ucs2 text", r, r.user_data, 0, "SMS text: " + r.user_data});
  r = base();
  r.is_text = false;
  r.dcs = 0x04;
  r.user_data = "CAFE0102";
  cases.push_back({"8-bit", r, "", 0, "TP-DCS: 4|TP-User-Data-Length: (4) depends on Data-Coding-Scheme"});
  r = base();
  r.is_text = false;
  r.has_udh = true;
  // A concatenation header (reference 0xA1, 2 parts, part 1) followed by septets packed with 6,
  // the header's octet count; tshark shows the reference as identifier 161.
  r.user_data = "050003A10201" + common::PackSeptetsHex(common::Utf8ToGsm("part one"), 6);
  cases.push_back({"concatenated gsm7", r, "part one", 2,
                   "Message identifier: 161|Message parts: 2|Message part number: 1|SMS text: part one"});
  r = base();
  r.is_text = false;
  r.has_udh = true;
  r.dcs = 0x04;
  r.user_data = "060504158A0000" "CAFE";
  // A 16-bit port addressing element; 0x158A is the 5514 tshark must show.
  cases.push_back({"ports", r, "", 0, "IE: Application port addressing scheme, 16 bit address|(5514)"});
  r = base();
  r.user_data = "x";
  r.destination = "12345";
  r.status_report = true;
  cases.push_back({"national, report", r, "x", 0,
                   "TP-DA Digits: 12345|TP-SRR: A status report is requested"});
  // Each pair is a validity request and the period tshark must print for it.
  const char* validities[][2] = {{"90m", "1 hours 35 minutes"}, {"5m", "10 minutes"},
                                 {"1h", "1 hours 5 minutes"},   {"12h", "12 hours 0 minutes"},
                                 {"24h", "24 hours 0 minutes"}, {"2d", "2 day(s)"},
                                 {"30d", "30 day(s)"}};
  for (auto& v : validities) {
    r = base();
    r.user_data = "v";
    r.validity = v[0];
    cases.push_back({v[0], r, "v", 0, std::string("TP-Validity-Period: ") + v[1]});
  }
  return cases;
}

// Builds every case, feeds each PDU to node-pdu as a "parse" line and wraps it in an RP-DATA frame
// for text2pcap and tshark. Both outputs are matched to the cases by position, so their counts
// must equal the case count.
TEST(ModemPduPeers, NodePduAndTsharkReadOurSubmits) {
  TempDir dir;
  std::vector<SubmitCase> cases = SubmitCases();
  std::string requests, frames;
  for (SubmitCase& c : cases) {
    std::string pdu;
    unsigned length = 0;
    ASSERT_EQ(BuildSubmitPdu(c.request, pdu, length), PduStatus::kOk) << c.name;
    requests += "parse " + pdu + "\n";
    // RP-DATA from the phone: type 0, reference 1, no originator, the
    // service centre as destination, then the TPDU.
    const std::string sc = pdu.substr(0, pdu.size() - length * 2);
    // The centre field's own length octet serves as the RP destination length.
    std::string rp = "0001" "00" + sc;
    // HexDigit 0 and 1 give the high and low digit of the RP user data length octet.
    rp += HexDigit(0, static_cast<uint8_t>(length));
    rp += HexDigit(1, static_cast<uint8_t>(length));
    rp += pdu.substr(sc.size());
    // text2pcap input: offset 0000, then space-separated octets, one frame per line.
    frames += "0000";
    for (size_t i = 0; i < rp.size(); i += 2) frames += " " + rp.substr(i, 2);
    frames += "\n";
  }
  ASSERT_TRUE(common::test::WriteFile(dir.File("requests"), requests));
  ASSERT_TRUE(common::test::WriteFile(dir.File("frames.txt"), frames));

  const auto node = RunCommand("node '" + common::test::SourceDir() + "/tools/node/modem_pdu_peer.js'",
                               dir.File("requests"));
  ASSERT_EQ(node.exit_code, 0) << "node tools/node/modem_pdu_peer.js failed; run npm install in tools/node";
  const std::vector<std::string> answers = Lines(node.output);
  ASSERT_EQ(answers.size(), cases.size());

  ASSERT_EQ(RunCommand("text2pcap -q -l 147 '" + dir.File("frames.txt") + "' '" + dir.File("f.pcap") + "'").exit_code, 0);
  const auto shark = RunCommand(
      "tshark -r '" + dir.File("f.pcap") +
      "' -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"gsm_a_rp\",\"0\",\"\",\"0\",\"\"' -V 2>/dev/null");
  ASSERT_EQ(shark.exit_code, 0);
  std::vector<std::string> per_frame;
  // tshark -V output is cut into frames at each line starting "Frame "; anything before the first
  // such line is dropped.
  for (const std::string& line : Lines(shark.output)) {
    if (line.rfind("Frame ", 0) == 0) per_frame.emplace_back();
    if (!per_frame.empty()) per_frame.back() += line + "\n";
  }
  ASSERT_EQ(per_frame.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const SubmitCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string& a = answers[i];
    EXPECT_NE(a.find("\"kind\":\"Submit\""), std::string::npos) << a;
    // node-pdu reports the address digits without "+".
    const std::string digits = c.request.destination[0] == '+' ? c.request.destination.substr(1) : c.request.destination;
    EXPECT_NE(a.find("\"address\":\"" + digits + "\""), std::string::npos) << a;
    if (!c.node_text.empty()) {
      EXPECT_NE(a.find("\"text\":\"" + Hex(c.node_text) + "\""), std::string::npos) << a;
    }
    if (c.node_segments != 0) {
      EXPECT_NE(a.find("\"SEGMENTS\":" + std::to_string(c.node_segments)), std::string::npos) << a;
    }
    EXPECT_NE(per_frame[i].find("TP-MTI: SMS-SUBMIT (1)"), std::string::npos) << per_frame[i];
    std::istringstream want(c.tshark_lines);
    // Each "|"-separated fragment must appear somewhere in that frame's dissection, in any order.
    for (std::string line; std::getline(want, line, '|');)
      EXPECT_NE(per_frame[i].find(line), std::string::npos) << line << "\n" << per_frame[i];
  }
}

// node-pdu builds deliveries from "deliver <address> <hex text>" lines and answers each with
// comma-separated PDUs, one per part. Each part is decoded here and the text reassembled; the
// 200-character case needs several parts.
TEST(ModemPduPeers, WeReadNodePduDeliveries) {
  struct Case {
    const char* address;
    std::string text;
    const char* sender;
  } cases[] = {
      {"+31641600986", "hi [x] {y} \xE2\x82\xAC ~", "+31641600986"},
      {"Info", "hello", "Info"},
      {"+1234", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "+1234"},
      {"+1234", std::string(200, 'z'), "+1234"},
  };
  TempDir dir;
  std::string requests;
  for (const Case& c : cases) requests += std::string("deliver ") + c.address + " " + Hex(c.text) + "\n";
  ASSERT_TRUE(common::test::WriteFile(dir.File("requests"), requests));
  const auto node = RunCommand("node '" + common::test::SourceDir() + "/tools/node/modem_pdu_peer.js'",
                               dir.File("requests"));
  ASSERT_EQ(node.exit_code, 0);
  const std::vector<std::string> answers = Lines(node.output);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text.substr(0, 20));
    std::string text;
    std::istringstream parts(answers[i]);
    int count = 0;
    for (std::string part; std::getline(parts, part, ',');) {
      const DecodedPdu d = DecodeReceivedPdu(part, {});
      ASSERT_EQ(d.kind, DecodedPdu::Kind::kDeliver) << part;
      EXPECT_EQ(d.sender, c.sender);
      ++count;
      // Three paths: 7-bit without a header is already text, DCS 0x08 is UCS-2 hex, and anything
      // else is taken as 7-bit with a concatenation header.
      if (d.is_text) {
        text += d.text;
      } else if (d.dcs == 0x08) {
        text += common::UCS2HexToUTF8(d.data_hex);
      } else {
        UdhInfo info;
        EXPECT_TRUE(ParseUdh(d.udh_hex, info)) << d.udh_hex;
        // Parts must come in order, the first with sequence 1.
        EXPECT_EQ(info.sequence, count);
        const size_t header_octets = d.udh_hex.size() / 2;
        // The septets of this part: the stated length less the header's.
        std::string part_text = common::UnpackSeptetsHex(d.data_hex, header_octets);
        // Header and fill take ceil(header_octets * 8 / 7) septets of the stated length: a 6-octet
        // header takes (48 + 6) / 7 = 7, so a length of 160 leaves 153 text septets, and trailing
        // padding is cut.
        const size_t septets = d.user_data_length - (header_octets * 8 + 6) / 7;
        text += part_text.substr(0, septets);
      }
    }
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace gw::modem
