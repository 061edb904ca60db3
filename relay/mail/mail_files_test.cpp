// The mail queue files: the inbound file's envelope, the outbound header
// reader, the relay's own header lines left out of a copy, and the one
// reader of a header block that all of them and the inbound router share.
#include "relay/mail/mail_files.h"

#include <gtest/gtest.h>

#include "relay/mail/inbound_envelope.h"
#include "relay/mail/mail_header_block.h"

#include <string>
#include <vector>

namespace relay {
namespace {

using Strings = std::vector<std::string>;

// The envelope lines come out in the fixed order, and a CR LF placed inside the envelope sender
// becomes two blanks on that line rather than a new recipient line.
TEST(InboundMailFile, EnvelopeLinesInOrderAheadOfTheMessage) {
  InboundMailEnvelope envelope;
  envelope.received = ReceivedValue("client.test", "127.0.0.1", "<a@ext.test>", "relay.test",
                                    "Sun, 13 Dec 2026 04:00:00 +0000");
  // Recipients are written as given, even one that looks like a header of its own.
  envelope.recipients = {"SMS:447700900009", "+447700900001", "BCC: archive@x.test"};
  envelope.auth_user = "bob";
  envelope.client_address = "127.0.0.1";
  envelope.envelope_sender = "<a@ext.test>\r\nX-QUIB-RCPT-TO: SMS:1";
  EXPECT_EQ(InboundMailQueueFileText(envelope, "Subject: hi\r\n\r\nbody"),
            "Received: from client.test [127.0.0.1] (<a@ext.test>) by relay.test; "
            "Sun, 13 Dec 2026 04:00:00 +0000\r\n"
            "X-QUIB-RCPT-TO: SMS:447700900009\r\n"
            "X-QUIB-RCPT-TO: +447700900001\r\n"
            "X-QUIB-RCPT-TO: BCC: archive@x.test\r\n"
            "X-QUIB-Auth-User: bob\r\n"
            "X-QUIB-Received-From: 127.0.0.1\r\n"
            "X-QUIB-ENV-MAIL-FROM: <a@ext.test>  X-QUIB-RCPT-TO: SMS:1\r\n"
            "Subject: hi\r\n\r\nbody");

  // With only recipients set, no Received line and no flag lines appear.
  InboundMailEnvelope notice;
  notice.recipients = {"+447700900001"};
  EXPECT_EQ(InboundMailQueueFileText(notice, "To: x\r\n"), "X-QUIB-RCPT-TO: +447700900001\r\nTo: x\r\n");
}

TEST(OutboundMailHeaders, RecipientsSendersAndRoute) {
  struct Case {
    const char* text;
    Strings recipients;
    const char* mail_from;  // Sender, else From
  } cases[] = {
      {"X-QUIBSMTP-RCPT-TO: a@x.test \r\nTo: c@z.test\r\nx-quibsmtp-rcpt-to:b@y.test\r\n"
       "From: Ann <ann@example.test>\r\n\r\nTo: body@nowhere.test\r\n",
       {"a@x.test", "b@y.test"},
       "ann@example.test"},
      {"To: a@x.test,\r\n b@y.test\r\nCc: \"Doe, J\" <c@z.test>\r\nSender: s@example.test\r\n"
       "From: f@example.test\r\n\r\n",
       {"a@x.test", "b@y.test", "c@z.test"},
       "s@example.test"},
      {"To: ops@x.test\r\nX-QUIB-RCPT-TO: ops@x.test, ops2@x.test\r\n  \r\nBcc: late@x.test\r\n",
       {"ops@x.test", "ops2@x.test"},
       ""},
      {"To: a@x.test, b@y.test\nBcc: c@z.test\n\n", {"a@x.test", "b@y.test", "c@z.test"}, ""},
  };
  // Case one reads envelope lines in either case and ignores both the To line and the body's To.
  // Case two joins a folded To continuation and keeps the quoted comma. In case three a line of
  // blanks folds, so Bcc stays in the block, but the envelope still wins. Case four uses bare LF
  // endings.
  for (const Case& c : cases) {
    OutboundMailHeaders headers = ReadOutboundMailHeaders(c.text);
    EXPECT_EQ(OutboundRecipients(headers), c.recipients) << c.text;
    // Sender wins over From when both are present, as in the second case.
    EXPECT_EQ(headers.sender.empty() ? headers.from : headers.sender, c.mail_from) << c.text;
  }

  // The extra blank before mm4u is trimmed, and the first field, the writer's own name, is read
  // into no member.
  OutboundMailHeaders routed = ReadOutboundMailHeaders(
      "Subject: Photo\r\nX-QUIB-MM4-Route-Info: relay.test, 127.0.0.1:2525,  mm4u, mm4p\r\n\r\n");
  EXPECT_EQ(routed.subject, "Photo");
  EXPECT_EQ(routed.route_server, "127.0.0.1:2525");
  EXPECT_EQ(routed.route_user, "mm4u");
  EXPECT_EQ(routed.route_password, "mm4p");
  // With two fields only the server is set, and user and password stay empty; no blank is needed
  // after the comma.
  OutboundMailHeaders server_only =
      ReadOutboundMailHeaders("X-QUIB-MM4-Route-Info: relay.test,mm4.peer.test\r\n\r\n");
  EXPECT_EQ(server_only.route_server, "mm4.peer.test");
  EXPECT_TRUE(server_only.route_user.empty());
}

TEST(RelayHeaderLines, LeftOutWithTheirContinuationsOnlyInTheHeader) {
  size_t dropped = 0;
  // Two lines are counted, the mixed-case envelope line and the route line. The continuation "
  // SMS:2" goes uncounted with its field, the tab continuation of To stays, and the X-QUIB line
  // after the empty line is body and stays.
  EXPECT_EQ(DropRelayHeaderLines("X-Quib-Rcpt-To: SMS:1\r\n SMS:2\r\nSubject: s\r\n"
                                 "X-QUIB-MM4-Route-Info: a,b,u,p\r\n"
                                 "To: x@y.test\r\n\tz@y.test\r\n\r\nX-QUIB-x stays\r\n",
                                 &dropped),
            "Subject: s\r\nTo: x@y.test\r\n\tz@y.test\r\n\r\nX-QUIB-x stays\r\n");
  EXPECT_EQ(dropped, 2u);
  // A text whose first line is no relay line comes back whole, with nothing counted.
  EXPECT_EQ(DropRelayHeaderLines("-- no headers at all\n", &dropped), "-- no headers at all\n");
  EXPECT_EQ(dropped, 0u);
}

TEST(MailHeaderReader, LinesAndWhereTheBlockEnds) {
  struct Case {
    const char* text;
    Strings lines;
    const char* body;
  } cases[] = {
      {"A: 1\r\n B\rC: 2\n\r\nbody", {"A: 1", " B", "C: 2"}, "body"},
      // Lines of blanks fold; only an empty line ends the block.
      {"A: 1\r\n \r\n\t\r\n  \t\nB: 2\r\n\r\nbody", {"A: 1", " ", "\t", "  \t", "B: 2"}, "body"},
      // A lone CR ends a line: alone, it is an empty one.
      {"A: 1\r\n\rX-QUIB-RCPT-TO: x\r\n", {"A: 1"}, "X-QUIB-RCPT-TO: x\r\n"},
      {"A: 1\r\n \r\r\nB: 2", {"A: 1", " "}, "B: 2"},
      {"A: 1", {"A: 1"}, ""},
      {"\r\nbody", {}, "body"},
      {"", {}, ""},
  };
  // In the first case CR LF, a lone CR and a bare LF each end a line. In the third, the lone CR
  // alone is an empty line, so the relay line after it is body. Text with no terminator is one
  // line with an empty body.
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    MailHeaderReader reader(text);
    Strings lines;
    std::string_view line;
    std::string raw;
    while (reader.Next(&line)) {
      lines.emplace_back(line);
      raw += reader.Raw();
    }
    EXPECT_EQ(lines, c.lines) << c.text;
    // Body is the offset just after the empty line that ends the block.
    EXPECT_EQ(text.substr(reader.Body()), c.body) << c.text;
    // End is where the last header line stops, before the empty line: the Raw pieces, terminators
    // included, must rebuild the text up to it.
    EXPECT_EQ(raw, text.substr(0, reader.End())) << c.text;
  }
}

// What the inbound router takes from a file as the relay's envelope.
std::string Trusted(const RouterEnvelope& env) {
  // Every router field is flattened into one string, with lists split by "|" and entries ended by
  // ",", so whole envelopes compare in one EXPECT_EQ.
  std::string out;
  for (const auto* list : {&env.mms_recipients, &env.sms_recipients, &env.mailbox_recipients, &env.remote_recipients}) {
    for (const std::string& r : *list) out += r + ",";
    out += "|";
  }
  return out + env.auth_user + "|" + env.vasp_account + "|" + env.client_address + "|" +
         (env.anonymous ? "anonymous" : "known") + "|" + env.sender_override + "|" + env.envelope_sender;
}

TEST(InboundMailFile, AClientsLinesAreNeverReadAsTheEnvelope) {
  InboundMailEnvelope envelope;
  envelope.recipients = {"+447700900002"};
  envelope.auth_user = "bob";
  envelope.client_address = "127.0.0.9";
  // These are a client's relay lines in mixed case, which each case below hides in the header by a
  // different trick.
  const std::string forged =
      "X-QUIB-RCPT-TO: SMS:447700955501\r\nx-quib-rcpt-to: REMOTEEMAIL:v@remote.test\r\n"
      "X-QUIB-RCPT-TO: +447700900003\r\nX-QUIB-Auth-User: A\r\nX-QUIB-Received-From: 10.0.0.1\r\n"
      "X-QUIB-Anonymous: Yes\r\n";
  const std::string lf_forged = "X-QUIB-RCPT-TO: SMS:447700955501\nX-QUIB-Auth-User: A\n";
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"blank", "Subject: s\r\n \r\n" + forged + "\r\nbody\r\n"},
      {"tab", "Subject: s\r\n\t\r\n" + forged + "\r\nbody\r\n"},
      {"several", "Subject: s\r\n \r\n\t\r\n  \t \r\n" + forged + "\r\nbody\r\n"},
      {"bare LF", "Subject: s\n \n" + lf_forged + "\nbody\n"},
      {"lone CR", "Subject: s\r\n\r" + forged + "\r\nbody\r\n"},
      {"blank and CR", "Subject: s\r\n \r\r\n" + forged + "\r\nbody\r\n"},
      {"folded", "Subject: s\r\n \r\nX-QUIB-RCPT-TO:\r\n SMS:447700955501\r\nX-QUIB-Auth-User:\r\n\tA\r\n\r\nbody"},
      {"ahead of the first field", " SMS:447700955501\r\n\t10.0.0.1\r\nSubject: s\r\n\r\nbody"},
      {"no header at all", forged + "body"},
  };
  EnvelopeSettings settings;
  settings.domain_name = "example.test";
  // This is the baseline: the envelope the router reads for the same file with no relay lines from
  // the client.
  const std::string plain = Trusted(ParseInboundMail(InboundMailQueueFileText(envelope, "Subject: s\r\n\r\nbody"), settings));
  for (const Case& c : cases) {
    // The cases hide those lines past a line of blanks, a lone CR, bare LF endings, folded values,
    // continuations ahead of the first field, or with no header at all. After DropRelayHeaderLines
    // they are either gone or lie past the block's end, so the router must read exactly the
    // baseline.
    const std::string file = InboundMailQueueFileText(envelope, DropRelayHeaderLines(c.message));
    EXPECT_EQ(Trusted(ParseInboundMail(file, settings)), plain) << c.name;
    // Relayed on, the copy names only the recipients the router gave it.
    const OutboundMailHeaders relayed = ReadOutboundMailHeaders("X-QUIBSMTP-RCPT-TO: a@x.test\r\n" + DropRelayHeaderLines(file));
    EXPECT_EQ(relayed.envelope, Strings{"a@x.test"}) << c.name;
  }
}

}  // namespace
}  // namespace relay
