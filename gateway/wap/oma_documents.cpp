// OMADRMCompile (DRM 1.0 rights objects), OMAROAPCompile (DRM 2.0 ROAP
// triggers), OMAEMNCompile (e-mail notifications) and NokiaPoCCompile
// (push-to-talk settings).
#include <string>

#include "common/digest/base64.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_document.h"

namespace gw {
namespace {

// Version byte at the start of the DRM, ROAP and EMN headers; the golden bytes for those three
// begin with 03, while PoC passes 0x01 instead.
constexpr uint8_t kVersion13 = 0x03;

// The ODRL URIs are shared: DRM compares namespace declarations against them, and ROAP maps them
// to value tokens.
constexpr std::string_view kOdrlEx = "http://odrl.net/1.1/ODRL-EX";
constexpr std::string_view kOdrlDd = "http://odrl.net/1.1/ODRL-DD";
// Used only by the ROAP value table; the DRM signature namespace is a different string with a
// trailing '/'.
constexpr std::string_view kXmlDsig = "http://www.w3.org/2000/09/xmldsig#";

// ---- DRM rights ------------------------------------------------------------

constexpr WbxmlToken kDRMTags[] = {
    {"o-ex:rights", 0x05},   {"o-ex:context", 0x06},   {"o-dd:version", 0x07},
    {"o-dd:uid", 0x08},      {"o-ex:agreement", 0x09}, {"o-ex:asset", 0x0A},
    {"ds:KeyInfo", 0x0B},    {"ds:KeyValue", 0x0C},    {"o-ex:permission", 0x0D},
    {"o-dd:play", 0x0E},     {"o-dd:display", 0x0F},   {"o-dd:execute", 0x10},
    {"o-dd:print", 0x11},    {"o-ex:constraint", 0x12}, {"o-dd:count", 0x13},
    {"o-dd:datetime", 0x14}, {"o-dd:start", 0x15},     {"o-dd:end", 0x16},
    {"o-dd:interval", 0x17},
};

// A namespace declaration: its start token, written at once, and the
// namespace that has a value token after it.
struct NamespaceAttribute {
  // Attribute name, matched case-insensitively as a whole word at the current position.
  std::string_view name;
  // Pushed as soon as the name matches, so a declaration without a value still writes it.
  uint8_t token;
  // The one value, compared case-insensitively, that is written as value_token instead of as a
  // string.
  std::string_view known;
  uint8_t value_token;
};
// Only an exact "#/" value gets 0x87 for xmlns:ds; the plain "#" form is written in full as an
// inline string.
const NamespaceAttribute kDRMNamespaces[] = {
    {"xmlns:o-ex", 0x05, kOdrlEx, 0x85},
    {"xmlns:o-dd", 0x06, kOdrlDd, 0x86},
    {"xmlns:ds", 0x07, "http://www.w3.org/2000/09/xmldsig#/", 0x87},
};

// Golden documents begin "03 0E": the version byte, then public identifier 0x0E.
class DRMCompiler : public FixedHeaderCompiler {
 public:
  DRMCompiler() : FixedHeaderCompiler("OMADRMCompile", "o-ex:rights", kVersion13, 0x0E, kDRMTags) {}

 protected:
  // Returns the position after the attribute, or nullptr when no declaration in the table starts
  // at p.
  const char* MatchAttribute(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs) override {
    // The first table entry whose name matches wins; the other two are not tried.
    for (const NamespaceAttribute& ns : kDRMNamespaces) {
      if (!StartsWithWordNoCase(p, end, ns.name)) continue;
      attrs.push_back(ns.token);
      std::string value;
      bool has_value = false;
      p = ReadValueAfterName(p + ns.name.size(), end, value, has_value);
      // For example, xmlns:o-ex with the ODRL-EX URI writes 05 85, and xmlns:o-dd="x" writes 06
      // followed by the inline string "x".
      if (has_value && common::EqualsNoCase(value, ns.known)) attrs.push_back(ns.value_token);
      else if (has_value) EncodeWbxmlAttributeValue(table_, value, attrs, charset_);
      return p;
    }
    return nullptr;
  }

  // The text right after <ds:KeyValue> is the key in base64: opaque bytes.
  void Text(std::string_view text, bool cdata) override {
    // previous_start_ decides this, so only text that comes directly after the KeyValue start tag
    // is decoded.
    if (!common::EqualsNoCase(previous_start_, "ds:KeyValue")) {
      FixedHeaderCompiler::Text(text, cdata);
      return;
    }
    // The golden key "\n AAECAw==\n" decodes to 00 01 02 03, so the surrounding newlines and
    // spaces are not a problem.
    const std::vector<uint8_t> key = common::Base64DecodeBuffer(text);
    // Input that decodes to nothing, such as "!!", writes no bytes at all, not even an empty
    // opaque.
    if (key.empty()) return;
    // Written as the opaque token, the byte count as a uintvar, and then the raw bytes: C3 04 00
    // 01 02 03 for the four-byte key.
    body_.push_back(kWbxmlOpaque);
    common::EncodeUintvar(static_cast<uint32_t>(key.size()), body_);
    body_.insert(body_.end(), key.begin(), key.end());
  }
};

// ---- ROAP trigger ----------------------------------------------------------

constexpr WbxmlToken kROAPTags[] = {
    {"roap:roapTrigger", 0x05},     {"roapTrigger", 0x05},         {"registrationRequest", 0x06},
    {"roAcquisition", 0x07},        {"joinDomain", 0x08},          {"leaveDomain", 0x09},
    {"signature", 0x0A},            {"encKey", 0x0B},              {"riID", 0x0C},
    {"riAlias", 0x0D},              {"nonce", 0x0E},               {"roapURL", 0x0F},
    {"domainID", 0x10},             {"domainAlias", 0x11},         {"roap:domainID", 0x12},
    {"roID", 0x13},                 {"roAlias", 0x14},             {"contentID", 0x15},
    {"roap:X509SPKIHash", 0x16},    {"X509SPKIHash", 0x16},        {"keyIdentifier", 0x17},
    {"hash", 0x18},                 {"ds:SignedInfo", 0x19},       {"ds:SignatureValue", 0x1A},
    {"ds:KeyInfo", 0x1B},           {"ds:CanonicalizationMethod", 0x1C},
    {"ds:CanonicalisationMethod", 0x1C}, {"ds:SignatureMethod", 0x1D}, {"ds:Reference", 0x1E},
    {"ds:RetrievalMethod", 0x1F},   {"ds:Transforms", 0x20},       {"ds:DigestMethod", 0x21},
    {"ds:DigestValue", 0x22},       {"ds:Transform", 0x23},        {"xenc:EncryptionMethod", 0x24},
    {"xenc:CipherData", 0x25},      {"xenc:CipherValue", 0x26},    {"extendedTrigger", 0x27},
    {"trgLeaveDomain", 0x28},       {"deviceID", 0x29},
};

constexpr WbxmlToken kROAPAttributes[] = {
    {"xsi:type", 0x05},   {"xmlns:roap", 0x06}, {"xmlns:xsi", 0x07},    {"xmlns:xenc", 0x08},
    {"xmlns:ds", 0x09},   {"xmlns:o-ex", 0x0A}, {"xmlns:o-dd", 0x0B},   {"xmlns:oma-dd", 0x0C},
    {"version", 0x0D},    {"proxy", 0x0E},      {"id", 0x0F},           {"algorithm", 0x11},
    {"URI", 0x13},        {"type", 0x14},
};

constexpr WbxmlToken kROAPValues[] = {
    {"urn:oma:bac:dldrm:roap-1.0", 0x85},
    {kOdrlEx, 0x86},
    {kOdrlDd, 0x87},
    {"http://www.openmobilealliance.com/oma-dd", 0x88},
    {kXmlDsig, 0x89},
    {"http://www.w3.org/2001/04/xmlenc#", 0x8A},
    {"http://www.w3.org/2001/XMLSchema", 0x8B},
    {"http://www.w3.org/2001/XMLSchema-instance", 0x8B},
    {"roap:X509SPKIHash", 0x8C},
    {"http://www.w3.org/2000/09/xmldsig#sha1", 0x8D},
    {"http://www.w3.org/2001/10/xml-exc-c14n#", 0x8E},
    {"http://www.w3.org/2000/09/xmldsig#hmac-sha1", 0x8F},
    {"1.0", 0x90},
    {"1.1", 0x90},
    {"2.0", 0x91},
    {"2.1", 0x92},
    {"identificationRequest", 0x93},
    {"roUploadRequest", 0x94},
    {"meteringReport", 0x95},
    {"leaveDomain", 0x96},
};

// Golden documents begin "03 13": the version byte, then public identifier 0x13.
class ROAPCompiler : public FixedHeaderCompiler {
 public:
  ROAPCompiler() : FixedHeaderCompiler("OMAROAPCompile", "roap:roapTrigger", kVersion13, 0x13, kROAPTags) {}

 protected:
  const char* MatchAttribute(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs) override {
    // Entries are tried in table order; whole-word matching keeps "type" from matching inside
    // "xsi:type".
    for (const WbxmlToken& a : kROAPAttributes) {
      if (!StartsWithWordNoCase(p, end, a.name)) continue;
      uint8_t token = a.token;
      // "id" and "algorithm" in exactly that case differ from every other spelling.
      if ((token == 0x0F || token == 0x11) && std::string_view(p, a.name.size()) != a.name) ++token;
      // Traced: id gives 0F and ID gives 10; algorithm gives 11 and Algorithm gives 12.
      attrs.push_back(token);
      std::string value;
      bool has_value = false;
      p = ReadValueAfterName(p + a.name.size(), end, value, has_value);
      // Without a value, only the start token is written.
      if (!has_value) return p;
      // A zero from FindToken means no listed value matched, so the value goes out as a string;
      // "2.1" gives 0x92.
      if (uint8_t value_token = FindToken(kROAPValues, value)) attrs.push_back(value_token);
      else EncodeWbxmlAttributeValue(table_, value, attrs, charset_);
      return p;
    }
    return nullptr;
  }

  // An element opened and closed with only blanks between is written empty.
  const char* AfterStartTag(const char* p, const char* end, const WbxmlElement& element,
                            bool& content) override {
    // q only looks ahead; returning p leaves the input where it was, and content is unchanged.
    const char* q = p;
    while (q < end && IsXmlBlank(*q)) ++q;
    // Only an end tag can follow the blanks; any text or child element keeps the content.
    if (end - q < 2 || q[0] != '<' || q[1] != '/') return p;
    q += 2;
    // The end tag's name must be the element's own name; any other name leaves p unchanged.
    if (!StartsWithWordNoCase(q, end, element.name)) return p;
    q += element.name.size();
    while (q < end && IsXmlBlank(*q)) ++q;
    // Blanks are allowed before the '>'; anything else keeps the element as written.
    if (q == end || *q != '>') return p;
    // "<nonce> </nonce>" so becomes the single byte 0E, without the content bit.
    content = false;
    return q + 1;
  }
};

// ---- E-mail notification ---------------------------------------------------

constexpr WbxmlToken kEMNTags[] = {{"emn", 0x05}};
constexpr UrlPrefix kMailbox[] = {{"http://www.", 0x0B}, {"http://", 0x0A}, {"https://www.", 0x0D},
                                  {"https://", 0x0C},    {"mailat:", 0x07}, {"pop://", 0x08},
                                  {"imap://", 0x09}};

class EMNCompiler : public FixedHeaderCompiler {
 public:
  // Golden documents begin "03 0D": the version byte, then public identifier 0x0D.
  EMNCompiler() : FixedHeaderCompiler("OMAEMNCompile", "emn", kVersion13, 0x0D, kEMNTags) {}

 protected:
  const char* MatchAttribute(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs) override {
    // 9 is the length of "timestamp". In the golden bytes a valid date comes out as 05 followed by
    // an opaque of packed digits, and "x" writes nothing.
    if (StartsWithWordNoCase(p, end, "timestamp")) return DateAttribute(p, end, 9, 0x05, attrs);
    // 7 is the length of "mailbox"; without a known prefix the value is written after 0x06 as a
    // string.
    if (StartsWithWordNoCase(p, end, "mailbox"))
      return UrlAttribute(p, end, 7, kMailbox, 0x06, attrs, table_, charset_);
    return nullptr;
  }
};

// ---- Push-to-talk settings -------------------------------------------------

constexpr WbxmlToken kPoCTags[] = {{"characteristic", 0x0F}, {"parm", 0x0E}};
constexpr WbxmlToken kPoCAttributes[] = {{"name", 0x0F}, {"type", 0x10}, {"value", 0x11}};

class PoCCompiler : public FixedHeaderCompiler {
 public:
  // Golden documents begin "01 01": the version byte 0x01, then public identifier 0x01.
  PoCCompiler() : FixedHeaderCompiler("NokiaPoCCompile", "characteristic", 0x01, 0x01, kPoCTags) {}

 protected:
  // Several top-level characteristic elements make one document.
  bool IsStopElement(std::string_view) override { return false; }
  const char* MatchAttribute(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs) override {
    // Each of name, type and value is written as its token followed by the text; name="n" gives 0F
    // 03 6E 00.
    for (const WbxmlToken& a : kPoCAttributes)
      if (StartsWithWordNoCase(p, end, a.name))
        return TextAttribute(p, end, a.name.size(), a.token, attrs, table_, charset_);
    return nullptr;
  }
};

}  // namespace

// Each entry point builds a new compiler per call, so state such as previous_start_ and the string
// table starts empty every time.
std::size_t OMADRMCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  return DRMCompiler().Compile(xml, out, utf8);
}

std::size_t OMAROAPCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  return ROAPCompiler().Compile(xml, out, utf8);
}

std::size_t OMAEMNCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  return EMNCompiler().Compile(xml, out, utf8);
}

std::size_t NokiaPoCCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  return PoCCompiler().Compile(xml, out, utf8);
}

}  // namespace gw
