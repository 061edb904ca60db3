// The browser settings form of web submission (a request with OTA_BEARER,
// OTA_NAME, OTA_URL or OTA_MMSURL): the OTA_ parameters are checked, written
// as a CHARACTERISTIC-LIST settings document, compiled and pushed, never
// signed, to the handset's browser settings port (49999 from 49154).
#pragma once

#include <string>

#include "gateway/submit/web/submission_writer.h"

namespace gw {

struct WebContext;
class RequestParameters;

// The form's values, as read from the request.
struct BrowserSettingsForm {
  std::string bearer, name, ppp_authtype, ppp_authname, ppp_authsecret, ppp_logintype;
  std::string proxy, proxy_type, proxy_authname, proxy_authsecret, proxy_logintype, port;
  std::string csd_dialstring, csd_calltype, csd_callspeed, isp_name, sms_smsc_address;
  std::string ussd_service_code, gprs_accesspointname, url, mmsurl, bookmark_name;
  std::string bookmark_url, id;
};

BrowserSettingsForm ReadBrowserSettingsForm(const RequestParameters& request);

// The first failed check's message ("OTA_BEARER parameter missing",
// "Invalid value for OTA_PORT:  0", ...); empty when the form passes.
std::string CheckBrowserSettingsForm(const BrowserSettingsForm& form);

// The settings document of a checked form, its defaults applied; every
// value XML-escaped.
std::string BrowserSettingsXml(BrowserSettingsForm form);

void ProcessBrowserSettingsForm(WebContext& context, const RequestParameters& request,
                                SubmissionFiles base);

}  // namespace gw
