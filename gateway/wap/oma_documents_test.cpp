// DRM rights, ROAP triggers, e-mail notifications and PoC settings against
// their golden bytes.
#include <gtest/gtest.h>

#include "gateway/wap/wbxml_test_tools.h"

namespace gw {
namespace {

using test::CompileHex;

struct Case {
  test::CompileFunction compile;
  const char* xml;
  const char* wbxml;
};

TEST(OmaDocumentsTest, GoldenDocuments) {
  const Case cases[] = {
      {OMAEMNCompile, R"(<emn timestamp="2002-10-05T12:30:00Z" mailbox="mailat:box"/>)",
       "03 0D 6A 00 85 05 C3 06 20 02 10 05 12 30 07 03 62 6F 78 00 01"},
      {OMAEMNCompile, R"(<emn mailbox="pop://u@h"/>)", "03 0D 6A 00 85 08 03 75 40 68 00 01"},
      {OMAEMNCompile, R"(<emn mailbox="box" timestamp="x"/>)", "03 0D 6A 00 85 06 03 62 6F 78 00 01"},
      {OMADRMCompile, R"(<o-ex:rights xmlns:o-ex="http://odrl.net/1.1/ODRL-EX"></o-ex:rights>)",
       "03 0E 6A 00 C5 05 85 01 01"},
      // The signature namespace has its token only with the '/' after '#'.
      {OMADRMCompile,
       R"(<o-ex:rights xmlns:ds="http://www.w3.org/2000/09/xmldsig#/" xmlns:o-dd="x"/>)",
       "03 0E 6A 00 85 07 87 06 03 78 00 01"},
      {OMADRMCompile, R"(<o-ex:rights xmlns:ds="http://www.w3.org/2000/09/xmldsig#"/>)",
       "03 0E 6A 00 85 07 03 68 74 74 70 3A 2F 2F 77 77 77 2E 77 33 2E 6F 72 67 2F 32 30 30 30 2F 30 39 "
       "2F 78 6D 6C 64 73 69 67 23 00 01"},
      // Base64 key right after ds:KeyValue is opaque; elsewhere it is text.
      {OMADRMCompile, "<o-ex:rights><ds:KeyValue>\n AAECAw==\n</ds:KeyValue><o-dd:uid>AAECAw==</o-dd:uid></o-ex:rights>",
       "03 0E 6A 00 45 4C C3 04 00 01 02 03 01 48 03 41 41 45 43 41 77 3D 3D 00 01 01"},
      {OMADRMCompile, "<o-ex:rights><ds:KeyValue>!!</ds:KeyValue></o-ex:rights>", "03 0E 6A 00 45 4C 01 01"},
      {OMAROAPCompile, R"(<roap:roapTrigger version="1.0"/>)", "03 13 6A 00 85 0D 90 01"},
      {OMAROAPCompile, R"(<roap:roapTrigger id="a" ID="b" Algorithm="c" algorithm="2.1"/>)",
       "03 13 6A 00 85 0F 03 61 00 10 03 62 00 12 03 63 00 11 92 01"},
      // An empty start and end tag pair is written like a self-closed element.
      {OMAROAPCompile, "<roap:roapTrigger><nonce> </nonce><roapURL/></roap:roapTrigger>",
       "03 13 6A 00 45 0E 0F 01"},
      {NokiaPoCCompile,
       R"(<characteristic type="a"><parm name="n" value="v"/></characteristic><characteristic type="b"/>)",
       "01 01 6A 00 CF 10 03 61 00 01 8E 0F 03 6E 00 11 03 76 00 01 01 8F 10 03 62 00 01"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompileHex(c.compile, c.xml), c.wbxml) << c.xml;
}

TEST(OmaDocumentsTest, PoCEndsAtAnEndTagWithNothingOpen) {
  test::LogCatcher log;
  EXPECT_EQ(CompileHex(NokiaPoCCompile, "<characteristic/></parm><characteristic/>"), "01 01 6A 00 0F");
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace gw
