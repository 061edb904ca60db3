/*
 * Checks the text FormatAlertMail produces: the exact header order and CR LF layout, the removal
 * of CR and LF inside header values, and the kind names and sender fallbacks.
 */
#include "common/files/alert_mail.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(AlertMailTest, FileHasTheHeadersTheBodyAndTheLocalTime) {
  AlertMail mail;
  mail.recipients = "ops@example.com";
  mail.sender = "zintsms@example.com";
  mail.date_rfc822 = "Tue, 2 Jan 2024 10:00:00 +0100";
  mail.kind = kAlertWarning;
  // A bare LF in the body must come out as CR LF.
  mail.text = "line one\nline two";
  mail.local_date = "January 2, 2024";
  mail.local_time = "10:00";
  EXPECT_EQ(FormatAlertMail(mail),
            "To: ops@example.com\r\n"
            "X-QUIB-RCPT-TO: ops@example.com\r\n"
            "Date: Tue, 2 Jan 2024 10:00:00 +0100\r\n"
            "From: zintsms@example.com\r\n"
            "Subject:  ZintSMS Alert - Warning\r\n"
            "\r\n"
            "line one\r\nline two\r\n"
            "January 2, 2024 @ 10:00\r\n");
}

TEST(AlertMailTest, HeaderValuesCannotAddHeaders) {
  AlertMail mail;
  // The CR LF is dropped rather than replaced, so the injected header text runs on inside the To:
  // line.
  mail.recipients = "a@example.com\r\nBcc: victim@example.com";
  std::string file = FormatAlertMail(mail);
  EXPECT_EQ(file.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(file.find("To: a@example.comBcc: victim@example.com\r\n"), std::string::npos);
}

TEST(AlertMailTest, KindNamesAndSenderFallbacks) {
  EXPECT_STREQ(AlertKindName(kAlertInformation), "Information");
  EXPECT_STREQ(AlertKindName(kAlertError), "ERROR");
  EXPECT_STREQ(AlertKindName(kAlertWarning), "Warning");
  // Any kind other than 0, 1 or 2 falls through to "Unknown".
  EXPECT_STREQ(AlertKindName(7), "Unknown");
  EXPECT_EQ(AlertSenderAddress("me@x", "dom", "host"), "me@x");
  EXPECT_EQ(AlertSenderAddress("", "dom", "host"), "zintsms@dom");
  EXPECT_EQ(AlertSenderAddress("", "", "host"), "zintsms@host");
  // With nothing configured and no domain or host, the literal fallback fills the part after "@".
  EXPECT_EQ(AlertSenderAddress("", "", ""), "zintsms@zintsms");
}

}  // namespace
}  // namespace common
