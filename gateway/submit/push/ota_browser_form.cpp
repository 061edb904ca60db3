// The browser settings form.
#include "gateway/submit/push/ota_browser_form.h"

#include <initializer_list>
#include <vector>

#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "gateway/submit/push/ota_delivery.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_compilers.h"

namespace gw {
namespace {

constexpr char kFormatTitle[] = "Invalid Format for OTA File";

// True for an empty value, so any optional field may be left out; otherwise the value must equal
// one of allowed, ignoring case. For example, "gprs" passes against "GPRS".
bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  if (value.empty()) return true;
  for (const char* a : allowed) {
    if (common::EqualsNoCase(value, a)) return true;
  }
  return false;
}

// A parameter's value, empty when the request lacks it, so a missing parameter and an empty one
// read alike.
std::string Param(const RequestParameters& request, const char* name) {
  std::string value;
  request.Get(name, value);
  return value;
}

}  // namespace

// Copies each OTA_ parameter into its field unchanged; checking and defaults are left to
// CheckBrowserSettingsForm and BrowserSettingsXml.
BrowserSettingsForm ReadBrowserSettingsForm(const RequestParameters& request) {
  BrowserSettingsForm f;
  f.bearer = Param(request, "OTA_BEARER");
  f.name = Param(request, "OTA_NAME");
  f.ppp_authtype = Param(request, "OTA_PPP_AUTHTYPE");
  f.ppp_authname = Param(request, "OTA_PPP_AUTHNAME");
  f.ppp_authsecret = Param(request, "OTA_PPP_AUTHSECRET");
  f.ppp_logintype = Param(request, "OTA_PPP_LOGINTYPE");
  f.proxy = Param(request, "OTA_PROXY");
  f.proxy_type = Param(request, "OTA_PROXY_TYPE");
  f.proxy_authname = Param(request, "OTA_PROXY_AUTHNAME");
  f.proxy_authsecret = Param(request, "OTA_PROXY_AUTHSECRET");
  f.proxy_logintype = Param(request, "OTA_PROXY_LOGINTYPE");
  f.port = Param(request, "OTA_PORT");
  f.csd_dialstring = Param(request, "OTA_CSD_DIALSTRING");
  f.csd_calltype = Param(request, "OTA_CSD_CALLTYPE");
  f.csd_callspeed = Param(request, "OTA_CSD_CALLSPEED");
  f.isp_name = Param(request, "OTA_ISP_NAME");
  f.sms_smsc_address = Param(request, "OTA_SMS_SMSC_ADDRESS");
  f.ussd_service_code = Param(request, "OTA_USSD_SERVICE_CODE");
  f.gprs_accesspointname = Param(request, "OTA_GPRS_ACCESSPOINTNAME");
  f.url = Param(request, "OTA_URL");
  f.mmsurl = Param(request, "OTA_MMSURL");
  f.bookmark_name = Param(request, "OTA_BOOKMARK_NAME");
  f.bookmark_url = Param(request, "OTA_BOOKMARK_URL");
  f.id = Param(request, "OTA_ID");
  return f;
}

// Checks run in a fixed order and only the first failure's message is returned. The bearer's
// presence is tested before OneOf, because OneOf alone would accept an empty value.
std::string CheckBrowserSettingsForm(const BrowserSettingsForm& f) {
  if (f.bearer.empty()) return "OTA_BEARER parameter missing";
  if (!OneOf(f.bearer, {"GSM/CSD", "GPRS", "GSM/SMS", "GSM/USSD", "IS-136/CSD"}))
    return "Invalid value for OTA_BEARER:  " + f.bearer;
  if (f.name.empty()) return "OTA_NAME parameter missing";
  // The proxy must be a dotted-quad address only for the GSM/CSD and GPRS bearers; with an SMS,
  // USSD or IS-136 bearer any proxy text passes.
  if ((common::EqualsNoCase(f.bearer, "GSM/CSD") || common::EqualsNoCase(f.bearer, "GPRS")) &&
      !f.proxy.empty() && !common::IsDottedQuad(f.proxy))
    return "OTA_PROXY (" + f.proxy + ") is not a valid IP address";
  if (!OneOf(f.ppp_authtype, {"PAP", "CHAP", "MS-CHAP"}))
    return "Invalid value for OTA_PPP_AUTHTYPE:  " + f.ppp_authtype;
  if (!OneOf(f.ppp_logintype, {"AUTOMATIC", "MANUAL"}))
    return "Invalid value for OTA_PPP_LOGINTYPE:  " + f.ppp_logintype;
  if (!OneOf(f.proxy_logintype, {"AUTOMATIC", "MANUAL"}))
    return "Invalid value for OTA_PROXY_LOGINTYPE:  " + f.proxy_logintype;
  // A set port whose DecimalValue is 0, such as "0", is refused; an empty port is allowed and
  // later defaults to 9201.
  if (!f.port.empty() && common::DecimalValue(f.port) == 0)
    return "Invalid value for OTA_PORT:  " + f.port;
  if (!OneOf(f.csd_calltype, {"ANALOGUE", "ISDN"}))
    return "Invalid value for OTA_CSD_CALLTYPE:  " + f.csd_calltype;
  if (!OneOf(f.csd_callspeed,
             {"AUTO", "9600", "14400", "19200", "28800", "38400", "43200", "57600"}))
    return "Invalid value for OTA_CSD_CALLSPEED:  " + f.csd_callspeed;
  return {};
}

// Takes the form by value so that defaults can be filled in without touching the caller's copy.
std::string BrowserSettingsXml(BrowserSettingsForm f) {
  if (f.isp_name.empty()) f.isp_name = f.name;
  if (!f.url.empty() && f.mmsurl != f.url) {
    if (f.bookmark_name.empty()) f.bookmark_name = f.name;
    if (f.bookmark_url.empty()) f.bookmark_url = f.url;
  }
  if (f.port.empty()) f.port = "9201";
  // An empty login type also counts as not AUTOMATIC, but Parm writes nothing for an empty value.
  // So PROXY_LOGINTYPE appears only when it is set, and AUTOMATIC appears only alongside a proxy
  // name or secret.
  const bool proxy_login =
      !common::EqualsNoCase(f.proxy_logintype, "AUTOMATIC") || !f.proxy_authname.empty() ||
      !f.proxy_authsecret.empty();

  OtaXmlLines x;
  x.Line("<CHARACTERISTIC-LIST>");
  x.Line("<CHARACTERISTIC TYPE=\"ADDRESS\">");
  // BEARER goes through Line rather than Parm, so it would be written even when empty;
  // CheckBrowserSettingsForm has already required it.
  x.Line("<PARM NAME=\"BEARER\" VALUE=\"" + OtaXmlValue(f.bearer) + "\"/>");
  x.Parm("PROXY", f.proxy, true);
  x.Parm("PORT", f.port, true);
  // AUTOMATIC, in any case, is left out of the document.
  if (!common::EqualsNoCase(f.ppp_logintype, "AUTOMATIC"))
    x.Parm("PPP_LOGINTYPE", f.ppp_logintype, true);
  x.Parm("PROXY_TYPE", f.proxy_type, true);
  x.Parm("PROXY_AUTHNAME", f.proxy_authname, true);
  x.Parm("PROXY_AUTHSECRET", f.proxy_authsecret, true);
  if (proxy_login) x.Parm("PROXY_LOGINTYPE", f.proxy_logintype, true);
  x.Parm("CSD_DIALSTRING", f.csd_dialstring, true);
  x.Parm("CSD_CALLTYPE", f.csd_calltype, true);
  x.Parm("CSD_CALLSPEED", f.csd_callspeed, true);
  x.Parm("SMS_SMSC_ADDRESS", f.sms_smsc_address, true);
  x.Parm("USSD_SERVICE_CODE", f.ussd_service_code, true);
  x.Parm("GPRS_ACCESSPOINTNAME", f.gprs_accesspointname, true);
  x.Parm("PPP_AUTHTYPE", f.ppp_authtype, true);
  x.Parm("PPP_AUTHNAME", f.ppp_authname, true);
  x.Parm("PPP_AUTHSECRET", f.ppp_authsecret, true);
  x.Parm("ISP_NAME", f.isp_name, true);
  x.Line("</CHARACTERISTIC>");
  // The URL and MMSURL lines appear only when their value is set.
  x.Value("<CHARACTERISTIC TYPE=\"URL\" VALUE=\"", f.url, "\"/>");
  x.Value("<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"", f.mmsurl, "\"/>");
  x.Line("<CHARACTERISTIC TYPE=\"NAME\">");
  x.Parm("NAME", f.name, true);
  x.Line("</CHARACTERISTIC>");
  // A bookmark whose url equals mmsurl is dropped, even one given explicitly in OTA_BOOKMARK_URL.
  if (!f.bookmark_name.empty() && !f.bookmark_url.empty() && f.bookmark_url != f.mmsurl) {
    x.Line("<CHARACTERISTIC TYPE=\"BOOKMARK\">");
    x.Parm("NAME", f.bookmark_name, true);
    x.Parm("URL", f.bookmark_url, true);
    x.Line("</CHARACTERISTIC>");
  }
  if (!f.id.empty()) {
    x.Line("<CHARACTERISTIC TYPE=\"ID\">");
    x.Parm("NAME", f.id, true);
    x.Line("</CHARACTERISTIC>");
  }
  x.Line("</CHARACTERISTIC-LIST>");
  return x.text();
}

void ProcessBrowserSettingsForm(WebContext& context, const RequestParameters& request,
                                SubmissionFiles base) {
  // The transaction id is drawn before the form is checked.
  const uint8_t transaction_id = WapNextTransactionId();
  const BrowserSettingsForm form = ReadBrowserSettingsForm(request);
  const std::string problem = CheckBrowserSettingsForm(form);
  if (!problem.empty()) {
    Reply(context, InvalidParameterPage(context.browser, problem));
    return;
  }
  std::vector<uint8_t> body;
  // When CompileOtaForm returns false it has already replied with the temporary file error, the
  // XML view or the format page.
  if (!CompileOtaForm(context, request, BrowserSettingsXml(form), OTACompile, kFormatTitle, body))
    return;
  OtaPush push;
  // Fixed unsigned headers: this form reads neither OTAPIN nor the WAPPush parameters. The push
  // keeps the default limit of kMaxFormPushHex characters.
  push.hex = PushHex({transaction_id, 0x06}) + kBrowserSettingsPushHeaders + PushHex(body);
  push.ports = kBrowserSettingsPorts;
  push.log_kind = "WAPOTA";
  push.format_title = kFormatTitle;
  DeliverOtaPush(context, std::move(base), push);
}

}  // namespace gw
