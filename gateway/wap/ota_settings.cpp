// OTACompile, OTASyncMLCompile, OTAWVCompile: the over-the-air settings
// documents of phones older than OMA client provisioning (browser and
// connection settings, data-synchronisation settings, instant-messaging
// settings). WBXML 1.1 with the unknown public identifier.
#include <string>

#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_document.h"

namespace gw {
namespace {

// The header version and public-identifier bytes shared by all three compilers in this file.
constexpr uint8_t kVersion11 = 0x01;
constexpr uint8_t kUnknownPublicId = 0x01;

// ---- Browser and connection settings ---------------------------------------

constexpr WbxmlToken kOTATags[] = {{"CHARACTERISTIC-LIST", 0x05}, {"CHARACTERISTIC", 0x06}, {"PARM", 0x07}};

// ChoiceAttribute is given this as its fallback; the OTA tests show TYPE="FOLDER" and a TYPE
// without a value written as this token.
constexpr uint8_t kTypeAddress = 0x06;
constexpr WbxmlToken kOTATypes[] = {{"ADDRESS", 0x06}, {"URL", 0x07},    {"NAME", 0x08},
                                    {"MMSURL", 0x7C},  {"ID", 0x7D},     {"BOOKMARK", 0x7F}};

// Written before a NAME that is not in kOTANames, followed by the name as an inline value; in the
// tests COLOUR becomes 10 and then the inline string.
constexpr uint8_t kNameText = 0x10;
// Each PPP_ and CSD_ pair for AUTHTYPE, AUTHNAME and AUTHSECRET shares one token, so both
// spellings encode to the same bytes.
constexpr WbxmlToken kOTANames[] = {
    {"BEARER", 0x12},           {"PROXY", 0x13},           {"PORT", 0x14},
    {"NAME", 0x15},             {"PROXY_TYPE", 0x16},      {"URL", 0x17},
    {"PROXY_AUTHNAME", 0x18},   {"PROXY_AUTHSECRET", 0x19}, {"SMS_SMSC_ADDRESS", 0x1A},
    {"USSD_SERVICE_CODE", 0x1B}, {"GPRS_ACCESSPOINTNAME", 0x1C}, {"PPP_LOGINTYPE", 0x1D},
    {"PROXY_LOGINTYPE", 0x1E},  {"CSD_DIALSTRING", 0x21},  {"PPP_AUTHTYPE", 0x22},
    {"CSD_AUTHTYPE", 0x22},     {"PPP_AUTHNAME", 0x23},    {"CSD_AUTHNAME", 0x23},
    {"PPP_AUTHSECRET", 0x24},   {"CSD_AUTHSECRET", 0x24},  {"CSD_CALLTYPE", 0x28},
    {"CSD_CALLSPEED", 0x29},    {"ISP_NAME", 0x7E},
};

// Written before a VALUE that gets no value token, followed by the value as an inline value.
constexpr uint8_t kValueText = 0x11;
constexpr WbxmlToken kOTAValues[] = {
    {"GSM/CSD", 0x45}, {"GSM/SMS", 0x46},   {"GSM/USSD", 0x47}, {"IS-136/CSD", 0x48},
    {"GPRS", 0x49},    {"9200", 0x60},      {"9201", 0x61},     {"9202", 0x62},
    {"9203", 0x63},    {"AUTOMATIC", 0x64}, {"MANUAL", 0x65},   {"AUTO", 0x6A},
    {"9600", 0x6B},    {"14400", 0x6C},     {"19200", 0x6D},    {"28800", 0x6E},
    {"38400", 0x6F},   {"PAP", 0x70},       {"CHAP", 0x71},     {"ANALOGUE", 0x72},
    {"ISDN", 0x73},    {"43200", 0x74},     {"57600", 0x75},    {"MSISDN_NO", 0x76},
    {"IPV4", 0x77},    {"MS_CHAP", 0x78},
};

// The NAME tokens whose VALUE may be a value token.
bool TakesValueToken(uint8_t name_token) {
  // These are the tokens of BEARER, PORT, PROXY_TYPE, PPP_LOGINTYPE, PROXY_LOGINTYPE, PPP_AUTHTYPE
  // and CSD_AUTHTYPE, CSD_CALLTYPE and CSD_CALLSPEED; PROXY is not listed, so a PROXY value such
  // as GPRS goes as text.
  switch (name_token) {
    case 0x12: case 0x14: case 0x16: case 0x1D: case 0x1E: case 0x22: case 0x28: case 0x29:
      return true;
    default:
      return false;
  }
}

// Handles TYPE, NAME and VALUE itself; the root, header and tag tokens come from
// FixedHeaderCompiler.
class OTACompiler : public FixedHeaderCompiler {
 public:
  OTACompiler()
      : FixedHeaderCompiler("OTACompile", "CHARACTERISTIC-LIST", kVersion11, kUnknownPublicId, kOTATags) {}

 protected:
  // Returns the position after the attribute it consumed, or nullptr for any other name.
  const char* MatchAttribute(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs) override {
    // 4 is the length of the word TYPE, skipped before its value is read.
    if (StartsWithWordNoCase(p, end, "TYPE")) return ChoiceAttribute(p, end, 4, kTypeAddress, kOTATypes, attrs);
    std::string value;
    bool has_value = false;
    if (StartsWithWordNoCase(p, end, "NAME")) {
      p = ReadValueAfterName(p + 4, end, value, has_value);
      // A NAME without a value writes nothing, so a VALUE after it finds no name token to check.
      if (!has_value) return p;
      // FindToken gives 0 for a value not in the table, so 0 means no token.
      if (uint8_t token = FindToken(kOTANames, value)) {
        attrs.push_back(token);
      } else {
        attrs.push_back(kNameText);
        EncodeWbxmlAttributeValue(table_, value, attrs, charset_);
      }
      return p;
    }
    if (StartsWithWordNoCase(p, end, "VALUE")) {
      p = ReadValueAfterName(p + 5, end, value, has_value);
      if (!has_value) return p;
      const uint8_t token = FindToken(kOTAValues, value);
      // The last byte of attrs is the token of a NAME written just before this VALUE only if that
      // NAME was found in kOTANames. So NAME="CSD_AUTHTYPE" VALUE="pap" gives 22 70, while the
      // same VALUE with no NAME before it, or after a text name, goes as 11 plus text. Attribute
      // order in the source therefore matters.
      if (token != 0 && !attrs.empty() && TakesValueToken(attrs.back())) {
        attrs.push_back(token);
      } else {
        attrs.push_back(kValueText);
        EncodeWbxmlAttributeValue(table_, value, attrs, charset_);
      }
      return p;
    }
    // Any other attribute name.
    return nullptr;
  }
};

// ---- Data-synchronisation and instant-messaging settings -------------------
// Everything is element content; no attributes are written.

constexpr WbxmlToken kSyncSettingsTags[] = {
    {"Addr", 0x05},    {"AddrType", 0x06}, {"Auth", 0x07},     {"AuthLevel", 0x08},
    {"AuthScheme", 0x09}, {"Bearer", 0x0A}, {"ConRef", 0x0B},  {"ConType", 0x0C},
    {"Cred", 0x0D},    {"CTType", 0x0E},   {"CTVer", 0x0F},    {"HostAddr", 0x10},
    {"Name", 0x11},    {"Port", 0x12},     {"RefID", 0x13},    {"RemoteDB", 0x14},
    {"SyncSettings", 0x15}, {"URI", 0x16}, {"Username", 0x17}, {"Version", 0x18},
};

constexpr WbxmlToken kWVSettingsTags[] = {
    {"WVCommon", 0x05},          {"WVHTTP", 0x06},           {"WVOTAVersion", 0x07},
    {"WVPassword", 0x08},        {"WVPreferredProtocol", 0x09}, {"WVProxy", 0x0A},
    {"WVProxyAddress", 0x0B},    {"WVProxyPassword", 0x0C},  {"WVProxyPort", 0x0D},
    {"WVProxyUser", 0x0E},       {"WVRefName", 0x0F},        {"WVSAPFourWaySupported", 0x10},
    {"WVSAPMobileNumber", 0x11}, {"WVSAPURI", 0x12},         {"WVSettings", 0x13},
    {"WVSettingsName", 0x14},    {"WVSMS", 0x15},            {"WVSMSCMobileNumber", 0x16},
    {"WVSupportedVersion", 0x17}, {"WVUserID", 0x18},
};

// Overrides nothing, so the base class handles the whole document and only the log tag, root and
// tag table vary; the tests show attributes are ignored.
class ContentOnlyCompiler : public FixedHeaderCompiler {
 public:
  ContentOnlyCompiler(const char* log_tag, std::string_view root, std::span<const WbxmlToken> tags)
      : FixedHeaderCompiler(log_tag, root, kVersion11, kUnknownPublicId, tags) {}
};

}  // namespace

std::size_t OTACompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  // A new compiler for each call, so nothing from one document carries into the next.
  return OTACompiler().Compile(xml, out, utf8);
}

std::size_t OTASyncMLCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  // The root start text must be SyncSettings in this case; the tests show <syncsettings/> produces
  // no output.
  return ContentOnlyCompiler("OTASyncMLCompile", "SyncSettings", kSyncSettingsTags).Compile(xml, out, utf8);
}

std::size_t OTAWVCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  return ContentOnlyCompiler("OTAWVCompile", "WVSettings", kWVSettingsTags).Compile(xml, out, utf8);
}

}  // namespace gw
