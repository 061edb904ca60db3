// The scan loop of the WBXML compilers and the readers they share.
#include "gateway/wap/wbxml_frame.h"

#include "common/strings/strings.h"
#include "common/text/code_pages.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/wap/wap_env.h"

namespace gw {
namespace {

// Longer encoding names are cut at this many characters before the code page lookup.
constexpr size_t kMaxEncodingName = 99;

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsXmlBlank(*p)) ++p;
  return p;
}

// Blanks are skipped only when a control character (a line break) comes first.
const char* SkipBlanksAfterControl(const char* p, const char* end) {
  return p < end && IsXmlControl(*p) ? SkipBlanks(p, end) : p;
}

const char* PastClosingBracket(const char* p, const char* end) {
  while (p < end && *p != '>') ++p;
  // Returns end when no '>' remains, which ends the scan loop.
  return p < end ? p + 1 : end;
}

}  // namespace

// ---- Shared readers --------------------------------------------------------

XmlPrologue ReadXmlPrologue(std::string_view xml, bool utf8) {
  XmlPrologue prologue;
  prologue.utf8 = utf8;
  // Only the first "<?xml" is read, and a declaration with no '>' leaves the caller's settings
  // untouched.
  const size_t open = xml.find("<?xml");
  if (open == std::string_view::npos) return prologue;
  const size_t close = xml.find('>', open);
  if (close == std::string_view::npos) return prologue;
  const std::string_view decl = xml.substr(open, close - open);
  size_t k = common::FindNoCase(decl, "encoding");  // just after the word
  if (k != common::kNone) {
    while (k < decl.size() && IsXmlBlank(decl[k])) ++k;
    if (k < decl.size() && decl[k] == '=') ++k;
    while (k < decl.size() && IsXmlBlank(decl[k])) ++k;
    char quote = 0;
    // The quote is optional. Unquoted, a space ends the name, so both encoding="ISO-8859-1" and
    // encoding = ISO-8859-1 give "ISO-8859-1".
    if (k < decl.size() && (decl[k] == '"' || decl[k] == '\'')) quote = decl[k++];
    std::string name;
    while (k < decl.size() && name.size() < kMaxEncodingName && !IsXmlControl(decl[k]) &&
           decl[k] != '"' && decl[k] != '\'' && !(quote == 0 && decl[k] == ' '))
      name.push_back(decl[k++]);
    if (!name.empty()) prologue.code_page = common::CharsetToCodePage(name);
  }
  // "UTF-8" anywhere in the declaration, in any case and in any attribute, forces UTF-8. The
  // caller's true is never turned back to false.
  if (common::FindNoCase(decl, "UTF-8") != common::kNone) prologue.utf8 = true;
  return prologue;
}

// p may sit on the '='. A quoted value runs to the matching quote, so 'a>b' keeps the '>', and an
// unclosed quote runs to end. An unquoted value stops before a quote, '>' or '/'.
const char* XmlReadAttributeValue(const char* p, const char* end, std::string& value) {
  value.clear();
  if (p < end && *p == '=') ++p;
  p = SkipBlanks(p, end);
  if (p < end && (*p == '"' || *p == '\'')) {
    const char quote = *p++;
    const char* start = p;
    while (p < end && *p != quote) ++p;
    value.assign(start, p);
    return p < end ? p + 1 : end;
  }
  const char* start = p;
  while (p < end && *p != '"' && *p != '\'' && *p != '>' && *p != '/') ++p;
  value.assign(start, p);
  return p;
}

const char* XmlReadAttributeName(const char* p, const char* end, std::string& name) {
  name.clear();
  p = SkipBlanks(p, end);
  // A stray '=' with no name has its value read and dropped, leaving name empty.
  if (p < end && *p == '=') {
    std::string dropped;
    return XmlReadAttributeValue(p, end, dropped);
  }
  if (p < end && (*p == '"' || *p == '\'')) {
    const char quote = *p++;
    const char* start = p;
    while (p < end && *p != quote) ++p;
    name.assign(start, p);
    if (p < end) ++p;
  } else {
    const char* start = p;
    while (p < end && !IsXmlBlank(*p) && *p != '"' && *p != '\'' && *p != '=' && *p != '>' &&
           *p != '/')
      ++p;
    name.assign(start, p);
  }
  // Trailing blanks are skipped too, so p lands on '=' or on the next attribute.
  return SkipBlanks(p, end);
}

void WbxmlSwitchPage(uint8_t& current, std::vector<uint8_t>& out, uint8_t page) {
  // The output and current change only when the page differs, so repeated calls for the same page
  // write nothing.
  if (current == page) return;
  out.push_back(kWbxmlSwitchPage);
  out.push_back(page);
  current = page;
}

size_t FindTypeNameValueAttribute(std::string_view text, size_t from) {
  // A new finder each call, so nothing is cached between calls.
  return TypeNameValueFinder(text).Next(from);
}

// A cached position is kept while it is still at or after from. It is searched again only when
// unknown or behind from, and npos is never searched again. For "name=a type=b", Next(0) gives 0;
// Next(1) finds no further "name=" and gives 7, the "type=".
size_t TypeNameValueFinder::Next(size_t from) {
  static constexpr std::string_view kWords[] = {"type=", "name=", "value="};
  size_t best = std::string_view::npos;
  for (size_t i = 0; i < 3; ++i) {
    if (!known_[i] || (next_[i] != std::string_view::npos && next_[i] < from)) {
      next_[i] = text_.find(kWords[i], from);
      known_[i] = true;
    }
    if (next_[i] < best) best = next_[i];
  }
  return best;
}

bool StartsWithWordNoCase(const char* p, const char* end, std::string_view word) {
  // The length is checked first, so the comparison never reads past end.
  return static_cast<size_t>(end - p) >= word.size() &&
         common::EqualsNoCase(std::string_view(p, word.size()), word);
}

const char* ReadValueAfterName(const char* p, const char* end, std::string& value,
                               bool& has_value) {
  const char* q = SkipBlanks(p, end);
  has_value = q < end && *q == '=';
  value.clear();
  // Without '=' the original p comes back, so the blanks before the next attribute stay for the
  // caller.
  return has_value ? XmlReadAttributeValue(q, end, value) : p;
}

// ---- Scan loop -------------------------------------------------------------

size_t WbxmlCompiler::Compile(std::string_view xml, std::vector<uint8_t>& out, bool utf8) {
  // Text from the first NUL on is ignored.
  xml = xml.substr(0, xml.find('\0'));
  const XmlPrologue prologue = ReadXmlPrologue(xml, utf8);
  const size_t root = FindRoot(xml);
  // A missing root returns before anything is written to out.
  if (root == std::string_view::npos) return 0;
  charset_ = TextCharset(prologue.code_page, prologue.utf8);
  // Kept so that a refusal can cut out back to its old size and the return can count only this
  // document's bytes.
  const size_t start = out.size();
  WriteHeader(out);
  BeginDocument(xml);

  const char* p = xml.data() + root;
  const char* const end = xml.data() + xml.size();
  while (p < end && !stop_) p = *p == '<' ? Markup(p + 1, end) : TextRun(p, end);
  if (refused_) {
    out.resize(start);
    return 0;
  }
  // Any element still open gets its END here, so the body is always balanced.
  CloseOpenElements();

  // The table is written after the scan because compiling text may add strings. The layout is
  // header, table length (uintvar), table, body; for SyncML the length is 30, written 1E.
  common::EncodeUintvar(static_cast<uint32_t>(table_.size()), out);
  out.insert(out.end(), table_.bytes().begin(), table_.bytes().end());
  out.insert(out.end(), body_.begin(), body_.end());
  return out.size() - start;
}

const char* WbxmlCompiler::Markup(const char* p, const char* end) {
  p = SkipBlanks(p, end);
  const char* name_end = p;
  while (name_end < end && *name_end != '/' && *name_end != '>' && !IsXmlBlank(*name_end))
    ++name_end;
  // "</x" and "< /x" both reach EndTag, since blanks after '<' are skipped.
  if (name_end == p && p < end && *p == '/') return EndTag(p + 1, end);
  // Anything not starting with '!' goes to StartTag, including "<?xml ...?>", whose name "?xml" is
  // then not found and skipped.
  if (name_end == p || *p != '!') return StartTag(std::string_view(p, name_end - p), name_end, end);

  // Comments, CDATA and declarations interrupt an element's content as far as previous_start_ is
  // concerned.
  previous_start_.clear();
  if (StartsWithWordNoCase(p, end, "![CDATA[")) {
    const char* text = p + 8;
    const char* q = text;
    // '[' and ']' inside are paired, so "a[b]c" is kept whole; the first unpaired ']' ends the
    // text.
    for (int depth = 0; q < end; ++q) {
      if (*q == '[') ++depth;
      else if (*q == ']' && depth-- == 0) break;
    }
    Text(std::string_view(text, q - text), true);
    while (q < end && *q == ']') ++q;
    q = SkipBlanks(q, end);
    if (q < end && *q == '>') ++q;
    return SkipBlanksAfterControl(q, end);
  }
  // A comment or declaration: up to the '>' that closes it, nested pairs counted.
  const char* q = p + 1;
  // Nested '<' '>' pairs are counted, so "<!DOCTYPE x [<!ENTITY a 'b'>]>" ends at its last '>'.
  for (int depth = 0; q < end; ++q) {
    if (*q == '<') ++depth;
    else if (*q == '>' && depth-- == 0) break;
  }
  return SkipBlanksAfterControl(q < end ? q + 1 : end, end);
}

const char* WbxmlCompiler::StartTag(std::string_view name, const char* p, const char* end) {
  WbxmlElement element;
  element.name.assign(name);
  // An unknown or empty name skips the whole tag with its attributes. Its content is still
  // compiled later as text by TextRun.
  if (name.empty() || !LookUp(name, element)) {
    previous_start_.clear();
    return SkipBlanksAfterControl(PastClosingBracket(p, end), end);
  }
  // Bounds on the work and memory one request can cost: no document of
  // these kinds comes near them.
  if (stack_.size() >= kMaxWbxmlDepth || ++elements_ > kMaxWbxmlElements) {
    Log(stack_.size() >= kMaxWbxmlDepth
            ? "Document refused -- elements nested deeper than " + std::to_string(kMaxWbxmlDepth)
            : "Document refused -- more than " + std::to_string(kMaxWbxmlElements) + " elements");
    // refused_ makes Compile discard everything written for this document and return 0.
    refused_ = stop_ = true;
    return end;
  }
  // Pushed before attributes and content are read, so AfterStartTag and nested calls see it as
  // open.
  stack_.push_back(element.name);
  BeforeTag(element);
  std::vector<uint8_t> attrs;
  bool empty = false;
  p = ReadAttributes(p, end, element, attrs, empty);
  bool content = !empty;
  // AfterStartTag may clear content, in which case the element is popped like a self-closed one.
  if (content) p = AfterStartTag(p, end, element, content);
  if (!content) stack_.pop_back();
  // The tag byte is written only after the attributes are read, because its attribute flag depends
  // on whether any bytes were produced. The attribute bytes follow the tag, closed by END.
  WriteTag(element, !attrs.empty(), content);
  if (!attrs.empty()) {
    body_.insert(body_.end(), attrs.begin(), attrs.end());
    body_.push_back(kWbxmlEnd);
  }
  // A self-closed root is the whole document.
  if (!content && stack_.empty() && IsStopElement(element.name)) stop_ = true;
  // Only an element left open with content is remembered; every other kind of markup and text
  // clears this.
  previous_start_ = content ? element.name : std::string();
  return SkipBlanks(p, end);
}

const char* WbxmlCompiler::ReadAttributes(const char* p, const char* end,
                                          const WbxmlElement& element,
                                          std::vector<uint8_t>& attrs, bool& empty) {
  // Quoted runs are skipped whole, so a '>' or '/' inside quotes does not end the tag. A '/' met
  // anywhere else marks the element empty and skips to '>'.
  while (p < end && *p != '>') {
    if (IsXmlBlank(*p)) {
      ++p;
    } else if (*p == '/') {
      empty = true;
      return PastClosingBracket(p, end);
    } else if (const char* q = MatchAttribute(p, end, element, attrs); q != nullptr && q > p) {
      p = q;
    } else if (*p == '"' || *p == '\'') {
      const char quote = *p++;
      while (p < end && *p != quote) ++p;
      if (p < end) ++p;
    } else {
      ++p;
    }
  }
  return p < end ? p + 1 : end;
}

// The default knows no attributes, so each attribute is skipped and none is written.
const char* WbxmlCompiler::MatchAttribute(const char*, const char*, const WbxmlElement&,
                                          std::vector<uint8_t>&) {
  return nullptr;
}

const char* WbxmlCompiler::AfterStartTag(const char* p, const char*, const WbxmlElement&, bool&) {
  return p;
}

void WbxmlCompiler::WriteTag(const WbxmlElement& element, bool attributes, bool content) {
  // 0x80 means attributes follow and 0x40 means content follows: SyncML 0x2D with content becomes
  // 0x6D.
  body_.push_back(static_cast<uint8_t>(element.token | (attributes ? 0x80 : 0) | (content ? 0x40 : 0)));
}

const char* WbxmlCompiler::EndTag(const char* p, const char* end) {
  const char* name_end = p;
  while (name_end < end && *name_end != '>' && !IsXmlBlank(*name_end)) ++name_end;
  const std::string_view name(p, name_end - p);
  previous_start_.clear();
  WbxmlElement element;
  // End tags of unknown elements write nothing, just as their start tags did.
  if (!name.empty() && LookUp(name, element)) {
    size_t open = stack_.size();
    while (open > 0 && !common::EqualsNoCase(stack_[open - 1], name)) --open;
    if (open > 0) {
      // One END per element from the top of the stack down to the match. With [SyncML, SyncBody,
      // Item] and "</SyncBody>", this writes two ENDs and logs Item.
      body_.push_back(kWbxmlEnd);
      AfterFirstEnd();
      while (stack_.size() > open) {
        Log("Closing incomplete tag -- " + stack_.back() + " (did not expect " + std::string(name) + ")");
        stack_.pop_back();
        body_.push_back(kWbxmlEnd);
      }
      stack_.pop_back();
      if (IsStopElement(name)) stop_ = true;
    } else if (stack_.empty()) {
      // A known end tag with nothing open stops the scan.
      stop_ = true;
    } else {
      // Closing every open element for it would write one END too many.
      Log("Ignoring end tag -- " + std::string(name) + " (not open)");
    }
  }
  p = PastClosingBracket(name_end, end);
  // Spaces before text stay part of it; blanks before the next tag do not.
  const char* q = SkipBlanks(p, end);
  // Blanks after '>' are skipped only before a line break, another tag or the end; in "</a> b" the
  // space stays with "b".
  return (p < end && IsXmlControl(*p)) || q == end || *q == '<' ? q : p;
}

const char* WbxmlCompiler::TextRun(const char* p, const char* end) {
  std::string run;
  while (p < end && *p != '<') {
    // A control character and the blanks after it shrink to one space, so "a\n   b" becomes "a b".
    if (IsXmlControl(*p)) {
      run.push_back(' ');
      p = SkipBlanks(p, end);
    } else {
      run.push_back(*p++);
    }
  }
  // The run is never empty, since Compile calls this only when p is not on '<'.
  Text(run, false);
  previous_start_.clear();
  return SkipBlanks(p, end);
}

// The CDATA flag makes no difference here.
void WbxmlCompiler::Text(std::string_view text, bool) { EncodeContentPieces(text); }

// Pieces are cut by WbxmlTextPieceEnd under the current charset and are at most kMaxTextPiece
// bytes each; each piece is encoded with the shared string table.
void WbxmlCompiler::EncodeContentPieces(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t next = WbxmlTextPieceEnd(text, i, kMaxTextPiece, charset_);
    EncodeWbxmlContent(table_, text.substr(i, next - i), body_, charset_);
    i = next;
  }
}

void WbxmlCompiler::CloseOpenElements() {
  while (!stack_.empty()) {
    // Innermost first, one log line and one END per element.
    Log("Closing incomplete tag -- " + stack_.back());
    stack_.pop_back();
    body_.push_back(kWbxmlEnd);
  }
}

// Lines go out under the compiler's own tag, for example "SyncMLCompile".
void WbxmlCompiler::Log(const std::string& text) const { WapLog(log_tag_, text); }

}  // namespace gw
