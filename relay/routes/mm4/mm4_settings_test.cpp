// The address rules of MM4 routes.
#include "relay/routes/mm4/mm4_settings.h"

#include <gtest/gtest.h>

#include "libs/pradlo/pradlo.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

class Mm4SettingsTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ResetSettingsCacheForTest();
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "DomainName", "relaya.test");
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "HostName", "relaya.test");
  }
  void TearDown() override {
    ResetSettingsCacheForTest();
    DataDirTest::TearDown();
  }
};

// Each mapping pattern is tried in order against the sender up to its "/". "+447700900001" matches
// "+44*" and gives the UK domain, and "+15550000" matches "+1555*". "+33612345678" matches
// neither, so it falls back to the DomainName written in SetUp. An empty mapping always falls back
// the same way.
TEST_F(Mm4SettingsTest, SenderDomainFromTheMappingElseDomainName) {
  const std::vector<std::pair<std::string, std::string>> mapping = {{"+44*", "uk.relaya.test"},
                                                                    {"+1555*", "us.relaya.test"}};
  EXPECT_EQ(Mm4SenderDomain(mapping, "+447700900001/TYPE=PLMN"), "uk.relaya.test");
  EXPECT_EQ(Mm4SenderDomain(mapping, "+15550000/TYPE=PLMN"), "us.relaya.test");
  EXPECT_EQ(Mm4SenderDomain(mapping, "+33612345678/TYPE=PLMN"), "relaya.test");
  EXPECT_EQ(Mm4SenderDomain({}, "+447700900001/TYPE=PLMN"), "relaya.test");
}

// Only some VASP.INI keys are written. MM7Version is left out and so keeps its "5.3.0" default.
// The lower-case "generic" still sets the Generic form. The ExtraHeader text holds a literal
// backslash-r backslash-n and is read back as CR LF. The 200-character SenderAddress comes back
// cut to kMaxMm4RouteSender.
TEST_F(Mm4SettingsTest, ReadsThePerBatchKeysAndTheRelaysNames) {
  const std::string ini = dir_ + "VASP.INI";
  pradlo::IniWriteString(ini, "VASP", "MessageFormat", "generic");
  pradlo::IniWriteString(ini, "VASP", "RequestAck", "Yes");
  pradlo::IniWriteString(ini, "VASP", "ExtraHeader", "X-A: 1\\r\\nX-B: 2");
  pradlo::IniWriteString(ini, "VASP", "SenderAddress", std::string(200, '7'));
  VaspRouteConfig config;
  config.ini_path = ini;
  // The sender's domain comes from the route configuration's mapping, not from the file, so
  // "+44..." gives the UK domain here.
  config.domain_mapping = {{"+44*", "uk.relaya.test"}};
  Mm4Settings s = ReadMm4Settings(config, "+447700900001/TYPE=PLMN");
  EXPECT_EQ(s.mm7_version, "5.3.0");
  EXPECT_TRUE(s.generic);
  EXPECT_TRUE(s.request_ack);
  EXPECT_EQ(s.extra_header, "X-A: 1\r\nX-B: 2");
  EXPECT_EQ(s.route_sender.size(), kMaxMm4RouteSender);
  EXPECT_EQ(s.sender_domain, "uk.relaya.test");
  EXPECT_EQ(s.host_name, "relaya.test");
}

// With neither MMSOriginatorSystem nor SystemUser1 set, "system-user" is used. A value without "@"
// gets "@" and the sender's domain appended, and one with "@" is kept as it stands.
TEST(Mm4Addresses, OriginatorSystem) {
  struct Case {
    const char* originator;
    const char* system_user;
    const char* expected;
  } cases[] = {
      {"", "", "system-user@relaya.test"},
      {"", "postmaster", "postmaster@relaya.test"},
      {"mms-gw", "postmaster", "mms-gw@relaya.test"},
      {"mms@peer.example", "", "mms@peer.example"},
  };
  for (const Case& c : cases) {
    Mm4Settings s;
    s.sender_domain = "relaya.test";
    s.originator_system = c.originator;
    s.system_user = c.system_user;
    EXPECT_EQ(Mm4OriginatorSystem(s), c.expected) << c.originator << "," << c.system_user;
  }
}

// Each case checks the envelope and header forms together. The 3GPP header keeps "/TYPE=PLMN" and
// never adds a domain. The Generic form cuts "/TYPE=" off in both. An empty Domain falls back to
// the sender's domain in the envelope.
TEST(Mm4Addresses, RecipientAndHeaderForms) {
  struct Case {
    bool generic;
    const char* domain;
    const char* address;
    const char* envelope;
    const char* header;
  } cases[] = {
      {false, "peer.example", "+15551234", "+15551234/TYPE=PLMN@peer.example", "+15551234/TYPE=PLMN"},
      {true, "peer.example", "+15551234", "+15551234@peer.example", "+15551234@peer.example"},
      {false, "", "+15551234", "+15551234/TYPE=PLMN@relaya.test", "+15551234/TYPE=PLMN"},
      {true, "", "+15551234/TYPE=PLMN", "+15551234@relaya.test", "+15551234@relaya.test"},
      {false, "peer.example", "ann@x.test", "ann@x.test", "ann@x.test"},
      {true, "peer.example", "ann@x.test", "ann@x.test", "ann@x.test"},
      // A mailbox as Domain replaces every recipient, in the envelope and
      // in the headers.
      {false, "mm4@peer.example", "+15551234", "mm4@peer.example", "mm4@peer.example"},
      {true, "mm4@peer.example", "ann@x.test", "mm4@peer.example", "mm4@peer.example"},
  };
  for (const Case& c : cases) {
    Mm4Settings s;
    s.generic = c.generic;
    s.domain = c.domain;
    s.sender_domain = "relaya.test";
    EXPECT_EQ(Mm4RecipientAddress(s, c.address), c.envelope) << c.address << " " << c.domain;
    EXPECT_EQ(Mm4HeaderAddress(s, c.address), c.header) << c.address << " " << c.domain;
  }
}

TEST(Mm4Addresses, SenderForms) {
  Mm4Settings s;
  s.sender_domain = "relaya.test";
  EXPECT_EQ(Mm4HeaderSender(s, "+15550000/TYPE=PLMN"), "+15550000/TYPE=PLMN");
  EXPECT_EQ(Mm4WithDomain(s, "+15550000/TYPE=PLMN"), "+15550000/TYPE=PLMN@relaya.test");
  s.generic = true;
  EXPECT_EQ(Mm4HeaderSender(s, "+15550000/TYPE=PLMN"), "+15550000@relaya.test");
  EXPECT_EQ(Mm4HeaderSender(s, "ann@x.test"), "ann@x.test");
  // The line is cut at the CR, so the text after it cannot become a separate Bcc header line.
  EXPECT_EQ(Mm4LineValue("+1555\r\nBcc: x@evil.test"), "+1555");
}

TEST(Mm4Addresses, ReversePathIsAlwaysAMailboxAnSmtpServerTakes) {
  struct Case {
    const char* sender;
    const char* sender_domain;
    const char* originator;
    const char* expected;
  } cases[] = {
      {"+15550000/TYPE=PLMN", "relaya.test", "", "+15550000/TYPE=PLMN@relaya.test"},
      {"ann@x.test", "relaya.test", "", "ann@x.test"},
      {"\"VASP:shop\"@x.test", "relaya.test", "", "\"VASP:shop\"@x.test"},
      {"ann@[127.0.0.1]", "relaya.test", "", "ann@[127.0.0.1]"},
      // A provider's message without a sender address names its account:
      // no local part a mail server takes, so the relay answers for it.
      {"VASP:shop/TYPE=PLMN", "relaya.test", "", "system-user@relaya.test"},
      {"VASP:shop/TYPE=PLMN", "relaya.test", "mms-gw", "mms-gw@relaya.test"},
      {"Ann Smith", "relaya.test", "", "system-user@relaya.test"},
      {"caf\xC3\xA9", "relaya.test", "", "system-user@relaya.test"},
      {"ann..b@x.test", "relaya.test", "", "system-user@relaya.test"},
      {"\"a\"b\"@x.test", "relaya.test", "", "system-user@relaya.test"},
      {"ann@-x.test", "relaya.test", "", "system-user@relaya.test"},
      {"ann@x.test.", "relaya.test", "", "system-user@relaya.test"},
      {"ann@x_y.test", "relaya.test", "", "system-user@relaya.test"},
      // Without a domain there is no mailbox at all: the null reverse-path.
      {"+15550000/TYPE=PLMN", "", "", ""},
      {"VASP:shop", "relaya.test", "VASP:x", ""},
  };
  for (const Case& c : cases) {
    Mm4Settings s;
    s.sender_domain = c.sender_domain;
    s.originator_system = c.originator;
    EXPECT_EQ(Mm4ReversePath(s, c.sender), c.expected) << c.sender << " " << c.sender_domain;
  }
  Mm4Settings s;
  s.sender_domain = "relaya.test";
  // 64 octets is the largest local part accepted. One more octet makes the sender invalid, so the
  // originator system is used.
  const std::string local(64, 'a');
  EXPECT_EQ(Mm4ReversePath(s, local), local + "@relaya.test");
  EXPECT_EQ(Mm4ReversePath(s, local + "a"), "system-user@relaya.test");
}

}  // namespace
}  // namespace relay
