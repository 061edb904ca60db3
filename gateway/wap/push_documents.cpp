// PushSICompile, PushSLCompile, PushCOCompile: the WAP push content
// documents (Service Indication 1.0, Service Loading 1.0, Cache Operation
// 1.0). No attribute value tokens are used: the rest of a URL after its
// prefix token is always an inline string.
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_document.h"

namespace gw {
namespace {

// ---- Service Indication ----------------------------------------------------

constexpr WbxmlToken kSITags[] = {{"si", 0x05}, {"indication", 0x06}, {"info", 0x07}, {"item", 0x08}};
constexpr WbxmlToken kSIActions[] = {{"signal-none", 0x05}, {"signal-low", 0x06}, {"signal-medium", 0x07},
                                {"signal-high", 0x08}, {"delete", 0x09}};
constexpr UrlPrefix kSIHref[] = {{"http://www.", 0x0D}, {"http://", 0x0C}, {"https://www.", 0x0F},
                                 {"https://", 0x0E}};

class SICompiler : public FixedHeaderCompiler {
 public:
  SICompiler() : FixedHeaderCompiler("PushSICompile", "si", 0x02, 0x05, kSITags) {}

 protected:
  const char* MatchAttribute(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs) override {
    if (StartsWithWordNoCase(p, end, "action")) return ChoiceAttribute(p, end, 6, 0x07, kSIActions, attrs);
    // The tests show a created value without digits writes nothing, not even the attribute token.
    if (StartsWithWordNoCase(p, end, "created")) return DateAttribute(p, end, 7, 0x0A, attrs);
    if (StartsWithWordNoCase(p, end, "si-expires")) return DateAttribute(p, end, 10, 0x10, attrs);
    if (StartsWithWordNoCase(p, end, "si-id")) return TextAttribute(p, end, 5, 0x11, attrs, table_, charset_);
    if (StartsWithWordNoCase(p, end, "class")) return TextAttribute(p, end, 5, 0x12, attrs, table_, charset_);
    if (StartsWithWordNoCase(p, end, "href"))
      return UrlAttribute(p, end, 4, kSIHref, 0x0B, attrs, table_, charset_);
    return nullptr;
  }
};

// ---- Service Loading -------------------------------------------------------

constexpr WbxmlToken kSLTags[] = {{"sl", 0x05}};
constexpr WbxmlToken kSLActions[] = {{"execute-low", 0x05}, {"execute-high", 0x06}, {"cache", 0x07}};
constexpr UrlPrefix kSLHref[] = {{"http://www.", 0x0A}, {"http://", 0x09}, {"https://www.", 0x0C},
                                 {"https://", 0x0B}};

class SLCompiler : public FixedHeaderCompiler {
 public:
  SLCompiler() : FixedHeaderCompiler("PushSLCompile", "sl", 0x02, 0x06, kSLTags) {}

 protected:
  const char* MatchAttribute(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs) override {
    // An unknown action such as "later" is written as the fallback 0x06.
    if (StartsWithWordNoCase(p, end, "action")) return ChoiceAttribute(p, end, 6, 0x06, kSLActions, attrs);
    if (StartsWithWordNoCase(p, end, "href"))
      return UrlAttribute(p, end, 4, kSLHref, 0x08, attrs, table_, charset_);
    return nullptr;
  }
};

// ---- Cache Operation -------------------------------------------------------

constexpr WbxmlToken kCOTags[] = {{"co", 0x05}, {"invalidate-object", 0x06}, {"invalidate-service", 0x07}};
constexpr UrlPrefix kCOUri[] = {{"http://www.", 0x07}, {"http://", 0x06}, {"https://www.", 0x09},
                                {"https://", 0x08}};

class COCompiler : public FixedHeaderCompiler {
 public:
  COCompiler() : FixedHeaderCompiler("PushCOCompile", "co", 0x02, 0x07, kCOTags) {}

 protected:
  const char* MatchAttribute(const char* p, const char* end, const WbxmlElement&,
                             std::vector<uint8_t>& attrs) override {
    // The only attribute a CO document writes is uri, for both invalidate elements.
    if (StartsWithWordNoCase(p, end, "uri")) return UrlAttribute(p, end, 3, kCOUri, 0x05, attrs, table_, charset_);
    return nullptr;
  }
};

}  // namespace

std::size_t PushSICompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  // A new compiler for each call, as with the OTA compilers.
  return SICompiler().Compile(xml, out, utf8);
}

std::size_t PushSLCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  return SLCompiler().Compile(xml, out, utf8);
}

std::size_t PushCOCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  return COCompiler().Compile(xml, out, utf8);
}

}  // namespace gw
