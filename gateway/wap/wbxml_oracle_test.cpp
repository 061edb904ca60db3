// Our WBXML judged by independent decoders: wbxml2xml (libwbxml2-utils)
// decodes every output back to XML equal to the input, and tshark decodes
// each output wrapped in a WSP push without an error or warning. Documents
// of kinds these decoders do not know (ROAP, PoC, SyncSettings, WVSettings)
// are judged by their golden bytes elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/python_oracle_test.h"
#include "gateway/wap/wbxml_test_tools.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

// One document for the decoders: the compiler to run, the wbxml2xml language, the content type for
// the WSP push wrapping, and the XML that is both compiled and expected back from wbxml2xml.
struct OracleCase {
  test::CompileFunction compile;
  const char* language;      // wbxml2xml -l
  // "0x2E" (well-known) or a name. E-mail notifications go as the generic
  // WBXML type, the only one of theirs tshark routes to its WBXML dissector,
  // which then reads the kind from the public identifier.
  const char* content_type;
  std::string xml;
};

// A full provisioning document with characteristics nested three deep (PXLOGICAL, PXPHYSICAL,
// PORT), a NAPDEF whose NAPID is named again by TO-NAPID, and an APPLICATION with a RESOURCE
// inside it.
const char kProvisioning[] = R"(<?xml version="1.0"?>
<wap-provisioningdoc version="1.1">
  <characteristic type="BOOTSTRAP"><parm name="NAME" value="Operator"/></characteristic>
  <characteristic type="NAPDEF">
    <parm name="NAPID" value="INTERNET_NAP"/>
    <parm name="BEARER" value="GSM-GPRS"/>
    <parm name="NAME" value="Operator"/>
    <parm name="NAP-ADDRESS" value="internet.example"/>
    <parm name="NAP-ADDRTYPE" value="APN"/>
    <characteristic type="NAPAUTHINFO"><parm name="AUTHTYPE" value="PAP"/><parm name="AUTHNAME" value="user"/></characteristic>
  </characteristic>
  <characteristic type="PXLOGICAL">
    <parm name="PROXY-ID" value="proxy1"/>
    <parm name="STARTPAGE" value="http://wap.example/"/>
    <characteristic type="PXPHYSICAL">
      <parm name="PXADDR" value="10.0.0.1"/><parm name="PXADDRTYPE" value="IPV4"/>
      <parm name="TO-NAPID" value="INTERNET_NAP"/>
      <characteristic type="PORT"><parm name="PORTNBR" value="9201"/><parm name="SERVICE" value="CO-WSP"/></characteristic>
    </characteristic>
  </characteristic>
  <characteristic type="APPLICATION">
    <parm name="APPID" value="w2"/><parm name="TO-PROXY" value="proxy1"/>
    <characteristic type="RESOURCE"><parm name="URI" value="http://wap.example/"/><parm name="NAME" value="Home"/></characteristic>
  </characteristic>
</wap-provisioningdoc>)";

// A SyncML message whose header and body mix in elements declared with xmlns="syncml:metinf",
// ending with an empty Final element.
const char kSyncML[] = R"(<SyncML xmlns="SYNCML:SYNCML1.1">
 <SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto><SessionID>1</SessionID><MsgID>1</MsgID>
  <Target><LocURI>IMEI:493005100592800</LocURI></Target><Source><LocURI>http://sync.example/</LocURI></Source>
  <Meta><MaxMsgSize xmlns="syncml:metinf">10000</MaxMsgSize></Meta></SyncHdr>
 <SyncBody><Alert><CmdID>1</CmdID><Data>206</Data>
  <Item><Target><LocURI>contacts</LocURI></Target><Source><LocURI>./contacts</LocURI></Source>
  <Meta><Type xmlns="syncml:metinf">text/x-vcard</Type><Anchor xmlns="syncml:metinf"><Last>1</Last><Next>2</Next></Anchor></Meta></Item>
 </Alert><Final/></SyncBody>
</SyncML>)";

// The index of each case names its files (caseN.xml, caseN.wbxml) and the report line expected for
// it, so this order is the order of the report. The cases range from one-element documents to ones
// with a declaration, entities, blank text and a Latin-1 byte.
std::vector<OracleCase> Cases() {
  return {
      {PushSICompile, "SI10", "0x2E", R"(<si><indication href="http://www.a/b">Hello</indication></si>)"},
      {PushSICompile, "SI10", "0x2E",
       R"(<si><indication href="https://x.org/" si-id="1" action="signal-high" created="2002-10-05T12:30:00Z">Hi</indication></si>)"},
      {PushSICompile, "SI10", "0x2E", R"(<si><indication href="x">A&amp;B</indication></si>)"},
      {PushSICompile, "SI10", "0x2E",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<si>\n <indication href=\"http://shop.example.com/\" "
       "si-expires=\"2030-01-01T00:00:00Z\" action=\"signal-low\">\n  Caf\xE9 &lt;new&gt;\n </indication>\n"
       " <info><item class=\"news\">Read it</item></info>\n</si>"},
      {PushSLCompile, "SL10", "0x30", R"(<sl href="http://a.b/c" action="cache"/>)"},
      {PushSLCompile, "SL10", "0x30", R"(<sl href="https://www.secure.example/x"/>)"},
      {PushCOCompile, "CO10", "0x32", R"(<co><invalidate-object uri="http://x/"/></co>)"},
      {PushCOCompile, "CO10", "0x32",
       R"(<co><invalidate-object uri="http://www.a/1"/><invalidate-service uri="https://b/"/></co>)"},
      {OTACompile, "OTA", "application/x-wap-prov.browser-settings",
       R"(<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE="ADDRESS"><PARM NAME="BEARER" VALUE="GPRS"/><PARM NAME="PORT" VALUE="9201"/></CHARACTERISTIC></CHARACTERISTIC-LIST>)"},
      {OTACompile, "OTA", "application/x-wap-prov.browser-settings",
       R"(<CHARACTERISTIC-LIST>
  <CHARACTERISTIC TYPE="ADDRESS">
    <PARM NAME="BEARER" VALUE="GSM/CSD"/><PARM NAME="PROXY" VALUE="10.11.12.13"/>
    <PARM NAME="CSD_DIALSTRING" VALUE="+4412345"/><PARM NAME="PPP_AUTHTYPE" VALUE="PAP"/>
    <PARM NAME="CSD_CALLSPEED" VALUE="9600"/>
  </CHARACTERISTIC>
  <CHARACTERISTIC TYPE="URL" VALUE="http://wap.example/"/>
  <CHARACTERISTIC TYPE="NAME"><PARM NAME="NAME" VALUE="Example"/></CHARACTERISTIC>
  <CHARACTERISTIC TYPE="BOOKMARK"><PARM NAME="NAME" VALUE="News"/><PARM NAME="URL" VALUE="http://news.example/"/></CHARACTERISTIC>
</CHARACTERISTIC-LIST>)"},
      {SyncMLCompile, "SYNCML11", "application/vnd.syncml+wbxml",
       "<SyncML><SyncHdr><VerDTD>1.1</VerDTD></SyncHdr></SyncML>"},
      {SyncMLCompile, "SYNCML11", "application/vnd.syncml+wbxml",
       "<SyncML><Meta><Type>application/vnd.syncml.notification</Type></Meta></SyncML>"},
      {SyncMLCompile, "SYNCML11", "application/vnd.syncml+wbxml", kSyncML},
      {OMAEMNCompile, "EMN10", "application/vnd.wap.wbxml",
       R"(<emn timestamp="2002-10-05T12:30:00Z" mailbox="mailat:box"/>)"},
      {OMAEMNCompile, "EMN10", "application/vnd.wap.wbxml",
       R"(<emn mailbox="imap://user@mail.example/INBOX" timestamp="2024-02-29T23:59:00Z"></emn>)"},
      {OMADRMCompile, "DRMREL10", "0x4B",
       R"(<o-ex:rights xmlns:o-ex="http://odrl.net/1.1/ODRL-EX"></o-ex:rights>)"},
      {OMADRMCompile, "DRMREL10", "0x4B",
       R"(<o-ex:rights xmlns:o-ex="http://odrl.net/1.1/ODRL-EX" xmlns:o-dd="http://odrl.net/1.1/ODRL-DD">
 <o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context>
 <o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:image@example</o-dd:uid></o-ex:context></o-ex:asset>
  <o-ex:permission><o-dd:display><o-ex:constraint><o-dd:count>3</o-dd:count></o-ex:constraint></o-dd:display></o-ex:permission>
 </o-ex:agreement></o-ex:rights>)"},
      {OTAOMACompile, "PROV10", "0x36",
       R"(<wap-provisioningdoc><characteristic type="NAPDEF"><parm name="NAME" value="x"/></characteristic></wap-provisioningdoc>)"},
      {OTAOMACompile, "PROV10", "0x36",
       R"(<wap-provisioningdoc><characteristic type="APPLICATION"><parm name="APPID" value="w2"/></characteristic></wap-provisioningdoc>)"},
      {OTAOMACompile, "PROV10", "0x36",
       R"(<wap-provisioningdoc><characteristic type="NAPDEF"><parm name="NAPID" value="abc"/></characteristic><characteristic type="PXLOGICAL"><parm name="TO-NAPID" value="abc"/></characteristic></wap-provisioningdoc>)"},
      {OTAOMACompile, "PROV10", "0x36", kProvisioning},
  };
}

TEST(WbxmlOracleTest, IndependentDecodersReadOurOutput) {
  // mkdtemp rewrites the XXXXXX in place, so dir must be a writable array. The case files, the
  // manifest and the settings path all live in it.
  char dir[] = "/tmp/wap-oracle-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The path names a file inside the directory just created, so it cannot exist.
  pradlo::SMSIniSetFilename(std::string(dir) + "/ORVIK.INI");  // no file: the defaults
  std::ofstream manifest(std::string(dir) + "/manifest");
  const std::vector<OracleCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const OracleCase& c = cases[i];
    std::vector<uint8_t> out;
    // Compiled with the UTF-8 flag off. An empty result stops the test and prints the XML that was
    // refused.
    ASSERT_GT(c.compile(c.xml, out, false), 0u) << c.xml;
    const std::string name = "case" + std::to_string(i);
    // The decoder prints UTF-8; the input is compared in UTF-8 too.
    std::string xml = c.xml;
    // Only the Latin-1 case names iso-8859-1. Its declaration becomes utf-8 and its single 0xE9
    // byte becomes the two-byte UTF-8 form, so the expected text matches what the decoder prints.
    // Each replace changes only the first occurrence, which covers that one case.
    if (xml.find("iso-8859-1") != std::string::npos) {
      xml.replace(xml.find("iso-8859-1"), 10, "utf-8");
      xml.replace(xml.find('\xE9'), 1, "\xC3\xA9");
    }
    // Binary mode keeps the bytes exactly as they are, with no newline translation.
    std::ofstream(std::string(dir) + "/" + name + ".xml", std::ios::binary) << xml;
    std::ofstream(std::string(dir) + "/" + name + ".wbxml", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // One line per case, for the oracle script that is given dir: the file stem, the wbxml2xml
    // language and the content type.
    manifest << name << ' ' << c.language << ' ' << c.content_type << '\n';
  }
  // Closing the manifest flushes it before the script runs.
  manifest.close();

  // Dropping the first argv entry makes the oracle script see its own path as argv[0] and dir as
  // argv[1], and run_path then runs it as __main__.
  const std::string script = "import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')";
  const std::string report = common::test::RunPython(script, {ZINT_WAP_ORACLE_SCRIPT, dir});
  const std::vector<std::string> lines = common::test::SplitLines(report);
  // The report must have one line per case plus a last line for tshark. With any other count, the
  // whole report is printed.
  ASSERT_EQ(lines.size(), cases.size() + 1) << report;
  // Report lines pair with cases by position.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], "ok case" + std::to_string(i)) << cases[i].xml;
  EXPECT_EQ(lines.back(), "tshark ok");
  // This line is reached only when no ASSERT above has ended the test, so after such a stop the
  // files remain in dir.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gw
