// The e-mail pass's file: header lines from the request and the PDU, and the
// body as MIME, on PDUs built with the codec's fixtures.
#include "relay/mail/email_recipients.h"

#include <gtest/gtest.h>

#include <string>

#include "common/mime_encoding.h"
#include "relay/mail/mms_mime.h"
#include "relay/mms/mms_fixtures_test.h"

namespace relay {
namespace {

using test::Append;
using test::Bytes;
using test::Cat;
using test::ContentType;
using test::EncodedString;
using test::Multipart;
using test::TextHeader;

Bytes Text(std::string_view text) {
  Bytes b;
  Append(b, text);
  return b;
}

// m-send-req, multipart/related with type and start, an image named by its
// Content-Location with Content-ID <img1>, SMIL, UCS-2 text and an unnamed
// second image.
Bytes PhotoMessage(const Bytes& subject) {
  std::string ucs2 = std::string("\0H\0i\0 \x00\xE9", 8);
  return Cat({{0x8C, 0x80}, TextHeader(0x98, "T1"), {0x8D, 0x90}, subject, {0x8F, 0x82},
              {0x86, 0x80}, {0x90, 0x80}, {0x84},
              ContentType(0x33, "", Cat({{0x89}, Text("application/smil"), {0x8A}, Text("<s>")})),
              Multipart({{ContentType(0x1E, "", {}),
                          Cat({TextHeader(0x8E, "photo.jpg"), TextHeader(0xC0, "<img1>")}),
                          test::JpegBytes(300)},
                         {ContentType(-1, "application/smil", {}), TextHeader(0xC0, "<s>"),
                          "<img src=\"cid:img1\"/><img src=\"cid:img10\"/>"},
                         {ContentType(0x03, "", {0x81, 0x02, 0x03, 0xE8}), {}, ucs2},
                         {ContentType(0x1E, "", {}), {}, "\xFF\xD8 second"}})});
}

DeliveryRequest Request(const Bytes& pdu) {
  DeliveryRequest request;
  request.recipients = {"TO: bob@example.net", "TO: +447700900002/TYPE=PLMN",
                        "CC: +447700900003/TYPE=PLMN", "BCC: hidden@x.test"};
  request.sender_account = "+447700900001";
  request.sender_address = "+447700900001/TYPE=PLMN";
  request.message_number = 0x1234ABCD;
  request.store_id = "20261213/04/1234ABCD";
  request.pdu = pdu;
  return request;
}

EmailHeaderSettings Defaults() {
  EmailHeaderSettings settings;
  settings.domain_name = "example.test";
  settings.host_name = "relay.test";
  settings.date_rfc822 = "Sun, 13 Dec 2026 04:00:00 +0000";
  return settings;
}

auto UserWithAlias(std::string alias) {
  return [alias](std::string_view, std::string* out) {
    *out = alias;
    return true;
  };
}

TEST(EmailPass, SenderAddress) {
  DeliveryRequest request = Request({});
  EmailHeaderSettings settings = Defaults();
  settings.remove_plus = true;
  EXPECT_EQ(MailSenderAddress(request, settings, UserWithAlias("")), "447700900001@example.test");
  auto no_user = [](std::string_view, std::string*) { return false; };
  EXPECT_EQ(MailSenderAddress(request, settings, no_user), "+447700900001@example.test");
  EXPECT_EQ(MailSenderAddress(request, settings, UserWithAlias("ann")), "ann@example.test");
  settings.remove_plus = false;
  EXPECT_EQ(MailSenderAddress(request, settings, UserWithAlias("")), "+447700900001@example.test");
}

TEST(EmailPass, HeaderLines) {
  EmailHeaderSettings settings = Defaults();
  settings.extra_header = "X-A: 1\\r\\nX-B: 2";
  settings.read_receipts = false;
  std::string text = EmailRecipientsMailText(Request(PhotoMessage(Cat({{0x96}, EncodedString(4, "Caf\xE9 au lait")}))),
                                             settings, UserWithAlias(""));
  std::string head = text.substr(0, text.find("Content-Type:"));
  EXPECT_EQ(head,
            "From: +447700900001@example.test\r\n"
            "X-QUIBSMTP-RCPT-TO: bob@example.net\r\n"
            "X-QUIBSMTP-RCPT-TO: hidden@x.test\r\n"
            "To: bob@example.net,\r\n +447700900002@example.test\r\n"
            "Cc: +447700900003@example.test\r\n"
            "X-Mms-Message-Type: m-retrieve-conf\r\nMIME-Version: 1.0\r\nX-Mms-Mms-Version: 1.0\r\n"
            "Message-ID: <20261213/04/1234ABCD@relay.test>\r\n"
            "Date: Sun, 13 Dec 2026 04:00:00 +0000\r\n"
            "Subject: =?iso-8859-1?Q?Caf=E9_au_lait?=\r\n"
            "X-Mms-Priority: High\r\n"
            "X-Mms-Delivery-Report: Yes\r\n"
            "X-A: 1\r\nX-B: 2\r\n");
  settings.read_receipts = true;
  text = EmailRecipientsMailText(Request(PhotoMessage(TextHeader(0x96, "Plain"))), settings, UserWithAlias(""));
  EXPECT_NE(text.find("Subject: Plain\r\n"), std::string::npos);
  EXPECT_NE(text.find("X-Mms-Read-Reply: Yes\r\nReturn-Receipt-To: +447700900001@example.test\r\n"
                      "Disposition-Notification-To: +447700900001@example.test\r\n"),
            std::string::npos);
}

TEST(EmailPass, SubjectWordsAreValidAndFolded) {
  EXPECT_EQ(MailSubjectWords("Hello there"), "Hello there");
  EXPECT_EQ(MailSubjectWords("a_b=c? \xC3\xA9"), "=?utf-8?Q?a=5Fb=3Dc=3F_=C3=A9?=");
  std::string folded = MailSubjectWords(std::string(40, '\xE9') + "x");
  for (size_t start = 0, end; start < folded.size(); start = end + 3) {
    end = folded.find("\r\n ", start);
    if (end == std::string::npos) end = folded.size();
    EXPECT_LE(end - start, 75u);
    EXPECT_EQ(folded.substr(start, 8), "=?utf-8?");
  }
}

TEST(EmailPass, BodyAsMime) {
  EmailHeaderSettings settings = Defaults();
  std::string text = EmailRecipientsMailText(Request(PhotoMessage({})), settings, UserWithAlias(""));
  const std::string boundary = MimeBoundary(0x1234ABCD);
  EXPECT_EQ(boundary, "--mime-boundary-mms-message-1234ABCD");
  EXPECT_NE(text.find("Subject: Multimedia Message\r\n"), std::string::npos);
  EXPECT_NE(text.find("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n"
                      " This is the preamble of a MIME multipart message.\r\n\r\n"
                      "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n\r\n--" + boundary + "\r\n"
                      "Content-Type: image/jpeg; name=\"photo.jpg\"\r\n"
                      "Content-disposition: attachment; filename=\"photo.jpg\"\r\n"
                      "Content-location: photo.jpg\r\nContent-ID: <img1>\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n" +
                      common::Base64EncodeLines(test::JpegBytes(300))),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("application/smil"), std::string::npos);
  EXPECT_EQ(text.find("start="), std::string::npos);
  EXPECT_NE(text.find("Content-Type: text/plain; name=\"unk3.txt\"; charset=\"utf-8\"\r\n"
                      "Content-disposition: inline\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Hi =C3=A9"), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"unk4.jpg\""), std::string::npos) << text;
  EXPECT_NE(text.find("--" + boundary + "--\r\n"), std::string::npos);

  settings.keep_smil = true;
  text = EmailRecipientsMailText(Request(PhotoMessage({})), settings, UserWithAlias(""));
  EXPECT_NE(text.find("<img src=\"photo.jpg\"/><img src=\"cid:img10\"/>"), std::string::npos) << text;
}

}  // namespace
}  // namespace relay
