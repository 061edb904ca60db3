// The documents the settings forms write: their defaults, the checks of the
// browser settings form, the escaping of every value, the kinds of an OTA
// document, and the header lines of a notification compiled by tamblo.
#include <gtest/gtest.h>

#include <string>

#include "gateway/submit/push/mms_notification_headers.h"
#include "gateway/submit/push/oma_provisioning_form.h"
#include "gateway/submit/push/ota_browser_form.h"
#include "gateway/submit/push/ota_document.h"
#include "gateway/submit/push/ota_syncml_form.h"

namespace gw {
namespace {

// Matches line only when CR LF follows it directly, so the expected text has to end a line of the
// document; a longer value with the same start does not match.
bool Has(const std::string& xml, const std::string& line) {
  return xml.find(line + "\r\n") != std::string::npos;
}

// Quotes, apostrophes, angle brackets and ampersands become entities, a dollar sign is doubled,
// and the CR LF at the end is dropped from the value.
TEST(OtaXmlValue, EscapesMarkupAndVariables) {
  EXPECT_EQ(OtaXmlValue("a\"b'<c>&$d\r\n"), "a&quot;b&apos;&lt;c&gt;&amp;$$d");
}

TEST(BrowserSettingsForm, Checks) {
  struct Case {
    std::string field, value, problem;
  };
  // Each case changes one field of an otherwise acceptable GPRS form; an empty problem means the
  // form is accepted. An empty port passes, while zero or letters are refused. The messages carry
  // two blanks after the colon.
  const Case cases[] = {
      {"port", "0", "Invalid value for OTA_PORT:  0"},
      {"port", "abc", "Invalid value for OTA_PORT:  abc"},
      {"port", "", ""},
      {"bearer", "gprs", ""},
      {"csd_callspeed", "auto", ""},
      {"csd_callspeed", "115200", "Invalid value for OTA_CSD_CALLSPEED:  115200"},
      {"proxy", "host.example", "OTA_PROXY (host.example) is not a valid IP address"},
      {"proxy", "10.1.2.3", ""},
      {"ppp_logintype", "sometimes", "Invalid value for OTA_PPP_LOGINTYPE:  sometimes"},
  };
  for (const Case& c : cases) {
    BrowserSettingsForm form;
    form.bearer = "GPRS";
    form.name = "Test";
    if (c.field == "port") form.port = c.value;
    if (c.field == "bearer") form.bearer = c.value;
    if (c.field == "csd_callspeed") form.csd_callspeed = c.value;
    if (c.field == "proxy") form.proxy = c.value;
    if (c.field == "ppp_logintype") form.ppp_logintype = c.value;
    EXPECT_EQ(CheckBrowserSettingsForm(form), c.problem) << c.field << "=" << c.value;
  }
  // With an SMS bearer the proxy is not checked as an IP address, so a host name is accepted.
  BrowserSettingsForm sms;
  sms.bearer = "GSM/SMS";
  sms.name = "Test";
  sms.proxy = "host.example";  // only CSD and GPRS proxies are addresses
  EXPECT_EQ(CheckBrowserSettingsForm(sms), "");
  // A default form has no bearer, and that is the problem reported.
  EXPECT_EQ(CheckBrowserSettingsForm(BrowserSettingsForm{}), "OTA_BEARER parameter missing");
}

// An empty port is written as 9201, the name goes into ISP_NAME, and the URL appears as a
// bookmark. No LOGINTYPE line is written although both login types are AUTOMATIC.
TEST(BrowserSettingsForm, Defaults) {
  BrowserSettingsForm form;
  form.bearer = "GPRS";
  form.name = "Test";
  form.url = "http://home/";
  form.ppp_logintype = "AUTOMATIC";
  form.proxy_logintype = "AUTOMATIC";
  std::string xml = BrowserSettingsXml(form);
  EXPECT_TRUE(Has(xml, "<PARM NAME=\"PORT\" VALUE=\"9201\"/>"));
  EXPECT_TRUE(Has(xml, "<PARM NAME=\"ISP_NAME\" VALUE=\"Test\"/>"));
  EXPECT_TRUE(Has(xml, "<PARM NAME=\"URL\" VALUE=\"http://home/\"/>"));  // the bookmark
  EXPECT_EQ(xml.find("LOGINTYPE"), std::string::npos);
  // When the MMS URL equals the home URL no bookmark is written. A proxy user name brings in the
  // PROXY_LOGINTYPE line.
  form.mmsurl = form.url;
  form.proxy_authname = "me";
  xml = BrowserSettingsXml(form);
  EXPECT_EQ(xml.find("BOOKMARK"), std::string::npos);
  EXPECT_TRUE(Has(xml, "<PARM NAME=\"PROXY_LOGINTYPE\" VALUE=\"AUTOMATIC\"/>"));
}

// NAPID is the bootstrap name with its blank turned into an underscore plus "_NAPID". The bearer
// gprs gives address type APN and the INTERNET parm. No proxy is written while PXADDR is unset.
TEST(OmaProvisioningForm, Defaults) {
  OtaFormValues form{{"BOOTSTRAP_NAME", "My Net"}, {"NAPDEF_NAP-ADDRESS", "internet"},
                     {"NAPDEF_BEARER", "gsm-gprs"}};
  std::string xml = OmaProvisioningXml(form);
  EXPECT_TRUE(Has(xml, "<parm name=\"NAPID\" value=\"My_Net_NAPID\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"NAP-ADDRTYPE\" value=\"APN\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"INTERNET\"/>"));
  EXPECT_EQ(xml.find("PXLOGICAL"), std::string::npos);

  // "(blank)" stands for an empty proxy address, which is typed ALPHA. Port 9201 writes no
  // PORTNBR. TO-NAPID is the bootstrap's own NAPID, and the given "other" is ignored.
  form["PXLOGICAL_PXPHYSICAL_PXADDR"] = "(blank)";
  form["PXLOGICAL_PXPHYSICAL_PORT_PORTNBR"] = "9201";
  form["PXLOGICAL_PXPHYSICAL_TO-NAPID"] = "other";
  xml = OmaProvisioningXml(form);
  EXPECT_TRUE(Has(xml, "<parm name=\"PXADDR\" value=\"\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"PXADDRTYPE\" value=\"ALPHA\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"TO-NAPID\" value=\"My_Net_NAPID\"/>"));
  EXPECT_EQ(xml.find("PORTNBR"), std::string::npos);
  EXPECT_EQ(xml.find("other"), std::string::npos);

  // An IPv4 address is typed IPV4, and port 9203 selects the secure service. TO-PROXY keeps the
  // blank of the bootstrap name.
  form["PXLOGICAL_PXPHYSICAL_PXADDR"] = "10.0.0.1";
  form["PXLOGICAL_PXPHYSICAL_PORT_PORTNBR"] = "9203";
  form["PXLOGICAL_STARTPAGE"] = "http://start/";
  xml = OmaProvisioningXml(form);
  EXPECT_TRUE(Has(xml, "<parm name=\"PXADDRTYPE\" value=\"IPV4\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"SERVICE\" value=\"CO-SEC-WSP\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"TO-PROXY\" value=\"My Net_Proxy\"/>"));
}

// An MMS URL and a mail account: the applications point at the INTERNET NAPID. The inbound
// application id 143 is its port, and encryption selects service 993. An outbound application on
// port 25 is written only while EMAIL_FROM is set.
TEST(OmaProvisioningForm, MailAndMmsApplications) {
  OtaFormValues form{{"QUIBURL", "http://mms/"}, {"EMAIL_APPID", "143"},
                     {"EMAIL_INADDR_ENCRYPT", "yes"}, {"EMAIL_AAUTHNAME", "u"},
                     {"EMAIL_FROM", "u@example.com"}, {"EMAIL_INADDR", "imap.example.com"}};
  std::string xml = OmaProvisioningXml(form);
  EXPECT_TRUE(Has(xml, "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"PORTNBR\" value=\"143\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"SERVICE\" value=\"993\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"PORTNBR\" value=\"25\"/>"));
  form["EMAIL_FROM"] = "";
  EXPECT_EQ(OmaProvisioningXml(form).find("APPID\" value=\"25\""), std::string::npos);
}

// Five values are missing: the scheme of the host, the versions, the Notes type, the
// authentication level, and the HTTP user name.
TEST(SyncMlForm, DefaultsAndDocuments) {
  OtaFormValues form{{"HOSTADDR", "sync.example"}, {"CONTACTS_URI", "c"},
                     {"CONTACTS_CTTYPE", "text/vcard"}, {"CALENDAR_URI", "cal"},
                     {"CALENDAR_CTTYPE", "text/calendar"}, {"TASK_URI", "t?todo"},
                     {"NOTES_URI", "n"}, {"SERVER_USERNAME", "me"},
                     {"SERVER_PASSWORD", "pw"}, {"SERVER_AUTHSCHEME", "digest"},
                     {"HTTP_PASSWORD", "lost"}};
  EXPECT_EQ(CheckSyncMlForm(form), "");
  std::string xml = SyncMlSettingsXml(form, false);
  EXPECT_TRUE(Has(xml, "<HostAddr>http://sync.example</HostAddr>"));
  EXPECT_TRUE(Has(xml, "<CTVer>3.0</CTVer>"));
  EXPECT_TRUE(Has(xml, "<CTVer>2.0</CTVer>"));
  EXPECT_TRUE(Has(xml, "<URI>t?todo</URI>"));
  // The server authentication is level 1, and DIGEST is mapped to scheme 2.
  EXPECT_TRUE(Has(xml, "<AuthLevel>1</AuthLevel>"));
  EXPECT_TRUE(Has(xml, "<AuthScheme>2</AuthScheme>"));
  // Cred is the base64 of the server password "pw".
  EXPECT_TRUE(Has(xml, "<Cred>cHc=</Cred>"));
  // "bG9zdA" begins the base64 of "lost", so no HTTP Auth is written because there is no HTTP user
  // name.
  EXPECT_EQ(xml.find("bG9zdA"), std::string::npos);  // a password without a user name
  form["TASK_URI"] = "t";
  EXPECT_TRUE(Has(SyncMlSettingsXml(form, false), "<URI>t?TODO</URI>"));

  // The OMA form writes application w5 and the server secret in plain text. Only contacts and
  // calendar become resources, so there is no Task.
  xml = SyncMlSettingsXml(form, true);
  EXPECT_TRUE(Has(xml, "<parm name=\"APPID\" value=\"w5\"/>"));
  EXPECT_TRUE(Has(xml, "<parm name=\"AAUTHSECRET\" value=\"pw\"/>"));
  EXPECT_EQ(xml.find("Task"), std::string::npos);

  // An unnamed Wireless Village form is named "IM Settings".
  EXPECT_TRUE(Has(WirelessVillageXml({{"HOSTADDR", "h"}}),
                  "<WVSettingsName>IM Settings</WVSettingsName>"));
}

TEST(OtaDocument, KindsAndFileNames) {
  struct Case {
    std::string xml;
    bool recognised;
    OtaDocumentKind kind;
  };
  // The second case is SI because SI is searched before SL and the marker counts even inside a
  // comment. Case does not matter ("<SL"). An unrecognised document still sets kind to kNone.
  const Case cases[] = {
      {"<CHARACTERISTIC-LIST>", true, OtaDocumentKind::kNone},
      {"<sl href='x'/><!-- <si> -->", true, OtaDocumentKind::kServiceIndication},
      {"<SL href='x'/>", true, OtaDocumentKind::kServiceLoading},
      {"<wap-provisioningdoc version='1.1'>", true, OtaDocumentKind::kOmaProvisioning},
      {"<characteristic type='APPLICATION'><parm name='APPID' value='w-nokia-poc-group'/>", true,
       OtaDocumentKind::kPushToTalk},
      {"<foo/>", false, OtaDocumentKind::kNone},
  };
  for (const Case& c : cases) {
    OtaDocumentKind kind;
    EXPECT_EQ(RecogniseOtaDocument(c.xml, kind), c.recognised) << c.xml;
    EXPECT_EQ(kind, c.kind) << c.xml;
  }
  // Empty names, separators and ".." are refused whether or not they are part of a path.
  for (const char* bad : {"", "../x", "a/b", "a\\b", ".."}) EXPECT_FALSE(IsPlainOtaFileName(bad));
  EXPECT_TRUE(IsPlainOtaFileName("settings.OTA"));
}

// Content-Location lines of the gateway's own kind are dropped, lone LF or CR line ends become CR
// LF, and blank lines go.
TEST(NotificationHeaderBlock, DropsOurLinesAndKeepsTheClients) {
  std::string block = NotificationHeaderBlock(
      "Subject: Hi\nX-ZintMMS-Content-Location: /etc/passwd\r  \r\nFrom: a");
  EXPECT_EQ(block, "Subject: Hi\r\nFrom: a\r\n");
  // Subject is already there in another case, so it is not added again. CR LF inside a value is
  // removed, so "Bcc: y" stays part of the URL. Added lines are joined by CR LF, with none after
  // the last.
  AddNotificationHeader(block, "subject", "other");
  AddNotificationHeader(block, "X-Mms-Content-Location", "http://x/\r\nBcc: y");
  AddNotificationHeader(block, "X-Mms-Expiry", "604800");
  EXPECT_EQ(block,
            "Subject: Hi\r\nFrom: a\r\nX-Mms-Content-Location: http://x/Bcc: y\r\n"
            "X-Mms-Expiry: 604800");
  // A block of only blanks and line ends gives an empty result.
  EXPECT_EQ(NotificationHeaderBlock(" \t\r\n"), "");
}

}  // namespace
}  // namespace gw
