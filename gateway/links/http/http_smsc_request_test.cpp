// The pure half of HTTP SMSC connections: settings, template fill, request
// bytes, answer judging, user data headers and CDMA WAP segments.
#include "gateway/links/http/http_smsc_request.h"

#include <gtest/gtest.h>

#include "common/text/gsm7.h"
#include "common/text/ucs2.h"

namespace gw {
namespace {

// Builds the values a plain text send fills in: the recipient and sender go through
// HttpPhoneNumber and HttpSender with the settings, and the raw text serves as both @@Text@@ and
// @@DataBin@@.
HttpTemplateValues TextValues(const HttpSmscSettings& s, std::string_view recipient,
                              std::string_view sender, std::string_view text) {
  HttpTemplateValues v;
  v.user_name = s.UserName;
  v.password = s.Password;
  v.phone_number = HttpPhoneNumber(recipient, s.RemovePlus);
  v.sender = HttpSender(s, sender);
  v.content = std::string(text);
  v.content_bin = std::string(text);
  return v;
}

// "+44 77" loses its space and, with RemovePlus, its "+" to give "4477". The sender "+4478" is
// kept because SenderAddressOverride defaults to true, so only its "+" goes. The space in the text
// is escaped as "%20".
TEST(HttpSmscTemplate, DefaultTextTemplateWithRemovePlus) {
  HttpSmscSettings s;
  s.RemovePlus = true;
  EXPECT_EQ(FillHttpTemplate(s.TemplateText, TextValues(s, "+44 77", "+4478", "Hi there")),
            "/?PhoneNumber=4477&Sender=4478&Text=Hi%20there");
}

// One set of values is checked against several templates. Names match without regard to case. "+"
// and "&" come out as "%2B" and "%26". 0x7F and 0xF5 read "7F"/"F5" in hex and "127"/"245" in
// decimal. The 7-octet UDH gives "07"/"7", and port 0x0B84 gives 2948.
TEST(HttpSmscTemplate, VariablesAreFilledOnceAndEscaped) {
  HttpTemplateValues v;
  v.password = "p&w";
  v.content = "@@Password@@ +1";
  v.udh = "0605040B8423F0";
  v.content_bin = std::string("\x01\xff", 2);
  v.pid = 0x7F;
  v.dcs = 0xF5;
  v.has_ports = true;
  v.destination_port = 0x0B84;
  v.message_id = "A1B2";
  v.extra = {{"Account", "x y"}};
  struct Case {
    const char* tmpl;
    const char* expected;
  } cases[] = {
      // A message text never brings in another variable.
      {"/t=@@Text@@&p=@@password@@", "/t=@@Password@@%20%2B1&p=p%26w"},
      {"@@pid@@/@@DCS@@/@@PIDdecimal@@/@@dcsdecimal@@", "7F/F5/127/245"},
      {"@@UDHLen@@ @@UDHLendecimal@@ @@UDHDestPort@@ @@UDHDestPortDecimal@@",
       "07 7 0B84 2948"},
      {"u=@@UDHBin@@&d=@@DataBin@@", "u=%06%05%04%0B%84%23%F0&d=%01%FF"},
      {"@@MessageID@@,@@account@@,@@ReceiptRequested@@", "A1B2,x%20y,No"},
      // Unknown names stay; a third "@" is text; a lone "@@" is kept.
      {"@@Unknown@@@@MessageID@@", "@@Unknown@@A1B2"},
      {"@@@MessageID@@ mail@@x", "@A1B2 mail@@x"},
  };
  // Streaming the template into the failure message shows which case broke.
  for (const Case& c : cases) EXPECT_EQ(FillHttpTemplate(c.tmpl, v), c.expected) << c.tmpl;
}

// Every "&" becomes "%26" and every space "%20", so each character grows to three.
TEST(HttpSmscTemplate, LongDataIsNeverCut) {
  // A whole Data field of characters that all need escaping, plus extras.
  HttpTemplateValues v;
  v.content = std::string(8191, '&');
  v.extra = {{"Note", std::string(4095, ' ')}};
  std::string path = FillHttpTemplate("/?t=@@Text@@&n=@@Note@@&b=@@DataBin@@", v);
  // The path is "/?t=" (4), then 8191 × 3, then "&n=" (3), then 4095 × 3, then "&b=" (3), then an
  // empty @@DataBin@@. No part of it is cut short.
  EXPECT_EQ(path.size(), 4 + 8191 * 3 + 3 + 4095 * 3 + 3);
  EXPECT_EQ(path.find("&n="), 4 + 8191 * 3u);
}

// With SenderAddressOverride set, any non-empty sender is kept and an empty one falls back to
// DefaultSender. With it cleared, only senders in the "111, 222" list survive. RemovePlus also
// strips the "+" of the default sender.
TEST(HttpSmscTemplate, SenderChoice) {
  HttpSmscSettings s;
  s.SenderAddress = "111, 222";
  s.DefaultSender = "111";
  EXPECT_EQ(HttpSender(s, "999"), "999");
  EXPECT_EQ(HttpSender(s, ""), "111");
  s.SenderAddressOverride = false;
  EXPECT_EQ(HttpSender(s, "999"), "111");
  EXPECT_EQ(HttpSender(s, "222"), "222");
  s.RemovePlus = true;
  s.DefaultSender = "+111";
  EXPECT_EQ(HttpSender(s, "999"), "111");
  // ":ab" is dropped from the last ":" on, and the spaces and brackets go, leaving "+" and the
  // digits.
  EXPECT_EQ(HttpPhoneNumber("+44 (77) 12:ab", false), "+447712");
}

// The plain request on port 80 gives a Host line without a port, and keep_alive false yields
// "Connection: close".
TEST(HttpSmscRequest, ExactBytes) {
  HttpSmscSettings s;
  HttpRequestTarget plain{{"127.0.0.1", 80}, false, false};
  EXPECT_EQ(BuildHttpSmscRequest(s, plain, "/?a=1", false),
            "GET /?a=1 HTTP/1.1\r\nUser-Agent: Zint SMS/MMS Gateway v" ZINT_VERSION
            "\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");

  // With HTTPUseAuth set, a Basic Authorization header made from UserName and Password goes
  // between Host and Accept.
  s.HTTPUseAuth = true;
  s.UserName = "user";
  s.Password = "pass";
  HttpRequestTarget ported{{"sms.example", 8080}, false, false};
  std::string request = BuildHttpSmscRequest(s, ported, "/x", true);
  EXPECT_EQ(request,
            "GET /x HTTP/1.1\r\nUser-Agent: Zint SMS/MMS Gateway v" ZINT_VERSION
            "\r\nHost: sms.example:8080\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
            "Accept: */*\r\nConnection: Keep-Alive\r\n\r\n");
  // The masked copy must no longer hold the encoded credentials.
  EXPECT_EQ(MaskHttpSmscAuthorization(request).find("dXNlcjpwYXNz"), std::string::npos);

  s.HTTPUseAuth = false;
  // Through a proxy, the request line carries the absolute URL with host and port, and no Host
  // header is sent.
  HttpRequestTarget proxied{{"sms.example", 8080}, false, true};
  EXPECT_EQ(BuildHttpSmscRequest(s, proxied, "/x", false),
            "GET http://sms.example:8080/x HTTP/1.1\r\nUser-Agent: Zint SMS/MMS Gateway v" ZINT_VERSION
            "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  // With SSL on port 443, Host again carries no port.
  HttpRequestTarget tls{{"sms.example", 443}, true, false};
  EXPECT_NE(BuildHttpSmscRequest(s, tls, "/x", false).find("\r\nHost: sms.example\r\n"),
            std::string::npos);
}

// 99999 is beyond 65535 and ":80" leaves no host, so both fail. The "#2" suffix only tells
// connections apart and does not affect the port.
TEST(HttpSmscRequest, ServerAddresses) {
  struct Case {
    const char* name;
    bool ssl;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"HTTP - 127.0.0.1:8080", false, true, "127.0.0.1", 8080},
      {"HTTP - sms.example", false, true, "sms.example", 80},
      {"HTTP - sms.example", true, true, "sms.example", 443},
      {"HTTP - sms.example:81#2", false, true, "sms.example", 81},
      {"HTTP - sms.example:99999", false, false, "", 0},
      {"HTTP - :80", false, false, "", 0},
  };
  for (const Case& c : cases) {
    HttpEndpoint e;
    // ASSERT stops this case before fields of a failed parse are compared.
    ASSERT_EQ(ParseHttpServer(c.name, c.ssl, e), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(e.host, c.host);
    EXPECT_EQ(e.port, c.port);
  }
}

// The failure text "ERR:" matches "err: 42!" without regard to case.
TEST(HttpSmscAnswer, StatusAndTexts) {
  HttpSmscSettings s;
  s.ParseFailure = {"ERR:"};
  const char* ok = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nOK 123";
  const char* bad = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nerr: 42!";
  using K = HttpAnswerVerdict::Kind;
  struct Case {
    const char* response;
    bool success_text;
    bool check_texts;
    K kind;
    const char* error;
  } cases[] = {
      {ok, false, true, K::Accepted, ""},
      {bad, false, true, K::Final, "HTTPSMSC:  Failure Response from SMSC"},
      {bad, false, false, K::Accepted, ""},  // the SDK link trusts any 2xx
      {ok, true, true, K::Accepted, ""},
      {"HTTP/1.1 204 No Content\r\n\r\n", true, true, K::Final,
       "HTTPSMSC:  SMSC Response indicates Failure"},
      {"HTTP/1.1 500 Oops\r\n\r\n", false, true, K::Temporary,
       "HTTPSMSC:  Connection failed, HTTP status code = 500."},
      {"HTTP/1.0 401 No\r\n\r\n", false, true, K::Temporary,
       "HTTPSMSC:  Invalid user name or password"},
      {"HTTP/1.0 403 No\r\n\r\n", false, true, K::Temporary,
       "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection "
       "not allowed from this IP address."},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so a success text set for one case does not carry into
    // the next.
    HttpSmscSettings settings = s;
    // With a success text required, a 2xx body that lacks it fails for good. The empty 204 body
    // gives the Final verdict, while "OK 123" passes.
    if (c.success_text) settings.ParseSuccess = {"ok"};
    // Status 500, 401 and 403 are all Temporary, each with its own error text.
    HttpAnswerVerdict v = JudgeHttpSmscAnswer(settings, c.response, c.check_texts);
    EXPECT_EQ(v.kind, c.kind) << c.response;
    EXPECT_EQ(v.error_text, c.error) << c.response;
  }
}

TEST(HttpSmscAnswer, MessageIdAndConnection) {
  // A space after the prefix is skipped, and the trailing "." and "," are dropped.
  EXPECT_EQ(ExtractHttpMessageId("Status OK MessageID= ab12.,\r\n", "MessageID="), "ab12");
  // The prefix matches "messageid=" without regard to case, and "<" ends the id.
  EXPECT_EQ(ExtractHttpMessageId("<id>messageid=X-9</id>", "MessageID="), "X-9");
  EXPECT_EQ(ExtractHttpMessageId("no id here", "MessageID="), "");
  // Of the 200 characters after the prefix, only 149 are kept.
  EXPECT_EQ(ExtractHttpMessageId(std::string("MessageID=") + std::string(200, 'z'), "MessageID=")
                .size(),
            149u);

  EXPECT_TRUE(HttpServerWillClose("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"));
  EXPECT_FALSE(HttpServerWillClose("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  // An HTTP/1.0 answer without Keep-Alive means the server will close.
  EXPECT_TRUE(HttpServerWillClose("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_FALSE(HttpServerWillClose("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n"));
}

// An empty item list yields every default.
TEST(HttpSmscSettingsTest, ReadFromItems) {
  // The default templates are what SMSCs of this kind are told to expect:
  // a changed constant must fail here, not pass with it.
  HttpSmscSettings defaults = HttpSettingsFromItems({});
  EXPECT_EQ(defaults.TemplateText, "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@");
  EXPECT_TRUE(defaults.SenderAddressOverride);
  EXPECT_EQ(defaults.MessageIDResponsePrefix, "MessageID=");

  // "parsesuccess" matches without regard to case. ParseSuccess2 is missing, so reading stops
  // before ParseSuccess3. An empty TemplateText counts as missing.
  HttpSmscSettings s = HttpSettingsFromItems({{"parsesuccess", "OK"},
                                              {"ParseSuccess1", "Accepted"},
                                              {"ParseSuccess3", "never read"},
                                              {"ParseFailure", "ERR"},
                                              {"SenderAddress", "12345, 678"},
                                              {"RemovePlus", "yes"},
                                              {"SenderAddressOverride", "No"},
                                              {"TemplateText", ""}});
  EXPECT_EQ(s.ParseSuccess, (std::vector<std::string>{"OK", "Accepted"}));
  EXPECT_EQ(s.ParseFailure, (std::vector<std::string>{"ERR"}));
  // DefaultSender is the first entry of the SenderAddress list.
  EXPECT_EQ(s.DefaultSender, "12345");
  EXPECT_TRUE(s.RemovePlus);
  EXPECT_FALSE(s.SenderAddressOverride);
  EXPECT_EQ(s.TemplateText, defaults.TemplateText);  // empty counts as missing
  EXPECT_FALSE(s == defaults);
}

TEST(HttpSmscUdh, Elements) {
  // The header is 05 (length) followed by element 00 (8-bit concatenation) with length 03,
  // reference A7, total 3 and sequence 2. The six octets include the length octet. With
  // concatenation removed, nothing is left.
  UdhInfo concat8 = ParseUdh("050003A70302");
  EXPECT_TRUE(concat8.valid && concat8.concatenated);
  EXPECT_EQ(concat8.total, 3);
  EXPECT_EQ(concat8.sequence, 2);
  EXPECT_EQ(concat8.octets, 6u);
  EXPECT_EQ(concat8.without_concatenation, "");

  // Element 05 carries the 16-bit ports 0B84 and 23F0. Removing the concatenation element leaves
  // "06" plus the port element, with the length recomputed.
  UdhInfo ports = ParseUdh("0B05040B8423F00003120201");
  EXPECT_TRUE(ports.ports16 && ports.concatenated);
  EXPECT_EQ(ports.destination_port, 0x0B84);
  EXPECT_EQ(ports.source_port, 0x23F0);
  EXPECT_EQ(ports.without_concatenation, "0605040B8423F0");

  // Element 08 is 16-bit concatenation with reference 0x1234 and total 2. The "0E" past the six
  // header octets is never read.
  UdhInfo concat16 = ParseUdh("0608041234020A0E");  // bytes after the header are ignored
  EXPECT_EQ(concat16.reference, 0x1234);
  EXPECT_EQ(concat16.total, 2);

  // Element 0A marks the message as EMS.
  EXPECT_TRUE(ParseUdh("050A03000000").ems);
  // The header claims five octets but holds one.
  UdhInfo broken = ParseUdh("0500");
  EXPECT_FALSE(broken.valid);
  EXPECT_FALSE(ParseUdh("03000901").valid);  // element longer than the header
}

// DCS 0 with a concatenation header is GSM 7-bit data packed after the six header octets. Without
// LongTextAsText it stays binary; with it, the message is unpacked to text.
TEST(HttpSmscForm, Conversions) {
  HttpSmscSettings s;
  SmsMessage r;
  r.Binary = true;
  r.DCS = 0x00;
  r.UDH = "050003A70201";
  r.Data = common::PackSeptetsHex(common::Utf8ToGsm("Hello @"), 6);
  EXPECT_TRUE(ChooseHttpForm(s, r).binary);
  s.LongTextAsText = true;
  HttpMessageForm text = ChooseHttpForm(s, r);
  EXPECT_FALSE(text.binary);
  EXPECT_EQ(text.content, "Hello @");

  // DCS 0x08 is UCS-2. UnicodeAsText turns it into UTF-8 only while there is no header
  // (LongTextAsText is unset here).
  SmsMessage u;
  u.Binary = true;
  u.DCS = 0x08;
  u.Data = common::Utf8ToUCS2Hex("Привет");
  HttpSmscSettings unicode;
  unicode.UnicodeAsText = true;
  EXPECT_EQ(ChooseHttpForm(unicode, u).content, "Привет");
  u.UDH = "050003A70201";
  EXPECT_TRUE(ChooseHttpForm(unicode, u).binary);  // a header keeps it binary without LongTextAsText

  // A 16-bit destination port of 0x0B84 makes the message port-addressed, and the empty service
  // type becomes "WAP".
  SmsMessage push;
  push.Binary = true;
  push.DCS = 0xF5;
  push.UDH = "0605040B8423F0";
  push.Data = "0106";
  HttpMessageForm wap = ChooseHttpForm(s, push);
  EXPECT_TRUE(wap.port_addressed);
  EXPECT_EQ(wap.service_type, "WAP");
  EXPECT_EQ(wap.destination_port, 2948);
}

TEST(HttpSmscCdma, Segments) {
  // A limit of 0 gives one segment: "00", count "01", index "00", the ports "23F0" and "0B84",
  // then the data.
  std::vector<CdmaWapSegment> one = SplitCdmaWapPush("AABB", 0, 0x23F0, 0x0B84);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].pdu, "00010023F00B84AABB");
  EXPECT_EQ(one[0].more, "0");

  // A limit of 5 leaves 5 − 3 = 2 octets per segment, so 5 octets make 3 segments. Only the first
  // carries the ports, and "more" reads "1" until the last segment.
  std::vector<CdmaWapSegment> three = SplitCdmaWapPush("0102030405", 5, 1, 2);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].pdu, "00030000010002" "0102");
  EXPECT_EQ(three[1].pdu, "000301" "0304");
  EXPECT_EQ(three[2].pdu, "000302" "05");
  EXPECT_EQ(three[1].more, "1");
  EXPECT_EQ(three[2].more, "0");

  // The count is one octet: a tiny limit never makes more than 255 segments.
  EXPECT_LE(SplitCdmaWapPush(std::string(2000, 'A'), 4, 1, 2).size(), 255u);
}

}  // namespace
}  // namespace gw
