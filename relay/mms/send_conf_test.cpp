// The MM1 confirmations: the bytes of the common answers, and a reason of
// any length cut so the PDU keeps its bound.
#include "relay/mms/send_conf.h"
#include "relay/mms/version_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace relay {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(SendConf, CommonAnswers) {
  std::vector<uint8_t> t1 = Hex("98543100");
  EXPECT_EQ(MM1ConfirmationPdu(0x81, t1, 0x92, 0xC1, ""), Hex("8C81985431008D9292C1"));
  EXPECT_EQ(MM1ConfirmationPdu(0x81, {}, 0x90, 0x83, "No"), Hex("8C81986E696C008D909283934E6F00"));
  EXPECT_EQ(MM1ConfirmationPdu(0x81, t1, 0x92, 0x80, "ignored", "1/2@h"),
            Hex("8C81985431008D929280" "8B312F324068" "00"));
}

TEST(SendConf, LongReasonsAndTransactionsFit) {
  std::vector<uint8_t> long_transaction(600, 'x');
  long_transaction[0] = 0x98;
  for (size_t length : {0u, 2000u, 2040u, 5000u}) {
    std::vector<uint8_t> pdu =
        MM1ConfirmationPdu(0x81, long_transaction, 0x92, 0xE2, std::string(length, 'r'));
    EXPECT_LE(pdu.size(), kMaxConfirmationPdu + long_transaction.size());
    // The handset matches the answer by its whole Transaction-Id.
    EXPECT_TRUE(std::equal(long_transaction.begin(), long_transaction.end(), pdu.begin() + 2));
    if (length != 0) {
      EXPECT_EQ(pdu.back(), 0);
    }
  }
}

// A stored m-retrieve-conf of 1.3 with fields above 0x98 fetched by 1.0 and
// 1.2 handsets; a field cut short by the end keeps the rest as it was.
TEST(VersionFit, FieldsByVersion) {
  std::string stored = std::string("\x8C\x84\x8D\x93\x96Hi\0\xA0\x02\x80\x81\xB4\x80\x95\x80\x84\xA3\x00", 19);
  std::string v10 = stored;
  EXPECT_TRUE(FitMmsToVersion(v10, 0x90));
  EXPECT_EQ(v10, std::string("\x8C\x84\x8D\x90\x96Hi\0\x84\xA3\x00", 11));
  std::string v12 = stored;
  EXPECT_TRUE(FitMmsToVersion(v12, 0x92));
  EXPECT_EQ(v12, std::string("\x8C\x84\x8D\x92\x96Hi\0\xA0\x02\x80\x81\x84\xA3\x00", 15));
  std::string same = stored;
  EXPECT_FALSE(FitMmsToVersion(same, 0));
  EXPECT_EQ(same, stored);
  std::string cut = std::string("\x8C\x84\x8D\x90\xA0\x1F", 6);
  FitMmsToVersion(cut, 0x90);
  EXPECT_LE(cut.size(), 6u);
}

}  // namespace
}  // namespace relay
