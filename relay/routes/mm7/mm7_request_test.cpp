// MM7 requests, read back by Python's email and lxml.
#include "relay/routes/mm7/mm7_request.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/python_oracle_test.h"
#include "relay/core/relay_test_dir.h"
#include "relay/mms/message_types.h"
#include "relay/mms/mms_fixtures_test.h"
#include "relay/vasp/mm7_namespaces.h"

namespace relay {
namespace {

using namespace relay::test;  // NOLINT: the PDU fixtures

// m-send-req: Subject "Hi", To +447700900001/TYPE=PLMN, Delivery-Report
// Yes, a JPEG and a text part.
Bytes SendReq(std::initializer_list<Bytes> extra = {}) {
  Bytes header = Cat({{0x8C, 0x80}, TextHeader(0x98, "T1"), {0x8D, 0x92}, TextHeader(0x96, "Hi"),
                TextHeader(0x97, "+447700900001/TYPE=PLMN"), {0x86, 0x80}});
  for (const Bytes& b : extra) header.insert(header.end(), b.begin(), b.end());
  // The first inner part is a 300-byte JPEG. SubmitReqCarriesTheMessage reads it back as
  // "image/jpeg 300".
  Bytes body = Multipart({{ContentType(0x1E, "", {}), {}, JpegBytes(300)},  // image/jpeg
                          {ContentType(0x03, "", {}), {}, "hello"}});       // text/plain
  return Cat({header, {0x84, 0xA3}, body});
}

// Header recipients are parsed from the PDU, and the route's recipients are passed separately. The
// Variants cases compare the two lists to decide To, Bcc and displayOnly.
RouteMessage Message(const Bytes& pdu, std::vector<std::string> recipients) {
  RouteMessage m;
  m.pdu = pdu;
  m.type = GetMMSMessageType(pdu.data(), pdu.size());
  // The angle brackets in this id must survive escaping. DeliveryReportReq expects lxml to read it
  // back as 'id<1>'.
  m.message_id = "id<1>";
  m.sender = "+447700900999/TYPE=PLMN";
  GetRecipientsFromMMSHeader(pdu.data(), pdu.data() + pdu.size(), m.header_recipients);
  m.recipients = std::move(recipients);
  return m;
}

class Mm7RequestTest : public DataDirTest {
 protected:
  // DeriveSchemaSwitches sets escape_ids, use_time_stamp and applic_ids from the schema. Any test
  // that changes the schema afterwards must call it again, as Variants does.
  Mm7RequestSettings Settings() {
    Mm7RequestSettings s;
    s.schema = mm7ns::kDefaultSchema;
    s.host_name = "relay.example";
    DeriveSchemaSwitches(s);
    return s;
  }
  // Python splits the body with email and reads the SOAP part with lxml.
  std::string Read(const Mm7Request& r, const std::string& script) {
    // The body has no header of its own. A Content-Type line with the request's boundary is
    // written in front so Python's email parser can split the parts.
    std::string path = dir_ + "body";
    std::ofstream(path, std::ios::binary) << "Content-Type: multipart/related; boundary=\"" << r.boundary
                                          << "\"\r\n\r\n"
                                          << r.body;
    // The prelude sets parts and soap (the first part parsed as XML). It also defines texts(name),
    // which lists every element with that local name in any namespace. Each test appends its
    // prints and compares the whole stdout.
    return common::test::RunPython(
        "import email,sys\nfrom lxml import etree\n"
        "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
        "parts=m.get_payload()\n"
        "soap=etree.fromstring(parts[0].get_payload(decode=True))\n"
        "def texts(name): return [e.text or '' for e in soap.iter('{*}'+name)]\n" +
            script,
        {path});
  }
};

TEST_F(Mm7RequestTest, SubmitReqCarriesTheMessage) {
  VaspRouteConfig config;
  Mm7RequestSettings s = Settings();
  RouteMessage m = Message(SendReq(), {"+447700900001"});
  Mm7Request r;
  // The batch {0, 1} covers only the first of the message's recipients.
  ASSERT_EQ(BuildMm7Request(config, s, m, {0, 1}, r), Mm7BuildResult::Ok);
  EXPECT_EQ(r.kind, Mm7RequestKind::Submit);
  EXPECT_TRUE(r.delivery_report_asked);
  EXPECT_EQ(r.boundary.rfind("---mime-boundary-", 0), 0u);
  // The prefix "---mime-boundary-" is 17 characters, followed by 17 more, for 34 in all.
  EXPECT_EQ(r.boundary.size(), 17u + 17u);
  std::string out = Read(r,
                         "print(parts[0]['Content-ID'], parts[1]['Content-ID'])\n"
                         "print(texts('Number'), texts('Subject'), texts('DeliveryReport'), texts('MM7Version'))\n"
                         "t=soap.find('.//{*}TransactionID')\n"
                         "print(t.text.endswith('@relay.example'), len(t.text.split('-')[0]))\n"
                         "print(soap.find('.//{*}Content').get('href'))\n"
                         "inner=parts[1].get_payload()\n"
                         "print(inner[0].get_content_type(), len(inner[0].get_payload(decode=True)))\n");
  // In Number, the sender is listed before the recipient. The TransactionID ends in "@" plus
  // host_name, and its first dash-separated piece is 14 characters. The Content href names the
  // second part's Content-ID.
  EXPECT_EQ(out,
            "<mm7_msg> <mms_cid>\n"
            "['+447700900999', '+447700900001'] ['Hi'] ['true'] ['5.5.0']\n"
            "True 14\n"
            "cid:mms_cid\n"
            "image/jpeg 300\n");
}

// Short codes: with the default maximum of 5, "12345" becomes a ShortCode, while "123456" (too
// long) and "+1234" stay Numbers. A header To missing from the batch is still listed, with
// displayOnly="true". A batch recipient that is not in the header goes to Bcc.
TEST_F(Mm7RequestTest, Variants) {
  struct Case {
    const char* name;
    std::function<void(VaspRouteConfig&, Mm7RequestSettings&)> set;
    std::vector<std::string> recipients;
    const char* script;
    const char* expected;
  } cases[] = {
      {"short codes", [](VaspRouteConfig&, Mm7RequestSettings&) {}, {"12345", "123456", "+1234"},
       "print(texts('ShortCode'), texts('Number'))\n", "['12345'] ['+447700900999', '+447700900001', '123456', '+1234']\n"},
      {"display only", [](VaspRouteConfig&, Mm7RequestSettings&) {}, {"+447700900001", "+3"},
       "print([(e.tag.split('}')[1], e[0].text, e[0].get('displayOnly')) for e in soap.find('.//{*}Recipients')])\n",
       "[('To', '+447700900001', None), ('Bcc', '+3', None)]\n"},
      {"display only of another", [](VaspRouteConfig&, Mm7RequestSettings&) {}, {"+2"},
       "print([(e.tag.split('}')[1], e[0].text, e[0].get('displayOnly')) for e in soap.find('.//{*}Recipients')])\n",
       "[('To', '+447700900001', 'true'), ('Bcc', '+2', None)]\n"},
      {"ForceBCC", [](VaspRouteConfig& c, Mm7RequestSettings&) { c.force_bcc = true; }, {"+2", "+3"},
       "print([(e.tag.split('}')[1], len(e)) for e in soap.find('.//{*}Recipients')])\n", "[('Bcc', 2)]\n"},
      {"MessageClass None", [](VaspRouteConfig&, Mm7RequestSettings& s) { s.message_class = "None"; }, {"+2"},
       "print(texts('MessageClass'))\n", "[]\n"},
      {"AdditionalSettings",
       [](VaspRouteConfig&, Mm7RequestSettings& s) { s.additional = {{"Foo", ""}, {"Bar", "a<b"}}; }, {"+2"},
       "print(texts('Foo'), texts('Bar'))\n", "[''] ['a<b']\n"},
      {"escaped ids", [](VaspRouteConfig&, Mm7RequestSettings& s) { s.schema = mm7ns::kRel5Mm7_1_1; }, {"+2"},
       "print(texts('Number'), texts('DeliveryReport'), soap.find('.//{*}SenderAddress').text)\n",
       "['447700900001', '2'] ['true'] +447700900999\n"},
      {"embedded sender",
       [](VaspRouteConfig& c, Mm7RequestSettings& s) {
         // The route sender "12345" goes out as a ShortCode. The original sender moves into the
         // Subject as "(FM:+447700900999) Hi".
         c.force_sender_address = c.embed_sender_address = true;
         s.route_sender = "12345";
       },
       {"+2"}, "print(texts('Subject'), texts('ShortCode'))\n", "['(FM:+447700900999) Hi'] ['12345']\n"},
  };
  for (const Case& c : cases) {
    VaspRouteConfig config;
    Mm7RequestSettings s = Settings();
    c.set(config, s);
    // This runs again after the case's changes. Otherwise the "escaped ids" case would keep the
    // default schema's switches, and its Numbers would not lose their "+".
    DeriveSchemaSwitches(s);
    RouteMessage m = Message(SendReq(), c.recipients);
    Mm7Request r;
    // The batch {0, size} puts every recipient of the case into one request.
    ASSERT_EQ(BuildMm7Request(config, s, m, {0, c.recipients.size()}, r), Mm7BuildResult::Ok) << c.name;
    EXPECT_EQ(Read(r, c.script), c.expected) << c.name;
  }
}

// With first_hop, the start part is "<mm7-submit>" and the envelope prefix is "soap-env". With
// single_level_multipart, only two parts come out. A PDU without a Subject takes subject_default.
TEST_F(Mm7RequestTest, FirstHopSingleLevelAndNoSubject) {
  VaspRouteConfig config;
  config.first_hop = true;
  config.single_level_multipart = true;
  Mm7RequestSettings s = Settings();
  Bytes pdu = Cat({{0x8C, 0x80}, TextHeader(0x98, "T1"), {0x8D, 0x92}, {0x84, 0xA3},
                   Multipart({{ContentType(0x03, "", {}), {}, "hello"}})});
  RouteMessage m = Message(pdu, {"+2"});
  Mm7Request r;
  ASSERT_EQ(BuildMm7Request(config, s, m, {0, 1}, r), Mm7BuildResult::Ok);
  EXPECT_EQ(Read(r, "print(parts[0]['Content-ID'], soap.tag, texts('Subject'), len(parts))\n"),
            "<mm7-submit> {http://schemas.xmlsoap.org/soap/envelope/}Envelope ['Multimedia Message'] 2\n");
  EXPECT_NE(r.envelope.find("<soap-env:Envelope"), std::string::npos);
  // No Content-Type: the message cannot be converted.
  RouteMessage bad = Message(Bytes{0x8C, 0x80, 0x98, 'T', 0}, {"+2"});
  EXPECT_EQ(BuildMm7Request(config, s, bad, {0, 1}, r), Mm7BuildResult::Undecodable);
}

TEST_F(Mm7RequestTest, DeliveryReportReq) {
  VaspRouteConfig config;
  Mm7RequestSettings s = Settings();
  // This schema turns on use_time_stamp, so exactly one TimeStamp element is expected.
  s.schema = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-4";
  DeriveSchemaSwitches(s);
  Bytes pdu = Cat({{0x8C, 0x86, 0x8D, 0x92}, TextHeader(0x8B, "m1"), TextHeader(0x97, "+1"), {0x95, 0x81}});
  RouteMessage m = Message(pdu, {"+447700900001"});
  Mm7Request r;
  ASSERT_EQ(BuildMm7Request(config, s, m, {0, 1}, r), Mm7BuildResult::Ok);
  EXPECT_EQ(r.kind, Mm7RequestKind::DeliveryReport);
  std::string path = dir_ + "report.xml";
  // A report is sent as plain XML, not as multipart, so the body is parsed directly without an
  // email wrapper.
  std::ofstream(path, std::ios::binary) << r.body;
  EXPECT_EQ(common::test::RunPython(
                "import sys\nfrom lxml import etree\n"
                "x=etree.parse(sys.argv[1]).getroot()\n"
                "t=lambda n: [e.text for e in x.iter('{*}'+n)]\n"
                "print(t('MMStatus'), t('StatusText'), t('MessageID'), len(t('TimeStamp')), t('Number'))\n",
                {path}),
            "['Retrieved'] ['Retrieved'] ['id<1>'] 1 ['+447700900999', '+447700900001']\n");
}

}  // namespace
}  // namespace relay
