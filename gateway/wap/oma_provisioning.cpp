// OTAOMACompile: OMA client provisioning documents (ProvCont 1.1, with the
// 1.2 additions when asked for). Tags and attributes share one current
// code page (0 or 1); words outside the vocabulary become literals named in
// the string table, which the pre-scan also fills with attribute values
// that occur twice. Reads its four [ORVIK] settings at each call.
#include <string>
#include <unordered_set>

#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_frame.h"

namespace gw {
namespace {

// Limits of the pre-scan; they decide which values reach the string table.
constexpr size_t kMaxStringTable = 16384;
// Byte budget for values seen once, counting each as its size plus one; once it is full, new
// values are never remembered.
constexpr size_t kMaxSeenOnce = 8192;
// Longest value the pre-scan considers.
constexpr size_t kMaxCandidate = 8192;
// Values shorter than three bytes never enter the string table.
constexpr size_t kMinCandidate = 3;

// Version start followed by the version text; used for every version except "1.0".
constexpr uint8_t kVersionToken = 0x45;
// Stands alone for version="1.0" exactly; no value bytes follow it.
constexpr uint8_t kVersion10Token = 0x46;
// Type start followed by inline text; it also comes before the WLAN token.
constexpr uint8_t kTypeText = 0x50;
constexpr uint8_t kNameText = 0x05;
// Value start; it is followed by a value token or by inline text.
constexpr uint8_t kValueToken = 0x06;
// Used for WLAN both as a type and as a value; as a type it is written after 0x50.
constexpr uint8_t kWlanValue = 0xBC;

// Where a token lives: page 0, page 1 (not when page switches are off),
// or whichever of the two is current.
enum class Page : uint8_t { kZero, kOne, kCurrent };

struct ProvToken {
  // Compared case-insensitively.
  std::string_view name;
  // The same byte can mean different things on the two pages (NAPDEF 0x55 on page 0, APPLICATION
  // 0x55 on page 1), so page is part of the meaning.
  uint8_t token;
  Page page = Page::kZero;
  bool v12 = false;  // ProvCont 1.2 mode only
};

// PORT and CLIENTIDENTITY are kCurrent, so they never cause a page switch.
constexpr ProvToken kTypes[] = {
    {"PXLOGICAL", 0x51},          {"PXPHYSICAL", 0x52},       {"PORT", 0x53, Page::kCurrent},
    {"VALIDITY", 0x54},           {"NAPDEF", 0x55},           {"BOOTSTRAP", 0x56},
    {"VENDORCONFIG", 0x57},       {"CLIENTIDENTITY", 0x58, Page::kCurrent},
    {"PXAUTHINFO", 0x59},         {"NAPAUTHINFO", 0x5A},      {"ACCESS", 0x5B},
    {"BEARERINFO", 0x5C, Page::kZero, true}, {"DNS-ADDRINFO", 0x5D, Page::kZero, true},
    {"APPLICATION", 0x55, Page::kOne}, {"APPADDR", 0x56, Page::kOne},
    {"APPAUTH", 0x57, Page::kOne}, {"RESOURCE", 0x59, Page::kOne},
    {"WLAN", kWlanValue, Page::kZero, true},
};

// Page-0 parm names from 0x07 on, in token order.
constexpr std::string_view kNamesFrom07[] = {
    "NAME", "NAP-ADDRESS", "NAP-ADDRTYPE", "CALLTYPE", "VALIDUNTIL", "AUTHTYPE", "AUTHNAME",
    "AUTHSECRET", "LINGER", "BEARER", "NAPID", "COUNTRY", "NETWORK", "INTERNET", "PROXY-ID",
    "PROXY-PROVIDER-ID", "DOMAIN", "PROVURL", "PXAUTH-TYPE", "PXAUTH-ID", "PXAUTH-PW", "STARTPAGE",
    "BASAUTH-ID", "BASAUTH-PW", "PUSHENABLED", "PXADDR", "PXADDRTYPE", "TO-NAPID", "PORTNBR",
    "SERVICE", "LINKSPEED", "DNLINKSPEED", "LOCAL-ADDR", "LOCAL-ADDRTYPE", "CONTEXT-ALLOW", "TRUST",
    "MASTER", "SID", "SOC", "WSP-VERSION", "PHYSICAL-PROXY-ID", "CLIENT-ID", "DELIVERY-ERR-SDU",
    "DELIVERY-ORDER", "TRAFFIC-CLASS", "MAX-SDU-SIZE", "MAX-BITRATE-UPLINK", "MAX-BITRATE-DNLINK",
    "RESIDUAL-ERR", "SDU-ERROR-RATIO", "TRAFFIC-HANDL-PRO", "TRANSFER-DELAY",
    "GUARANTEED-BITRATE-UPLINK", "GUARANTEED-BITRATE-DNLINK", "PXADDR-FQDN", "PROXY-PW",
    "PPGAUTH-TYPE",
};
// Of those, the ones that stay on the current page.
constexpr std::string_view kNamesOnCurrentPage[] = {"NAME", "INTERNET", "STARTPAGE", "TO-NAPID",
                                                    "PORTNBR", "SERVICE"};
// Parm names that do not fit either run.
constexpr ProvToken kNamesMore[] = {
    {"PULLENABLED", 0x47}, {"DNS-ADDR", 0x48},        {"MAX-NUM-RETRY", 0x49},
    {"FIRST-RETRY-TIMEOUT", 0x4A}, {"REREG-THRESHOLD", 0x4B}, {"T-BIT", 0x4C},
    {"AUTH-ENTITY", 0x4E}, {"SPI", 0x4F},
    {"AACCEPT", 0x2E, Page::kOne},    {"AAUTHDATA", 0x2F, Page::kOne}, {"AAUTHLEVEL", 0x30, Page::kOne},
    {"AAUTHNAME", 0x31, Page::kOne},  {"AAUTHSECRET", 0x32, Page::kOne}, {"AAUTHTYPE", 0x33, Page::kOne},
    {"ADDR", 0x34, Page::kOne},       {"ADDRTYPE", 0x35, Page::kOne},  {"APPID", 0x36, Page::kOne},
    {"APROTOCOL", 0x37, Page::kOne},  {"PROVIDER-ID", 0x38, Page::kOne}, {"TO-PROXY", 0x39, Page::kOne},
    {"URI", 0x3A, Page::kOne},        {"RULE", 0x3B, Page::kOne},
    {"APPREF", 0x3C, Page::kOne, true}, {"TO-APPREF", 0x3D, Page::kOne, true},
};
// ProvCont 1.2 parm names from 0x60 on, in token order.
constexpr std::string_view kNames12From60[] = {
    "DIRECTION", "DNS-ADDRTYPE", "DNS-PRIORITY", "SOURCE-STATISTICS-DESCRIPTOR",
    "SIGNALLING-INDICATION", "DEFGW", "NETWORKMASK", "USECB", "CBNBR", "PPPCOMP", "USEPTXTLOG",
    "GPRSPDP", "MODEMINIT", "IPADDRFROMSERVER", "IPDNSADDRFROMSERVER", "IPV6ADDRFROMSERVER",
    "IFNETWORKS",
};

// Named so that ValueAttribute can recognise the IPV4 entry.
constexpr std::string_view kIpv4 = "IPV4";
constexpr ProvToken kValues[] = {
    {kIpv4, 0x85, Page::kZero},  // only while page 0 is current; see ValueAttribute
    {"IPV6", 0x86, Page::kCurrent}, {"E164", 0x87, Page::kCurrent}, {"ALPHA", 0x88, Page::kCurrent},
    {"APN", 0x89}, {"SCODE", 0x8A}, {"TETRA-ITSI", 0x8B}, {"MAN", 0x8C},
    {"APPSRV", 0x8D, Page::kOne}, {"OBEX", 0x8E, Page::kOne},
    {"PPP", 0x8F, Page::kZero, true},
    {"ANALOG-MODEM", 0x90}, {"V.120", 0x91}, {"V.110", 0x92}, {"X.31", 0x93},
    {"BIT-TRANSPARENT", 0x94}, {"DIRECT-ASYNCHRONOUS-DATA-SERVICE", 0x95},
    {"PAP", 0x9A}, {"CHAP", 0x9B}, {"HTTP-BASIC", 0x9C}, {"HTTP-DIGEST", 0x9D}, {"WTLS-SS", 0x9E},
    {"MD5", 0x9F},
    {"GSM-USSD", 0xA2}, {"GSM-SMS", 0xA3}, {"ANSI-136-GUTS", 0xA4}, {"IS-95-CDMA-SMS", 0xA5},
    {"IS95-CDMA-CSD", 0xA6}, {"IS95-CDMA-PACKET", 0xA7}, {"ANSI-136-CSD", 0xA8},
    {"ANSI-136-GPRS", 0xA9}, {"GSM-CSD", 0xAA}, {"GSM-GPRS", 0xAB}, {"AMPS-CDPD", 0xAC},
    {"PDC-CSD", 0xAD}, {"PDC-PACKET", 0xAE}, {"IDEN-SMS", 0xAF}, {"IDEN-CSD", 0xB0},
    {"IDEN-PACKET", 0xB1}, {"FLEX/REFLEX", 0xB2}, {"PHS-SMS", 0xB3}, {"PHS-CSD", 0xB4},
    {"TETRA-SDS", 0xB5}, {"TETRA-PACKET", 0xB6}, {"ANSI-136-GHOST", 0xB7}, {"MOBITEX-MPAK", 0xB8},
    {"CDMA2000-1X-SIMPLE-IP", 0xB9}, {"CDMA2000-1X-MOBILE-IP", 0xBA},
    {"3G-GSM", 0xBB, Page::kZero, true}, {"WLAN", 0xBC, Page::kZero, true},
    {"AUTOBAUDING", 0xC5},
    {"CL-WSP", 0xCA}, {"CO-WSP", 0xCB}, {"CL-SEC-WSP", 0xCC}, {"CO-SEC-WSP", 0xCD},
    {"CL-SEC-WTA", 0xCE}, {"CO-SEC-WTA", 0xCF}, {"OTA-HTTP-TO", 0xD0}, {"OTA-HTTP-TLS-TO", 0xD1},
    {"OTA-HTTP-PO", 0xD2}, {"OTA-HTTP-TLS-PO", 0xD3},
    {"AAA", 0xE0}, {"HA", 0xE1},
    {"DOWNLINK", 0xE8, Page::kZero, true}, {"UPLINK", 0xE9, Page::kZero, true},
};

// Linear, case-insensitive search; the first match wins, and nullptr means the value has no token.
const ProvToken* FindProvToken(std::span<const ProvToken> table, std::string_view name) {
  for (const ProvToken& t : table)
    if (common::EqualsNoCase(t.name, name)) return &t;
  return nullptr;
}

template <size_t N>
const ProvToken* FindProvToken(const ProvToken (&table)[N], std::string_view name) {
  return FindProvToken(std::span<const ProvToken>(table, N), name);
}

// The parm name token as a table entry (page and mode rules included).
bool FindNameToken(std::string_view name, ProvToken& found) {
  // A name's index gives its token: "NAP-ADDRESS" is at index 1, so 0x08.
  for (size_t i = 0; i < std::size(kNamesFrom07); ++i) {
    if (!common::EqualsNoCase(kNamesFrom07[i], name)) continue;
    // Defaults to page 0 in either mode; kNamesOnCurrentPage can change the page.
    found = {kNamesFrom07[i], static_cast<uint8_t>(0x07 + i), Page::kZero, false};
    // Matched exactly against the table's own spelling, so the found name's case does not matter.
    for (std::string_view keep : kNamesOnCurrentPage)
      if (keep == kNamesFrom07[i]) found.page = Page::kCurrent;
    return true;
  }
  for (size_t i = 0; i < std::size(kNames12From60); ++i) {
    if (!common::EqualsNoCase(kNames12From60[i], name)) continue;
    // For example, "DNS-ADDRTYPE" is at index 1, so 0x61, usable only in 1.2 mode.
    found = {kNames12From60[i], static_cast<uint8_t>(0x60 + i), Page::kZero, true};
    return true;
  }
  if (const ProvToken* t = FindProvToken(kNamesMore, name)) {
    found = *t;
    return true;
  }
  // False sends the name out as text after 0x05.
  return false;
}

// Both spellings are roots; each is tokenised as 0x05 on page 0 and ends the document.
bool IsProvisioningRoot(std::string_view name) {
  return common::EqualsNoCase(name, "wap-provisioningdoc") ||
         common::EqualsNoCase(name, "wap-provisioning");
}

class ProvisioningCompiler : public WbxmlCompiler {
 public:
  // settings_ is a const copy; v12_ starts from the setting and can only be turned on later by a
  // version attribute.
  explicit ProvisioningCompiler(const OmaProvisioningSettings& settings)
      : WbxmlCompiler("OTAOMACompile"), settings_(settings), v12_(settings.UseOMAProvCont12) {}

 protected:
  // "<wap-provisioning" is a prefix of "<wap-provisioningdoc", so the longer form is searched
  // first. Both searches are case-sensitive.
  size_t FindRoot(std::string_view xml) override {
    const size_t doc = xml.find("<wap-provisioningdoc");
    return doc != std::string_view::npos ? doc : xml.find("<wap-provisioning");
  }
  // Fixed bytes that do not depend on the utf8 argument.
  void WriteHeader(std::vector<uint8_t>& out) override {
    out.insert(out.end(), {0x03, 0x0B, kWbxmlCharsetUtf8});
  }
  void BeginDocument(std::string_view xml) override {
    // Runs before any body byte, so the table holds the repeated values before the body refers to
    // them.
    if (settings_.OTAUseWBXMLStringTable) PreScan(xml);
  }
  bool IsStopElement(std::string_view name) override { return IsProvisioningRoot(name); }

  bool LookUp(std::string_view name, WbxmlElement& element) override {
    // characteristic and parm take the current page, so BeforeTag writes no switch for them.
    element.page = page_;
    if (IsProvisioningRoot(name)) {
      element.token = 0x05;
      // The root always forces page 0.
      element.page = 0;
    } else if (common::EqualsNoCase(name, "characteristic")) {
      element.token = 0x06;
    } else if (common::EqualsNoCase(name, "parm")) {
      element.token = 0x07;
    } else {
      // A processing instruction is no element, literal or not.
      element.literal = !settings_.OMAProvisioningContentDisableLiterals && name[0] != '?';
      return element.literal;
    }
    return true;
  }

  void BeforeTag(const WbxmlElement& element) override {
    // Literal tags are not tied to a code page and switch nothing.
    if (!element.literal) WbxmlSwitchPage(page_, body_, element.page);
  }

  const char* ReadAttributes(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs, bool& empty) override {
    std::string name, value;
    while (p < end && *p != '>') {
      if (IsXmlBlank(*p)) {
        ++p;
        continue;
      }
      // '/' marks the element empty; everything up to '>' is skipped.
      if (*p == '/') {
        empty = true;
        while (p < end && *p != '>') ++p;
        break;
      }
      const char* q = XmlReadAttributeName(p, end, name);
      // Advances at least one byte, so the loop cannot stall on a character that is not part of a
      // name.
      p = q > p ? q : p + 1;
      if (name.empty()) continue;
      // The '=' must come right after the name; a blank before it means the attribute has no
      // value.
      const bool has_value = p < end && *p == '=';
      value.clear();
      if (has_value) p = XmlReadAttributeValue(p, end, value);
      Attribute(name, has_value, value, attrs);
    }
    // Steps past '>', or stops at end when the tag is never closed.
    return p < end ? p + 1 : end;
  }

  void WriteTag(const WbxmlElement& element, bool attributes, bool content) override {
    if (!element.literal) {
      WbxmlCompiler::WriteTag(element, attributes, content);
      return;
    }
    // Literal byte with 0x80 when there are attributes and 0x40 when there is content, then the
    // string-table index of the name, which is added on first use.
    body_.push_back(static_cast<uint8_t>(kWbxmlLiteral | (attributes ? 0x80 : 0) | (content ? 0x40 : 0)));
    common::EncodeUintvar(static_cast<uint32_t>(table_.Intern(element.name)), body_);
  }

 private:
  void Attribute(const std::string& name, bool has_value, const std::string& value,
                 std::vector<uint8_t>& attrs) {
    // Attribute names are compared case-insensitively; the values of version and type are
    // case-sensitive in some places.
    if (common::EqualsNoCase(name, "version")) {
      if (!has_value) return;
      // Version tokens live on page 0, so the switch is written first when page 1 is current.
      WbxmlSwitchPage(page_, attrs, 0);
      if (value == "1.0") {
        attrs.push_back(kVersion10Token);
        return;
      }
      // "1.2" to "1.9" turn on 1.2 mode for all later attributes in the document; "1.1" and "1.10"
      // do not, since the third character must be above '1'.
      if (value.size() >= 3 && value.compare(0, 2, "1.") == 0 && value[2] > '1' && value[2] <= '9')
        v12_ = true;
      attrs.push_back(kVersionToken);
      EncodeWbxmlAttributeValue(table_, value, attrs, charset_);
    } else if (common::EqualsNoCase(name, "type")) {
      if (has_value) TypeAttribute(value, attrs);
    } else if (common::EqualsNoCase(name, "name")) {
      if (has_value) NameAttribute(value, attrs);
    } else if (common::EqualsNoCase(name, "value")) {
      if (has_value) ValueAttribute(value, attrs);
    } else if (!settings_.OMAProvisioningContentDisableLiterals) {
      WbxmlSwitchPage(page_, attrs, 0);
      attrs.push_back(kWbxmlLiteral);
      common::EncodeUintvar(static_cast<uint32_t>(table_.Intern(name)), attrs);
      EncodeWbxmlAttributeValue(table_, value, attrs, charset_);
    }
  }

  // A token may be used when its mode and page are available now.
  bool Usable(const ProvToken* t) const {
    // Usable when the token exists, its mode is on, and it is not a page-1 token while page
    // switching is disabled; kCurrent tokens are always allowed.
    return t != nullptr && (!t->v12 || v12_) &&
           !(t->page == Page::kOne && settings_.DisableOMACodePageSwitch);
  }

  void SwitchFor(const ProvToken& t, std::vector<uint8_t>& attrs) {
    // kCurrent tokens keep whatever page is current.
    if (t.page != Page::kCurrent) WbxmlSwitchPage(page_, attrs, t.page == Page::kOne ? 1 : 0);
  }

  void TextAfter(uint8_t token, const std::string& value, std::vector<uint8_t>& attrs) {
    // Text forms always go out on page 0.
    WbxmlSwitchPage(page_, attrs, 0);
    attrs.push_back(token);
    EncodeWbxmlAttributeValue(table_, value, attrs, charset_);
  }

  // For example, type="APPLICATION" on page 0 writes a switch to page 1 and then 0x55, and
  // type="WLAN" in 1.2 mode writes 50 BC.
  void TypeAttribute(const std::string& value, std::vector<uint8_t>& attrs) {
    const ProvToken* t = FindProvToken(kTypes, value);
    if (!Usable(t)) return TextAfter(kTypeText, value, attrs);
    SwitchFor(*t, attrs);
    if (t->token == kWlanValue) attrs.push_back(kTypeText);
    attrs.push_back(t->token);
  }

  void NameAttribute(const std::string& value, std::vector<uint8_t>& attrs) {
    ProvToken t;
    // Unknown names, or tokens that cannot be used now, go out as 0x05 plus text.
    if (!FindNameToken(value, t) || !Usable(&t)) return TextAfter(kNameText, value, attrs);
    SwitchFor(t, attrs);
    attrs.push_back(t.token);
  }

  void ValueAttribute(const std::string& value, std::vector<uint8_t>& attrs) {
    const ProvToken* t = FindProvToken(kValues, value);
    // IPV4 has its token on page 0 only; it does not switch back for it.
    if (!Usable(t) || (t->name == kIpv4 && page_ != 0)) return TextAfter(kValueToken, value, attrs);
    SwitchFor(*t, attrs);
    // Unlike type and name, a value token always comes after the 0x06 start.
    attrs.push_back(kValueToken);
    attrs.push_back(t->token);
  }

  // Values of type=, name= and value= that occur twice go into the string
  // table, in the order of their second occurrence.
  void PreScan(std::string_view xml) {
    // These are views into xml, so they stay valid only during this scan.
    std::unordered_set<std::string_view> seen_once;
    size_t seen_bytes = 0;
    TypeNameValueFinder finder(xml);
    // The quote found last and where its search began: no quote lies
    // between the two, so a later search from in between finds it again.
    size_t quote_from = 0, quote_at = 0;
    for (size_t at = finder.Next(0); at != std::string_view::npos; at = finder.Next(at + 1)) {
      // The byte at the hit picks the table IsCandidate checks: 't' for types, 'n' for names,
      // anything else for values.
      const char kind = xml[at];
      size_t k = xml.find('=', at) + 1;
      while (k < xml.size() && IsXmlBlank(xml[k])) ++k;
      if (k >= xml.size() || xml[k] != '"') continue;
      // The cached closing quote is reused while k+1 lies within its searched span, so repeated
      // searches over the same text are avoided.
      if (!(k + 1 >= quote_from && k + 1 <= quote_at)) {
        quote_from = k + 1;
        quote_at = xml.find('"', k + 1);
      }
      const size_t close = quote_at;
      // An unclosed quote ends the whole scan.
      if (close == std::string_view::npos) break;
      const std::string_view value = xml.substr(k + 1, close - k - 1);
      if (!IsCandidate(kind, value)) continue;
      // Values already in the table are skipped, so third and later occurrences add nothing.
      if (table_.FindExact(value) != WbxmlStringTable::kNotFound) continue;
      const bool seen = seen_once.count(value) != 0;
      if (seen) {
        // The table is capped at 16384 bytes, counting a terminator byte per entry; a value that
        // would overflow it is left out.
        if (table_.size() + value.size() + 1 <= kMaxStringTable) table_.Add(value);
      } else if (seen_bytes + value.size() + 1 <= kMaxSeenOnce) {
        seen_once.insert(value);
        seen_bytes += value.size() + 1;
      }
    }
  }

  static bool IsCandidate(char kind, std::string_view value) {
    // Only lengths 3 through 8192 are considered.
    if (value.size() < kMinCandidate || value.size() > kMaxCandidate) return false;
    // Values with '$', '&' or any byte of 0x80 or above are never shared.
    for (char c : value)
      if (c == '$' || c == '&' || static_cast<unsigned char>(c) >= 0x80) return false;
    ProvToken t;
    switch (kind) {
      case 't': {
        const ProvToken* type = FindProvToken(kTypes, value);
        // Only types without a token are candidates, plus WLAN. Other tokens are checked
        // regardless of mode or page, so BEARERINFO is never shared even when it is written as
        // text.
        return type == nullptr || type->token == kWlanValue;
      }
      case 'n':
        return !FindNameToken(value, t);
      default:
        return FindProvToken(kValues, value) == nullptr;
    }
  }

  const OmaProvisioningSettings settings_;
  // Per-document mode: set from the setting, then possibly turned on by a version attribute.
  bool v12_;
};

}  // namespace

std::size_t OTAOMACompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  // Settings are read again on every call, and each call gets a new compiler with an empty page,
  // mode and string table.
  return ProvisioningCompiler(ReadOmaProvisioningSettings()).Compile(xml, out, utf8);
}

}  // namespace gw
