// Client and peer texts made safe for file names and log lines.
#include "common/strings/safe_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "common/strings/strings.h"

namespace common {
namespace {

TEST(SafeText, FileNameParts) {
  const std::pair<const char*, const char*> cases[] = {
      {"447700900123", "447700900123"}, {"../etc", "..-etc"},   {"..", "--"},
      {"a*b?c|d", "a-b-c-d"},           {"x\r\ny\x01z", "xyz"}, {"C:\\w", "C--w"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitiseFileNamePart(in), out) << in;
}

TEST(SafeText, LogTextsStayOnOneLine) {
  EXPECT_EQ(PrintableText("a\r\nb\tc"), "a??b?c");
  EXPECT_EQ(PrintableText("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(SafeText, SecretsAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"Processing request /?User=shop&Password=S3cret%21&Text=hi",
       "Processing request /?User=shop&Password=****&Text=hi"},
      {"/send\\password=x y\\Text=1", "/send\\password=**** y\\Text=1"},
      {"POST body PASSWORD=abc", "POST body PASSWORD=****"},
      {"?Password=&Text=x", "?Password=&Text=x"},
      {"?a=1&Password=p1&b=2&Password=p2", "?a=1&Password=****&b=2&Password=****"},
      {"?NoPassword=kept", "?NoPassword=kept"},
      {"GET http://anna:pw@host:80/x?y=1", "GET http://anna:****@host:80/x?y=1"},
      {"http://host/a@b", "http://host/a@b"},
      {"http://anna@host/", "http://anna@host/"},
      {"Authorization: Basic YW5uYTpzZWNyZXQ=\r\nHost: x",
       "Authorization: Basic ****\r\nHost: x"},
      {"Hello world", "Hello world"},
      {"to anna@x.example via http://host/a", "to anna@x.example via http://host/a"},
      {"http://a:b@h1/ and http://h2:80/", "http://a:****@h1/ and http://h2:80/"},
      {"POST /mm1/acme=s3cret?x=1 HTTP/1.1", "POST /mm1/acme=****?x=1 HTTP/1.1"},
      {"x\r\nPOST /+447700900001=pw HTTP/1.0\r\nHost: h", "x\r\nPOST /+447700900001=**** HTTP/1.0\r\nHost: h"},
      {"POST http://mmsc/mm7/shop=pw/x HTTP/1.1", "POST http://mmsc/mm7/shop=****/x HTTP/1.1"},
      {"GET /page?a=b HTTP/1.1", "GET /page?a=b HTTP/1.1"},
      {"say /a=b and GET a=b", "say /a=b and GET a=b"},
  };
  EXPECT_EQ(MaskSecrets("POST /SIGNUP/ACCOUNT HTTP/1.0\r\n\r\nPassword1=pw&Password2=pw&ConfirmPassword=x"),
            "POST /SIGNUP/ACCOUNT HTTP/1.0\r\n\r\nPassword1=****&Password2=****&ConfirmPassword=****");
  for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecrets(in), out) << in;
  // In place after a prefix that is left alone, as if the rest stood alone
  // (the prefix's "@" and letters neither end nor start a secret).
  for (const auto& [in, out] : cases) {
    std::string text = std::string("me@tagNo") + in;
    MaskSecretsFrom(text, 8);
    EXPECT_EQ(text, std::string("me@tagNo") + out) << in;
  }
}

TEST(SafeText, MessageQueryShowsOnlyAddressingFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"/?PhoneNumber=%2B44&Text=secret+words&Sender=Shop",
       "/?PhoneNumber=%2B44&Text=****&Sender=Shop"},
      {"/?phonenumber=1&TEXT=a&Data=00FF&UDH=0500&pid=00&DCS=08",
       "/?phonenumber=1&TEXT=****&Data=****&UDH=****&pid=00&DCS=08"},
      {"/?Text=%20Login%20--%20Password:%20pw1&PhoneNumber=1", "/?Text=****&PhoneNumber=1"},
      // A name may begin after a "/" or "\", inside a shown value too.
      {"/PhoneNumber=1/Text=b\\x&Sender=s\\Data=c", "/PhoneNumber=1/Text=****&Sender=s\\Data=****"},
      {"/Text=a/PhoneNumber=1", "/Text=****"},
      {"/?PhoneNumber=1?Text=a", "/?PhoneNumber=1?Text=****"},
      {"/?OTA_PPP_AUTHSECRET=s&OTAPIN=1234&MMSSUBJECT=hi&X=1",
       "/?OTA_PPP_AUTHSECRET=****&OTAPIN=****&MMSSUBJECT=****&X=****"},
      {"/?Text=&PhoneNumber=1&Text", "/?Text=&PhoneNumber=1&Text"},
      {"GET /?Text=a%20b HTTP/1.1\r\nHost: h\r\n", "GET /?Text=**** HTTP/1.1\r\nHost: h\r\n"},
      {"http://localsystem:****@127.0.0.1:8800/?PhoneNumber=1&Text=pw",
       "http://localsystem:****@127.0.0.1:8800/?PhoneNumber=1&Text=****"},
      {"/ADMIN/STATUS", "/ADMIN/STATUS"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MaskMessageQuery(in), out) << in;
}

// The password fields masked one name after the other, a pass over the
// whole text each: the rule the single pass over the "=" signs keeps.
std::string MaskPasswordsByName(std::string out) {
  for (std::string_view parameter : {"password=", "confirmpassword=", "password1=", "password2="}) {
    for (size_t pos = 0; (pos = FindNoCase(out, parameter, pos)) != kNone;) {
      const size_t name = pos - parameter.size();
      const bool whole =
          name == 0 || std::string_view("?&;\\/ \t\r\n,\"'").find(out[name - 1]) != kNone;
      if (!whole) continue;
      const size_t end = std::min(out.find_first_of("& \t\r\n;\\\"'", pos), out.size());
      if (end > pos) out.replace(pos, end - pos, "****");
      pos += end > pos ? 4 : 0;
    }
  }
  return out;
}

TEST(SafeText, PasswordsMaskedInOnePassAsNameByName) {
  // Texts of names, separators and values mixed at random: nested, repeated,
  // partial ("NoPassword=", "password12=") and empty values.
  const std::string_view pieces[] = {"password=", "Password1=", "PASSWORD2=", "confirmPassword=",
                                     "No",        "x",          "12",         "=",
                                     "&",         "/",          "?",          " ",
                                     ",",         ";",          "'",          "\\"};
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int j = 0; j < count; ++j) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(MaskSecrets(text), MaskPasswordsByName(text)) << text;
  }
}

}  // namespace
}  // namespace common
