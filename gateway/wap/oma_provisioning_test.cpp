// OMA client provisioning documents against their golden bytes, under each
// of the compiler's settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gateway/wap/wbxml_frame.h"
#include "gateway/wap/wbxml_test_tools.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

using test::CompileHex;

// Fixture that gives each test a fresh temporary directory and points the pradlo settings file
// into it, so settings written by one test never reach another.
class OmaProvisioningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX inside the array itself, so the template must be a
    // writable array and not a string literal.
    char dir[] = "/tmp/wap-prov-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The file name is registered before any test body runs, so every compilation in the test
    // reads ORVIK.INI from this directory, and it may not exist yet.
    pradlo::SMSIniSetFilename(dir_ + "/ORVIK.INI");
  }
  // Removes the directory together with every settings file the test wrote into it.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces [ORVIK] of ORVIK.INI with the lines given.
  void Settings(const std::string& lines) {
    // Each call truncates the file, so only the newest lines are in effect and a later call drops
    // every key an earlier one set.
    std::ofstream(dir_ + "/ORVIK.INI") << "[ORVIK]\n" << lines;
  }

  static std::string Doc(const std::string& body) {
    return "<wap-provisioningdoc>" + body + "</wap-provisioningdoc>";
  }

  // The mkdtemp path, set in SetUp and used for the settings file and for cleanup.
  std::string dir_;
};

// No settings are written here, so every case is compiled with the defaults.
TEST_F(OmaProvisioningTest, GoldenDocuments) {
  struct Case {
    std::string xml;
    // The expected output as the hex text CompileHex returns, bytes separated by single spaces.
    const char* wbxml;
  } cases[] = {
      {Doc(R"(<characteristic type="NAPDEF"><parm name="NAME" value="x"/></characteristic>)"),
       "03 0B 6A 00 45 C6 55 01 87 07 06 03 78 00 01 01 01"},
      {Doc(R"(<characteristic type="APPLICATION"><parm name="APPID" value="w2"/></characteristic>)"),
       "03 0B 6A 00 45 C6 00 01 55 01 87 36 00 00 06 03 77 32 00 01 01 01"},
      // A value seen twice enters the string table and is written as STR_T.
      {Doc(R"(<characteristic type="NAPDEF"><parm name="NAPID" value="abc"/></characteristic>)"
           R"(<characteristic type="PXLOGICAL"><parm name="TO-NAPID" value="abc"/></characteristic>)"),
       "03 0B 6A 04 61 62 63 00 45 C6 55 01 87 11 06 83 00 01 01 C6 51 01 87 22 06 83 00 01 01 01"},
      {Doc("<foo/>"), "03 0B 6A 04 66 6F 6F 00 45 04 00 01"},
      // A literal attribute, a literal element with content, tokens for known values.
      {Doc(R"(<characteristic type="X" colour="red"><bar>t</bar><parm name="BEARER" value="GSM-GPRS"/></characteristic>)"),
       "03 0B 6A 0B 63 6F 6C 6F 75 72 00 62 61 72 00 45 C6 50 03 58 00 04 00 03 72 65 64 00 01 "
       "44 07 03 74 00 01 87 10 06 AB 01 01 01"},
      // IPV4 after a page-1 attribute of the same element is text.
      {Doc(R"(<parm name="ADDR" value="IPV4"/><parm value="IPV4"/>)"),
       "03 0B 6A 00 45 87 00 01 34 00 00 06 03 49 50 56 34 00 01 87 06 85 01 01"},
      // DIRECTION has its token only after a version of 1.2.
      {Doc(R"(<parm name="DIRECTION"/><characteristic version="1.2"><parm name="DIRECTION"/></characteristic>)"),
       "03 0B 6A 00 45 87 05 03 44 49 52 45 43 54 49 4F 4E 00 01 C6 45 03 31 2E 32 00 01 87 60 01 01 01"},
      {Doc(R"(<characteristic version="1.0" type="WLAN"/>)"),
       "03 0B 6A 00 45 86 46 50 03 57 4C 41 4E 00 01 01"},
      {"<wap-provisioning><?pi x?></wap-provisioning>", "03 0B 6A 00 45 01"},
  };
  // The XML is streamed into the failure message so a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(CompileHex(OTAOMACompile, c.xml), c.wbxml) << c.xml;
  // A root start text in another case gives no bytes at all, so CompileHex returns an empty
  // string.
  EXPECT_EQ(CompileHex(OTAOMACompile, "<Wap-provisioningdoc/>"), "");
}

TEST_F(OmaProvisioningTest, SettingsAreReadAtEachCompilation) {
  // The same document as the second golden case, so any difference in the output below comes from
  // the setting alone.
  const std::string app = Doc(R"(<characteristic type="APPLICATION"><parm name="APPID" value="w2"/></characteristic>)");
  // The file is rewritten between compilations with nothing else reset, so each expectation holds
  // only if the settings are read again at each compilation.
  Settings("DisableOMACodePageSwitch=Yes\n");
  EXPECT_EQ(CompileHex(OTAOMACompile, app),
            "03 0B 6A 00 45 C6 50 03 41 50 50 4C 49 43 41 54 49 4F 4E 00 01 87 05 03 41 50 50 49 44 00 06 03 "
            "77 32 00 01 01 01");

  Settings("OMAProvisioningContentDisableLiterals=1\n");
  EXPECT_EQ(CompileHex(OTAOMACompile, Doc(R"(<foo a="1">kept</foo>)")), "03 0B 6A 00 45 03 6B 65 70 74 00 01");

  Settings("UseOMAProvCont12=yes\n");
  EXPECT_EQ(CompileHex(OTAOMACompile, Doc(R"(<characteristic type="WLAN"/>)")), "03 0B 6A 00 45 86 50 BC 01 01");

  const std::string twice = Doc(R"(<parm value="abcd"/><parm value="abcd"/>)");
  EXPECT_EQ(CompileHex(OTAOMACompile, twice),
            "03 0B 6A 05 61 62 63 64 00 45 87 06 83 00 01 87 06 83 00 01 01");
  // This replaces UseOMAProvCont12 as well, since Settings rewrites the whole section.
  Settings("OTAUseWBXMLStringTable=No\n");
  EXPECT_EQ(CompileHex(OTAOMACompile, twice),
            "03 0B 6A 00 45 87 06 03 61 62 63 64 00 01 87 06 03 61 62 63 64 00 01 01");
}

// Every value is given twice, which would otherwise make it a string-table candidate.
TEST_F(OmaProvisioningTest, PreScanLimits) {
  // Values with '$', '&', non-ASCII bytes, under 3 characters, in a table,
  // single-quoted or longer than 8192 bytes are no candidates.
  const std::string longer(8193, 'q');
  std::string body;
  for (const std::string& v : {std::string("$ab"), std::string("a&amp;b"), std::string("\xC3\xA9t\xC3\xA9"),
                               std::string("ab"), std::string("PAP"), longer})
    body += R"(<parm value=")" + v + R"("/><parm value=")" + v + R"("/>)";
  // Added after the loop because the loop only builds double-quoted attributes.
  body += "<parm value='abc'/><parm value='abc'/>";
  std::vector<uint8_t> out;
  // Called directly rather than through CompileHex so the raw bytes can be sliced; the ASSERT
  // stops the test before out.begin() + 4 could pass the end of an empty output.
  ASSERT_GT(OTAOMACompile(Doc(body), out, true), 0u);
  // Only the first four bytes are checked, against the header the golden documents without
  // repeated values begin with, so none of these values was taken into the table.
  EXPECT_EQ(test::HexBytes({out.begin(), out.begin() + 4}), "03 0B 6A 00");
}

TEST_F(OmaProvisioningTest, DeepOrHugeDocumentsAreRefusedWhole) {
  // The elements are never closed; the first call below still compiles, so unclosed elements alone
  // are not refused.
  auto nested = [](size_t depth) {
    std::string body;
    for (size_t i = 0; i < depth; ++i) body += R"(<characteristic type="A">)";
    return body;
  };
  // A sentinel byte shows whether a call appended anything.
  std::vector<uint8_t> out{0x55};
  // The root counts as one level.
  EXPECT_GT(OTAOMACompile(Doc(nested(kMaxWbxmlDepth - 1)), out, true), 0u);
  // The successful call appended output, so the sentinel is restored.
  out.assign(1, 0x55);
  // One level deeper, and the whole document is refused with a result of 0.
  EXPECT_EQ(OTAOMACompile(Doc(nested(kMaxWbxmlDepth)), out, true), 0u);
  EXPECT_EQ(out, std::vector<uint8_t>{0x55});  // nothing appended
  std::string flat;
  // kMaxWbxmlElements parm elements plus the root go past the element limit.
  for (size_t i = 0; i < kMaxWbxmlElements; ++i) flat += "<parm/>";
  EXPECT_EQ(OTAOMACompile(Doc(flat), out, true), 0u);
}

}  // namespace
}  // namespace gw
