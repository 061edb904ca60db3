// The MM4 mails: golden texts with a fixed clock and id source, tables over
// the address, id, list and subject rules, and Python's email reading the
// subjects back.
#include "relay/routes/mm4/mm4_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "common/python_oracle_test.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/unique_names.h"
#include "relay/mms/message_types.h"
#include "relay/mms/mms_fixtures_test.h"

namespace relay {
namespace {

using namespace relay::test;  // NOLINT: the PDU fixtures

// The golden texts expect this Date value word for word, since every mail's Date line is copied
// from Mm4Sources.date.
constexpr char kDate[] = "Wed, 31 Jan 2024 17:00:00 +0000";

// Puts the field code that Forward's default subject uses in front of a prepared value, so that a
// case can build an encoded subject with EncodedString.
Bytes Subject(const Bytes& value) { return Cat({{0x96}, value}); }

// m-send-req from +15550000/TYPE=PLMN: Subject "Hi" (or the given field),
// To +15551234/TYPE=PLMN, Cc +15551235/TYPE=PLMN, Priority High,
// Delivery-Report Yes, a text part "Hello" and a small JPEG.
Bytes Forward(const Bytes& subject = TextHeader(0x96, "Hi"), std::initializer_list<Bytes> extra = {}) {
  // The From field is built in two steps: WithLength wraps the token and the address so the field
  // carries its own length, then Cat puts the field code in front.
  Bytes from = {0x89};
  Bytes address = {0x80};
  Append(address, "+15550000/TYPE=PLMN");
  from = Cat({from, WithLength(address)});
  // The subject sits where the caller's bytes go; an empty Bytes leaves the message with no
  // subject field, which is the "none" case that expects the default subject.
  Bytes header = Cat({{0x8C, 0x80}, TextHeader(0x98, "T1"), {0x8D, 0x92}, from, subject,
                      TextHeader(0x97, "+15551234/TYPE=PLMN"), TextHeader(0x82, "+15551235/TYPE=PLMN"),
                      {0x8F, 0x82}, {0x86, 0x80}});
  // Extra fields go after the standard ones, so ToAndCcLists can add a second To and a Bcc without
  // rebuilding the header.
  for (const Bytes& b : extra) header.insert(header.end(), b.begin(), b.end());
  // The second part is not text, so the golden mails show it converted to quoted-printable as
  // =FF=D8=FF=D9.
  Bytes body = Multipart({{ContentType(0x03, "", {}), {}, "Hello"},       // text/plain
                          {ContentType(0x1E, "", {}), {}, "\xFF\xD8\xFF\xD9"}});  // image/jpeg
  return Cat({header, {0x84, 0xA3}, body});
}

// Builds the entry that the composers read. Its '/'-separated id comes back with dots in the
// golden ids. The header recipients are parsed from the PDU itself, while the route recipients are
// given apart and pick the batch and the RCPT TO list.
RouteMessage Message(const Bytes& pdu, std::vector<std::string> recipients) {
  RouteMessage m;
  m.pdu = pdu;
  m.type = GetMMSMessageType(pdu.data(), pdu.size());
  m.message_id = "20240131/17/0A1B2C3D@relaya.test";
  m.sender = "+15550000/TYPE=PLMN";
  GetRecipientsFromMMSHeader(pdu.data(), pdu.data() + pdu.size(), m.header_recipients);
  m.recipients = std::move(recipients);
  return m;
}

// generic stays false here (the 3GPP form). Recipients get peer.example and the sender and the
// generated ids get relaya.test.
Mm4Settings Settings3gpp() {
  Mm4Settings s;
  s.domain = "peer.example";
  s.host_name = "relaya.test";
  s.sender_domain = "relaya.test";
  return s;
}

// Ids 0x11111111, 0x22222222, ... in turn.
Mm4Sources Sources() {
  // A shared counter lets every copy of the std::function draw from one sequence, and each
  // Sources() call starts again at 0. So every mail in a test draws 0x11111111 and then
  // 0x22222222, the pair seen in the boundary and the report ids.
  auto counter = std::make_shared<uint32_t>(0);
  return Mm4Sources{kDate, [counter] { return ++*counter * 0x11111111u; }};
}

// The header lines of a mail (up to its empty line), unfolded.
std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // end == pos is the empty line that ends the header; npos means the text ends without one.
    if (end == std::string::npos || end == pos) break;
    std::string line = text.substr(pos, end - pos);
    // A line starting with a blank joins the previous one with its CR LF kept, so a folded To
    // comes back as one string that holds the fold, such as "a,\r\n b".
    if (line[0] == ' ' && !lines.empty()) {
      lines.back() += "\r\n" + line;
    } else {
      lines.push_back(line);
    }
    pos = end + 2;
  }
  return lines;
}

std::string Header(const std::string& text, std::string_view name) {
  for (const std::string& line : HeaderLines(text)) {
    // Requiring ':' right after the name stops a name from matching a longer field that begins
    // with it.
    if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() && line[name.size()] == ':') {
      // Skips the colon and one blank.
      return line.substr(name.size() + 2);
    }
  }
  // A sentinel that the expectations use for an absent field.
  return "<none>";
}

class Mm4MailTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Every test runs with the QUIB DomainName set to relaya.test in the test's own data
    // directory.
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "DomainName", "relaya.test");
  }
};

TEST_F(Mm4MailTest, GoldenForward3gpp) {
  RouteMessage m = Message(Forward(), {"+15551234"});
  Mm4Mail mail;
  // A batch is a half-open index range over message.recipients; {0, 1} is the first recipient
  // alone.
  ASSERT_TRUE(ComposeMm4Forward(Settings3gpp(), m, {0, 1}, Sources(), mail));
  // With one recipient, the transaction id carries "-p" and that recipient's digits. The boundary
  // joins the first two ids, and the Message-ID turns '/' into '.'.
  EXPECT_EQ(mail.text,
            "X-Mms-3GPP-MMS-Version: 5.3.0\r\n"
            "X-Mms-Message-Type: MM4_forward.REQ\r\n"
            "X-Mms-Transaction-ID: \"20240131.17.0A1B2C3D-p15551234\"\r\n"
            "X-Mms-Message-ID: \"20240131.17.0A1B2C3D@relaya.test\"\r\n"
            "X-Mms-Ack-Request: No\r\n"
            "X-Mms-Originator-System: system-user@relaya.test\r\n"
            "Message-ID: <20240131.17.0A1B2C3D@relaya.test>\r\n"
            "Date: Wed, 31 Jan 2024 17:00:00 +0000\r\n"
            "Sender: +15550000/TYPE=PLMN@relaya.test\r\n"
            "From: +15550000/TYPE=PLMN\r\n"
            "To: +15551234/TYPE=PLMN\r\n"
            "Cc: +15551235/TYPE=PLMN\r\n"
            "X-Mms-Priority: High\r\n"
            "X-Mms-Delivery-Report: Yes\r\n"
            "Subject: Hi\r\n"
            "Content-Type: multipart/mixed; boundary=\"---mime-boundary-11111111.22222222\"\r\n"
            "\r\n"
            "-----mime-boundary-11111111.22222222\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "Hello\r\n"
            "-----mime-boundary-11111111.22222222\r\n"
            "Content-Type: image/jpeg\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "=FF=D8=FF=D9\r\n"
            "-----mime-boundary-11111111.22222222--\r\n"
            "\r\n");
  EXPECT_EQ(mail.mail_from, "+15550000/TYPE=PLMN@relaya.test");
  EXPECT_EQ(mail.rcpt_to, std::vector<std::string>{"+15551234/TYPE=PLMN@peer.example"});
  // header_block ends before the content's own Content-Type line, which the converted body brings.
  EXPECT_EQ(mail.text.substr(0, mail.header_block).find("Content-Type"), std::string::npos);
}

TEST_F(Mm4MailTest, GoldenForwardGeneric) {
  Mm4Settings s = Settings3gpp();
  s.generic = true;
  s.extra_header = "X-Route: r2";
  RouteMessage m = Message(Forward(), {"+15551234"});
  Mm4Mail mail;
  ASSERT_TRUE(ComposeMm4Forward(s, m, {0, 1}, Sources(), mail));
  // In the generic form there are no X-Mms lines. Numbers lose their /TYPE suffix and gain a
  // domain: the sender gets sender_domain and the recipients get domain. ExtraHeader goes after
  // Subject.
  EXPECT_EQ(mail.text,
            "Message-ID: <20240131.17.0A1B2C3D@relaya.test>\r\n"
            "Date: Wed, 31 Jan 2024 17:00:00 +0000\r\n"
            "From: +15550000@relaya.test\r\n"
            "To: +15551234@peer.example\r\n"
            "Cc: +15551235@peer.example\r\n"
            "Subject: Hi\r\n"
            "X-Route: r2\r\n"
            "Content-Type: multipart/mixed; boundary=\"---mime-boundary-11111111.22222222\"\r\n"
            "\r\n"
            "-----mime-boundary-11111111.22222222\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "Hello\r\n"
            "-----mime-boundary-11111111.22222222\r\n"
            "Content-Type: image/jpeg\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "=FF=D8=FF=D9\r\n"
            "-----mime-boundary-11111111.22222222--\r\n"
            "\r\n");
  EXPECT_EQ(mail.mail_from, "+15550000@relaya.test");
  EXPECT_EQ(mail.rcpt_to, std::vector<std::string>{"+15551234@peer.example"});
}

// With 7 recipients and max_recips 5, the batches are {0, 5} and {5, 7}. The first keeps the plain
// ids; the second appends its start index, "-5" to the transaction id and ".x5" to both message
// ids.
TEST_F(Mm4MailTest, BatchIdsAfterTheFirstBatch) {
  Mm4Settings s = Settings3gpp();
  s.max_recips = 5;
  RouteMessage m = Message(Forward(), {"+1", "+2", "+3", "+4", "+5", "+6", "+7"});
  Mm4Mail first, second;
  ASSERT_TRUE(ComposeMm4Forward(s, m, {0, 5}, Sources(), first));
  ASSERT_TRUE(ComposeMm4Forward(s, m, {5, 7}, Sources(), second));
  EXPECT_EQ(Header(first.text, "X-Mms-Transaction-ID"), "\"20240131.17.0A1B2C3D\"");
  EXPECT_EQ(Header(first.text, "X-Mms-Message-ID"), "\"20240131.17.0A1B2C3D@relaya.test\"");
  EXPECT_EQ(Header(second.text, "X-Mms-Transaction-ID"), "\"20240131.17.0A1B2C3D-5\"");
  EXPECT_EQ(Header(second.text, "X-Mms-Message-ID"), "\"20240131.17.0A1B2C3D@relaya.test.x5\"");
  EXPECT_EQ(Header(second.text, "Message-ID"), "<20240131.17.0A1B2C3D@relaya.test.x5>");
  EXPECT_EQ(first.rcpt_to.size(), 5u);
  // Bare route recipients gain /TYPE=PLMN and the recipient domain in RCPT TO.
  EXPECT_EQ(second.rcpt_to, (std::vector<std::string>{"+6/TYPE=PLMN@peer.example", "+7/TYPE=PLMN@peer.example"}));
}

TEST_F(Mm4MailTest, ToAndCcLists) {
  const Bytes bcc = TextHeader(0x81, "+15559999/TYPE=PLMN");
  const Bytes to2 = TextHeader(0x97, "+15551236/TYPE=PLMN");
  struct Case {
    const char* name;
    bool support_cc;
    bool force_bcc;
    const char* domain;
    size_t route_recipients;
    const char* to;
    const char* cc;
  } cases[] = {
      // The message's own lists, folded, never its Bcc.
      {"support cc", true, false, "peer.example", 1, "+15551234/TYPE=PLMN,\r\n +15551236/TYPE=PLMN",
       "+15551235/TYPE=PLMN"},
      {"no cc: the batch", false, false, "peer.example", 2, "+15551234/TYPE=PLMN,\r\n +15551235/TYPE=PLMN",
       "<none>"},
      {"force bcc: the batch", true, true, "peer.example", 1, "+15551234/TYPE=PLMN", "<none>"},
      {"12 recipients: the sender", false, false, "peer.example", 12, "+15550000/TYPE=PLMN", "<none>"},
      {"a mailbox replaces them", true, false, "mm4@peer.example", 1, "mm4@peer.example", "<none>"},
  };
  for (const Case& c : cases) {
    Mm4Settings s = Settings3gpp();
    s.support_cc = c.support_cc;
    s.force_bcc = c.force_bcc;
    s.domain = c.domain;
    std::vector<std::string> recipients;
    // The recipients are "+1555123" followed by 4 + i, so i = 0 gives +15551234 and i = 8 gives
    // +155512312.
    for (size_t i = 0; i < c.route_recipients; ++i) recipients.push_back("+1555123" + std::to_string(4 + i));
    RouteMessage m = Message(Forward(TextHeader(0x96, "Hi"), {to2, bcc}), recipients);
    Mm4Mail mail;
    // The batch covers at most the first two route recipients, so the "no cc" case sends to
    // +15551234 and +15551235.
    ASSERT_TRUE(ComposeMm4Forward(s, m, {0, std::min<size_t>(2, recipients.size())}, Sources(), mail)) << c.name;
    EXPECT_EQ(Header(mail.text, "To"), c.to) << c.name;
    EXPECT_EQ(Header(mail.text, "Cc"), c.cc) << c.name;
    EXPECT_EQ(Header(mail.text, "Bcc"), "<none>") << c.name;
    // Checks the whole text, body included, for the Bcc number, not just the header fields.
    EXPECT_EQ(mail.text.find("+15559999"), std::string::npos) << c.name;
  }
}

// Python's email.header reads the subject line back.
std::string ReadSubject(const std::string& dir, const std::string& text) {
  // Writes the mail to a file in the test directory for the Python script to read.
  std::ofstream(dir + "mail", std::ios::binary) << text;
  // The script prints the number of Subject fields, the Bcc list and the decoded subject. "1 None"
  // then means one Subject and no Bcc field made from the subject's text.
  return common::test::RunPython(
      "import email,sys\nfrom email.header import decode_header, make_header\n"
      "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
      "print(len(m.get_all('Subject')), m.get_all('Bcc'))\n"
      "sys.stdout.buffer.write(str(make_header(decode_header(m['Subject']))).encode())\n",
      {dir + "mail"});
}

TEST_F(Mm4MailTest, SubjectsComeBackExactly) {
  struct Case {
    const char* name;
    Bytes field;
    bool force_and_embed;
    std::string expected;
  } cases[] = {
      {"latin-1", Subject(EncodedString(4, "Caf\xE9 ? _ =x")), false, "Caf\xC3\xA9 ? _ =x"},
      {"utf-8", Subject(EncodedString(106, "Caf\xC3\xA9 ? _ =x")), false, "Caf\xC3\xA9 ? _ =x"},
      {"plain", TextHeader(0x96, "Hi there"), false, "Hi there"},
      {"none", {}, false, "Multimedia Message"},
      {"no text", Subject({0x00}), false, "Multimedia Message"},
      {"200 characters", TextHeader(0x96, std::string(200, 'a')), false, std::string(149, 'a')},
      {"injected header", TextHeader(0x96, "Hi\r\nBcc: x@evil.test"), false, "Hi\r\nBcc: x@evil.test"},
      {"sender embedded", TextHeader(0x96, "Hi"), true, "(FM:+15550000) Hi"},
  };
  for (const Case& c : cases) {
    Mm4Settings s = Settings3gpp();
    s.force_sender_address = s.embed_sender_address = c.force_and_embed;
    s.route_sender = "+15550000";
    RouteMessage m = Message(Forward(c.field), {"+15551234"});
    Mm4Mail mail;
    ASSERT_TRUE(ComposeMm4Forward(s, m, {0, 1}, Sources(), mail)) << c.name;
    // Cuts out the raw Subject line up to its CR LF.
    std::string subject_line = mail.text.substr(mail.text.find("Subject: "));
    subject_line = subject_line.substr(0, subject_line.find("\r\n"));
    // No raw CR, LF or tab may remain, so the value stays on one unfolded line and cannot start
    // another field.
    EXPECT_EQ(subject_line.find_first_of("\r\n\t"), std::string::npos) << c.name;
    EXPECT_EQ(ReadSubject(dir_, mail.text), "1 None\n" + c.expected) << c.name;
  }
  // Blanks, "?" and "_" are encoded inside a word, so that readers decode it.
  EXPECT_EQ(Mm4SubjectLine("Caf\xC3\xA9 ? _ =x"), "Subject: =?utf-8?Q?Caf=C3=A9=20=3F=20=5F=20=3Dx?=");
}

TEST_F(Mm4MailTest, UndecodableContentSendsNothing) {
  // The two PDUs share their leading fields. The first has no Content-Type; the second's value
  // declares a length past the end. ComposeMm4Forward must return false for both.
  Bytes no_content_type = {0x8C, 0x80, 0x98, 'T', 0, 0x8D, 0x92};
  // A Content-Type value longer than the message.
  Bytes corrupt = {0x8C, 0x80, 0x98, 'T', 0, 0x8D, 0x92, 0x84, 0x1F, 0x7F, 0x83};
  for (const Bytes& pdu : {no_content_type, corrupt}) {
    RouteMessage m = Message(pdu, {"+15551234"});
    Mm4Mail mail;
    EXPECT_FALSE(ComposeMm4Forward(Settings3gpp(), m, {0, 1}, Sources(), mail));
  }
}

// m-delivery-ind for the queued id, to +15551234, with a status (or none).
Bytes DeliveryInd(int status) {
  Bytes pdu = Cat({{0x8C, 0x86, 0x8D, 0x92}, TextHeader(0x8B, "20240131/17/0A1B2C3D@relaya.test"),
                   TextHeader(0x97, "+15551234/TYPE=PLMN"), {0x85, 0x04, 0x65, 0xBA, 0x7F, 0x00}});
  // status < 0 leaves the status field out, which the report maps to Indeterminate.
  if (status >= 0) pdu.insert(pdu.end(), {0x95, static_cast<uint8_t>(status)});
  return pdu;
}

Bytes ReadReport(int status) {
  Bytes pdu = Cat({{0x8C, 0x88, 0x8D, 0x92}, TextHeader(0x8B, "20240131/17/0A1B2C3D@relaya.test"),
                   TextHeader(0x97, "+15550000/TYPE=PLMN")});
  // status < 0 leaves the read status out, which the report maps to Read.
  if (status >= 0) pdu.insert(pdu.end(), {0x9B, static_cast<uint8_t>(status)});
  return pdu;
}

TEST_F(Mm4MailTest, GoldenReports) {
  Mm4Settings s = Settings3gpp();
  s.extra_header = "X-Route: r2";
  RouteMessage delivery = Message(DeliveryInd(0x81), {"+15551234"});
  Mm4Mail mail;
  ComposeMm4Report(s, delivery, {0, 1}, Sources(), mail);
  // A report's own id is the two counter values at the host name, shared by Transaction-ID and
  // Message-ID. X-Mms-Message-ID keeps the queued id unchanged, slashes included. Sender falls
  // back to system-user because Settings3gpp names no originator system.
  EXPECT_EQ(mail.text,
            "X-Mms-3GPP-MMS-Version: 5.3.0\r\n"
            "X-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
            "X-Mms-Transaction-ID: \"11111111.22222222@relaya.test\"\r\n"
            "X-Mms-Message-ID: \"20240131/17/0A1B2C3D@relaya.test\"\r\n"
            "X-Mms-Ack-Request: No\r\n"
            "Message-ID: <11111111.22222222@relaya.test>\r\n"
            "Date: Wed, 31 Jan 2024 17:00:00 +0000\r\n"
            "Sender: system-user@relaya.test\r\n"
            "From: +15550000/TYPE=PLMN\r\n"
            "To: +15551234/TYPE=PLMN\r\n"
            "X-Mms-MM-Status-Code: Retrieved\r\n"
            "X-Mms-Status-text: Retrieved\r\n"
            "\r\n"
            "X-Route: r2\r\n"
            "MMS message delivery to +15551234 was successful\r\n");
  EXPECT_EQ(mail.mail_from, "system-user@relaya.test");
  EXPECT_EQ(mail.rcpt_to, std::vector<std::string>{"+15551234/TYPE=PLMN@peer.example"});

  // The same Mm4Mail is reused; the next compose replaces its text, so the expectation shows none
  // of the delivery report.
  s.generic = true;
  s.extra_header.clear();
  RouteMessage read = Message(ReadReport(0x81), {"+15551234"});
  ComposeMm4Report(s, read, {0, 1}, Sources(), mail);
  // Generic read report: no X-Mms lines; the status word shows up only in the body sentence.
  EXPECT_EQ(mail.text,
            "Message-ID: <11111111.22222222@relaya.test>\r\n"
            "Date: Wed, 31 Jan 2024 17:00:00 +0000\r\n"
            "From: +15550000@relaya.test\r\n"
            "To: +15551234@peer.example\r\n"
            "\r\n"
            "MMS message was Deleted without being read by recipient\r\n");
  EXPECT_EQ(mail.rcpt_to, std::vector<std::string>{"+15551234@peer.example"});
}

TEST_F(Mm4MailTest, ReportStatusWords) {
  struct Case {
    Bytes pdu;
    const char* status_line;
    const char* sentence;
  } cases[] = {
      {DeliveryInd(0x80), "X-Mms-MM-Status-Code: Expired", "MMS message delivery to +15551234 FAILED"},
      {DeliveryInd(0x82), "X-Mms-MM-Status-Code: Rejected", "MMS message delivery to +15551234 FAILED"},
      {DeliveryInd(0x83), "X-Mms-MM-Status-Code: Indeterminate", "MMS message delivery to +15551234 FAILED"},
      {DeliveryInd(-1), "X-Mms-MM-Status-Code: Indeterminate", "MMS message delivery to +15551234 FAILED"},
      {ReadReport(0x80), "X-Mms-Read-Status: Read", "MMS message was Read by recipient"},
      {ReadReport(-1), "X-Mms-Read-Status: Read", "MMS message was Read by recipient"},
  };
  std::string earlier_id;
  for (const Case& c : cases) {
    RouteMessage m = Message(c.pdu, {"+15551234"});
    Mm4Mail mail;
    // The real NextRandomId is used here, so the ids are checked for freshness rather than against
    // golden values.
    ComposeMm4Report(Settings3gpp(), m, {0, 1}, Mm4Sources{kDate, NextRandomId}, mail);
    EXPECT_NE(mail.text.find(std::string(c.status_line) + "\r\n"), std::string::npos) << c.status_line;
    EXPECT_NE(mail.text.find(std::string("\r\n\r\n") + c.sentence + "\r\n"), std::string::npos) << c.sentence;
    // Every report has a fresh id.
    std::string id = Header(mail.text, "Message-ID");
    EXPECT_NE(id, earlier_id);
    // The transaction id is the Message-ID without angle brackets, in quotes.
    EXPECT_EQ(Header(mail.text, "X-Mms-Transaction-ID"), "\"" + id.substr(1, id.size() - 2) + "\"");
    earlier_id = id;
  }
}

}  // namespace
}  // namespace relay
