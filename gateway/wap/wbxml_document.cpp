// Shared attribute rules and the fixed-header compiler base.
#include "gateway/wap/wbxml_document.h"

#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"

namespace gw {

// Linear scan; the first entry whose name matches in any case wins. Because 0 signals absence, no
// table may use token 0.
uint8_t FindToken(std::span<const WbxmlToken> table, std::string_view name) {
  for (const WbxmlToken& t : table)
    if (common::EqualsNoCase(t.name, name)) return t.token;
  return 0;
}

const char* UrlAttribute(const char* p, const char* end, size_t name_length,
                         std::span<const UrlPrefix> prefixes, uint8_t plain,
                         std::vector<uint8_t>& attrs, const WbxmlStringTable& table,
                         TextCharset& charset) {
  std::string value;
  bool has_value = false;
  p = ReadValueAfterName(p + name_length, end, value, has_value);
  // A bare name with no '=' writes nothing, not even plain.
  if (!has_value) return p;
  uint8_t token = plain;
  size_t cut = 0;
  for (const UrlPrefix& u : prefixes) {
    if (common::StartsWithNoCase(value, u.prefix)) {
      token = u.token;
      cut = u.prefix.size();
      break;
    }
  }
  attrs.push_back(token);
  // Only the part after the matched prefix is encoded, with the caller's table and charset.
  EncodeWbxmlAttributeValue(table, std::string_view(value).substr(cut), attrs, charset);
  return p;
}

const char* DateAttribute(const char* p, const char* end, size_t name_length, uint8_t token,
                          std::vector<uint8_t>& attrs) {
  std::string value;
  bool has_value = false;
  p = ReadValueAfterName(p + name_length, end, value, has_value);
  // The date is written only when WbxmlEncodeDateTime reports a nonzero result. The OPAQUE length
  // and bytes are taken from value as it stands after that call.
  if (has_value && WbxmlEncodeDateTime(value) > 0) {
    attrs.push_back(token);
    attrs.push_back(kWbxmlOpaque);
    common::EncodeUintvar(static_cast<uint32_t>(value.size()), attrs);
    attrs.insert(attrs.end(), value.begin(), value.end());
  }
  return p;
}

const char* ChoiceAttribute(const char* p, const char* end, size_t name_length, uint8_t first,
                            std::span<const WbxmlToken> values, std::vector<uint8_t>& attrs) {
  std::string value;
  bool has_value = false;
  p = ReadValueAfterName(p + name_length, end, value, has_value);
  // Exactly one byte is always written: a missing value or one not in values falls back to first.
  const uint8_t chosen = has_value ? FindToken(values, value) : 0;
  attrs.push_back(chosen != 0 ? chosen : first);
  return p;
}

const char* TextAttribute(const char* p, const char* end, size_t name_length, uint8_t token,
                          std::vector<uint8_t>& attrs, const WbxmlStringTable& table,
                          TextCharset& charset) {
  std::string value;
  bool has_value = false;
  p = ReadValueAfterName(p + name_length, end, value, has_value);
  if (has_value) {
    attrs.push_back(token);
    EncodeWbxmlAttributeValue(table, value, attrs, charset);
  }
  return p;
}

// A case-sensitive search for the first "<" plus the root name. npos makes Compile return 0 with
// nothing written.
size_t FixedHeaderCompiler::FindRoot(std::string_view xml) {
  return xml.find("<" + std::string(root_));
}

void FixedHeaderCompiler::WriteHeader(std::vector<uint8_t>& out) {
  // Only the three header bytes: the string table length is written by Compile after the scan.
  out.insert(out.end(), {version_, public_id_, kWbxmlCharsetUtf8});
}

bool FixedHeaderCompiler::LookUp(std::string_view name, WbxmlElement& element) {
  element.token = FindToken(tags_, name);
  return element.token != 0;
}

bool FixedHeaderCompiler::IsStopElement(std::string_view name) {
  // The end tag of the root, matched in any case, stops the scan, and so does a self-closed root.
  return common::EqualsNoCase(name, root_);
}

}  // namespace gw
