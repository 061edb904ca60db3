// The shared guards and page rules: the cross-site refusal, masking of
// passwords in log lines, the administrator's credentials, long lists in
// groups, page files named by requests.
#include <gtest/gtest.h>

#include "common/web/admin_access.h"
#include "common/web/admin_template.h"
#include "platform/file.h"
#include "platform/test_support.h"

namespace common {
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

// Codes of one number guessed from many addresses: five are checked, then
// none, not even the right one, until the lock is over; the right one then
// passes and starts the count again.
TEST(AdminAccessTest, LockedCodesAreNotChecked) {
  LoginFailures failures;
  const AccountLock lock{5, 60, 60};
  int checks = 0;
  auto code = [&](const char* peer, bool right, int64_t now, int64_t* locked = nullptr) {
    return CheckLockedLogin(failures, peer, "+447700900124", now, lock,
                            [&] { ++checks; return right; }, nullptr, locked);
  };
  const char* peers[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
  for (const char* peer : peers) EXPECT_EQ(code(peer, false, 1000), LoginCheck::Failed);
  int64_t locked = 0;
  EXPECT_EQ(code("10.0.0.9", true, 1010, &locked), LoginCheck::Refused);
  EXPECT_EQ(locked, 50);
  EXPECT_EQ(checks, 5);
  EXPECT_EQ(code("10.0.0.9", true, 1060), LoginCheck::Granted);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(code("10.0.0.1", false, 1061), LoginCheck::Failed);
  EXPECT_EQ(code("10.0.0.9", true, 1062), LoginCheck::Granted);  // four wrong ones lock nothing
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
  // Groups are named by their first and last keys.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "<OPTION VALUE=\"0\">User 447710000000 - 447710009999</OPTION>",
                     "<OPTION VALUE=\"10000\">User 447710010000 - 447710019999</OPTION>",
                     "<OPTION SELECTED VALUE=\"20000\">User 447710020000 - 447710024999</OPTION>"}));
  users.resize(10999);
  list = BuildAccountList(users, 10000, 11000, 10000, "");
  EXPECT_EQ(list.groups.start, 0u);  // one group: "All Users"
  EXPECT_EQ(list.entries.size(), 10000u);
  out.clear();
  GroupLines("@@Text@@=@@Top@@", "@@Text@@", "@@Top@@", list.groups, out);
  EXPECT_EQ(out, std::vector<std::string>{"All Users=0"});
}

TEST(PageFiles, OnlyPlainNamesBelowTheFolder) {
  plat::test::ScratchDir dir;
  ASSERT_TRUE(plat::CreateDirectoryPath(dir.path() + "img/"));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir.path() + "logo.gif", "GIF"));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir.path() + "img/a.gif", "GIF"));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir.path() + ".hidden", "x"));
  EXPECT_EQ(ResolvePageFile(dir.path(), "logo.gif"), dir.path() + "logo.gif");
  EXPECT_EQ(ResolvePageFile(dir.path(), "img/a.gif"), dir.path() + "img/a.gif");
  for (const char* refused : {"", "img", "img/", "../x", "/etc/passwd", ".hidden", "img/../logo.gif",
                              "a\\b", "missing.gif", "logo.gif\n"}) {
    EXPECT_EQ(ResolvePageFile(dir.path(), refused), "") << refused;
  }
}

}  // namespace
}  // namespace common
