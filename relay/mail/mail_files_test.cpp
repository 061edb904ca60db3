// The mail queue files: the inbound file's envelope, the outbound header
// reader and the relay's own header lines left out of a copy.
#include "relay/mail/mail_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relay {
namespace {

using Strings = std::vector<std::string>;

TEST(InboundMailFile, EnvelopeLinesInOrderAheadOfTheMessage) {
  InboundMailEnvelope envelope;
  envelope.received = ReceivedValue("client.test", "127.0.0.1", "<a@ext.test>", "relay.test",
                                    "Sun, 13 Dec 2026 04:00:00 +0000");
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
  for (const Case& c : cases) {
    OutboundMailHeaders headers = ReadOutboundMailHeaders(c.text);
    EXPECT_EQ(OutboundRecipients(headers), c.recipients) << c.text;
    EXPECT_EQ(headers.sender.empty() ? headers.from : headers.sender, c.mail_from) << c.text;
  }

  OutboundMailHeaders routed = ReadOutboundMailHeaders(
      "Subject: Photo\r\nX-QUIB-MM4-Route-Info: relay.test, 127.0.0.1:2525,  mm4u, mm4p\r\n\r\n");
  EXPECT_EQ(routed.subject, "Photo");
  EXPECT_EQ(routed.route_server, "127.0.0.1:2525");
  EXPECT_EQ(routed.route_user, "mm4u");
  EXPECT_EQ(routed.route_password, "mm4p");
  OutboundMailHeaders server_only =
      ReadOutboundMailHeaders("X-QUIB-MM4-Route-Info: relay.test,mm4.peer.test\r\n\r\n");
  EXPECT_EQ(server_only.route_server, "mm4.peer.test");
  EXPECT_TRUE(server_only.route_user.empty());
}

TEST(RelayHeaderLines, LeftOutWithTheirContinuationsOnlyInTheHeader) {
  size_t dropped = 0;
  EXPECT_EQ(DropRelayHeaderLines("X-Quib-Rcpt-To: SMS:1\r\n SMS:2\r\nSubject: s\r\n"
                                 "X-QUIB-MM4-Route-Info: a,b,u,p\r\n"
                                 "To: x@y.test\r\n\tz@y.test\r\n\r\nX-QUIB-x stays\r\n",
                                 &dropped),
            "Subject: s\r\nTo: x@y.test\r\n\tz@y.test\r\n\r\nX-QUIB-x stays\r\n");
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(DropRelayHeaderLines("-- no headers at all\n", &dropped), "-- no headers at all\n");
  EXPECT_EQ(dropped, 0u);
}

}  // namespace
}  // namespace relay
