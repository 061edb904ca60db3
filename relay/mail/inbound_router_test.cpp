// The inbound router on a temporary data directory: mails placed in
// QUIBIN/ directly, tamblo compiling for real, the delivery engine replaced
// by a recorder. MM4 intake and acknowledgements, mail to MMS with its
// header file and generated SMIL, copies into mailboxes and QUIBOUT/, and a
// mail that must stay doing only what remains at the next scan.
#include "relay/mail/inbound_router.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "common/queue/commit_group.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/mail/email_names.h"
#include "relay/mail/mm4_ack.h"
#include "relay/store/message_origin.h"

namespace relay {
namespace {

// Gives the bare names, not paths, of the entries in dir that match a shell-style pattern such as
// "*.RFC". Tests check the size or emptiness of this list to see what a step left in QUIBIN/,
// QUIBACK/, QUIBOUT/ or a mailbox.
std::vector<std::string> Files(const std::string& dir, const char* pattern = "*") {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, pattern, entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Whole file as one string. Tests compare a rewritten mail or a copy with it byte for byte, so CR
// LF, dot lines and non-ASCII bytes must come through unchanged.
std::string Read(const std::string& path) {
  std::string text;
  plat::ReadWholeFile(path, text);
  return text;
}

// Substring test, used to check single header lines or PDU fragments without fixing the order or
// content of the rest of the text.
bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

class InboundRouterTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    pradlo::IniWriteString(dir_ + "QUIB.INI", "QUIB", "HostName", "relay.test");
    pradlo::IniWriteString(dir_ + "QUIB.INI", "QUIB", "DomainName", "example.test");
    // Must follow the INI writes and precede MakeInboundRouterContext. That call reads the
    // settings, so a cache filled earlier would build the context without the host and domain
    // names just written.
    ResetSettingsCacheForTest();
    context_ = MakeInboundRouterContext();
    // Only when ZINT_TEST_BIN is set does the compiler become the tamblo built beside the tests;
    // otherwise the context keeps the compiler MakeInboundRouterContext chose.
    const char* bin = std::getenv("ZINT_TEST_BIN");
    if (bin != nullptr) context_.compose.compiler = std::string(bin) + "/tamblo";
    // No DeliverMMSMessage call is made: each request is copied into delivered_ and 1 is returned,
    // so tests can inspect the recipients, ids and PDU the router built.
    context_.deliver = [this](DeliveryRequest& request, std::string*) {
      delivered_.push_back(request);
      return 1;
    };
    // QUIBTYPE.INI of an installation lists the media types MMS carry
    // beyond the built-ins.
    auto built_in = context_.compose.policy.allowed;
    context_.compose.policy.allowed = [built_in](std::string_view type) {
      return type == "audio/amr" || type == "application/vnd.wap.mms-message" || built_in(type);
    };
    // Policy log lines are kept in log_ instead of the relay log.
    context_.compose.policy.log = [this](const std::string& line) { log_.push_back(line); };
    // QUIBIN/ is created up front so Place can write straight into it.
    plat::CreateDirectoryPath(context_.quibin_dir);
  }
  // Every call uses the same name, 0000ABCD.RFC, so a new Place replaces whatever mail is still
  // there. Tests that loop over cases rely on this and on the previous mail having been deleted.
  std::string Place(const std::string& text) {
    const std::string path = context_.quibin_dir + "0000ABCD.RFC";
    EXPECT_TRUE(plat::WriteWholeFileAtomic(path, text));
    return path;
  }

  InboundRouterContext context_;
  std::vector<DeliveryRequest> delivered_;
  std::vector<std::string> log_;
};

// An MM4 forward request from a peer, addressed to system-user, asking for an acknowledgement and
// naming its originator system. The router should deliver to the To: number and send an
// MM4_forward.RES back to that system; Received-From becomes the request's origin text.
const char kForward[] =
    "Received: from peer\r\n"
    "X-QUIB-RCPT-TO: system-user\r\n"
    "X-QUIB-Received-From: 127.0.0.1\r\n"
    "X-Mms-3GPP-MMS-Version: 5.3.0\r\n"
    "X-Mms-Message-Type: MM4_forward.REQ\r\n"
    "X-Mms-Transaction-ID: \"T7-p447700900002\"\r\n"
    "X-Mms-Message-ID: \"M7@peer.test\"\r\n"
    "X-Mms-Ack-Request: Yes\r\n"
    "X-Mms-Originator-System: system-user@peer.test\r\n"
    "To: +447700900002/TYPE=PLMN\r\n"
    "From: +447700900099/TYPE=PLMN\r\n"
    "Subject: hi\r\n"
    "\r\n"
    "Hello there\r\n";

// One pass over kForward: the mail is deleted once the MMS is handed over and the acknowledgement
// is written. No RFC file stays in QUIBIN/ and nothing stays in the decode directory.
TEST_F(InboundRouterTest, ForwardRequestIsDeliveredAndAcknowledged) {
  const std::string path = Place(kForward);
  EXPECT_EQ(RouteInboundMail(path, context_), MailOutcome::Deleted);
  ASSERT_EQ(delivered_.size(), 1u);
  const DeliveryRequest& r = delivered_[0];
  EXPECT_EQ(r.recipients, std::vector<std::string>{"+447700900002/TYPE=PLMN"});
  EXPECT_EQ(r.message_id, "M7@peer.test");
  EXPECT_EQ(r.origin_text, "127.0.0.1");
  EXPECT_TRUE(r.from_email);
  // The PDU bytes are turned into a string so its first two bytes can be compared and the sender
  // number and body text searched for. The hex dump is printed only when the sender check fails.
  const std::string pdu(r.pdu.begin(), r.pdu.end());
  ASSERT_GE(pdu.size(), 2u);
  EXPECT_EQ(pdu.substr(0, 2), "\x8C\x84");
  EXPECT_TRUE(Contains(pdu, "+447700900099")) << common::HexOfBytes(pdu);
  EXPECT_TRUE(Contains(pdu, "Hello there"));
  EXPECT_TRUE(Files(context_.quibin_dir, "*.RFC").empty());
  EXPECT_TRUE(Files(context_.compose.decode_dir).empty());

  // Exactly one acknowledgement is expected. Its To: comes from X-Mms-Originator-System, its From:
  // is system-user at DomainName, and the message and transaction ids are echoed in their quotes.
  const std::vector<std::string> acks = Files(context_.quiback_dir, "*.RFC");
  ASSERT_EQ(acks.size(), 1u);
  const std::string ack = Read(context_.quiback_dir + acks[0]);
  for (const char* line : {"X-Mms-3GPP-MMS-Version: 5.3.0\r\n", "X-Mms-Message-Type: MM4_forward.RES\r\n",
                           "To: system-user@peer.test\r\n", "From: system-user@example.test\r\n",
                           "X-Mms-Message-ID: \"M7@peer.test\"\r\n", "X-Mms-Transaction-ID: \"T7-p447700900002\"\r\n",
                           "X-Mms-Request-Status-Code: Ok\r\n", "Subject: MM4 Acknowledgement\r\n"}) {
    EXPECT_TRUE(Contains(ack, line)) << line << ack;
  }
  // The header ends with a line whose value ends in @relay.test, the Message-ID built from
  // HostName (see Mm4AckTest), right before the blank line.
  EXPECT_TRUE(Contains(ack, "@relay.test\r\n\r\n")) << ack;
}

TEST_F(InboundRouterTest, MailsThatDeliverNothing) {
  const char* cases[] = {
      // A positive acknowledgement is consumed.
      "X-QUIB-RCPT-TO: system-user\r\nX-Mms-Message-Type: MM4_forward.RES\r\n"
      "X-Mms-Request-Status-Code: Ok\r\nX-Mms-Message-ID: \"x@relay.test\"\r\nX-Mms-Transaction-ID: t\r\n"
      "X-Mms-Ack-Request: Yes\r\nTo: +447700900002/TYPE=PLMN\r\n\r\n",
      // No envelope recipient and not to the system: To: only names people.
      "To: +447700900002/TYPE=PLMN\r\nFrom: a@b.test\r\n\r\nbody\r\n",
      // A refused forward naming a path instead of a stored message.
      "X-QUIB-RCPT-TO: system-user\r\nX-Mms-Message-Type: MM4_forward.RES\r\n"
      "X-Mms-Request-Status-Code: Error-unspecified\r\nX-Mms-Message-ID: \"../../QUIB@x\"\r\n"
      "X-Mms-Transaction-ID: T-p447700900002\r\n\r\n",
  };
  // Since Place reuses one file name, the empty QUIBIN/ check after each case also shows that the
  // previous case's mail was removed rather than overwritten.
  for (const char* mail : cases) {
    EXPECT_EQ(RouteInboundMail(Place(mail), context_), MailOutcome::Deleted);
    EXPECT_TRUE(delivered_.empty()) << mail;
    EXPECT_TRUE(Files(context_.quiback_dir).empty()) << mail;
    EXPECT_TRUE(Files(context_.quibin_dir, "*.RFC").empty());
  }
}

// A peer names recipients; how a local number is delivered is ours to
// choose: every class but a provider's route becomes a handset's.
TEST_F(InboundRouterTest, RecipientClassesOfPeersBecomeHandsets) {
  // Only ParseInboundMail is exercised here, with no routing or compiling. Type words match in any
  // case ("type=smsp"). With system-user as the envelope recipient the To: header supplies the
  // number. The prefix form "WAPP:" keeps its class, while the suffix "/TYPE=WAPP" from a peer
  // becomes PLMN.
  const struct {
    const char* line;
    const char* recipient;
  } cases[] = {
      {"X-QUIB-RCPT-TO: +447700900002/TYPE=WAPP", "+447700900002/TYPE=PLMN"},
      {"X-QUIB-RCPT-TO: +447700900002/TYPE=SMS::r", "+447700900002/TYPE=PLMN"},
      {"X-QUIB-RCPT-TO: +447700900002/type=smsp@example.test", "+447700900002/TYPE=PLMN"},
      {"X-QUIB-RCPT-TO: +447700900002/TYPE=PLMN", "+447700900002/TYPE=PLMN"},
      {"X-QUIB-RCPT-TO: +447700900002/TYPE=VASP:R", "+447700900002/TYPE=VASP:R"},
      {"X-QUIB-RCPT-TO: system-user\r\nTo: +447700900002/TYPE=WAPP", "+447700900002/TYPE=PLMN"},
      {"X-QUIB-RCPT-TO: WAPP:+447700900002", "+447700900002/TYPE=WAPP"},  // our own class word
  };
  for (const auto& c : cases) {
    const RouterEnvelope env = ParseInboundMail(std::string(c.line) + "\r\n\r\n", context_.envelope);
    EXPECT_EQ(env.mms_recipients, std::vector<std::string>{c.recipient}) << c.line;
  }
}

// A compiled MMS that is there but cannot be read: the mail stays for the
// next scan, and the acknowledgement asked for reports the failure.
TEST_F(InboundRouterTest, UnreadableMmsKeepsTheMailAndAcknowledgesAnError) {
  // The script takes the .HDR path as $1 and creates a directory where the compiled .MMS is
  // expected (${1%.HDR} strips the extension). The MMS then exists but cannot be read as a file.
  const std::string compiler = dir_ + "unreadable-compiler";
  ASSERT_TRUE(plat::WriteWholeFileAtomic(compiler, "#!/bin/sh\nmkdir \"${1%.HDR}.MMS\"\n"));
  ASSERT_EQ(chmod(compiler.c_str(), 0755), 0);
  context_.compose.compiler = compiler;
  const std::string path = Place(kForward);
  // Nothing was served, so the mail stays byte for byte as placed. The acknowledgement the peer
  // asked for is still written now, reporting Error-unspecified instead of Ok.
  EXPECT_EQ(RouteInboundMail(path, context_), MailOutcome::Stays);
  EXPECT_TRUE(delivered_.empty());
  EXPECT_EQ(Read(path), kForward);
  const std::vector<std::string> acks = Files(context_.quiback_dir, "*.RFC");
  ASSERT_EQ(acks.size(), 1u);
  const std::string ack = Read(context_.quiback_dir + acks[0]);
  EXPECT_TRUE(Contains(ack, "X-Mms-Request-Status-Code: Error-unspecified\r\n")) << ack;
  EXPECT_TRUE(Contains(ack, "X-Mms-Message-Type: MM4_forward.RES\r\n")) << ack;
}

// A user store that cannot say whether a recipient is local, at routing or
// in the engine: the mail stays as it came, unacknowledged, and the next
// scan with the store back delivers it and acknowledges it once.
TEST_F(InboundRouterTest, StoreFailureKeepsTheMailUnansweredForTheNextScan) {
  // First pass: the store fails in route (it returns false). Second pass: it fails in the engine
  // (deliver sets store_failed and returns 0). Either way the first attempt must leave the mail
  // unchanged and unacknowledged, and the second must deliver once and acknowledge Ok.
  for (const bool at_routing : {true, false}) {
    SCOPED_TRACE(at_routing ? "routing" : "engine");
    bool store_down = true;
    size_t routed = 0;
    context_.route = [&](std::string_view, std::vector<std::string>&, std::string_view, uint64_t) {
      ++routed;
      return !(at_routing && store_down);
    };
    context_.deliver = [&](DeliveryRequest& request, std::string*) {
      if (!at_routing && store_down) {
        request.store_failed = true;
        return 0;
      }
      delivered_.push_back(request);
      return 1;
    };
    // Both passes reuse the same path and recorder, so delivered_ is cleared and the
    // acknowledgement is removed at the end of each pass; otherwise the counts of one pass would
    // leak into the next.
    delivered_.clear();
    const std::string path = Place(kForward);
    EXPECT_EQ(RouteInboundMail(path, context_), MailOutcome::Stays);
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(Read(path), kForward);
    EXPECT_TRUE(Files(context_.quiback_dir, "*.RFC").empty());
    store_down = false;
    EXPECT_EQ(RouteInboundMail(path, context_), MailOutcome::Deleted);
    // Two calls to route show that routing is asked again on the retry rather than reusing the
    // failed attempt's recipients.
    EXPECT_EQ(routed, 2u);
    EXPECT_EQ(delivered_.size(), 1u);
    const std::vector<std::string> acks = Files(context_.quiback_dir, "*.RFC");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(Contains(Read(context_.quiback_dir + acks[0]), "X-Mms-Request-Status-Code: Ok\r\n"));
    plat::RemoveFile(context_.quiback_dir + acks[0]);
  }
}

// A refused forward whose Message-ID names a stored message is turned into a delivery report to
// that message's sender. The id's dot-separated parts correspond to the directory levels of the
// stored INI, whose Sender gives the recipient "+447700900001/TYPE=PLMN". The reported address is
// the number carried after "T-p" in the Transaction-ID.
TEST_F(InboundRouterTest, RefusedForwardReportsToTheStoredSender) {
  ASSERT_TRUE(plat::CreateDirectoryPath(GetQuibDataDirectory() + "20260101/10/"));
  ASSERT_TRUE(pradlo::IniWriteString(GetQuibDataDirectory() + "20260101/10/0000BEEF.INI", "Message", "Sender",
                                     "+447700900001"));
  Place("X-QUIB-RCPT-TO: system-user\r\nX-Mms-Message-Type: MM4_forward.RES\r\n"
        "X-Mms-Request-Status-Code: Error-unspecified\r\n"
        "X-Mms-Message-ID: \"20260101.10.0000BEEF@relay.test\"\r\nX-Mms-Transaction-ID: T-p447700900002\r\n\r\n");
  // The scan counts the single placed file as handled.
  EXPECT_EQ(ScanInboundMail(context_), 1u);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].recipients, std::vector<std::string>{"+447700900001/TYPE=PLMN"});
  EXPECT_EQ(delivered_[0].sender_address, "+447700900002");
  EXPECT_EQ(delivered_[0].pdu.at(1), 0x86);  // m-delivery-ind
}

// Reports from an SMTP client the server took anonymously go nowhere:
// anyone could name any message. The same mail from a client it knew is
// delivered (as named: no store here); a mail's own read receipt (a
// disposition notice, which an e-mail recipient's server sends without an
// account) stays open to anyone.
TEST_F(InboundRouterTest, ReportsFromAnAnonymousClientGoNowhere) {
  // With no origin store the router cannot look the message up, so a report it accepts is
  // delivered as named.
  SetOriginStoreForTest(nullptr);
  ASSERT_TRUE(plat::CreateDirectoryPath(GetQuibDataDirectory() + "20260101/10/"));
  ASSERT_TRUE(pradlo::IniWriteString(GetQuibDataDirectory() + "20260101/10/0000BEEF.INI", "Message", "Sender",
                                     "+447700900001"));
  const std::string to_system = "X-QUIB-RCPT-TO: system-user\r\nX-QUIB-Received-From: 127.0.0.9\r\n";
  // Three MM4 reports that name a stored message by id, and one disposition notice that refers to
  // it by References.
  const struct {
    std::string mail;
    bool open_to_anyone;
  } cases[] = {
      {to_system + "X-Mms-Message-Type: MM4_delivery_report.REQ\r\nX-Mms-MM-Status-Code: Retrieved\r\n"
                   "X-Mms-Message-ID: \"20260101/10/0000BEEF@relay.test\"\r\nX-Mms-Ack-Request: Yes\r\n"
                   "To: +447700900001/TYPE=PLMN\r\nFrom: +447700900002/TYPE=PLMN\r\n\r\n",
       false},
      {to_system + "X-Mms-Message-Type: MM4_read_reply_report.REQ\r\nX-Mms-Read-Status: Read\r\n"
                   "X-Mms-Message-ID: \"20260101.10.0000BEEF@relay.test\"\r\n"
                   "To: +447700900001/TYPE=PLMN\r\nFrom: +447700900002/TYPE=PLMN\r\n\r\n",
       false},
      {to_system + "X-Mms-Message-Type: MM4_forward.RES\r\nX-Mms-Request-Status-Code: Error-unspecified\r\n"
                   "X-Mms-Message-ID: \"20260101.10.0000BEEF@relay.test\"\r\n"
                   "X-Mms-Transaction-ID: T-p447700900002\r\n\r\n",
       false},
      {"X-QUIB-RCPT-TO: +447700900001\r\nX-QUIB-Received-From: 127.0.0.9\r\n"
       "Content-Type: message/disposition-notification\r\nReferences: <20260101.10.0000BEEF@relay.test>\r\n"
       "From: ann@ext.test\r\nSubject: Read: hi\r\n\r\nread\r\n",
       true},
  };
  for (const auto& c : cases) {
    for (bool anonymous : {true, false}) {
      delivered_.clear();
      // Each case is run once with X-QUIB-Anonymous: Yes prepended and once without. All variants
      // are deleted and none writes an acknowledgement, including the delivery report that asks
      // for one.
      const std::string mail = (anonymous ? "X-QUIB-Anonymous: Yes\r\n" : "") + c.mail;
      EXPECT_EQ(RouteInboundMail(Place(mail), context_), MailOutcome::Deleted) << mail;
      EXPECT_EQ(delivered_.size(), anonymous && !c.open_to_anyone ? 0u : 1u) << mail;
      EXPECT_TRUE(Files(context_.quiback_dir, "*.RFC").empty()) << mail;
    }
  }
}

TEST_F(InboundRouterTest, ComposedHeaderFileAndSmil) {
  // Parts are decoded under dir_/D/, so the final check can see that DiscardComposedMail emptied
  // it.
  context_.compose.decode_dir = dir_ + "D/";
  const std::string mail =
      "X-QUIB-RCPT-TO: +447700900002\r\nX-QUIB-Auth-User: x\r\nX-ZintMMS-Content-Location: ../x;text/plain\r\n"
      "From: Ann <ann@ext.test>\r\nTo: +447700900002@example.test\r\n"
      "Subject: =?iso-8859-1?Q?Caf=E9?=\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nCaf\xE9\r\n"
      "--b\r\nContent-Type: image/jpeg; name=\"../../QUIB.INI\"\r\n\r\nJPEG\r\n"
      "--b\r\nContent-Type: audio/amr\r\n\r\n#!AMR\r\n--b--\r\n";
  RouterEnvelope env = ParseInboundMail(mail, context_.envelope);
  ASSERT_EQ(env.mms_recipients, std::vector<std::string>{"+447700900002/TYPE=PLMN"});
  ComposedMail composed;
  // The transaction id 0x12345678 shows up as the eight hex digits 12345678, both in the
  // X-Mms-Transaction-ID line and as the part directory named in each Content-Location.
  composed.ids = {0x12345678, "20260101/10/12345678", "20260101/10/12345678"};
  ASSERT_EQ(ComposeMailAsMms(mail, env, context_.compose, composed), ComposeResult::Compiled);
  const std::string& h = composed.header_text;
  // The generated header starts with these four lines in this order, before any copied addressing.
  EXPECT_EQ(h.substr(0, h.find("To: ")),
            "X-Mms-Message-Type: m-retrieve-conf\r\nX-Mms-Transaction-ID: 12345678\r\n"
            "X-Mms-Mms-Version: Auto\r\nX-Mms-Message-ID: 20260101/10/12345678\r\n");
  // The Q-encoded ISO-8859-1 subject is decoded to UTF-8: =E9 becomes the two bytes C3 A9. The
  // recipient carries the class the envelope gave it.
  EXPECT_TRUE(Contains(h, "To: +447700900002/TYPE=PLMN\r\nFrom: Ann <ann@ext.test>\r\nSubject: Caf\xC3\xA9\r\n")) << h;
  // Neither the relay's own X-QUIB lines nor the mail's X-ZintMMS-Content-Location is copied into
  // the header.
  EXPECT_FALSE(Contains(h, "X-QUIB")) << h;
  EXPECT_FALSE(Contains(h, "../x")) << h;
  // The part named "../../QUIB.INI" keeps only its last path component and lands inside the
  // transaction's part directory with its own type.
  EXPECT_TRUE(Contains(h, "X-ZintMMS-Content-Location: 12345678/QUIB.INI;image/jpeg\r\n")) << h;
  EXPECT_TRUE(Contains(h, "X-ZintMMS-Content-Location: 12345678/zintsms.smil;application/smil;charset=utf-8\r\n"));
  EXPECT_EQ(Read(composed.part_dir + "QUIB.INI"), "JPEG");
  const std::string smil = Read(composed.part_dir + "zintsms.smil");
  // The generated SMIL gives the text a 3 second par and puts the image and audio together in a 5
  // second par.
  EXPECT_TRUE(Contains(smil, "<par dur=\"3s\">\r\n<text src=")) << smil;
  EXPECT_TRUE(Contains(smil, "<par dur=\"5s\">\r\n<img src=\"QUIB.INI\" region=\"Image\"/>\r\n<audio src=")) << smil;
  EXPECT_EQ(composed.text.texts, std::vector<std::string>{"Caf\xC3\xA9"});
  DiscardComposedMail(composed);
  EXPECT_TRUE(Files(context_.compose.decode_dir).empty());

  // A plain mail without a Content-Type: one body.txt and one text block.
  const std::string hello = "X-QUIB-RCPT-TO: +447700900002\r\n\r\nHello";
  env = ParseInboundMail(hello, context_.envelope);
  ComposedMail plain;
  plain.ids = {1, "20260101/10/00000001", "20260101/10/00000001"};
  ASSERT_EQ(ComposeMailAsMms(hello, env, context_.compose, plain), ComposeResult::Compiled);
  EXPECT_EQ(Read(plain.part_dir + "body.txt"), "Hello");
  EXPECT_TRUE(Contains(Read(plain.part_dir + "zintsms.smil"),
                       "<par dur=\"3s\">\r\n<text src=\"body.txt\" region=\"Text\"/>\r\n</par>\r\n"))
      << Read(plain.part_dir + "zintsms.smil") << plain.header_text;
  DiscardComposedMail(plain);

  // An attached m-send-req without a Date goes as m-retrieve-conf with one.
  const std::string attached = "X-QUIB-RCPT-TO: +447700900002\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n"
                               "--z\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n"
                               "jICYMQCNkoSjAQA=\r\n--z--\r\n";  // 8C80983100 8D92 84A30100
  env = ParseInboundMail(attached, context_.envelope);
  ComposedMail fixed;
  fixed.ids = {3, "20260101/10/00000003", "20260101/10/00000003"};
  context_.compose.now = 0x12345678;
  ASSERT_EQ(ComposeMailAsMms(attached, env, context_.compose, fixed), ComposeResult::Compiled);
  EXPECT_EQ(std::string(fixed.pdu.begin(), fixed.pdu.end()),
            std::string("\x8C\x84\x98\x31\x00\x8D\x92\x85\x04\x12\x34\x56\x78\x84\xA3\x01\x00", 17));
  EXPECT_FALSE(Contains(fixed.header_text, "zintsms.smil"));
  DiscardComposedMail(fixed);

  // A delivery report: no copied headers, parts or SMIL.
  const std::string report = "X-QUIB-RCPT-TO: system-user\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
                             "X-Mms-Message-ID: \"m1@relay.test\"\r\nX-Mms-MM-Status-Code: Retrieved\r\n"
                             "To: +447700900001\r\nFrom: +447700900002\r\nSubject: s\r\n\r\n";
  env = ParseInboundMail(report, context_.envelope);
  ComposedMail dr;
  dr.ids = {2, "20260101/10/00000002", "m1@relay.test"};
  ComposeMailAsMms(report, env, context_.compose, dr);
  EXPECT_EQ(dr.header_text,
            "X-Mms-Message-Type: m-delivery-ind\r\nX-Mms-Transaction-ID: 00000002\r\nX-Mms-Mms-Version: Auto\r\n"
            "X-Mms-Message-ID: m1@relay.test\r\nX-Mms-Status: Retrieved\r\nTo: +447700900001/TYPE=PLMN\r\n");
  DiscardComposedMail(dr);
}

TEST_F(InboundRouterTest, WavAndBmpPartsConvertedAndTheMailsSmilFollows) {
  context_.compose.decode_dir = dir_ + "D/";
  context_.compose.wav_to_amr = context_.compose.bmp_to_jpg = true;
  auto built_in = context_.compose.policy.allowed;
  context_.compose.policy.allowed = [built_in](std::string_view type) {
    return type == "audio/wav" || type == "image/bmp" || built_in(type);
  };
  // A stand-in converter: WAV and BMP parts convert, the second BMP fails.
  context_.compose.convert = [](const std::string& path, std::string_view type, std::string* new_type) {
    const std::string data = Read(path);
    if (data == "BAD") return std::string();
    const bool wav = type == "audio/wav";
    const std::string target = path.substr(0, path.rfind('.')) + (wav ? ".amr" : ".jpg");
    EXPECT_TRUE(plat::WriteWholeFileAtomic(target, "converted " + data));
    *new_type = wav ? "audio/amr" : "image/jpeg";
    return target;
  };
  const std::string mail =
      "X-QUIB-RCPT-TO: +447700900002\r\nContent-Type: multipart/related; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: application/smil; name=p.smil\r\n\r\n"
      "<smil><audio src=\"v.WAV\"/><img src=\"a.bmp\"/><img src=\"b.bmp\"/><text src=\"t.wav.txt\"/></smil>\r\n"
      "--b\r\nContent-Type: audio/wav; name=v.WAV\r\n\r\nRIFF\r\n"
      "--b\r\nContent-Type: image/bmp; name=a.bmp\r\n\r\nBM\r\n"
      "--b\r\nContent-Type: image/bmp; name=b.bmp\r\n\r\nBAD\r\n--b--\r\n";
  RouterEnvelope env = ParseInboundMail(mail, context_.envelope);
  ComposedMail composed;
  composed.ids = {0x1234, "20260101/10/00001234", "20260101/10/00001234"};
  ComposeMailAsMms(mail, env, context_.compose, composed);
  const std::string& h = composed.header_text;
  // v.WAV and a.bmp are listed under their converted names and types, while b.bmp, whose
  // conversion failed, keeps its name and image/bmp.
  EXPECT_TRUE(Contains(h, "X-ZintMMS-Content-Location: 00001234/v.amr;audio/amr\r\n")) << h;
  EXPECT_TRUE(Contains(h, "X-ZintMMS-Content-Location: 00001234/a.jpg;image/jpeg\r\n")) << h;
  EXPECT_TRUE(Contains(h, "X-ZintMMS-Content-Location: 00001234/b.bmp;image/bmp\r\n")) << h;
  EXPECT_EQ(Read(composed.part_dir + "v.amr"), "converted RIFF");
  // The source files of successful conversions are gone from the part directory.
  EXPECT_FALSE(plat::FileExists(composed.part_dir + "v.WAV"));
  EXPECT_FALSE(plat::FileExists(composed.part_dir + "a.bmp"));
  // The mail's SMIL names the converted files (also one that failed).
  EXPECT_TRUE(Contains(Read(composed.part_dir + "p.smil"),
                       "<audio src=\"v.amr\"/><img src=\"a.jpg\"/><img src=\"b.jpg\"/><text src=\"t.amr.txt\"/>"))
      << Read(composed.part_dir + "p.smil");
  DiscardComposedMail(composed);

  // The router's own converter leaves a part alone whose new name another
  // part holds already.
  const RelaySettings saved = Settings();
  RelaySettings on = saved;
  on.ConvertEMailWAVAMR = on.ConvertEMailBMPJPG = true;
  SetRelaySettings(on);
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "x.wav", "RIFF"));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "x.amr", "other part"));
  std::string type;
  // x.amr is taken already, so the wav is not converted and the other file keeps its content. A
  // text/plain part is never converted.
  EXPECT_EQ(ConvertMailPart(dir_ + "x.wav", "audio/wav", &type), "");
  EXPECT_EQ(Read(dir_ + "x.amr"), "other part");
  EXPECT_EQ(ConvertMailPart(dir_ + "x.wav", "text/plain", &type), "");
  SetRelaySettings(saved);
}

TEST_F(InboundRouterTest, CopiesAndAMailThatStays) {
  ASSERT_TRUE(AddEMailNameIndex("carol", "bob@remote.test", "Bob Smith"));
  const std::string body = "line one\r\n.dot line\r\n\xFF binary\r\n";
  const std::string mail = "Received: from x\r\nX-QUIB-RCPT-TO: LOCALEMAIL:carol\r\n"
                           "X-QUIB-RCPT-TO: REMOTEEMAIL:bob@remote.test\r\nX-QUIB-RCPT-TO: +447700900002\r\n"
                           "X-QUIB-Received-From: 127.0.0.1\r\nFrom: bob@remote.test\r\nSubject: s\r\n\r\n" + body;
  const std::string path = Place(mail);
  const std::string compiler = context_.compose.compiler;
  context_.compose.compiler = dir_ + "no-such-compiler";
  // Stays: the rewritten mail drops the two served X-QUIB-RCPT-TO lines and keeps the number's
  // line with every other line and the body.
  EXPECT_EQ(RouteInboundMail(path, context_), MailOutcome::Stays);
  EXPECT_TRUE(delivered_.empty());
  const std::string rest = Read(path);
  EXPECT_EQ(rest, "Received: from x\r\nX-QUIB-RCPT-TO: +447700900002\r\nX-QUIB-Received-From: 127.0.0.1\r\n"
                  "From: bob@remote.test\r\nSubject: s\r\n\r\n" + body);

  const std::string mailbox = GetUserMmsQueueDirectory("carol");
  ASSERT_EQ(Files(mailbox, "*.RFC").size(), 1u);
  const std::string copy = Read(mailbox + Files(mailbox, "*.RFC")[0]);
  // The mailbox copy's From: gains the indexed full name in parentheses, and the body is kept byte
  // for byte, including the dot line and the 0xFF byte.
  EXPECT_TRUE(Contains(copy, "\r\nFrom: bob@remote.test (Bob Smith)\r\n")) << copy;
  EXPECT_EQ(copy.substr(copy.find("\r\n\r\n") + 4), body);
  ASSERT_EQ(Files(context_.quibout_dir, "*.RFC").size(), 1u);
  const std::string relayed = Read(context_.quibout_dir + Files(context_.quibout_dir, "*.RFC")[0]);
  // The relayed copy starts with X-QUIBSMTP-RCPT-TO naming the remote address and carries none of
  // the X-QUIB lines.
  EXPECT_EQ(relayed, "X-QUIBSMTP-RCPT-TO: bob@remote.test\r\nReceived: from x\r\nFrom: bob@remote.test\r\n"
                     "Subject: s\r\n\r\n" + body);

  // The next scan does only what remained.
  context_.compose.compiler = compiler;
  // The retry delivers the MMS once and writes no second mailbox or QUIBOUT/ copy, since the
  // served recipients are no longer in the mail.
  EXPECT_EQ(ScanInboundMail(context_), 1u);
  EXPECT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(Files(mailbox, "*.RFC").size(), 1u);
  EXPECT_EQ(Files(context_.quibout_dir, "*.RFC").size(), 1u);
  EXPECT_TRUE(Files(context_.quibin_dir, "*.RFC").empty());
}

// The mailbox copies of the mails one scan finds become durable with one
// flush, not one each, before their mails go.
TEST_F(InboundRouterTest, AScanMakesItsMailsCopiesDurableWithOneFlush) {
  // On a memory file system nothing is flushed, so the flush counter could not be checked.
  if (plat::OnMemoryFileSystem(dir_)) GTEST_SKIP() << "nothing is flushed on a memory file system";
  plat::CreateDirectoryPath(GetUserMmsQueueDirectory("carol"));
  constexpr int kMails = 5;
  for (int n = 0; n < kMails; ++n) {
    ASSERT_TRUE(plat::WriteWholeFileAtomic(context_.quibin_dir + "0000000" + std::to_string(n) + ".RFC",
                                           "X-QUIB-RCPT-TO: LOCALEMAIL:carol\r\nFrom: a@remote.test\r\n"
                                           "Subject: " + std::to_string(n) + "\r\n\r\nbody\r\n"));
  }
  // Five mails, within one flush's limit of 32, raise the commit group's flush count by exactly
  // one, and every copy exists before QUIBIN/ is emptied.
  const uint64_t flushes = common::QueueCommitGroup().flushes();
  EXPECT_EQ(ScanInboundMail(context_), size_t{kMails});
  EXPECT_EQ(common::QueueCommitGroup().flushes(), flushes + 1);
  EXPECT_EQ(Files(GetUserMmsQueueDirectory("carol"), "*.RFC").size(), size_t{kMails});
  EXPECT_TRUE(Files(context_.quibin_dir, "*.RFC").empty());
}

TEST_F(InboundRouterTest, NamesRememberedFromWhatTheAccountSends) {
  // carol writes to Bob Smith: the name is remembered for her mailbox.
  Place("X-QUIB-RCPT-TO: REMOTEEMAIL:bob@remote.test\r\nX-QUIB-Auth-User: carol\r\n"
        "To: \"Bob Smith\" <bob@remote.test>, plain@remote.test, plain2 <plain2@remote.test>\r\n\r\nhi\r\n");
  EXPECT_EQ(ScanInboundMail(context_), 1u);
  std::string name;
  ASSERT_TRUE(FindEMailNameIndex("carol", "bob@remote.test", name));
  EXPECT_EQ(name, "Bob Smith");
  EXPECT_FALSE(FindEMailNameIndex("carol", "plain@remote.test", name));
  EXPECT_FALSE(FindEMailNameIndex("carol", "plain2@remote.test", name));

  // Without the look-up the From line of a mailbox copy stays as it came.
  // The mailbox is named as the account's record spells it.
  pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(true);
  ASSERT_NE(users, nullptr);
  pradlo::SmsAccountRecord record;
  record.SetText(pradlo::SmsAccountRecord::kUserName, pradlo::SmsAccountRecord::kPassword, "carol");
  ASSERT_TRUE(pradlo::SMSAddUser(users, record));
  pradlo::SMSCloseUserFile(users);
  context_.disable_full_name_lookup = true;
  Place("X-QUIB-RCPT-TO: LOCALEMAIL:Carol\r\nFrom: bob@remote.test\r\n\r\nback\r\n");
  EXPECT_EQ(ScanInboundMail(context_), 1u);
  const std::string mailbox = GetUserMmsQueueDirectory("carol");
  ASSERT_EQ(Files(mailbox, "*.RFC").size(), 1u);
  EXPECT_TRUE(Contains(Read(mailbox + Files(mailbox, "*.RFC")[0]), "\r\nFrom: bob@remote.test\r\n\r\nback"));
}

TEST_F(InboundRouterTest, CircularRouteIsRefused) {
  // shop's MM4AckRoute is R, so a recipient routed "/TYPE=VASP:R" loops back to it. Another
  // account or an empty account name does not.
  ASSERT_TRUE(pradlo::IniWriteString(GetVaspConfigDir() + "VASPIN/shop/VASP.INI", "VASP", "MM4AckRoute", "R"));
  const std::vector<std::string> to = {"+447700900002/TYPE=VASP:R"};
  EXPECT_TRUE(IsCircularRoute("shop", to));
  EXPECT_FALSE(IsCircularRoute("other", to));
  EXPECT_FALSE(IsCircularRoute("", to));
  // Mail from the account VASP:shop to that route delivers nothing, and the acknowledgement it
  // asked for reports the circular routing text.
  Place("X-QUIB-RCPT-TO: +447700900002/TYPE=VASP:R\r\nX-QUIB-Auth-User: VASP:shop\r\n"
        "X-Mms-Ack-Request: Yes\r\nX-Mms-Originator-System: system-user@peer.test\r\n\r\nhi\r\n");
  EXPECT_EQ(ScanInboundMail(context_), 1u);
  EXPECT_TRUE(delivered_.empty());
  const std::string ack = Read(context_.quiback_dir + Files(context_.quiback_dir, "*.RFC").at(0));
  EXPECT_TRUE(Contains(ack, "X-Mms-Request-Status-Code: Error-unspecified\r\n"
                            "X-Mms-Status-Text: Recipient is not local, circular routing\r\n"));
  // Written after the context was built, the DisableCircularRoutingCheck setting still takes
  // effect on this IsCircularRoute call.
  pradlo::IniWriteString(dir_ + "QUIB.INI", "QUIB", "DisableCircularRoutingCheck", "Yes");
  EXPECT_FALSE(IsCircularRoute("shop", to));
}

TEST(Mm4AckTest, ResponseTypesAndRouteInfo) {
  // The response type swaps the last three letters and keeps their case; a type that is not MM4,
  // such as m-send-req, answers with MM4_forward.RES.
  EXPECT_EQ(Mm4ResponseType("MM4_delivery_report.REQ"), "MM4_delivery_report.RES");
  EXPECT_EQ(Mm4ResponseType("MM4_forward.req"), "MM4_forward.res");
  EXPECT_EQ(Mm4ResponseType("m-send-req"), "MM4_forward.RES");
  Mm4Acknowledgement ack;
  ack.host_name = "relay.test";
  ack.server = "10.0.0.1";
  ack.user_name = "u";
  // The CR LF in the password is removed, so the route-info stays a single header line: its fields
  // are host, server, user and password joined by commas.
  ack.password = "p\r\nX-Evil: 1";
  ack.to = "peer.test";
  ack.random_id = 0xAB;
  const std::string text = Mm4AcknowledgementText(ack);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "X-QUIB-MM4-Route-Info: relay.test,10.0.0.1,u,pX-Evil: 1");
  EXPECT_TRUE(Contains(text, "\r\nTo: system-user@peer.test\r\n"));
  // random_id 0xAB is written as eight upper-case hex digits followed by "@" and the host name.
  EXPECT_TRUE(Contains(text, "\r\nMessage-ID: 000000AB@relay.test\r\n\r\n"));
}

}  // namespace
}  // namespace relay
