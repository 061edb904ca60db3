// Minimal XML scanning: element names and tag attributes.
#include "common/strings/xml_scan.h"

#include "common/strings/strings.h"

namespace common {
namespace {

constexpr std::string_view kCdata = "![CDATA[";

// Any control byte or space counts as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

size_t XmlNextTag(std::string_view text, size_t pos, std::string& name) {
  name.clear();
  // A pos equal to the size is allowed and simply finds nothing.
  if (pos > text.size()) return kNone;
  // A scan starting on a CDATA name resumes at the section's end, so its contents are never taken
  // for tags. An unclosed section ends the scan.
  if (StartsWithNoCase(text.substr(pos), kCdata)) {
    size_t end = FindNoCase(text, "]]>", pos + kCdata.size());
    if (end == kNone) return kNone;
    pos = end;
  }
  // Inside "<!...>", depth counts nested "<" so the declaration ends at its matching ">".
  int depth = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (depth > 0) {
      if (c == '<') ++depth;
      if (c == '>') --depth;
      ++pos;
      continue;
    }
    if (c != '<') {
      ++pos;
      continue;
    }
    ++pos;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < '!') ++pos;
    if (pos >= text.size()) return kNone;
    if (StartsWithNoCase(text.substr(pos), kCdata)) {
      name.assign(kCdata);
      return pos;
    }
    if (text[pos] == '!') {
      depth = 1;  // a comment or declaration: skip to its matching ">"
      ++pos;
      continue;
    }
    size_t end = pos;
    // A "/" is kept only as the first byte, so "</p>" gives "/p" while "<br/>" gives "br".
    while (end < text.size() && text[end] != '>' && static_cast<unsigned char>(text[end]) >= '!' &&
           (text[end] != '/' || end == pos)) {
      ++end;
    }
    // end equals pos only when ">" follows the "<" and its blanks; the scan then moves on from
    // that ">".
    if (end > pos) {
      name.assign(text.substr(pos, end - pos));
      return pos;
    }
  }
  return kNone;
}

bool XmlGetAttributes(std::string_view text, size_t tag_pos, unsigned n, std::string& name,
                      std::string& value) {
  name.clear();
  value.clear();
  if (n == 0 || tag_pos >= text.size()) return false;
  if (StartsWithNoCase(text.substr(tag_pos), kCdata)) return false;
  size_t pos = tag_pos;
  while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != '>' && text[pos] != '/') ++pos;

  // Each pass reads one attribute and clears the previous one, so only the n-th survives. With <a
  // href="x" id=y> and n = 2, name is id and value is y.
  for (unsigned index = 1; index <= n; ++index) {
    name.clear();
    value.clear();
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < '!') ++pos;
    // Reaching ">" or "/" first means the tag has fewer than n attributes.
    if (pos >= text.size() || text[pos] == '>' || text[pos] == '/') return false;

    size_t start = pos;
    while (pos < text.size() && text[pos] != '=' && text[pos] != '>' && text[pos] != '/') ++pos;
    name.assign(TrimRightView(text.substr(start, pos - start)));

    // An attribute without "=" keeps an empty value.
    if (pos < text.size() && text[pos] == '=') {
      pos = SkipBlanks(text, pos + 1);
      if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        const char quote = text[pos++];
        size_t close = text.find(quote, pos);
        // An unclosed quote takes the value to the end of the text.
        if (close == std::string_view::npos) close = text.size();
        value.assign(text.substr(pos, close - pos));
        pos = close < text.size() ? close + 1 : close;
      } else {
        start = pos;
        while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != '>' && text[pos] != '/' &&
               text[pos] != '\'' && text[pos] != '"') {
          ++pos;
        }
        value.assign(text.substr(start, pos - start));
      }
      TrimRight(value);
    }
  }
  return !name.empty();
}

}  // namespace common
