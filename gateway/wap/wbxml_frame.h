// The frame that every WBXML compiler of the gateway runs on: the XML
// declaration, the WBXML header and string table, one forward scan over the
// XML text with a tag stack that keeps the output well nested, and the
// attribute readers. Each document kind derives from WbxmlCompiler and
// gives its vocabulary through the hooks. No XML parser, no tree: one pass,
// everything local to one compilation; no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wap/wbxml_text.h"

namespace gw {

// What the XML declaration says about the text: its code page (0 when none
// is named or the name is unknown) and whether it is UTF-8 ("UTF-8"
// anywhere in the declaration turns the caller's flag on).
struct XmlPrologue {
  unsigned code_page = 0;
  bool utf8 = false;
};
XmlPrologue ReadXmlPrologue(std::string_view xml, bool utf8);

// Blanks are the bytes 1 to 32; control characters those below 32.
inline bool IsXmlBlank(char c) { return c != 0 && static_cast<unsigned char>(c) <= 32; }
inline bool IsXmlControl(char c) { return static_cast<unsigned char>(c) < 32; }

// p stands on '='. Skips blanks, then reads a value quoted with '"' or '\''
// (up to the same quote or the end) or bare (up to a quote, '>', '/' or the
// end; blanks included). Returns the position after the closing quote, or
// at the byte that ended a bare or unclosed value.
const char* XmlReadAttributeValue(const char* p, const char* end, std::string& value);

// Skips blanks; on '=' reads and drops a value and gives an empty name;
// otherwise reads a name quoted with '"' or '\'' or bare (ending at a blank,
// a quote, '=', '>' or '/') and returns the position after it with the
// blanks after it skipped.
const char* XmlReadAttributeName(const char* p, const char* end, std::string& name);

// Writes SWITCH_PAGE and page when page is not current, and makes it current.
void WbxmlSwitchPage(uint8_t& current, std::vector<uint8_t>& out, uint8_t page);

// Position of the earliest "type=", "name=" or "value=" (exact case) at or
// after from; npos when none.
size_t FindTypeNameValueAttribute(std::string_view text, size_t from);

// The same over a whole text, one call after another with from never going
// back: each word is searched again only once passed, so a walk over all of
// them reads the text about once, whichever words are missing.
class TypeNameValueFinder {
 public:
  explicit TypeNameValueFinder(std::string_view text) : text_(text) {}
  size_t Next(size_t from);

 private:
  std::string_view text_;
  size_t next_[3] = {0, 0, 0};
  bool known_[3] = {false, false, false};
};

// A document nested deeper than this, or with more elements, is refused
// whole (the compiler logs why and appends nothing).
inline constexpr size_t kMaxWbxmlDepth = 64;
inline constexpr size_t kMaxWbxmlElements = 1000000;

// True when the text at p begins with word, without regard to case.
bool StartsWithWordNoCase(const char* p, const char* end, std::string_view word);

// After an attribute name: skips blanks and, on '=', reads the value.
// Returns the position after the value, or p unchanged (has_value false)
// when no '=' follows.
const char* ReadValueAfterName(const char* p, const char* end, std::string& value,
                               bool& has_value);

// An element of the document's vocabulary: its token (without the
// attribute and content bits), its tag code page, and for the provisioning
// compiler whether it is written as a literal.
struct WbxmlElement {
  std::string name;
  uint8_t token = 0;
  uint8_t page = 0;
  bool literal = false;
};

class WbxmlCompiler {
 public:
  explicit WbxmlCompiler(const char* log_tag) : log_tag_(log_tag) {}
  virtual ~WbxmlCompiler() = default;
  WbxmlCompiler(const WbxmlCompiler&) = delete;
  WbxmlCompiler& operator=(const WbxmlCompiler&) = delete;

  // Compiles xml (read up to its first NUL) and appends the WBXML to out.
  // Returns the number of bytes appended; 0, with nothing appended, when the
  // root start text is absent or the document passes kMaxWbxmlDepth or
  // kMaxWbxmlElements. Use each object for one compilation.
  size_t Compile(std::string_view xml, std::vector<uint8_t>& out, bool utf8);

 protected:
  // Position of the root start text in xml (exact case), npos when absent.
  virtual size_t FindRoot(std::string_view xml) = 0;
  // Version, public identifier (and its string index) and charset.
  virtual void WriteHeader(std::vector<uint8_t>& out) = 0;
  // Runs after the header, before the scan (fills the string table).
  virtual void BeginDocument(std::string_view xml) { (void)xml; }
  // Fills element for a start or end tag name; false when the name is not
  // in the vocabulary (the tag is dropped, its content kept).
  virtual bool LookUp(std::string_view name, WbxmlElement& element) = 0;
  // True for the names whose end tag ends the compilation.
  virtual bool IsStopElement(std::string_view name) = 0;
  // Before the element's attributes are read (page switches of the tag).
  virtual void BeforeTag(const WbxmlElement& element) { (void)element; }
  // Reads the rest of a start tag from p, past its '>', appending attribute
  // bytes to attrs; sets empty on "/". The default skips blanks before each
  // item, skips quoted text and single bytes, and asks MatchAttribute.
  virtual const char* ReadAttributes(const char* p, const char* end, const WbxmlElement& element,
                                     std::vector<uint8_t>& attrs, bool& empty);
  // An attribute recognised at p: appends its bytes and returns the
  // position after it (beyond p); null when none is recognised.
  virtual const char* MatchAttribute(const char* p, const char* end, const WbxmlElement& element,
                                     std::vector<uint8_t>& attrs);
  // After the start tag of an element with content, p past its '>'; may
  // clear content (and return a later position) to write it as empty.
  virtual const char* AfterStartTag(const char* p, const char* end, const WbxmlElement& element,
                                    bool& content);
  // Writes the tag byte(s) into body_.
  virtual void WriteTag(const WbxmlElement& element, bool attributes, bool content);
  // A text run (collapsed) or CDATA section content (as it stands).
  virtual void Text(std::string_view text, bool cdata);
  // After the END that an end tag of an open element writes first.
  virtual void AfterFirstEnd() {}

  // Writes text in pieces of kMaxTextPiece bytes as element content.
  void EncodeContentPieces(std::string_view text);
  void Log(const std::string& text) const;

  const char* const log_tag_;
  std::vector<uint8_t> body_;
  WbxmlStringTable table_;
  TextCharset charset_{0, false};
  uint8_t page_ = 0;
  // Name of the start tag that the current item follows directly (empty
  // after any other item).
  std::string previous_start_;

 private:
  const char* Markup(const char* p, const char* end);
  const char* StartTag(std::string_view name, const char* p, const char* end);
  const char* EndTag(const char* p, const char* end);
  const char* TextRun(const char* p, const char* end);
  void CloseOpenElements();

  std::vector<std::string> stack_;  // open elements, innermost last
  bool stop_ = false;
  bool refused_ = false;
  size_t elements_ = 0;
};

}  // namespace gw
