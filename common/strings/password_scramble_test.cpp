/*
 * Checks scrambling against one known stored form and round-trips every non-zero byte value
 * through a text far longer than the key. It also lists the stored values that login unscrambling
 * must refuse.
 */
#include "common/strings/password_scramble.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(PasswordScrambleTest, KnownFormsAndRoundTrips) {
  struct Case {
    const char* plain;
    const char* scrambled;
  };
  const Case cases[] = {{"secret", "DWJTDTOYOLPY"}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScramblePassword(kPasswordScrambleKey, c.plain), c.scrambled) << c.plain;
    EXPECT_EQ(UnscramblePassword(kPasswordScrambleKey, c.scrambled), c.plain) << c.plain;
  }
  // Every byte value and lengths past the key's survive the round trip.
  std::string all;
  // 255 bytes, so the key index wraps many times and every high nibble from 0 to 15 is used.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string scrambled = ScramblePassword(kPasswordScrambleKey, all);
  // Both letter ranges together lie within A to Z.
  EXPECT_EQ(scrambled.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_EQ(UnscramblePassword(kPasswordScrambleKey, scrambled), all);
  EXPECT_EQ(ScramblePassword("", "secret"), "");
}

TEST(PasswordScrambleTest, StoredValuesThatMatchNoLogin) {
  std::string password;
  EXPECT_TRUE(UnscrambleLoginPassword("DWJTDTOYOLPY", password));
  EXPECT_EQ(password, "secret");
  const std::string nul = ScramblePassword(kPasswordScrambleKey, std::string("a\0b", 3));
  // Each of these is refused for a different reason: empty, odd length (11 letters), a letter
  // outside its range ("1"), and a text that unscrambles to one holding a NUL.
  for (const std::string& stored : {std::string(), std::string("DWJTDTOYOLP"),
                                    std::string("DWJTDTOYOL1Y"), nul}) {
    EXPECT_FALSE(UnscrambleLoginPassword(stored, password)) << stored;
    EXPECT_EQ(password, "");
  }
}

}  // namespace
}  // namespace common
