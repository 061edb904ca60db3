// Tolerant readers of MM7 SOAP documents; see mm7_xml.h.
#include "relay/mms/mm7_xml.h"

#include "common/strings/strings.h"
#include "common/text/charsets.h"

namespace relay {
namespace {

// ASCII only, so any byte of 0x80 or above ends a name or prefix.
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// NUL and every control byte count as blank, besides the space.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Position of the ">" ending the tag that starts at lt, quotes respected;
// npos when the text ends first.
size_t TagEnd(std::string_view text, size_t lt) {
  // quote holds the open quote character; an unclosed quote runs to the end and gives npos, so
  // callers treat the tag as unterminated.
  char quote = 0;
  for (size_t i = lt + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// True when the tag at lt names name (any case, optional "prefix:").
bool TagNames(std::string_view text, size_t lt, std::string_view name) {
  // Spaces or tabs after "<" are allowed; a closing tag never matches, since "/" is neither the
  // name nor a prefix character.
  size_t p = lt + 1;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  auto matches_at = [&](size_t at) {
    // The name must fit, equal the text in any case, and be followed by the end or a
    // non-alphanumeric byte: at "<Subject-Line" the name "Subject" matches, at "<Recipients" the
    // name "Recipient" does not.
    if (at + name.size() > text.size() || !common::EqualsNoCase(text.substr(at, name.size()), name)) return false;
    return at + name.size() == text.size() || !IsAlnum(text[at + name.size()]);
  };
  if (matches_at(p)) return true;
  size_t q = p;
  while (q < text.size() && IsAlnum(text[q])) ++q;
  // A prefix is a non-empty run of letters and digits directly followed by ":".
  return q > p && q < text.size() && text[q] == ':' && matches_at(q + 1);
}

// The content of the element whose start tag begins at lt.
std::optional<std::string_view> ContentOf(std::string_view text, size_t lt) {
  const size_t gt = TagEnd(text, lt);
  if (gt == std::string_view::npos) return std::nullopt;
  // A self-closing tag gives an empty view positioned at its ">", which lets ForEachElement
  // compute where to resume.
  if (text[gt - 1] == '/') return text.substr(gt, 0);
  size_t start = gt + 1;
  while (start < text.size() && IsBlank(text[start])) ++start;
  // Any closing tag lowers the depth whatever its name, so "<Open>x</env:Body>" ends at
  // "</env:Body>".
  size_t depth = 1;
  for (size_t p = text.find('<', start); p != std::string_view::npos; p = text.find('<', p + 1)) {
    const size_t end = TagEnd(text, p);
    // One unterminated tag later on makes the whole element absent.
    if (end == std::string_view::npos) return std::nullopt;
    const char next = p + 1 < text.size() ? text[p + 1] : '\0';
    if (next == '/') {
      if (--depth == 0) {
        size_t stop = p;
        while (stop > start && IsBlank(text[stop - 1])) --stop;
        return text.substr(start, stop - start);
      }
    } else if (next != '!' && next != '?' && text[end - 1] != '/') {
      ++depth;
    }
    // Jumping to the tag's ">" keeps a "<" inside a quoted attribute from being taken as a tag.
    p = end;
  }
  return std::nullopt;
}

// The index-th element named name in text.
std::optional<std::string_view> FindOne(std::string_view name, size_t index, std::string_view text) {
  if (name.empty()) return std::nullopt;
  // Every "<" is tried, including those inside an earlier match, so a nested same-name element is
  // the next index: in "<Nested><Nested>in</Nested>tail</Nested>" index 1 gives "in".
  for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    if (!TagNames(text, lt, name)) continue;
    if (index > 0) {
      --index;
      continue;
    }
    // A match whose content is unterminated gives nullopt without trying later matches.
    return ContentOf(text, lt);
  }
  return std::nullopt;
}

// text with every tag (quote-aware) and the blanks after it removed.
std::string StripTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t p = 0;
  while (p < text.size()) {
    if (text[p] != '<') {
      out.push_back(text[p++]);
      continue;
    }
    const size_t end = TagEnd(text, p);
    // An unterminated tag drops the rest of the text.
    if (end == std::string_view::npos) break;
    p = end + 1;
    while (p < text.size() && IsBlank(text[p])) ++p;
  }
  return out;
}

bool IsTrueMark(std::string_view value) {
  // Any case, bare or in either quote, and only the start of the value has to match.
  for (std::string_view t : {"True", "\"True\"", "'True'"}) {
    if (common::StartsWithNoCase(value, t)) return true;
  }
  return false;
}

// The displayOnly mark of the start tag text[lt..gt].
bool DisplayOnly(std::string_view tag) {
  const size_t at = common::FindNoCase(tag, "displayOnly");
  if (at == common::kNone) return false;
  size_t p = at;
  while (p < tag.size() && IsBlank(tag[p])) ++p;
  if (p < tag.size() && tag[p] == '=') ++p;
  while (p < tag.size() && IsBlank(tag[p])) ++p;
  return IsTrueMark(tag.substr(p));
}

// Adds the lines of one list's content; false once the table is full.
bool AddRuns(std::string_view content, std::string_view prefix, std::string_view display_prefix,
             bool read_marks, std::vector<std::string>& lines, size_t& added) {
  // Set from the latest tag, the mark applies to the text runs after it.
  bool display_only = false;
  size_t p = 0;
  while (p < content.size()) {
    if (content[p] == '<') {
      const size_t end = TagEnd(content, p);
      // An unterminated tag ends this content's runs but leaves room in the table.
      if (end == std::string_view::npos) return true;
      display_only = read_marks && DisplayOnly(content.substr(p, end - p));
      p = end + 1;
      while (p < content.size() && IsBlank(content[p])) ++p;
      continue;
    }
    size_t stop = content.find('<', p);
    if (stop == std::string_view::npos) stop = content.size();
    std::string_view run = content.substr(p, stop - p);
    p = stop;
    // Leading blanks were already skipped after the tag or by ContentOf, so only the right side is
    // trimmed.
    run = common::TrimRightView(run);
    if (run.empty()) continue;
    std::string address;
    // The cut comes before CR, LF and NUL are dropped and entities decoded, so the final address
    // can be shorter than the limit.
    for (const char c : run.substr(0, kMaxMM7RecipientText)) {
      if (c != '\r' && c != '\n' && c != '\0') address.push_back(c);
    }
    common::DecodeXmlEntities(address);
    if (address.empty()) continue;
    std::string_view head = prefix;
    if (display_only) {
      // An empty display prefix, as for Bcc, drops display-only runs.
      if (display_prefix.empty()) continue;
      head = display_prefix;
    }
    // lines.size() includes lines the caller already had, so the limit covers the vector, not just
    // this call.
    if (lines.size() >= kMaxMM7RecipientLines) return false;
    std::string line(head);
    line += address;
    // An address holding "@", or its own "/TYPE=" in any case, gets no suffix.
    if (address.find('@') == std::string::npos && common::FindNoCase(address, "/TYPE=") == common::kNone) {
      line += "/TYPE=PLMN";
    }
    lines.push_back(std::move(line));
    ++added;
  }
  return true;
}

// Calls visit with the content of every element named name, left to right,
// searching on after each content's end; stops when visit returns false.
template <typename Visit>
void ForEachElement(std::string_view name, std::string_view text, Visit visit) {
  for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    if (!TagNames(text, lt, name)) continue;
    const std::optional<std::string_view> content = ContentOf(text, lt);
    // Unlike FindOne, an unterminated element stops the whole walk.
    if (!content) return;
    if (!visit(*content)) return;
    // Resuming one before the content's end makes the next search start at the closing tag, so
    // same-name elements nested in this content are not visited again.
    lt = static_cast<size_t>(content->data() - text.data()) + content->size();
    // Guards the unsigned decrement if the content ended at offset 0.
    if (lt == 0) return;
    --lt;
  }
}

}  // namespace

std::optional<std::string_view> FindXmlElement(std::string_view path, size_t index, std::string_view text) {
  // Only the first "/" splits; the outer name always takes its first match and index counts only
  // inner matches inside that content.
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return FindOne(path, index, text);
  const std::optional<std::string_view> outer = FindOne(path.substr(0, slash), 0, text);
  if (!outer) return std::nullopt;
  return FindOne(path.substr(slash + 1), index, *outer);
}

bool GetXmlElementText(std::string_view name, bool strip, std::string_view text, size_t width, std::string& out) {
  out.clear();
  const std::optional<std::string_view> content = FindXmlElement(name, 0, text);
  if (!content) return false;
  // Width 0 gives limit 0: out stays empty but the call still returns true; width 6 keeps 5
  // characters.
  const size_t limit = width > 0 ? width - 1 : 0;
  if (strip) {
    out = StripTags(*content);
    // Tags are stripped before the cut, so the limit counts the stripped text.
    if (out.size() > limit) out.resize(limit);
  } else {
    out.assign(content->substr(0, limit));
  }
  return true;
}

size_t ParseMM7Recipients(std::string_view text, std::vector<std::string>& lines) {
  struct List {
    const char* path;
    const char* prefix;
    const char* display_prefix;
  };
  // Bcc has no display prefix, so display-only Bcc runs are dropped.
  static constexpr List kLists[] = {
      {"Recipients/To", "TO: ", "D-TO: "}, {"Recipients/Cc", "CC: ", "D-CC: "}, {"Recipients/Bcc", "BCC: ", ""}};
  size_t added = 0;
  bool room = true;
  // Only the first Recipients element is read.
  const std::optional<std::string_view> recipients = FindOne("Recipients", 0, text);
  if (recipients) {
    for (const List& list : kLists) {
      // Skipping the 11 characters of "Recipients/" leaves "To", "Cc" or "Bcc", searched only
      // inside the Recipients content.
      const std::string_view name = std::string_view(list.path).substr(11);
      ForEachElement(name, *recipients, [&](std::string_view content) {
        room = AddRuns(content, list.prefix, list.display_prefix, true, lines, added);
        return room;
      });
      // A full table returns at once, without the fallback.
      if (!room) return added;
    }
  }
  // The fallback runs only when the lists gave no line, for example with "<Recipients/>".
  if (added > 0) return added;
  ForEachElement("Recipient", text, [&](std::string_view content) {
    // Marks are not read here and both prefixes are "TO: ", so every run becomes a TO line.
    return AddRuns(content, "TO: ", "TO: ", false, lines, added);
  });
  return added;
}

void StripCrLf(std::string& text) {
  // out never passes p, so the in-place writes only overwrite bytes already read.
  size_t out = 0;
  size_t p = 0;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '\r' || c == '\n') {
      ++p;
      while (p < text.size() && text[p] != '\0' && static_cast<unsigned char>(text[p]) <= 32) ++p;
      continue;
    }
    text[out++] = c;
    ++p;
  }
  text.resize(out);
}

}  // namespace relay
