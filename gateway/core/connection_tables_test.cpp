/*
 * Tests the connection-name helpers and the start-up tables against an ORVIK.INI that is written
 * into each test's data directory. Each test writes the file, calls GetConfiguredConnections or
 * BuildStartupTables, and compares what comes back. TearDown frees the tables before the base
 * fixture's own TearDown runs, so entries from one test are not seen by the next.
 */
#include "gateway/core/connection_tables.h"

#include <gtest/gtest.h>

#include "gateway/core/services_test_env.h"

namespace gw {
namespace {

using test::ServicesTest;
using Strings = std::vector<std::string>;

class ConnectionTablesTest : public ServicesTest {
 protected:
  void TearDown() override {
    FreeStartupTables();
    ServicesTest::TearDown();
  }
  void WriteOrvik(const std::string& text) { WriteFile(Path("ORVIK.INI"), text); }
};

// Only plain names such as COM1 and "SDKLink - x" gain the "Modem - " prefix. Names beginning with
// SMPP (in either case), IPModem or HTTP keep their form, and brackets become \x5B and \x5D.
TEST(LinkNameTest, SectionNamesGetTheModemPrefixAndBracketEscapes) {
  struct Case {
    const char* connection;
    const char* section;
  } cases[] = {
      {"SMPP - host:2775", "SMPP - host:2775"},
      {"smpp - host:2775", "smpp - host:2775"},
      {"IPModem - 10.0.0.1:23", "IPModem - 10.0.0.1:23"},
      {"COM1", "Modem - COM1"},
      {"SDKLink - x", "Modem - SDKLink - x"},
      {"HTTP - [a]b", "HTTP - \\x5Ba\\x5Db"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLinkName(c.connection), c.section);
  EXPECT_EQ(UnescapeLinkName("HTTP - \\x5Ba\\x5Db"), "HTTP - [a]b");
  EXPECT_EQ(UnescapeLinkName("a\\x5bb"), "a\\x5bb");  // escapes are exact-case
}

// Modem2 and Modem201 lie in the range that is read in full. Modem202 follows a set Modem201 and
// is kept. Modem203 is absent, so the walk stops there and Modem204 is never reached: three
// connections, with index 202 last.
TEST_F(ConnectionTablesTest, ModemKeysAreWalkedAsStartUpWalksThem) {
  WriteOrvik(
      "[ORVIK]\r\nModem2=COM2\r\nModem201=COM201\r\nModem202=COM202\r\nModem204=COM204\r\n");
  std::vector<ConfiguredConnection> found = GetConfiguredConnections();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].index, 2u);
  EXPECT_EQ(found[0].name, "COM2");
  EXPECT_EQ(found[2].index, 202u);
  EXPECT_TRUE(IsConfiguredConnection("modem - com2"));
  EXPECT_FALSE(IsConfiguredConnection("Modem - COM204"));

  WriteOrvik("[ORVIK]\r\nModem5=COM5\r\nModem202=COM202\r\n");
  found = GetConfiguredConnections();
  ASSERT_EQ(found.size(), 1u);  // Modem202 only follows a set Modem201
  EXPECT_EQ(found[0].index, 5u);
}

// Only the sections of configured connections contribute, so [SMPP - not:configured] adds nothing.
// Route5 is never read because Route4 is missing. The HTTP connection's section is found under its
// escaped name.
TEST_F(ConnectionTablesTest, TablesAreBuiltFromEveryConfiguredConnection) {
  WriteOrvik(
      "[ORVIK]\r\n"
      "Modem2=SMPP - host:2775\r\n"
      "Modem3=COM1\r\n"
      "Modem4=HTTP - [x]\r\n"
      "ExtraHttpArgList=a,b;c,,d\r\n"
      "[SMPP - host:2775]\r\n"
      "Route1=!44\r\nRoute2=service_type=x\r\nRoute3=1*\r\nRoute5=9\r\n"
      "SenderAddress=555\r\n"
      "[Modem - COM1]\r\n"
      "Route1=44\r\n"
      "PhoneNumber=111, 222,\t333,\r\n"
      "SenderAddress=999\r\n"
      "[HTTP - \\x5Bx\\x5D]\r\n"
      "Route1=7\r\n"
      "[SMPP - not:configured]\r\n"
      "Route1=8\r\n"
      "[IPRestrictions]\r\n"
      "Allowed1=10.*\r\nAllowed2=127.0.0.1\r\nAllowed3=192.168.*\r\nAllowed5=1.1.1.1\r\n"
      "Blocked1=10.0.0.9\r\n");
  BuildStartupTables();
  EXPECT_EQ(GetRouteTable(), (Strings{"!44,SMPP - host:2775", "=service_type=x,SMPP - host:2775",
                                      "1*,SMPP - host:2775", "44,COM1", "7,HTTP - [x]"}));
  // For COM1, PhoneNumber is split at commas, blanks and tabs are trimmed, and the trailing empty
  // item is dropped; its SenderAddress 999 is not used. The SMPP connection has no PhoneNumber, so
  // its SenderAddress supplies the sender.
  EXPECT_EQ(GetPreferredSenders(),
            (Strings{"555,SMPP - host:2775", "111,COM1", "222,COM1", "333,COM1"}));
  EXPECT_EQ(GetAllowedAddresses(), (Strings{"10.*", "127.0.0.1", "192.168.*"}));
  EXPECT_EQ(GetBlockedAddresses(), (Strings{"10.0.0.9"}));
  // The empty item between c and d ends the list, so d is dropped.
  EXPECT_EQ(GetExtraHttpArgs(), (Strings{"a", "b", "c"}));

  FreeStartupTables();
  EXPECT_TRUE(GetRouteTable().empty());
}

}  // namespace
}  // namespace gw
