// Pieces that the document compilers share on top of the frame: name-token
// tables, the attribute rules that recur (URL prefixes, dates, choices,
// plain text) and a compiler base for documents with a fixed header and one
// root element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wap/wbxml_frame.h"

namespace gw {

struct WbxmlToken {
  std::string_view name;
  uint8_t token;
};

// Token of name in the table, compared without regard to case; 0 when absent.
uint8_t FindToken(std::span<const WbxmlToken> table, std::string_view name);

// A URL attribute's value prefix and the start token it selects.
struct UrlPrefix {
  std::string_view prefix;
  uint8_t token;
};

// The attribute rules below take p at an attribute name of name_length
// bytes, read the value when '=' follows, append to attrs and return the
// position after the attribute.

// The first matching prefix (any case) gives the start token and is
// removed; with none, plain stands before the whole value. Nothing without
// a value.
const char* UrlAttribute(const char* p, const char* end, size_t name_length,
                         std::span<const UrlPrefix> prefixes, uint8_t plain,
                         std::vector<uint8_t>& attrs, const WbxmlStringTable& table,
                         TextCharset& charset);
// The start token, OPAQUE and the packed date; nothing when there is no
// value or it has no digit.
const char* DateAttribute(const char* p, const char* end, size_t name_length, uint8_t token,
                          std::vector<uint8_t>& attrs);
// first is written whatever follows; a value among values replaces it.
const char* ChoiceAttribute(const char* p, const char* end, size_t name_length, uint8_t first,
                            std::span<const WbxmlToken> values, std::vector<uint8_t>& attrs);
// The start token and the value as text; nothing without a value.
const char* TextAttribute(const char* p, const char* end, size_t name_length, uint8_t token,
                          std::vector<uint8_t>& attrs, const WbxmlStringTable& table,
                          TextCharset& charset);

// A document with a fixed header (version, public identifier, UTF-8), an
// empty string table, tags from one table, and a root element whose end tag
// ends the compilation.
class FixedHeaderCompiler : public WbxmlCompiler {
 protected:
  FixedHeaderCompiler(const char* log_tag, std::string_view root, uint8_t version,
                      uint8_t public_id, std::span<const WbxmlToken> tags)
      : WbxmlCompiler(log_tag), root_(root), version_(version), public_id_(public_id), tags_(tags) {}

  size_t FindRoot(std::string_view xml) override;
  void WriteHeader(std::vector<uint8_t>& out) override;
  bool LookUp(std::string_view name, WbxmlElement& element) override;
  bool IsStopElement(std::string_view name) override;

  const std::string_view root_;  // root element name; its start text is "<" and the name

 private:
  const uint8_t version_;
  const uint8_t public_id_;
  const std::span<const WbxmlToken> tags_;
};

}  // namespace gw
