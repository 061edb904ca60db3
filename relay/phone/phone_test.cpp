// The pure parts of the connection handler: the MM1 path, the file path that
// never leaves the data directory, byte ranges, and recipient lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/phone/file_requests.h"
#include "relay/phone/mm1_intake.h"
#include "relay/phone/mm1_request.h"
#include "relay/phone/msisdn.h"

namespace relay {
namespace {

// The path splits at '=' into user and password and at '&' into parameters; "%41" decodes to 'A'
// while the malformed "%zz" stays as written.
TEST(Mm1Path, StyleCredentialsAndParameters) {
  MM1RequestPath p = ParseMM1RequestPath("POST /mm1/acme=s3cret?x=1&y=%41%zz HTTP/1.1\r\n\r\n");
  EXPECT_EQ(p.style, ReplyStyle::Mm1);
  EXPECT_EQ(p.user, "acme");
  EXPECT_EQ(p.password, "s3cret");
  EXPECT_EQ(p.parameters, (std::vector<std::string>{"x=1", "y=A%zz"}));
  // An absolute URL ending in /eaif selects the EAIF style; a path with neither gets no style but
  // still yields its user and parameters.
  p = ParseMM1RequestPath("POST http://mmsc.test/eaif HTTP/1.1\r\n\r\n");
  EXPECT_EQ(p.style, ReplyStyle::Eaif);
  p = ParseMM1RequestPath("POST /localSystem=yoln?SENDER=Shop HTTP/1.0\r\n\r\n");
  EXPECT_EQ(p.style, ReplyStyle::None);
  EXPECT_EQ(p.user, "localSystem");
  EXPECT_EQ(p.parameters, (std::vector<std::string>{"SENDER=Shop"}));
  // Long texts are cut, never refused.
  std::string line = "POST /" + std::string(900, 'u') + "=" + std::string(300, 'p') + "?" +
                     std::string(5000, 'q') + " HTTP/1.1\r\n\r\n";
  p = ParseMM1RequestPath(line);
  // Each part is cut to its own bound: 900 'u' to kMaxPathUser, 300 'p' to kMaxPathPassword, and
  // the 5000-byte query to kMaxRequestParameters.
  EXPECT_EQ(p.user.size(), kMaxPathUser);
  EXPECT_EQ(p.password.size(), kMaxPathPassword);
  ASSERT_EQ(p.parameters.size(), 1u);
  EXPECT_EQ(p.parameters[0].size(), kMaxRequestParameters);
}

// "..", "." and empty segments never survive, and encoded slashes, backslashes and dots (%2F, %5C,
// %2e) count as plain ones. For example, "/a/..%5C..%5CQUIB.INI" ends as "QUIB.INI", and the query
// text is cut off.
TEST(FilePaths, StayBelowTheDataDirectory) {
  struct Case {
    const char* word;
    const char* path;
  } cases[] = {
      {"/20260312/09/00C0FFEE.MMS?id=%2B4477", "20260312/09/00C0FFEE.MMS"},
      {"/../QUIB.INI", "QUIB.INI"},
      {"/..%2FQUIB.INI", "QUIB.INI"},
      {"/a/..%5C..%5CQUIB.INI", "QUIB.INI"},
      {"/%2e%2e/%2E%2E/etc/passwd", "etc/passwd"},
      {"/./x//y/", "x/y"},
      {"/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileRequestPath(c.word), c.path) << c.word;
}

// Against a 1000-byte file, an open end runs to 999 and an end past the file is clipped
// ("990-5000" gives 990 to 999). A start at or past 1000, or after the end, cannot be satisfied. A
// unit other than bytes or an unreadable number is no range at all, and ok is then not checked.
TEST(FileRanges, Table) {
  struct Case {
    const char* value;
    bool range, ok;
    uint64_t first, last;
  } cases[] = {
      {"bytes=10-", true, true, 10, 999},   {"bytes=0-0", true, true, 0, 0},
      {"bytes=-20", true, true, 0, 20},     {"bytes=990-5000", true, true, 990, 999},
      {"bytes=2000-", true, false, 0, 0},   {"bytes=50-10", true, false, 0, 0},
      {"bytes=1000-", true, false, 0, 0},   {"items=1-2", false, true, 0, 0},
      {"bytes=x-2", false, true, 0, 0},     {"", false, true, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t first = 0, last = 0;
    bool ok = true;
    EXPECT_EQ(ParseByteRange(c.value, 1000, first, last, ok), c.range) << c.value;
    if (!c.range) continue;
    EXPECT_EQ(ok, c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.value;
      EXPECT_EQ(last, c.last) << c.value;
    }
  }
}

TEST(Recipients, LinesAndValidity) {
  // To "+447700900002/TYPE=PLMN", Cc "a@b/TYPE=x, bob@x@y", Bcc with a charset.
  std::string pdu = "\x8C\x80\x97+447700900002/TYPE=PLMN";
  pdu += '\0';
  pdu += "\x82" "a@b.test/TYPE=x, bob@x@y";
  pdu += '\0';
  pdu += "\x81\x05\xEA" "c@d";
  pdu += '\0';
  pdu += "\x97" + std::string(21, '1');
  pdu += '\0';
  pdu += "\x84\xA3";
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size());
  // The addresses of one Cc field split at ", " into separate lines, and the e-mail address loses
  // its "/TYPE=" suffix while the phone number keeps it.
  std::vector<std::string> lines = PduRecipientLines(bytes, false);
  EXPECT_EQ(lines, (std::vector<std::string>{"TO: +447700900002/TYPE=PLMN", "CC: a@b.test",
                                             "CC: bob@x@y", "BCC: c@d",
                                             "TO: " + std::string(21, '1')}));
  // With 20, the 21-digit number is dropped, as is "bob@x@y".
  KeepValidRecipients(lines, 20);
  EXPECT_EQ(lines, (std::vector<std::string>{"TO: +447700900002/TYPE=PLMN", "CC: a@b.test", "BCC: c@d"}));
  // A value cut by the end of the PDU stays within it.
  std::span<const uint8_t> cut(bytes.data(), 8);
  // The first 8 bytes are the three field bytes and "+4477", so the cut value ends there.
  EXPECT_EQ(PduRecipientLines(cut, false), (std::vector<std::string>{"TO: +4477"}));
}

// "0606301234567" with trunk "06" loses the trunk twice before "+36" goes in front, and an empty
// code leaves the number as given.
TEST(Msisdn, LocalPrefixTable) {
  struct Case {
    const char* number;
    const char* code;
    const char* trunk;
    const char* result;
  } cases[] = {
      {"07700900123", "44", "0", "+447700900123"},
      {"00447700900123", "44", "0", "+447700900123"},
      {"447700900123", "44", "0", "+447700900123"},
      {"06301234567", "36", "06", "+36301234567"},
      {"0606301234567", "36", "06", "+36301234567"},
      {"+4477", "44", "0", "+4477"},
      {"07700", "", "0", "07700"},
      {"07700", "+44", "0", "+447700"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyMsisdnLocalPrefix(c.number, c.code, c.trunk), c.result) << c.number;
  }
}

TEST(Msisdn, HeaderForms) {
  // Header names match without regard to case; "Y-X-MSISDN" does not match because the name must
  // start its line.
  MsisdnRules plain{"X-Up-Calling-Line-Id, X-MSISDN", false, false, ""};
  EXPECT_EQ(ParseMsisdnHeader("GET / HTTP/1.1\r\nx-msisdn: 07700900123\r\n\r\n", plain), "07700900123");
  EXPECT_EQ(ParseMsisdnHeader("GET / HTTP/1.1\r\nY-X-MSISDN: 1\r\n\r\n", plain), "");
  // The Nokia number "447700900124" then has its "44" replaced by "+44".
  MsisdnRules nokia{"X-MSISDN", true, false, "44:+44"};
  EXPECT_EQ(ParseMsisdnHeader("G\r\nX-MSISDN: 10.0.0.1, 447700900124\r\n", nokia), "+447700900124");
  EXPECT_EQ(ParseMsisdnHeader("G\r\nX-MSISDN: 10.0.0.1, 10.0.0.2\r\n", nokia), "");
  MsisdnRules ericsson{"X-MSISDN", false, true, ""};
  // The Ericsson hex pairs after the address decode to "+447".
  EXPECT_EQ(ParseMsisdnHeader("G\r\nX-MSISDN: 10.0.0.1 2B343437\r\n", ericsson), "+447");
  EXPECT_FALSE(IsAllDigits(""));
}

}  // namespace
}  // namespace relay
