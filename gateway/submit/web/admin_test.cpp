// The administration area's pure parts: the cross-site refusal, masking of
// passwords in log lines, and the counter windows of the status pages.
#include <gtest/gtest.h>

#include "common/day_counter.h"
#include "gateway/submit/web/admin_access.h"
#include "gateway/submit/web/admin_counters.h"
#include "gateway/submit/web/admin_template.h"
#include "platform/file.h"
#include "platform/test_support.h"

namespace gw {
namespace {

TEST(AdminAccessTest, CrossSiteRequests) {
  struct Case {
    const char* headers;
    bool cross_site;
  };
  const Case cases[] = {
      {"", false},  // curl and provisioning systems send none of them
      {"Origin: http://127.0.0.1:8800\r\n", false},
      {"Origin: HTTP://127.0.0.1:8800\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"Referer: http://127.0.0.1:8800/ADMIN\r\n", false},
      {"Origin: http://127.0.0.1:9999\r\n", true},
      {"Origin: null\r\n", true},
      {"Referer: http://evil.example/page\r\n", true},
      {"Origin: http://127.0.0.1:8800\r\nReferer: http://evil.example/\r\n", false},
      {"Sec-Fetch-Site: cross-site\r\n", true},
      {"Sec-Fetch-Site: same-site\r\n", true},
      {"Sec-Fetch-Site: none\r\n", false},
  };
  for (const Case& c : cases) {
    const std::string request =
        std::string("POST /ADMIN/SMSUSERS HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n") + c.headers + "\r\n";
    EXPECT_EQ(IsCrossSiteRequest(request), c.cross_site) << c.headers;
  }
  // An origin with nothing to compare it with is refused.
  EXPECT_TRUE(IsCrossSiteRequest("GET /ADMIN HTTP/1.0\r\nOrigin: http://127.0.0.1\r\n\r\n"));
  // Default ports compare equal to none.
  EXPECT_FALSE(IsCrossSiteRequest("GET /ADMIN HTTP/1.0\r\nHost: gw.example\r\nOrigin: http://gw.example:80\r\n\r\n"));
}

TEST(AdminAccessTest, PasswordsAreMaskedInLogLines) {
  EXPECT_EQ(MaskPasswords("/PROVISION?Type=SMS&User=admin&Password=secret&Name=bob"),
            "/PROVISION?Type=SMS&User=admin&Password=****&Name=bob");
  EXPECT_EQ(MaskPasswords("Password=a&confirmpassword=b"), "Password=****&confirmpassword=****");
  EXPECT_EQ(MaskPasswords("/?OldPassword=x"), "/?OldPassword=x");  // another parameter
  EXPECT_EQ(MaskPasswords("GET / HTTP/1.0\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n"),
            "GET / HTTP/1.0\r\nAuthorization: ****\r\n");
}

TEST(AdminAccessTest, CredentialsMatch) {
  AdminSettings settings;
  settings.user = "admin";
  settings.password = "secret";
  settings.password_modify = "change";
  EXPECT_TRUE(AdminCredentialsMatch(settings, "ADMIN", "SECRET"));
  EXPECT_TRUE(AdminCredentialsMatch(settings, "admin", "change"));
  EXPECT_FALSE(AdminCredentialsMatch(settings, "admin", ""));  // the unset delete password
  EXPECT_FALSE(AdminCredentialsMatch(settings, "other", "secret"));
  settings.user.clear();
  EXPECT_FALSE(AdminCredentialsMatch(settings, "", "secret"));
  EXPECT_FALSE(AdminCredentialsMatch(AdminSettings{}, "", ""));
}

TEST(AdminListTest, LongListsComeInGroups) {
  std::vector<std::pair<std::string, std::string>> users;
  for (int i = 0; i < 25000; ++i) users.emplace_back("4477" + std::to_string(10000000 + i), "");
  AccountList list = BuildAccountList(users, 10000, 11000, 0, "447710020005");
  EXPECT_EQ(list.groups.start, 20000u);  // the group holding the selected user
  EXPECT_EQ(list.entries.size(), 5000u);
  EXPECT_EQ(list.selected, 5u);
  std::vector<std::string> out;
  ASSERT_TRUE(GroupLines("<OPTION VALUE=\"@@Top@@\">@@Text@@</OPTION>", "@@Text@@", "@@Top@@",
                         list.groups, out));
  EXPECT_EQ(out, (std::vector<std::string>{"<OPTION VALUE=\"0\">User 1 - 10000</OPTION>",
                                           "<OPTION VALUE=\"10000\">User 10001 - 20000</OPTION>",
                                           "<OPTION SELECTED VALUE=\"20000\">User 20001 - 25000</OPTION>"}));
  users.resize(10999);
  list = BuildAccountList(users, 10000, 11000, 10000, "");
  EXPECT_EQ(list.groups.start, 0u);  // one group: "All Users"
  EXPECT_EQ(list.entries.size(), 10000u);
  out.clear();
  GroupLines("@@Text@@=@@Top@@", "@@Text@@", "@@Top@@", list.groups, out);
  EXPECT_EQ(out, std::vector<std::string>{"All Users=0"});
}

// Day counter files of two years with a value a day: day-of-year * 10 in
// the current year, day-of-year in the previous one.
class CounterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(2025, 1);
    Write(2024, 1);  // a leap year by the counters' rule: 366 days
  }
  void Write(int year, uint32_t scale) {
    common::DayCounterPage page{};
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint32_t>(i + 1) * scale;
    const auto bytes = common::EncodeDayCounterPage(page);
    ASSERT_TRUE(plat::WriteWholeFileAtomic(Path(year), std::string(bytes.begin(), bytes.end())));
  }
  std::string Path(int year) const { return dir_.path() + "K-" + std::to_string(year) + ".CTR"; }

  plat::test::ScratchDir dir_;
};

uint32_t SumDays(int from, int to) {
  uint32_t sum = 0;
  for (int d = from; d <= to; ++d) sum += static_cast<uint32_t>(d);
  return sum;
}

TEST_F(CounterWindowTest, TotalsReachIntoThePreviousYear) {
  auto file = [this](int year) { return Path(year); };
  struct Case {
    int year, month, day;
    uint32_t today, days7, days30;
  };
  const Case cases[] = {
      {2025, 3, 1, 60, SumDays(54, 60), SumDays(31, 60)},
      {2025, 1, 3, 3, SumDays(1, 3) + SumDays(363, 366), SumDays(1, 3) + SumDays(340, 366)},
      // 20 January: 22 to 31 December come from the previous year's file.
      {2025, 1, 20, 20, SumDays(14, 20), SumDays(1, 20) + SumDays(357, 366)},
      {2025, 13, 1, 0, 0, 0},  // no such month
  };
  for (const Case& c : cases) {
    const CounterTotals t = ReadCounterTotals(file, c.year, c.month, c.day);
    EXPECT_EQ(t.today, c.today) << c.month << "/" << c.day;
    EXPECT_EQ(t.days7, c.days7) << c.month << "/" << c.day;
    EXPECT_EQ(t.days30, c.days30) << c.month << "/" << c.day;
  }
  // A missing file counts as zeros.
  EXPECT_EQ(ReadCounterTotals(file, 2030, 1, 1).days30, 0u);
}

}  // namespace
}  // namespace gw
