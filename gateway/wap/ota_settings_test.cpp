// OTA, SyncSettings and WVSettings documents against their golden bytes.
#include <gtest/gtest.h>

#include "gateway/wap/wbxml_test_tools.h"

namespace gw {
namespace {

using test::CompileHex;

TEST(OtaSettingsTest, CharacteristicList) {
  struct Case {
    const char* body;  // inside <CHARACTERISTIC-LIST>
    const char* wbxml;  // after 01 01 6A 00 45
  } cases[] = {
      {R"(<CHARACTERISTIC TYPE="ADDRESS"><PARM NAME="BEARER" VALUE="GPRS"/><PARM NAME="PORT" VALUE="9201"/></CHARACTERISTIC>)",
       "C6 06 01 87 12 49 01 87 14 61 01 01"},
      {R"(<CHARACTERISTIC TYPE="BOOKMARK"/><CHARACTERISTIC TYPE="FOLDER"/><CHARACTERISTIC type/>)",
       "86 7F 01 86 06 01 86 06 01"},
      // PROXY takes no value token; an unknown port goes as text.
      {R"(<PARM NAME="PROXY" VALUE="GPRS"/><PARM NAME="PORT" VALUE="8080"/>)",
       "87 13 11 03 47 50 52 53 00 01 87 14 11 03 38 30 38 30 00 01"},
      {R"(<PARM NAME="CSD_AUTHTYPE" VALUE="pap"/><PARM VALUE="PAP"/>)",
       "87 22 70 01 87 11 03 50 41 50 00 01"},
      // An unlisted name goes as text, and a value after it is always text.
      {R"(<PARM NAME="COLOUR" VALUE="GPRS"/>)",
       "87 10 03 43 4F 4C 4F 55 52 00 11 03 47 50 52 53 00 01"},
  };
  for (const Case& c : cases) {
    const std::string xml = std::string("<CHARACTERISTIC-LIST>") + c.body + "</CHARACTERISTIC-LIST>";
    EXPECT_EQ(CompileHex(OTACompile, xml, false), std::string("01 01 6A 00 45 ") + c.wbxml + " 01") << c.body;
  }
}

TEST(OtaSettingsTest, ContentOnlyDocuments) {
  // Attributes are ignored; end tags match in any case (the root ends the
  // document), the root start text only in its own case.
  EXPECT_EQ(CompileHex(OTASyncMLCompile, R"(<SyncSettings v="1"><Version x='2'>1.0</Version></syncsettings>junk)", false),
            "01 01 6A 00 55 58 03 31 2E 30 00 01 01");
  EXPECT_EQ(CompileHex(OTASyncMLCompile, "<syncsettings/>", false), "");
  EXPECT_EQ(CompileHex(OTAWVCompile, "<WVSettings><WVUserID>me</WVUserID><WVSMS/></WVSettings>", false),
            "01 01 6A 00 53 58 03 6D 65 00 01 15 01");
}

}  // namespace
}  // namespace gw
