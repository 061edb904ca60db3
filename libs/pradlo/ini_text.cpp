// INI parsing and line-preserving edits (no I/O); see ini_text.h.
#include "libs/pradlo/ini_text.h"

#include <iterator>
#include <unordered_set>

namespace pradlo {
namespace {

// Characters Trim removes from both ends. LF is not among them because SplitLines has already cut
// lines at it; a CR left inside a line counts as a blank.
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Returns a view into s, so it is valid only while s's storage is. For "  RouteName = " it gives
// "RouteName = ", and an all-blank or empty line gives an empty view.
std::string_view Trim(std::string_view s) {
  size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

enum class LineKind { Other, Section, Key };

struct LineInfo {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key lines: trimmed, one pair of quotes removed
};

// What one line of a file is. The first line may start with a UTF-8 BOM.
LineInfo Classify(std::string_view line, bool first_line) {
  if (first_line && line.substr(0, kUtf8Bom.size()) == kUtf8Bom) line.remove_prefix(kUtf8Bom.size());
  LineInfo info;
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return info;
  if (t.front() == '[') {
    // The last ']' closes the header and anything after it is ignored. "[ORVIK] ; x" gives ORVIK,
    // and "[a]b]" gives "a]b".
    size_t close = t.rfind(']');
    if (close == std::string_view::npos || close == 0) return info;  // not a header
    info.kind = LineKind::Section;
    info.name = Trim(t.substr(1, close - 1));
    return info;
  }
  // The first '=' splits, so a value may hold '='. "a = b=c" gives key "a" and value "b=c"; "=x"
  // has an empty key and is not a key line.
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return info;
  std::string_view key = Trim(t.substr(0, eq));
  if (key.empty()) return info;
  std::string_view value = Trim(t.substr(eq + 1));
  // Quotes come off only after trimming, and only when both ends are quotes. `"Mobiles" ` becomes
  // Mobiles, while a lone `"` or `"a` stays as written.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  info.kind = LineKind::Key;
  info.name = key;
  info.value = value;
  return info;
}

// Only a is lowered, so folded must already come from FoldName or EqualsFolded never matches an
// upper-case name.
bool EqualsFolded(std::string_view a, std::string_view folded) {
  if (a.size() != folded.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != folded[i]) return false;
  }
  return true;
}

bool HasLineBreaker(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would stop at it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The file as lines without their ends, and the line end to write.
struct Lines {
  std::vector<std::string> lines;
  std::string eol;
};

Lines SplitLines(std::string_view text) {
  Lines out;
  // CRLF when any line ends in CRLF, or when there is no LF at all (an empty or single-line text).
  // LF only when LFs appear without any CRLF, so "a\r\nb\n" is rewritten all in CRLF.
  out.eol = (text.find("\r\n") != std::string_view::npos || text.find('\n') == std::string_view::npos)
                ? "\r\n"
                : "\n";
  size_t pos = 0;
  // A final newline adds no empty line: "a\n" gives ["a"], "a\n\n" gives ["a", ""]. Join then ends
  // every line, so "a" without an end comes back as "a\r\n".
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines.emplace_back(line);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return out;
}

std::string Join(const Lines& l) {
  std::string out;
  for (const std::string& line : l.lines) {
    out += line;
    out += l.eol;
  }
  return out;
}

// Finds the first section named folded: its header line and the index just
// past its last line (the next header or the end).
bool LocateSection(const std::vector<std::string>& lines, std::string_view folded,
                   size_t& header, size_t& end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    LineInfo info = Classify(lines[i], i == 0);
    // The loop stops at the first header that matches, so a later section of the same name is
    // never edited, just as Parse never reads it.
    if (info.kind != LineKind::Section || !EqualsFolded(info.name, folded)) continue;
    header = i;
    end = i + 1;
    while (end < lines.size() && Classify(lines[end], false).kind != LineKind::Section) ++end;
    return true;
  }
  return false;
}

std::string ItemLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += value;
  return line;
}

void AppendSection(Lines& l, std::string_view section, std::vector<std::string> item_lines) {
  // Adds one blank separator unless the text is empty or already ends in a blank line.
  if (!l.lines.empty() && !Trim(l.lines.back()).empty()) l.lines.emplace_back();
  l.lines.push_back("[" + std::string(section) + "]");
  for (std::string& line : item_lines) l.lines.push_back(std::move(line));
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // ASCII only: bytes from 0x80 up are kept, so accented names match only byte for byte.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  std::vector<std::string> folded_names;
  long current = -1;  // index of the section being filled; -1 outside or a duplicate
  Lines l = SplitLines(text);
  for (size_t i = 0; i < l.lines.size(); ++i) {
    LineInfo info = Classify(l.lines[i], i == 0);
    if (info.kind == LineKind::Section) {
      std::string folded = FoldName(info.name);
      // A repeated section is skipped whole, including keys the first one lacks. "[orvik]
      // Debug=No" after "[ORVIK]" is therefore never found.
      if (doc.section_index_.count(folded) != 0) {
        current = -1;  // a later section of the same name is never searched
        continue;
      }
      current = static_cast<long>(doc.sections_.size());
      doc.section_index_.emplace(folded, doc.sections_.size());
      doc.sections_.emplace_back();
      doc.names_.emplace_back(info.name);
      folded_names.push_back(std::move(folded));
    } else if (info.kind == LineKind::Key && current >= 0) {
      // sections_ keeps every pair, repeats included, in file order. values_ uses emplace, which
      // leaves an existing entry, so the first value of a key is the one Find returns.
      doc.sections_[current].emplace_back(std::string(info.name), std::string(info.value));
      std::string lookup = folded_names[current];
      // The NUL between the names keeps section "ab" with key "c" apart from section "a" with key
      // "bc".
      lookup += '\0';
      lookup += FoldName(info.name);
      doc.values_.emplace(std::move(lookup), std::string(info.value));  // first wins
    }
  }
  return doc;
}

namespace {
// Each thread has its own observer, so setting one on a thread never reports the look-ups of other
// threads.
thread_local IniKeyObserver t_observer = nullptr;
thread_local void* t_observer_context = nullptr;
}  // namespace

void SetIniKeyObserver(IniKeyObserver observer, void* context) {
  t_observer = observer;
  t_observer_context = context;
}

void NoteIniKey(std::string_view section, std::string_view key) {
  if (t_observer != nullptr) t_observer(section, key, t_observer_context);
}

const std::string* IniDocument::Find(std::string_view section, std::string_view key) const {
  // A key is reported even when it is missing; FindSection reports nothing.
  NoteIniKey(section, key);
  std::string lookup = FoldName(section);
  lookup += '\0';
  lookup += FoldName(key);
  auto it = values_.find(lookup);
  return it == values_.end() ? nullptr : &it->second;
}

const IniItems* IniDocument::FindSection(std::string_view section) const {
  auto it = section_index_.find(FoldName(section));
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

bool IsWritableSection(std::string_view section) {
  return !Trim(section).empty() && !HasLineBreaker(section);
}

bool IsWritableKey(std::string_view key) {
  // A key is trimmed before the checks because the reader trims it too: " ;k" would read back as a
  // comment.
  std::string_view t = Trim(key);
  return !t.empty() && t.front() != ';' && t.front() != '[' &&
         key.find('=') == std::string_view::npos && !HasLineBreaker(key);
}

bool IsWritableValue(std::string_view value) { return !HasLineBreaker(value); }

std::string IniSetValue(std::string_view text, std::string_view section,
                        std::string_view key, std::string_view value) {
  Lines l = SplitLines(text);
  std::string folded_key = FoldName(key);
  size_t header = 0, end = 0;
  if (!LocateSection(l.lines, FoldName(section), header, end)) {
    AppendSection(l, section, {ItemLine(key, value)});
    return Join(l);
  }
  // When the section has no key line, the new line goes right after its header. Otherwise it goes
  // after the last key, leaving trailing comments and blank lines below it.
  size_t last_key = header;
  for (size_t i = header + 1; i < end; ++i) {
    LineInfo info = Classify(l.lines[i], false);
    if (info.kind != LineKind::Key) continue;
    if (EqualsFolded(info.name, folded_key)) {
      // The file's spelling of the key is kept. Setting "debug" over "Debug=A" writes "Debug="
      // followed by value.
      l.lines[i] = ItemLine(info.name, value);
      return Join(l);
    }
    last_key = i;
  }
  l.lines.insert(l.lines.begin() + static_cast<long>(last_key + 1), ItemLine(key, value));
  return Join(l);
}

std::string IniAddMissing(std::string_view text, const std::vector<IniEntry>& entries) {
  // Reading through doc.Find also reports every entry's key to a thread's observer.
  const IniDocument doc = IniDocument::Parse(text);
  // The new lines by section, in the order the sections first come.
  struct NewLines {
    std::string section;  // as the first entry spells it
    std::string folded;
    std::vector<std::string> lines;
  };
  std::vector<NewLines> added;
  std::unordered_map<std::string, size_t> added_index;  // folded section
  std::unordered_set<std::string> set_keys;             // folded section \0 key
  std::vector<const IniEntry*> empty_keys;              // there, but empty
  for (const IniEntry& e : entries) {
    std::string folded = FoldName(e.section);
    std::string id = folded;
    id += '\0';
    id += FoldName(e.key);
    // The check comes before the look-up, so a second entry for a key already handled is dropped
    // even if the first was never added.
    if (set_keys.count(id) != 0) continue;
    const std::string* current = doc.Find(e.section, e.key);
    if (current != nullptr && !current->empty()) continue;
    set_keys.insert(std::move(id));
    if (current != nullptr) {
      empty_keys.push_back(&e);
      continue;
    }
    auto [it, fresh] = added_index.emplace(folded, added.size());
    if (fresh) added.push_back({e.section, std::move(folded), {}});
    added[it->second].lines.push_back(ItemLine(e.key, e.value));
  }
  // With nothing to add the text comes back byte for byte, with no change to its line ends.
  if (added.empty() && empty_keys.empty()) return std::string(text);

  Lines l = SplitLines(text);
  for (NewLines& n : added) {
    size_t header = 0, end = 0;
    // Each NewLines has a distinct folded name, so a section appended earlier in this loop is
    // never matched here.
    if (!LocateSection(l.lines, n.folded, header, end)) {
      AppendSection(l, n.section, std::move(n.lines));
      continue;
    }
    size_t last_key = header;
    for (size_t i = header + 1; i < end; ++i) {
      if (Classify(l.lines[i], false).kind == LineKind::Key) last_key = i;
    }
    l.lines.insert(l.lines.begin() + static_cast<long>(last_key + 1),
                   std::make_move_iterator(n.lines.begin()), std::make_move_iterator(n.lines.end()));
  }
  std::string out = Join(l);
  // A line with an empty value is replaced where it stands (rare).
  for (const IniEntry* e : empty_keys) out = IniSetValue(out, e->section, e->key, e->value);
  return out;
}

std::string IniRemoveKey(std::string_view text, std::string_view section,
                         std::string_view key, bool& changed) {
  changed = false;
  Lines l = SplitLines(text);
  std::string folded_key = FoldName(key);
  size_t header = 0, end = 0;
  if (!LocateSection(l.lines, FoldName(section), header, end)) return std::string(text);
  // Walks from end-1 down to header+1, so an erase never shifts a line still to be visited.
  for (size_t i = end; i-- > header + 1;) {
    LineInfo info = Classify(l.lines[i], false);
    if (info.kind == LineKind::Key && EqualsFolded(info.name, folded_key)) {
      l.lines.erase(l.lines.begin() + static_cast<long>(i));
      changed = true;
    }
  }
  // When nothing was removed the original text is returned, with its line ends untouched.
  return changed ? Join(l) : std::string(text);
}

std::string IniReplaceSection(std::string_view text, std::string_view section,
                              const IniItems& items) {
  Lines l = SplitLines(text);
  std::vector<std::string> item_lines;
  for (const auto& [key, value] : items) item_lines.push_back(ItemLine(key, value));
  size_t header = 0, end = 0;
  if (!LocateSection(l.lines, FoldName(section), header, end)) {
    AppendSection(l, section, std::move(item_lines));
    return Join(l);
  }
  size_t body_end = end;
  while (body_end > header + 1 && Trim(l.lines[body_end - 1]).empty()) --body_end;
  auto first = l.lines.begin() + static_cast<long>(header + 1);
  l.lines.erase(first, l.lines.begin() + static_cast<long>(body_end));
  l.lines.insert(l.lines.begin() + static_cast<long>(header + 1), item_lines.begin(),
                 item_lines.end());
  return Join(l);
}

}  // namespace pradlo
