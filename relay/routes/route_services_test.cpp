// Route-worker services: slot lock names and the embedded sender.
#include "relay/routes/route_services.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/pradlo/pradlo.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

TEST(EmbedSenderAddressText, Cases) {
  struct Case {
    const char* sender;
    const char* subject;
    const char* result;
  } cases[] = {
      {"+155", "Hello", "(FM:+155) Hello"},
      {"+447700900999/TYPE=PLMN", "Hi", "(FM:+447700900999) Hi"},
      // An earlier group is replaced, not repeated.
      {"+166", "(FM:+155) Hello", "(FM:+166) Hello"},
      // A short prefix before it is kept once.
      {"+166", "Re: (FM:+155) Re: Hello", "(FM:+166) Re: Hello"},
      {"+166", "Re: (FM:+155) Hello", "(FM:+166) Re: Hello"},
      // "(FM:" without ")": the whole text stays the subject.
      {"+166", "odd (FM:+155 text", "(FM:+166) odd (FM:+155 text"},
      // The relay's own domain is dropped, another is kept.
      {"bob@mms.example", "x", "(FM:bob) x"},
      {"bob@other.example", "x", "(FM:bob@other.example) x"},
      // 40 characters of sender: the first 35 and ")", no subject.
      {"1234567890123456789012345678901234567890", "Hello", "(FM:12345678901234567890123456789012345)"},
      // The whole is at most 40 characters.
      {"+1", "A subject that is much too long to fit here", "(FM:+1) A subject that is much too long "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EmbedSenderAddressText(c.sender, c.subject, "MMS.example"), c.result) << c.subject;
  }
}

class RouteServicesTest : public test::DataDirTest {};

TEST_F(RouteServicesTest, LockNamesAndTheEnabledFlag) {
  EXPECT_EQ(GetVASPQLockFileName("R1", 0), dir_ + "VASPOUT/R1/VASPQ.LCK");
  EXPECT_EQ(GetVASPQLockFileName("R1", 2), dir_ + "VASPOUT/R1/VASPQ2.LCK");
  std::ofstream(dir_ + "QUIB.INI", std::ios::binary) << "[QUIB]\r\nDomainName=mms.example\r\n";
  std::string subject = "Hi";
  EmbedSenderAddress("me@mms.example", subject);
  EXPECT_EQ(subject, "(FM:me) Hi");
  EXPECT_EQ(pradlo::QuibIniGetProfileString("QUIB", "EmbedSenderAddressEnabled"), "Yes");
}

}  // namespace
}  // namespace relay
