// The SyncML and Wireless Village settings forms.
#include "gateway/submit/push/ota_syncml_form.h"

#include <vector>

#include "common/digest/base64.h"
#include "common/strings/strings.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_compilers.h"

namespace gw {
namespace {

// These titles head the error pages and name the push in PushSignedSettings.
constexpr char kSyncMlTitle[] = "Invalid Format for OTA SyncML File";
constexpr char kImpsTitle[] = "Invalid Format for OTA IMPS File";
// application/x-vnd.wv.csp-prov.ota+wbxml as text, NUL, charset UTF-8.
constexpr char kWvMediaHex[] =
    "6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA";

// The SyncML field names, read with the prefix OTASYNCML_. ReadOtaForm takes exactly these names
// from the request.
constexpr const char* kSyncMlNames[] = {
    "TYPE", "NAME", "HOSTADDR", "PORT",
    "CONTACTS_URI", "CONTACTS_CTTYPE", "CONTACTS_CTVER", "CONTACTS_NAME", "CONTACTS_USERNAME",
    "CONTACTS_PASSWORD", "CONTACTS_AUTHSCHEME",
    "CALENDAR_URI", "CALENDAR_CTTYPE", "CALENDAR_CTVER", "CALENDAR_NAME", "CALENDAR_USERNAME",
    "CALENDAR_PASSWORD", "CALENDAR_AUTHSCHEME",
    "TASK_URI", "TASK_CTTYPE", "TASK_CTVER", "TASK_NAME", "TASK_USERNAME", "TASK_PASSWORD",
    "TASK_AUTHSCHEME",
    "NOTES_URI", "NOTES_CTTYPE", "NOTES_CTVER", "NOTES_NAME", "NOTES_USERNAME", "NOTES_PASSWORD",
    "NOTES_AUTHSCHEME",
    "CONREF_CONTYPE", "CONREF_REFID", "CONREF_BEARER", "CONREF_ADDRTYPE", "CONREF_ADDR",
    "SERVER_USERNAME", "SERVER_PASSWORD", "SERVER_AUTHSCHEME",
    "HTTP_USERNAME", "HTTP_PASSWORD", "HTTP_AUTHSCHEME",
    "OBEX_USERNAME", "OBEX_PASSWORD", "OBEX_AUTHSCHEME",
};

// The Wireless Village field names, read with the prefix OTAIMPS_.
constexpr const char* kImpsNames[] = {"NAME", "HOSTADDR", "USERNAME", "PASSWORD", "CONNREF"};

// Only an empty value is replaced; anything given, even a blank, is kept.
void Default(std::string& value, const char* fallback) {
  if (value.empty()) value = fallback;
}

// BASIC and DIGEST as the SyncML numbers; others as given.
void MapAuthScheme(std::string& scheme) {
  // The comparison ignores case; any other scheme text, including an empty one, passes through
  // unchanged.
  if (common::EqualsNoCase(scheme, "BASIC")) scheme = "1";
  if (common::EqualsNoCase(scheme, "DIGEST")) scheme = "2";
}

// Each database gives the prefix of its form keys, the default content type and the default
// display name.
struct Database {
  const char* key;
  const char* type;
  const char* name;
};
constexpr Database kDatabases[] = {
    {"CONTACTS", "text/x-vcard", "Contacts"},
    {"CALENDAR", "text/x-vcalendar", "Calendar"},
    {"TASK", "text/x-vcalendar", "Task"},
    {"NOTES", "text/plain", "Notes"},
};

// Only these three types have their own version; any other, such as text/x-vcalendar or
// text/plain, gets 1.0.
std::string VersionOf(const std::string& type) {
  if (common::EqualsNoCase(type, "text/x-vcard")) return "2.1";
  if (common::EqualsNoCase(type, "text/vcard")) return "3.0";
  if (common::EqualsNoCase(type, "text/calendar")) return "2.0";
  return "1.0";
}

// The content type is defaulted before the version is derived from it. For example, an empty
// CONTACTS_CTTYPE becomes text/x-vcard and then version 2.1, while a given text/vcard gives 3.0.
void ApplySyncMlDefaults(OtaFormValues& f) {
  Default(f["NAME"], "SyncML Settings");
  std::string& host = f["HOSTADDR"];
  if (!host.empty() && !common::StartsWithNoCase(host, "http://") &&
      !common::StartsWithNoCase(host, "https://"))
    host = "http://" + host;
  for (const Database& db : kDatabases) {
    const std::string k = db.key;
    Default(f[k + "_CTTYPE"], db.type);
    // A given version is kept even when it does not fit the type.
    if (f[k + "_CTVER"].empty()) f[k + "_CTVER"] = VersionOf(f[k + "_CTTYPE"]);
    Default(f[k + "_NAME"], db.name);
    MapAuthScheme(f[k + "_AUTHSCHEME"]);
  }
  // The three account scopes get the same BASIC/DIGEST mapping as the databases.
  for (const char* who : {"SERVER", "HTTP", "OBEX"}) MapAuthScheme(f[std::string(who) + "_AUTHSCHEME"]);
}

// <Auth> with level (none when 0), scheme, user name and base64 password.
void WriteAuth(OtaXmlLines& x, OtaFormValues& f, const std::string& who, int level) {
  // Without a user name no Auth is written at all, and a password alone is dropped.
  if (f[who + "_USERNAME"].empty()) return;
  x.Line("<Auth>");
  // Databases pass level 0 and so write no AuthLevel. The server, HTTP and OBEX accounts pass 1, 2
  // and 3.
  if (level != 0) x.Line("<AuthLevel>" + std::to_string(level) + "</AuthLevel>");
  x.Value("<AuthScheme>", f[who + "_AUTHSCHEME"], "</AuthScheme>");
  x.Value("<Username>", f[who + "_USERNAME"], "</Username>");
  const std::string& password = f[who + "_PASSWORD"];
  if (!password.empty()) x.Value("<Cred>", common::Base64EncodeString(password), "</Cred>");
  x.Line("</Auth>");
}

// It expects ApplySyncMlDefaults to have run, because types, versions and names are read without
// defaults here.
std::string SyncSettingsDocument(OtaFormValues& f) {
  OtaXmlLines x;
  x.Line("<SyncSettings>");
  x.Line("<Version>1.0</Version>");
  // HostAddr and Name are escaped and written through Line, whatever their value.
  x.Line("<HostAddr>" + OtaXmlValue(f["HOSTADDR"]) + "</HostAddr>");
  x.Value("<Port>", f["PORT"], "</Port>");
  for (const Database& db : kDatabases) {
    const std::string k = db.key;
    std::string uri = f[k + "_URI"];
    // A database without a URI is left out entirely, credentials included.
    if (uri.empty()) continue;
    if (k == "TASK" && common::FindNoCase(uri, "?TODO") == common::kNone) uri += "?TODO";
    x.Line("<RemoteDB>");
    x.Value("<CTType>", f[k + "_CTTYPE"], "</CTType>");
    x.Value("<CTVer>", f[k + "_CTVER"], "</CTVer>");
    x.Value("<URI>", uri, "</URI>");
    x.Value("<Name>", f[k + "_NAME"], "</Name>");
    WriteAuth(x, f, k, 0);
    x.Line("</RemoteDB>");
  }
  x.Line("<Name>" + OtaXmlValue(f["NAME"]) + "</Name>");
  WriteAuth(x, f, "SERVER", 1);
  WriteAuth(x, f, "HTTP", 2);
  WriteAuth(x, f, "OBEX", 3);
  // Each row pairs a form key with its element name under ConRef.
  const char* conref[][2] = {{"CONREF_CONTYPE", "ConType"},
                             {"CONREF_REFID", "RefID"},
                             {"CONREF_BEARER", "Bearer"},
                             {"CONREF_ADDRTYPE", "AddrType"},
                             {"CONREF_ADDR", "Addr"}};
  bool any = false;
  // ConRef is written only when at least one of its five values is set; then all five go through
  // Value.
  for (const auto& c : conref) any = any || !f[c[0]].empty();
  if (any) {
    x.Line("<ConRef>");
    for (const auto& c : conref) {
      x.Value(std::string("<") + c[1] + ">", f[c[0]], std::string("</") + c[1] + ">");
    }
    x.Line("</ConRef>");
  }
  x.Line("</SyncSettings>");
  return x.text();
}

// It maps the form onto a provisioning application w5. Only contacts and calendar become
// resources, and the server password goes unencoded into AAUTHSECRET.
std::string OmaSyncDocument(OtaFormValues& f) {
  OtaXmlLines x;
  x.Line("<wap-provisioningdoc>");
  x.Line("<characteristic type=\"APPLICATION\">");
  x.Line("<parm name=\"APPID\" value=\"w5\"/>");
  x.Parm("TO-NAPID", f["CONREF_REFID"]);
  x.Parm("NAME", f["NAME"]);
  x.Parm("ADDR", f["HOSTADDR"]);
  for (const char* k : {"CONTACTS", "CALENDAR"}) {
    const std::string key = k;
    if (f[key + "_URI"].empty()) continue;
    x.Line("<characteristic type=\"RESOURCE\">");
    x.Parm("URI", f[key + "_URI"]);
    x.Parm("NAME", f[key + "_NAME"]);
    x.Parm("AACCEPT", f[key + "_CTTYPE"]);
    x.Line("</characteristic>");
  }
  // APPAUTH depends on the server user name only; an empty password is still passed to Parm.
  if (!f["SERVER_USERNAME"].empty()) {
    x.Line("<characteristic type=\"APPAUTH\">");
    x.Parm("AAUTHNAME", f["SERVER_USERNAME"]);
    x.Parm("AAUTHSECRET", f["SERVER_PASSWORD"]);
    x.Line("</characteristic>");
  }
  x.Line("</characteristic>");
  x.Line("</wap-provisioningdoc>");
  return x.text();
}

}  // namespace

OtaFormValues ReadSyncMlForm(const RequestParameters& request) {
  return ReadOtaForm(request, "OTASYNCML_", kSyncMlNames);
}

OtaFormValues ReadWirelessVillageForm(const RequestParameters& request) {
  return ReadOtaForm(request, "OTAIMPS_", kImpsNames);
}

// It uses find rather than operator[], so absent keys read as empty without changing the const
// map.
std::string CheckSyncMlForm(const OtaFormValues& form) {
  auto value = [&form](const char* name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  // A host is required, and at least one of contacts and calendar; task and notes alone are not
  // enough.
  if (value("HOSTADDR").empty()) return "OTASYNCML_HOSTADDR parameter required";
  if (value("CONTACTS_URI").empty() && value("CALENDAR_URI").empty())
    return "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required";
  return {};
}

// The form is taken by value, so defaults change only this copy. CheckSyncMlForm sees the values
// as read.
std::string SyncMlSettingsXml(OtaFormValues form, bool oma) {
  ApplySyncMlDefaults(form);
  return oma ? OmaSyncDocument(form) : SyncSettingsDocument(form);
}

std::string WirelessVillageXml(OtaFormValues f) {
  Default(f["NAME"], "IM Settings");
  OtaXmlLines x;
  x.Line("<WVSettings>");
  x.Line("<WVOTAVersion>1.0</WVOTAVersion>");
  x.Line("<WVCommon>");
  x.Line("<WVSettingsName>" + OtaXmlValue(f["NAME"]) + "</WVSettingsName>");
  x.Value("<WVRefName>", f["CONNREF"], "</WVRefName>");
  x.Line("<WVSupportedVersion>1.0</WVSupportedVersion>");
  x.Line("<WVSupportedVersion>1.1</WVSupportedVersion>");
  // The password is written only together with a user name.
  if (!f["USERNAME"].empty()) {
    x.Value("<WVUserID>", f["USERNAME"], "</WVUserID>");
    x.Value("<WVPassword>", f["PASSWORD"], "</WVPassword>");
  }
  x.Line("<WVPreferredProtocol/>");
  x.Line("</WVCommon>");
  x.Line("<WVHTTP>");
  x.Line("<WVSAPURI>" + OtaXmlValue(f["HOSTADDR"]) + "</WVSAPURI>");
  x.Line("<WVSAPFourWaySupported>T</WVSAPFourWaySupported>");
  x.Line("</WVHTTP>");
  x.Line("</WVSettings>");
  return x.text();
}

void ProcessSyncMlForm(WebContext& context, const RequestParameters& request,
                       SubmissionFiles base) {
  // The transaction id is taken before any check, so a refused request still uses one up.
  const uint8_t transaction_id = WapNextTransactionId();
  OtaCommon common;
  // ReadOtaCommon failing ends the request here; the form is not read.
  if (!ReadOtaCommon(context, request, common)) return;
  const OtaFormValues form = ReadSyncMlForm(request);
  const std::string problem = CheckSyncMlForm(form);
  if (!problem.empty()) {
    Reply(context, InvalidParameterPage(context.browser, problem));
    return;
  }
  // Any TYPE other than OMA, in any case, selects the SyncSettings document and its compiler.
  const bool oma = common::EqualsNoCase(form.at("TYPE"), "OMA");
  std::vector<uint8_t> body;
  if (!CompileOtaForm(context, request, SyncMlSettingsXml(form, oma),
                      oma ? OTAOMACompile : OTASyncMLCompile, kSyncMlTitle, body))
    return;
  // The two kinds differ in the header octets given to PushSignedSettings and in the ports: OMA
  // leaves PushPorts empty.
  if (oma) {
    PushSignedSettings(context, std::move(base), common, transaction_id, body, "B6", "B6", PushPorts{},
                 "WAPOTASyncML", kSyncMlTitle);
  } else {
    PushSignedSettings(context, std::move(base), common, transaction_id, body, "0502020B81EA",
                 "02020B81EA", PushPorts{0xC34C, 0xC002}, "WAPOTASyncML", kSyncMlTitle);
  }
}

void ProcessWirelessVillageForm(WebContext& context, const RequestParameters& request,
                                SubmissionFiles base) {
  const uint8_t transaction_id = WapNextTransactionId();
  OtaCommon common;
  if (!ReadOtaCommon(context, request, common)) return;
  const OtaFormValues form = ReadWirelessVillageForm(request);
  // Only the host is required for Wireless Village; every other value may be empty.
  if (form.at("HOSTADDR").empty()) {
    Reply(context, InvalidParameterPage(context.browser, "OTAIMPS_HOSTADDR parameter required"));
    return;
  }
  std::vector<uint8_t> body;
  if (!CompileOtaForm(context, request, WirelessVillageXml(form), OTAWVCompile, kImpsTitle, body))
    return;
  // The first header string is "1F2A" followed by the same media text that the second one uses
  // alone.
  PushSignedSettings(context, std::move(base), common, transaction_id, body,
               std::string("1F2A") + kWvMediaHex, kWvMediaHex, PushPorts{0xC34D, 0x23F0},
               "WAPOTAIMPS", kImpsTitle);
}

}  // namespace gw
