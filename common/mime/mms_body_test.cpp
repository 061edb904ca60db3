// Whether a received MMS PDU is all there: every cut of a whole message is
// refused, wherever it falls, and the bodies that are whole are taken.
#include "common/mime/mms_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_test_tools.h"

namespace common {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  const std::string bytes = test::FromHex(hex);
  return {bytes.begin(), bytes.end()};
}

// m-retrieve-conf: Transaction-id abc, 1.2, Date, From, Subject Hello,
// multipart.mixed with two entries: note.txt ("Hi there") and <img/1>.
const std::string kHeaders =
    "8C8498616263008D928504499602D28919802B3434373730303930303132332F545950453D504C4D4E009648656C6C6F00";
const std::string kRetrieveConf =
    kHeaders + "84A3020E080D8381EA856E6F74652E7478740048692074686572650B049EC0223C696D672F313E00FFD8FFD9";

TEST(WholeMmsPduTest, EveryCutOfAWholeMessageIsRefused) {
  const std::vector<uint8_t> whole = Hex(kRetrieveConf);
  ASSERT_TRUE(IsWholeMmsPdu(whole));
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(IsWholeMmsPdu(std::span<const uint8_t>(whole.data(), size))) << size << " bytes";
  }
}

TEST(WholeMmsPduTest, BodiesThatAreWhole) {
  const struct {
    std::string body;
    bool whole;
  } cases[] = {
      {"83" "48692074686572650A", true},  // text/plain: whatever follows the headers
      {"83", true},                      // text/plain without a byte of body
      {"A300", true},                    // a multipart of no entries
      {"A301" "0102" "83" "4869" "0101" "83" "21", true},  // more entries than it counts
      {"A302" "0102" "83" "4869", false},                  // fewer
      {"A301" "0105" "83" "4869", false},                  // data past the end
      {"1F", false},                                       // a content type cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWholeMmsPdu(Hex(kHeaders + "84" + c.body)), c.whole) << c.body;
  }
  EXPECT_FALSE(IsWholeMmsPdu(Hex("8C84")));
  EXPECT_FALSE(IsWholeMmsPdu(Hex(kHeaders)));  // no Content-Type at all
}

}  // namespace
}  // namespace common
