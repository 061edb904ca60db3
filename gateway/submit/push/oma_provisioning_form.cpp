// The OMA client provisioning form.
#include "gateway/submit/push/oma_provisioning_form.h"

#include <vector>

#include "common/strings/strings.h"
#include "gateway/submit/push/ota_delivery.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_compilers.h"

namespace gw {
namespace {

// Title of the error page when the provisioning document fails to compile or push.
constexpr char kFormatTitle[] = "Invalid Format for OTA OMA File";

// Form field names, passed with the "OTAOMA_" prefix to ReadOtaForm. OmaProvisioningXml reads its
// values by these names.
constexpr const char* kNames[] = {
    "BOOTSTRAP_NAME", "NAPDEF_NAME", "NAPDEF_NAPID", "NAPDEF_BEARER", "NAPDEF_NAP-ADDRESS",
    "NAPDEF_NAP-ADDRTYPE", "NAPDEF_CALLTYPE", "NAPDEF_LINKSPEED",
    "NAPDEF_NAPAUTHINFO_AUTHTYPE", "NAPDEF_NAPAUTHINFO_AUTHNAME",
    "NAPDEF_NAPAUTHINFO_AUTHSECRET", "PXLOGICAL_NAME", "PXLOGICAL_PROXY-ID",
    "PXLOGICAL_STARTPAGE", "PXLOGICAL_PXPHYSICAL_PHYSICAL-PROXY-ID",
    "PXLOGICAL_PXPHYSICAL_PXADDR", "PXLOGICAL_PXPHYSICAL_PXADDRTYPE",
    "PXLOGICAL_PXPHYSICAL_TO-NAPID", "PXLOGICAL_PXPHYSICAL_PORT_PORTNBR",
    "PXLOGICAL_PXPHYSICAL_PORT_SERVICE", "PXLOGICAL_PXAUTHINFO_PXAUTHTYPE",
    "PXLOGICAL_PXAUTHINFO_PXAUTH-ID", "PXLOGICAL_PXAUTHINFO_PXAUTH-PW", "QUIBURL",
    "IMPS_HOSTADDR", "IMPS_USERNAME", "IMPS_PASSWORD", "SYNCML_HOSTADDR", "SYNCML_AAUTHNAME",
    "SYNCML_AAUTHSECRET", "SYNCML_CONTACTS_URI", "SYNCML_CALENDAR_URI", "SYNCML_NOTES_URI",
    "SYNCML_CONTACTS_NAME", "SYNCML_CALENDAR_NAME", "SYNCML_NOTES_NAME",
    "SYNCML_CONTACTS_AACCEPT", "SYNCML_CALENDAR_AACCEPT", "SYNCML_NOTES_AACCEPT", "EMAIL_APPID",
    "EMAIL_AAUTHNAME", "EMAIL_AAUTHSECRET", "EMAIL_FROM", "EMAIL_INADDR", "EMAIL_INADDR_PORTNBR",
    "EMAIL_OUTADDR", "EMAIL_OUTADDR_PORTNBR", "EMAIL_SMTPAUTH", "EMAIL_STARTTLS",
    "EMAIL_DISPLAY_NAME", "EMAIL_INADDR_ENCRYPT", "EMAIL_OUTADDR_ENCRYPT", "EMAIL_INADDR_AUTH",
    "EMAIL_OUTADDR_AUTH",
};

// Case-insensitive comparison.
bool Is(const std::string& value, const char* text) { return common::EqualsNoCase(value, text); }

// Digits and dots only, so "999.1" also passes; the one caller never passes an empty address.
bool IsIpv4Text(const std::string& address) {
  for (char c : address) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

// Sets the value only when it is empty, so a value given in the form always wins.
void Default(std::string& value, const std::string& fallback) {
  if (value.empty()) value = fallback;
}

// Each Open needs a matching Close, since the document is written as flat lines.
void Open(OtaXmlLines& x, const char* type) {
  x.Line(std::string("<characteristic type=\"") + type + "\">");
}

void Close(OtaXmlLines& x) { x.Line("</characteristic>"); }

}  // namespace

OtaFormValues ReadOmaForm(const RequestParameters& request) {
  return ReadOtaForm(request, "OTAOMA_", kNames);
}

// f is taken by value, so the defaults below change only this copy.
std::string OmaProvisioningXml(OtaFormValues f) {
  std::string& bootstrap = f["BOOTSTRAP_NAME"];
  std::string& nap_name = f["NAPDEF_NAME"];
  std::string& napid = f["NAPDEF_NAPID"];
  std::string& nap_address = f["NAPDEF_NAP-ADDRESS"];
  std::string& nap_addrtype = f["NAPDEF_NAP-ADDRTYPE"];
  std::string& px_name = f["PXLOGICAL_NAME"];
  std::string& proxy_id = f["PXLOGICAL_PROXY-ID"];
  std::string& ph_proxy_id = f["PXLOGICAL_PXPHYSICAL_PHYSICAL-PROXY-ID"];
  std::string& px_addr = f["PXLOGICAL_PXPHYSICAL_PXADDR"];
  std::string& px_addrtype = f["PXLOGICAL_PXPHYSICAL_PXADDRTYPE"];
  std::string& px_port = f["PXLOGICAL_PXPHYSICAL_PORT_PORTNBR"];
  std::string& px_service = f["PXLOGICAL_PXPHYSICAL_PORT_SERVICE"];
  std::string& email_appid = f["EMAIL_APPID"];
  std::string& in_encrypt = f["EMAIL_INADDR_ENCRYPT"];
  std::string& out_encrypt = f["EMAIL_OUTADDR_ENCRYPT"];
  std::string& out_auth = f["EMAIL_OUTADDR_AUTH"];

  // Defaults, in the order they depend on each other.
  if (common::IsTrueValue(f["EMAIL_STARTTLS"])) {
    Default(in_encrypt, "STARTTLS");
    Default(out_encrypt, "STARTTLS");
  }
  if (common::IsTrueValue(f["EMAIL_SMTPAUTH"])) Default(out_auth, "LOGIN");
  Default(nap_name, bootstrap.empty() ? px_name : bootstrap);
  Default(px_name, nap_name);
  if (napid.empty()) {
    napid = nap_name;
    for (char& c : napid) {
      if (c == ' ') c = '_';
    }
    napid += "_NAPID";
  }
  // "(blank)", in any case, asks for a proxy section whose PXADDR is empty. Its address type is
  // forced to ALPHA and ports 9200 to 9203 are dropped along with their service.
  const bool blank_proxy = Is(px_addr, "(blank)");
  if (!px_addr.empty()) Default(px_addrtype, IsIpv4Text(px_addr) ? "IPV4" : "ALPHA");
  if (Is(f["NAPDEF_BEARER"], "GSM-GPRS")) Default(nap_addrtype, "APN");
  if (Is(f["NAPDEF_BEARER"], "GSM-CSD")) Default(nap_addrtype, "E164");
  if (blank_proxy) {
    px_addrtype = "ALPHA";
    if (px_port == "9200" || px_port == "9201" || px_port == "9202" || px_port == "9203") {
      px_port.clear();
      px_service.clear();
    }
  }
  // A port from 9200 to 9203 with no service chooses the matching WSP service.
  if (px_service.empty()) {
    if (px_port == "9200") px_service = "CL-WSP";
    if (px_port == "9201") px_service = "CO-WSP";
    if (px_port == "9202") px_service = "CL-SEC-WSP";
    if (px_port == "9203") px_service = "CO-SEC-WSP";
  }
  Default(proxy_id, nap_name + "_Proxy");
  Default(ph_proxy_id, nap_name + "_PhProxy");
  // With no NAP address no NAPDEF or PXLOGICAL is written, and TO-NAPID links point at "INTERNET".
  if (nap_address.empty()) {
    napid = "INTERNET";
    proxy_id.clear();
    px_addr.clear();
  }
  // The physical proxy's TO-NAPID follows the final napid, including the "INTERNET" override.
  f["PXLOGICAL_PXPHYSICAL_TO-NAPID"] = napid;

  OtaXmlLines x;
  x.Line("<wap-provisioningdoc>");
  if (!bootstrap.empty()) {
    Open(x, "BOOTSTRAP");
    x.Parm("NAME", bootstrap);
    // PROXY-ID is added only when a PXLOGICAL section will be written.
    if (!nap_address.empty() && !px_addr.empty()) x.Parm("PROXY-ID", proxy_id);
    Close(x);
  }
  if (!nap_address.empty()) {
    Open(x, "NAPDEF");
    x.Parm("NAME", nap_name);
    x.Parm("NAPID", napid);
    x.Parm("BEARER", f["NAPDEF_BEARER"]);
    x.Parm("NAP-ADDRESS", nap_address);
    x.Parm("NAP-ADDRTYPE", nap_addrtype);
    x.Parm("CALLTYPE", f["NAPDEF_CALLTYPE"]);
    x.Parm("LINKSPEED", f["NAPDEF_LINKSPEED"]);
    // The INTERNET parm is written when there is no proxy, or a "(blank)" one.
    if (px_addr.empty() || blank_proxy) x.Line("<parm name=\"INTERNET\"/>");
    const std::string& auth_name = f["NAPDEF_NAPAUTHINFO_AUTHNAME"];
    const std::string& auth_secret = f["NAPDEF_NAPAUTHINFO_AUTHSECRET"];
    // NAPAUTHINFO is written only with a name or a secret, and its type defaults to PAP.
    if (!auth_name.empty() || !auth_secret.empty()) {
      std::string auth_type = f["NAPDEF_NAPAUTHINFO_AUTHTYPE"];
      Default(auth_type, "PAP");
      Open(x, "NAPAUTHINFO");
      x.Parm("AUTHTYPE", auth_type);
      x.Parm("AUTHNAME", auth_name);
      x.Parm("AUTHSECRET", auth_secret);
      Close(x);
    }
    Close(x);
    // PXLOGICAL is written after NAPDEF has closed, and only when there is both a NAP address and
    // a proxy address.
    if (!px_addr.empty()) {
      Open(x, "PXLOGICAL");
      x.Parm("NAME", px_name);
      x.Parm("PROXY-ID", proxy_id);
      x.Parm("STARTPAGE", f["PXLOGICAL_STARTPAGE"]);
      const std::string& px_id = f["PXLOGICAL_PXAUTHINFO_PXAUTH-ID"];
      const std::string& px_pw = f["PXLOGICAL_PXAUTHINFO_PXAUTH-PW"];
      if (!px_id.empty() || !px_pw.empty()) {
        std::string px_type = f["PXLOGICAL_PXAUTHINFO_PXAUTHTYPE"];
        // HTTP-BASIC is the default proxy auth type when an id or password is given.
        Default(px_type, "HTTP-BASIC");
        Open(x, "PXAUTHINFO");
        x.Line("<parm name=\"PXAUTH-TYPE\" value=\"" + OtaXmlValue(px_type) + "\"/>");
        x.Parm("PXAUTH-ID", px_id);
        x.Parm("PXAUTH-PW", px_pw);
        Close(x);
      }
      Open(x, "PXPHYSICAL");
      x.Parm("PHYSICAL-PROXY-ID", ph_proxy_id);
      // PXADDR is always written, and it is empty for a "(blank)" proxy.
      x.Line("<parm name=\"PXADDR\" value=\"" + (blank_proxy ? "" : OtaXmlValue(px_addr)) +
             "\"/>");
      x.Parm("PXADDRTYPE", px_addrtype);
      x.Parm("TO-NAPID", napid);
      // PORT is written only with a port or a service.
      if (!px_port.empty() || !px_service.empty()) {
        Open(x, "PORT");
        x.Parm("PORTNBR", px_port);
        x.Parm("SERVICE", px_service);
        Close(x);
      }
      Close(x);
      // Closes PXPHYSICAL and then PXLOGICAL.
      Close(x);
    }
  }

  // Each application links to the proxy when one was written and has an id, and otherwise to the
  // NAP by napid.
  auto link = [&] {
    if (!px_addr.empty() && !proxy_id.empty()) {
      x.Parm("TO-PROXY", proxy_id);
    } else {
      x.Parm("TO-NAPID", napid);
    }
  };
  const std::string& startpage = f["PXLOGICAL_STARTPAGE"];
  // A start page adds an application with APPID "w2" and a resource marked as the start page.
  if (!startpage.empty()) {
    Open(x, "APPLICATION");
    x.Line("<parm name=\"APPID\" value=\"w2\"/>");
    x.Parm("NAME", bootstrap);
    link();
    Open(x, "RESOURCE");
    x.Parm("NAME", bootstrap);
    x.Parm("URI", startpage);
    x.Line("<parm name=\"STARTPAGE\"/>");
    Close(x);
    Close(x);
  }
  // QUIBURL adds an application with APPID "w4" whose ADDR is that URL.
  if (!f["QUIBURL"].empty()) {
    Open(x, "APPLICATION");
    x.Line("<parm name=\"APPID\" value=\"w4\"/>");
    x.Parm("NAME", bootstrap);
    link();
    x.Parm("ADDR", f["QUIBURL"]);
    Close(x);
  }
  // IMPS adds an application with APPID "wA"; APPAUTH is written only with a user name.
  if (!f["IMPS_HOSTADDR"].empty()) {
    Open(x, "APPLICATION");
    x.Line("<parm name=\"APPID\" value=\"wA\"/>");
    link();
    x.Parm("NAME", bootstrap);
    x.Parm("ADDR", f["IMPS_HOSTADDR"]);
    if (!f["IMPS_USERNAME"].empty()) {
      Open(x, "APPAUTH");
      x.Line("<parm name=\"AAUTHLEVEL\" value=\"APPSRV\"/>");
      x.Parm("AAUTHNAME", f["IMPS_USERNAME"]);
      x.Parm("AAUTHSECRET", f["IMPS_PASSWORD"]);
      Close(x);
    }
    Close(x);
  }
  if (!f["SYNCML_HOSTADDR"].empty()) {
    Open(x, "APPLICATION");
    x.Line("<parm name=\"APPID\" value=\"w5\"/>");
    link();
    x.Parm("NAME", bootstrap);
    x.Parm("ADDR", f["SYNCML_HOSTADDR"]);
    const std::pair<const char*, const char*> databases[] = {
        {"CONTACTS", "text/x-vcard"}, {"CALENDAR", "text/x-vcalendar"}, {"NOTES", "text/plain"}};
    // A resource is written only for a database with a URI. Its accepted type defaults to the one
    // paired with it here.
    for (const auto& [db, accept] : databases) {
      const std::string prefix = std::string("SYNCML_") + db;
      if (f[prefix + "_URI"].empty()) continue;
      std::string aaccept = f[prefix + "_AACCEPT"];
      Default(aaccept, accept);
      Open(x, "RESOURCE");
      x.Parm("URI", f[prefix + "_URI"]);
      x.Parm("NAME", f[prefix + "_NAME"]);
      x.Parm("AACCEPT", aaccept);
      Close(x);
    }
    if (!f["SYNCML_AAUTHNAME"].empty()) {
      Open(x, "APPAUTH");
      x.Parm("AAUTHNAME", f["SYNCML_AAUTHNAME"]);
      x.Parm("AAUTHSECRET", f["SYNCML_AAUTHSECRET"]);
      Close(x);
    }
    Close(x);
  }
  // Email needs a non-zero EMAIL_APPID, an auth name, a From address and an incoming address;
  // otherwise neither email application is written.
  const int32_t appid = common::DecimalValue(email_appid);
  const std::string& from = f["EMAIL_FROM"];
  const std::string& in_addr = f["EMAIL_INADDR"];
  if (appid != 0 && !f["EMAIL_AAUTHNAME"].empty() && !from.empty() && !in_addr.empty()) {
    // The provider id is the bootstrap name, or the From address when there is none.
    const std::string provider = bootstrap.empty() ? from : bootstrap;
    std::string out_addr = f["EMAIL_OUTADDR"];
    Default(out_addr, in_addr);
    std::string out_port = f["EMAIL_OUTADDR_PORTNBR"];
    // Outgoing port 25 when none is given, or when the value gives zero.
    if (common::DecimalValue(out_port) == 0) out_port = "25";
    const int32_t in_port_number = common::DecimalValue(f["EMAIL_INADDR_PORTNBR"]);
    // Without an incoming port the app id number is used. Example: EMAIL_APPID "110" with no port
    // gives "110".
    const std::string in_port = std::to_string(in_port_number != 0 ? in_port_number : appid);
    // The outgoing mail application, with APPID "25".
    Open(x, "APPLICATION");
    x.Line("<parm name=\"APPID\" value=\"25\"/>");
    x.Parm("PROVIDER-ID", provider);
    x.Parm("NAME", from);
    x.Parm("TO-NAPID", napid);
    x.Parm("DISPLAY-NAME", f["EMAIL_DISPLAY_NAME"]);
    x.Parm("FROM", from);
    Open(x, "APPADDR");
    x.Parm("ADDR", out_addr);
    Open(x, "PORT");
    x.Parm("PORTNBR", out_port);
    // "STARTTLS" (any case) wins, and any other true value gives service "465".
    if (Is(out_encrypt, "STARTTLS")) {
      x.Parm("SERVICE", "STARTTLS");
    } else if (common::IsTrueValue(out_encrypt)) {
      x.Parm("SERVICE", "465");
    }
    Close(x);
    Close(x);
    if (!out_auth.empty()) {
      Open(x, "APPAUTH");
      x.Parm("AAUTHTYPE", out_auth);
      x.Parm("AAUTHNAME", f["EMAIL_AAUTHNAME"]);
      x.Parm("AAUTHSECRET", f["EMAIL_AAUTHSECRET"]);
      Close(x);
    }
    Close(x);

    // The incoming mail application, under the form's own app id.
    Open(x, "APPLICATION");
    x.Parm("APPID", std::to_string(appid));
    x.Parm("PROVIDER-ID", provider);
    x.Parm("NAME", from);
    x.Parm("TO-NAPID", napid);
    Open(x, "APPADDR");
    x.Parm("ADDR", in_addr);
    Open(x, "PORT");
    x.Parm("PORTNBR", in_port);
    if (Is(in_encrypt, "STARTTLS")) {
      x.Parm("SERVICE", "STARTTLS");
    } else if (common::IsTrueValue(in_encrypt)) {
      // A true encryption value gives a service only when EMAIL_APPID is exactly "110" or "143";
      // for any other app id none is written.
      if (email_appid == "110") x.Parm("SERVICE", "995");
      if (email_appid == "143") x.Parm("SERVICE", "993");
    }
    Close(x);
    Close(x);
    Open(x, "APPAUTH");
    x.Parm("AAUTHTYPE", f["EMAIL_INADDR_AUTH"]);
    x.Parm("AAUTHNAME", f["EMAIL_AAUTHNAME"]);
    x.Parm("AAUTHSECRET", f["EMAIL_AAUTHSECRET"]);
    Close(x);
    Close(x);
  }
  x.Line("</wap-provisioningdoc>");
  return x.text();
}

// Each helper that returns false ends the request without a push.
void ProcessOmaProvisioningForm(WebContext& context, const RequestParameters& request,
                                SubmissionFiles base) {
  // The WAP transaction id is taken before the form is read.
  const uint8_t transaction_id = WapNextTransactionId();
  OtaCommon common;
  if (!ReadOtaCommon(context, request, common)) return;
  std::vector<uint8_t> body;
  if (!CompileOtaForm(context, request, OmaProvisioningXml(ReadOmaForm(request)), OTAOMACompile,
                      kFormatTitle, body))
    return;
  // The compiled body is pushed signed, with both content codes "B6" and the default ports.
  PushSignedSettings(context, std::move(base), common, transaction_id, body, "B6", "B6",
                     PushPorts{}, "OTAOMA", kFormatTitle);
}

}  // namespace gw
