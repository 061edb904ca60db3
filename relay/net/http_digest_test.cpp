// The Digest client: challenge parameters, the stored challenge and its
// count, and responses checked by Python's hashlib.
#include "relay/net/http_digest.h"

#include <gtest/gtest.h>

#include "common/python_oracle_test.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

// Every case reads with a size of 250, so a value up to 249 characters comes back whole. The cases
// show that a name only matches at the start of a word (xrealm never counts as realm) and that
// case is ignored. Blanks around "=" and single quotes are accepted, a bare value stops at the
// comma, and a quote that is never closed still yields the rest of the text.
TEST(GetAuthParameter, NamesAndValueForms) {
  struct Case {
    const char* text;
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"Digest realm=\"mm7\", nonce=\"abc123\"", "realm", true, "mm7"},
      {"Digest xrealm=\"no\", realm=\"yes\"", "realm", true, "yes"},  // xrealm is not realm
      {"Digest xrealm=\"no\"", "realm", false, ""},
      {"Digest nonce = 'single' ,qop=auth", "nonce", true, "single"},
      {"Digest nonce = 'single' ,qop=auth", "qop", true, "auth"},
      {"Digest qop=auth,auth-int", "qop", true, "auth"},
      {"Digest REALM=\"Up\"", "realm", true, "Up"},
      {"Digest realm", "realm", false, ""},  // no "="
      {"Digest realm=\"unclosed", "realm", true, "unclosed"},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(GetAuthParameter(c.text, c.name, value, 250), c.found) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  std::string value;
  // A size of 4 keeps at most 3 characters, so "abcdef" comes back as "abc", and the call still
  // reports the parameter as found.
  ASSERT_TRUE(GetAuthParameter("realm=\"abcdef\"", "realm", value, 4));
  EXPECT_EQ(value, "abc");
}

class DigestTest : public test::DataDirTest {
 protected:
  // The route's DIGEST.INI, under the data directory that DataDirTest gives each test.
  std::string ini() { return dir_ + "VASPOUT/R1/DIGEST.INI"; }
  // hashlib's response for the header's own values.
  std::string Expected(const std::string& header, const std::string& password) {
    // Recomputes the MD5 response in Python from the values the header itself carries, with the
    // method fixed as POST, so the check does not depend on the C++ MD5 code. With qop the
    // response is MD5(HA1:nonce:nc:cnonce:qop:HA2); without qop it is MD5(HA1:nonce:HA2).
    return common::test::RunPython(
        "import hashlib,re,sys\n"
        "h=sys.argv[1]; p=sys.argv[2]\n"
        "d=dict(re.findall(r'(\\w+)=\"([^\"]*)\"',h))\n"
        "md=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
        "ha1=md(d['username']+':'+d['realm']+':'+p); ha2=md('POST:'+d['uri'])\n"
        "r=md(':'.join([ha1,d['nonce'],d['nc'],d['cnonce'],d['qop'],ha2])) if 'qop' in d "
        "else md(ha1+':'+d['nonce']+':'+ha2)\n"
        "print(r, end='')\n",
        {header, password});
  }
  // A parameter of a built header, or empty when it is absent; the found flag of GetAuthParameter
  // is ignored.
  static std::string Param(const std::string& header, const std::string& name) {
    std::string value;
    GetAuthParameter(header, name, value, 250);
    return value;
  }
};

// One route file is followed through its life: Basic while no file exists, Digest after a
// challenge, the count going up, a proxy challenge without qop, and rejected challenges that
// delete the file.
TEST_F(DigestTest, BasicUntilAChallengeThenCountedDigest) {
  EXPECT_EQ(CreateDigestAuthorization(ini(), "u", "p", "mm7"), "Authorization: Basic dTpw\r\n");
  // The challenge offers "auth,auth-int", and the header built from it names only qop="auth".
  ASSERT_EQ(SaveDigestChallenge(ini(), false,
                                "Digest realm=\"mm7\", nonce=\"abc123\", qop=\"auth,auth-int\", opaque=\"xyz\""),
            1);
  // The path "mm7" is sent as uri "/mm7".
  std::string first = CreateDigestAuthorization(ini(), "u", "p", "mm7");
  EXPECT_EQ(first.rfind("Authorization: Digest username=\"u\", realm=\"mm7\", nonce=\"abc123\", uri=\"/mm7\", "
                        "qop=\"auth\", nc=\"00000001\", cnonce=\"",
                        0),
            0u)
      << first;
  EXPECT_EQ(Param(first, "cnonce").size(), 34u);
  EXPECT_EQ(Param(first, "response"), Expected(first, "p"));
  EXPECT_NE(first.find(", opaque=\"xyz\"\r\n"), std::string::npos);
  // The file keeps nc as plain decimal ("1"), while the header shows it as eight zero-padded
  // digits. The next call reads 1, writes 2 and sends 00000002.
  EXPECT_EQ(pradlo::IniGetString(ini(), "Digest", "nc"), "1");
  std::string second = CreateDigestAuthorization(ini(), "u", "p", "mm7");
  EXPECT_EQ(Param(second, "nc"), "00000002");
  EXPECT_EQ(Param(second, "response"), Expected(second, "p"));

  // Without qop: no qop, nc or cnonce; opaque="" all the same. A proxy's.
  ASSERT_EQ(SaveDigestChallenge(ini(), true, "Digest realm=\"r2\", nonce=\"n2\""), 1);
  // A challenge saved with from_proxy true gives a Proxy-Authorization line and ProxyAuth=Yes in
  // the file.
  std::string plain = CreateDigestAuthorization(ini(), "u", "p", "a/b");
  EXPECT_EQ(plain.rfind("Proxy-Authorization: Digest ", 0), 0u);
  EXPECT_EQ(plain.find("qop="), std::string::npos);
  EXPECT_EQ(plain.find("cnonce="), std::string::npos);
  EXPECT_NE(plain.find("opaque=\"\"\r\n"), std::string::npos);
  EXPECT_EQ(Param(plain, "response"), Expected(plain, "p"));
  EXPECT_EQ(pradlo::IniGetString(ini(), "Digest", "ProxyAuth"), "Yes");

  // Unusable challenges delete the file: Basic again.
  for (const std::string& bad : {std::string("Digest nonce=\"n\""), std::string("Digest realm=\"r\", nonce=\"") +
                                                                        std::string(250, 'n') + "\"",
                                std::string("Digest realm=\"a\tb\", nonce=\"n\"")}) {
    // Each bad case starts from a valid saved file, so the deletion is seen. The bad cases are: no
    // realm, a 250-character nonce (one over kMaxDigestValue), and a tab inside the realm.
    ASSERT_EQ(SaveDigestChallenge(ini(), false, "Digest realm=\"r\", nonce=\"n\""), 1);
    EXPECT_EQ(SaveDigestChallenge(ini(), false, bad), 0) << bad;
    EXPECT_FALSE(plat::FileExists(ini()));
  }
  ASSERT_EQ(SaveDigestChallenge(ini(), false, "Digest realm=\"r\", nonce=\"n\""), 1);
  // Deleting the file by hand brings back Basic, just as a rejected challenge does.
  plat::RemoveFile(ini());
  EXPECT_EQ(CreateDigestAuthorization(ini(), "u", "p", "mm7"), "Authorization: Basic dTpw\r\n");
}

}  // namespace
}  // namespace relay
