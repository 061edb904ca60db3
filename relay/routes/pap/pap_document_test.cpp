// The PAP document and the m-send-req part head as golden texts, the answer
// reader as a table.
#include "relay/routes/pap/pap_document.h"

#include <gtest/gtest.h>

#include "common/python_oracle_test.h"

namespace relay {
namespace {

// The recipient's "/TYPE=PLMN" suffix is cut off, and with strip false every line of the document,
// prolog included, ends in CRLF.
TEST(PapDocument, Golden) {
  EXPECT_EQ(BuildPapDocument("20240131170000-0A1B2C3D@relaya.test", {"+15551234/TYPE=PLMN"}, false),
            "<?xml version=\"1.0\"?>\r\n"
            "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" "
            "\"http://www.wapforum.org/DTD/pap_2.0.dtd\">\r\n"
            "<pap>\r\n"
            "<push-message push-id=\"20240131170000-0A1B2C3D@relaya.test\">\r\n"
            "<address address-value=\"+15551234\"/>\r\n"
            "</push-message>\r\n</pap>\r\n");
  // With strip set, every CR and LF is removed, so the two address elements follow each other with
  // nothing between them.
  std::string one_line = BuildPapDocument("x", {"+1", "+2"}, true);
  EXPECT_EQ(one_line.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(one_line.find("<address address-value=\"+1\"/><address address-value=\"+2\"/>"), std::string::npos);
}

TEST(PapDocument, AttributesComeBackEqual) {
  // Quote, ampersand and angle brackets in both attributes have to be escaped so that a standard
  // XML parser reads back exactly the input text.
  std::string doc = BuildPapDocument("p\"&<id>", {"a\"b&<c>@x.test"}, false);
  // The document goes to Python as a single argument; ElementTree parses it and prints the push-id
  // and then the address value, each on its own line, which gives the expected text below.
  std::string out = common::test::RunPython(
      "import sys,xml.etree.ElementTree as E\n"
      "r=E.fromstring(sys.argv[1].encode())\n"
      "print(r.find('push-message').get('push-id'))\n"
      "print(r.find('push-message/address').get('address-value'))\n",
      {doc});
  EXPECT_EQ(out, "p\"&<id>\na\"b&<c>@x.test\n");
}

TEST(PapDocument, PartHeaders) {
  PapPartInput in;
  in.message_id = "20240131/17/0A1B2C3D@relaya.test";
  in.sender = "+15550000/TYPE=PLMN";
  in.to = {"+15551234/TYPE=PLMN"};
  in.cc = {"+15551235/TYPE=PLMN"};
  in.subject = "Caf\xC3\xA9";
  in.transaction_id = "20240131170000-0A1B2C3D@relaya.test";
  in.delivery_report = true;
  // In the expected head, the Message-ID value is wrapped in angle brackets, From, To and Cc lose
  // "/TYPE=PLMN", the UTF-8 subject bytes pass through unchanged, and the set report flag adds the
  // final "yes" line.
  EXPECT_EQ(BuildPapPartHeaders(in),
            "Message-ID: <20240131/17/0A1B2C3D@relaya.test>\r\n"
            "From: +15550000\r\n"
            "To: +15551234\r\n"
            "Cc: +15551235\r\n"
            "Subject: Caf\xC3\xA9\r\n"
            "Mime-Version: 1.0\r\n"
            "X-Mms-Message-Type: m-send-req\r\n"
            "X-Mms-transaction-ID: 20240131170000-0A1B2C3D@relaya.test\r\n"
            "X-Mms-MMS-Version: 1.0\r\n"
            "X-Mms-Delivery-Report: yes\r\n");
  // Values from the message never start a header line of their own.
  in.sender = "+1\r\nBcc: evil@x.test";
  // Each value carries a CR, an LF or a CRLF followed by text shaped like another header line;
  // only the part before the first control character may survive.
  in.subject = "Hi\nX-Evil: 1";
  in.to = {"+2\rX: y"};
  in.cc.clear();
  in.delivery_report = false;
  // With cc cleared, no Cc line is written, so To is followed directly by Subject; with the report
  // flag false, its X-Mms line is absent.
  std::string text = BuildPapPartHeaders(in);
  EXPECT_NE(text.find("From: +1\r\nTo: +2\r\nSubject: Hi\r\nMime-Version"), std::string::npos) << text;
  EXPECT_EQ(text.find("Evil"), std::string::npos);
  EXPECT_EQ(text.find("X-Mms-Delivery-Report"), std::string::npos);
}

// Each pair is an answer and the id expected from it: single quotes, upper-case names, a result
// without the attribute, the attribute on another element, unclosed quotes, a ">" inside another
// attribute's quotes, CDATA, a tab blanked to a space, the 249-character cap, and cut-off inputs.
TEST(PapAnswer, MessageIdTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"<pap><push-response push-id=\"x\"><response-result code=\"1001\" desc=\"ok\" message-id=\"L1\"/>"
       "</push-response></pap>",
       "L1"},
      {"<pap><response-result message-id='L2' code=\"1001\"/></pap>", "L2"},
      {"<?xml version=\"1.0\"?><!DOCTYPE pap><PAP><RESPONSE-RESULT Message-ID=\"L3\"></RESPONSE-RESULT></PAP>",
       "L3"},
      {"<pap><response-result code=\"1001\" desc=\"ok\"/></pap>", ""},
      {"<pap><push-response message-id=\"no\"/></pap>", ""},
      {"<pap><response-result code=\"1\" message-id=\"", ""},
      {"<pap><response-result code=\"1\" message-id=\"L4/>", ""},
      {"<pap><response-result desc=\"a>b\" message-id=\"L5\"/></pap>", "L5"},
      {"<pap><![CDATA[<response-result message-id=\"no\"/>]]></pap>", ""},
      {"<pap><response-result message-id=\"a\tb\"/></pap>", "a b"},
      {"<pap><response-result message-id=\"" + std::string(300, 'x') + "\"/></pap>", std::string(249, 'x')},
      {"", ""},
      {"<", ""},
      {"<response-result", ""},
  };
  // The answer is streamed into the failure message so that a broken case can be identified.
  for (const auto& [answer, id] : cases) EXPECT_EQ(ReadPapMessageId(answer), id) << answer;
}

}  // namespace
}  // namespace relay
