// The e-mail pass's file: header lines from the request and the PDU, and the
// body as MIME, on PDUs built with the codec's fixtures.
#include "relay/mail/email_recipients.h"

#include <gtest/gtest.h>

#include <string>

#include "common/mime/mime_encoding.h"
#include "common/strings/utf8.h"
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

// The bytes of text, for values written out by hand in the fixtures.
Bytes Text(std::string_view text) {
  Bytes b;
  Append(b, text);
  return b;
}

// m-send-req, multipart/related with type and start, an image named by its
// Content-Location with Content-ID <img1>, SMIL, UCS-2 text and an unnamed
// second image.
Bytes PhotoMessage(const Bytes& subject) {
  // Eight bytes, two per character with the high byte first; the string's length argument keeps
  // the zero bytes. The body test expects them as UTF-8 "Hi =C3=A9".
  std::string ucs2 = std::string("\0H\0i\0 \x00\xE9", 8);
  // Priority 0x82, delivery report 0x80 and read reply 0x80 are what the header tests expect as
  // "High", "Yes" and "Yes". There is no message class field, so no X-Mms-Message-Class line
  // appears.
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
  // One recipient of each handling: a mail To (envelope and To), a phone To and a phone Cc (listed
  // only, under the relay's domain), and a mail BCC (envelope only).
  request.recipients = {"TO: bob@example.net", "TO: +447700900002/TYPE=PLMN",
                        "CC: +447700900003/TYPE=PLMN", "BCC: hidden@x.test"};
  // Both sender fields are set, so From is built from sender_address while the transaction lines
  // would use sender_account.
  request.sender_account = "+447700900001";
  request.sender_address = "+447700900001/TYPE=PLMN";
  // Gives the MIME boundary suffix and the first file name.
  request.message_number = 0x1234ABCD;
  // Appears in Message-ID before "@" and the host name.
  request.store_id = "20261213/04/1234ABCD";
  request.pdu = pdu;
  return request;
}

// Domain and host differ so the tests show which one is used: the domain in addresses, the host in
// Message-ID.
EmailHeaderSettings Defaults() {
  EmailHeaderSettings settings;
  settings.domain_name = "example.test";
  settings.host_name = "relay.test";
  settings.date_rfc822 = "Sun, 13 Dec 2026 04:00:00 +0000";
  return settings;
}

// Every account is found as a user with this alias; "" stands for a user without one.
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
  // A user without an alias and remove_plus set: the '+' is dropped.
  EXPECT_EQ(MailSenderAddress(request, settings, UserWithAlias("")), "447700900001@example.test");
  auto no_user = [](std::string_view, std::string*) { return false; };
  // Not a user: the '+' stays even though remove_plus is set.
  EXPECT_EQ(MailSenderAddress(request, settings, no_user), "+447700900001@example.test");
  // The alias replaces the number entirely.
  EXPECT_EQ(MailSenderAddress(request, settings, UserWithAlias("ann")), "ann@example.test");
  settings.remove_plus = false;
  EXPECT_EQ(MailSenderAddress(request, settings, UserWithAlias("")), "+447700900001@example.test");
}

TEST(EmailPass, HeaderLines) {
  EmailHeaderSettings settings = Defaults();
  // Written with literal backslash escapes, as in the settings file.
  settings.extra_header = "X-A: 1\\r\\nX-B: 2";
  // Receipts are off, so the PDU's read-reply request gives no lines, while the delivery report is
  // still shown.
  settings.read_receipts = false;
  // The expected Subject names charset 4 as iso-8859-1; each byte is one character, so the subject
  // keeps that charset.
  std::string text = EmailRecipientsMailText(Request(PhotoMessage(Cat({{0x96}, EncodedString(4, "Caf\xE9 au lait")}))),
                                             settings, UserWithAlias(""));
  // The header block ends before the first Content-Type, which starts the body.
  std::string head = text.substr(0, text.find("Content-Type:"));
  // Both envelope lines precede To and Cc. The BCC address appears only on its envelope line, and
  // the phone numbers only in To and Cc.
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
  // A plain ASCII text subject is written unencoded.
  text = EmailRecipientsMailText(Request(PhotoMessage(TextHeader(0x96, "Plain"))), settings, UserWithAlias(""));
  EXPECT_NE(text.find("Subject: Plain\r\n"), std::string::npos);
  // With a read-reply request, all three lines appear in this order, each receipt address being
  // the From address.
  EXPECT_NE(text.find("X-Mms-Read-Reply: Yes\r\nReturn-Receipt-To: +447700900001@example.test\r\n"
                      "Disposition-Notification-To: +447700900001@example.test\r\n"),
            std::string::npos);
}

// The text of folded encoded words, each checked: at most 75 characters,
// and in UTF-8 whole characters only.
std::string DecodedWords(const std::string& value) {
  std::string text;
  // start = end + 3 skips the "\r\n " fold between words.
  for (size_t start = 0, end; start < value.size(); start = end + 3) {
    end = value.find("\r\n ", start);
    if (end == std::string::npos) end = value.size();
    const std::string word = value.substr(start, end - start);
    EXPECT_LE(word.size(), 75u) << word;
    const size_t q = word.find("?Q?");
    EXPECT_TRUE(word.starts_with("=?") && q != std::string::npos && word.ends_with("?=")) << word;
    std::string payload;
    // i + 2 < size stops before the closing "?=". "=XX" gives one byte from its two hex digits,
    // and "_" gives a blank.
    for (size_t i = q + 3; i + 2 < word.size(); ++i) {
      if (word[i] == '=') {
        payload.push_back(static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        payload.push_back(word[i] == '_' ? ' ' : word[i]);
      }
    }
    // Each UTF-8 word is checked on its own, so a word ending inside a character fails.
    if (word.starts_with("=?utf-8?")) {
      EXPECT_TRUE(common::IsValidUtf8(payload)) << word;
    }
    text += payload;
  }
  return text;
}

TEST(EmailPass, SubjectsBecomeUtf8WordsOfWholeCharacters) {
  const std::string cafe_latin1 = "Caf\xE9 au lait";
  // 151 bytes, each one character in iso-8859-1: too long for one word, but it can be cut between
  // any two bytes, so it keeps its charset.
  const std::string long_latin1 = std::string(150, '\xE9') + "!";
  const std::string long_utf8 = [] {
    std::string s;
    // 150 two-byte characters plus "!", which needs several words that must end between
    // characters.
    for (int i = 0; i < 150; ++i) s += "\xC3\xA9";
    return s + "!";
  }();
  std::string hiragana_sjis, hiragana_utf8;
  for (int i = 0; i < 40; ++i) {
    // Forty characters in 80 Shift_JIS bytes: more than one word and fewer characters than bytes,
    // so the subject is expected back as 120 UTF-8 bytes.
    hiragana_sjis += "\x82\xA0";
    hiragana_utf8 += "\xE3\x81\x82";
  }
  struct Case {
    const char* what;
    Bytes field;
    std::string line;  // exact Subject value, or "" to compare the decoded text
    std::string text;
  } cases[] = {
      {"plain text", TextHeader(0x96, "Plain"), "Plain", ""},
      {"ascii utf-8", Cat({{0x96}, EncodedString(106, "Hello")}), "Hello", ""},
      // A charset's own name and bytes, where its words can be cut anywhere
      // or the text fits one word; else UTF-8.
      {"iso-8859-1", Cat({{0x96}, EncodedString(4, cafe_latin1)}), "=?iso-8859-1?Q?Caf=E9_au_lait?=", ""},
      {"text not utf-8", TextHeader(0x96, "\x7F\xE9t\xE9"), "=?utf-8?Q?=C3=A9t=C3=A9?=", ""},
      {"long iso-8859-1, not cut", Cat({{0x96}, EncodedString(4, long_latin1)}), "", long_latin1},
      {"us-ascii", Cat({{0x96}, EncodedString(3, "Hello")}), "Hello", ""},
      {"short shift-jis", Cat({{0x96}, EncodedString(17, "\x82\xA0\x82\xA0")}), "=?shift_JIS?Q?=82=A0=82=A0?=",
       ""},
      {"long utf-8", Cat({{0x96}, EncodedString(106, long_utf8)}), "", long_utf8},
      {"shift-jis", Cat({{0x96}, EncodedString(17, hiragana_sjis)}), "", hiragana_utf8},
      {"none", {}, "Multimedia Message", ""},
  };
  for (const Case& c : cases) {
    // A minimal PDU holding only the case's subject field, with no priority, delivery-report or
    // read-reply field.
    const Bytes pdu = Cat({{0x8C, 0x80}, TextHeader(0x98, "T1"), {0x8D, 0x90}, c.field, {0x84, 0x83}});
    const std::string text = EmailRecipientsMailText(Request(pdu), Defaults(), UserWithAlias(""));
    const size_t at = text.find("\r\nSubject: ");
    ASSERT_NE(at, std::string::npos) << c.what;
    // 11 is the length of "\r\nSubject: ". When no X-Mms line follows, the subtraction wraps and
    // substr runs to the end; the next line then cuts at the body.
    std::string value = text.substr(at + 11, text.find("\r\nX-Mms-", at) - at - 11);
    value = value.substr(0, value.find("\r\nContent-Type"));
    if (!c.line.empty()) {
      EXPECT_EQ(value, c.line) << c.what;
    } else {
      EXPECT_EQ(DecodedWords(value), c.text) << c.what;
    }
  }
  // A charset without a converter keeps its name; its words split anywhere.
  EXPECT_EQ(MailSubjectWords("a\xFF", "x-odd"), "=?x-odd?Q?a=FF?=");
}

TEST(EmailPass, CodedFieldsNameUnknownValues) {
  // 0x84 is past the four class names, 0x83 past the three priorities and 0x82 past the two report
  // values, so each gives "Unknown". A text value starts below 0x80 and also gives "Unknown".
  struct Case {
    Bytes fields;
    std::string lines;
  } cases[] = {
      {{0x8A, 0x80, 0x8F, 0x80, 0x86, 0x81}, "X-Mms-Message-Class: Personal\r\nX-Mms-Priority: Low\r\n"
                                             "X-Mms-Delivery-Report: No\r\n"},
      {{0x8A, 0x83, 0x8F, 0x82}, "X-Mms-Message-Class: Auto\r\nX-Mms-Priority: High\r\n"},
      {{0x8A, 0x84, 0x8F, 0x83, 0x86, 0x82}, "X-Mms-Message-Class: Unknown\r\nX-Mms-Priority: Unknown\r\n"
                                             "X-Mms-Delivery-Report: Unknown\r\n"},
      {TextHeader(0x8A, "custom"), "X-Mms-Message-Class: Unknown\r\n"},
  };
  for (const Case& c : cases) {
    // The subject "s" fixes where the coded lines start. No read-reply field is present, so no
    // receipt lines appear despite receipts being on.
    const Bytes pdu = Cat({{0x8C, 0x80}, TextHeader(0x98, "T1"), {0x8D, 0x90}, TextHeader(0x96, "s"),
                           c.fields, {0x84, 0x83}});
    const std::string text = EmailRecipientsMailText(Request(pdu), Defaults(), UserWithAlias(""));
    // 12 is the length of "Subject: s\r\n".
    const size_t from = text.find("Subject: s\r\n") + 12;
    EXPECT_EQ(text.substr(from, text.find("Content-Type") - from), c.lines);
  }
}

TEST(EmailPass, BodyAsMime) {
  EmailHeaderSettings settings = Defaults();
  std::string text = EmailRecipientsMailText(Request(PhotoMessage({})), settings, UserWithAlias(""));
  const std::string boundary = MimeBoundary(0x1234ABCD);
  EXPECT_EQ(boundary, "--mime-boundary-mms-message-1234ABCD");
  EXPECT_NE(text.find("Subject: Multimedia Message\r\n"), std::string::npos);
  // Expects the preamble, then an empty text/plain part, then the image named from its
  // Content-Location with filename, location, Content-ID and base64 lines.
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
  // With keep_smil off, both the SMIL part and the start parameter are absent.
  EXPECT_EQ(text.find("application/smil"), std::string::npos);
  EXPECT_EQ(text.find("start="), std::string::npos);
  // The unnamed third part gets "unk3.txt" and its UCS-2 text goes out as UTF-8; the unnamed
  // fourth gets "unk4.jpg".
  EXPECT_NE(text.find("Content-Type: text/plain; name=\"unk3.txt\"; charset=\"utf-8\"\r\n"
                      "Content-disposition: inline\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Hi =C3=A9"), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"unk4.jpg\""), std::string::npos) << text;
  EXPECT_NE(text.find("--" + boundary + "--\r\n"), std::string::npos);

  settings.keep_smil = true;
  text = EmailRecipientsMailText(Request(PhotoMessage({})), settings, UserWithAlias(""));
  // With keep_smil on, cid:img1 becomes photo.jpg but cid:img10 is left, so only a whole
  // Content-ID is replaced.
  EXPECT_NE(text.find("<img src=\"photo.jpg\"/><img src=\"cid:img10\"/>"), std::string::npos) << text;
}

TEST(EmailPass, AmrAudioGoesAsWavWhenItConverts) {
  // SMIL naming the audio, then the AMR part named voice.amr.
  const Bytes pdu = Cat({{0x8C, 0x80}, TextHeader(0x98, "T1"), {0x8D, 0x90}, {0x84},
                         ContentType(0x33, "", {}),
                         Multipart({{ContentType(-1, "application/smil", {}), {},
                                     "<audio src=\"voice.AMR\"/><img SRC = \"a.amr.jpg\">"},
                                    {ContentType(-1, "audio/amr", {}), TextHeader(0x8E, "voice.amr"),
                                     "#!AMR\n\x3c"}})});
  EmailHeaderSettings settings = Defaults();
  settings.keep_smil = true;
  std::string seen;
  // The stub records its input and returns fixed WAV bytes.
  settings.amr_to_wav = [&seen](std::string_view amr, std::string* wav) {
    seen = amr;
    *wav = "RIFF-wave";
    return true;
  };
  std::string text = EmailRecipientsMailText(Request(pdu), settings, UserWithAlias(""));
  // The converter receives the part's raw bytes.
  EXPECT_EQ(seen, "#!AMR\n\x3c");
  EXPECT_NE(text.find("Content-Type: audio/wav; name=\"voice.wav\"\r\n"
                      "Content-disposition: attachment; filename=\"voice.wav\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n" + common::Base64EncodeLines("RIFF-wave")),
            std::string::npos)
      << text;
  // SMIL references change whatever their case: "voice.AMR" and the ".amr" inside "a.amr.jpg" both
  // become ".wav".
  EXPECT_NE(text.find("<audio src=\"voice.wav\"/><img SRC = \"a.wav.jpg\">"), std::string::npos) << text;

  // A failed conversion sends the AMR data; with conversion off, the part
  // keeps its type and name and the SMIL is untouched.
  settings.amr_to_wav = [](std::string_view, std::string*) { return false; };
  // A failed conversion keeps the AMR type, name and data.
  text = EmailRecipientsMailText(Request(pdu), settings, UserWithAlias(""));
  EXPECT_NE(text.find("Content-Type: audio/amr; name=\"voice.amr\"\r\n"
                      "Content-disposition: attachment; filename=\"voice.amr\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n" + common::Base64EncodeLines("#!AMR\n\x3c")),
            std::string::npos)
      << text;
  // An empty function turns conversion off, so the SMIL keeps "voice.AMR".
  settings.amr_to_wav = nullptr;
  text = EmailRecipientsMailText(Request(pdu), settings, UserWithAlias(""));
  EXPECT_NE(text.find("name=\"voice.amr\""), std::string::npos);
  EXPECT_NE(text.find("<audio src=\"voice.AMR\"/>"), std::string::npos) << text;
}

}  // namespace
}  // namespace relay
