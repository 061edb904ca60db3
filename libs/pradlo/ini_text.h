// INI text without any I/O: parsing for look-ups, and edits that keep every
// other line of the file as it was. Used by ini_file.cpp, which adds the
// files, locks and the cache.
//
// Reading follows Windows profile files: section and key names match without
// regard to (ASCII) case; only the first section of a name is searched and
// the first key in it wins; "key=value" with blanks around key and value
// removed and one pair of surrounding double quotes taken off the value;
// lines whose first non-blank character is ';' are comments; CRLF or LF.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pradlo {

// For the tool that lists the keys the programs read: while an observer is
// set on a thread, every key that thread looks up in a document (the
// profile-string reads, snapshots) and every key a reader of section items
// reports through NoteIniKey is passed to it. Costs one thread-local test
// per look-up when none is set.
using IniKeyObserver = void (*)(std::string_view section, std::string_view key, void* context);
void SetIniKeyObserver(IniKeyObserver observer, void* context);
void NoteIniKey(std::string_view section, std::string_view key);

using IniItems = std::vector<std::pair<std::string, std::string>>;

// A parsed INI file, immutable once built (shared between threads).
class IniDocument {
 public:
  static IniDocument Parse(std::string_view text);

  // The value, or null when the section or key is missing.
  const std::string* Find(std::string_view section, std::string_view key) const;
  // The pairs of the first section of that name in file order, or null.
  const IniItems* FindSection(std::string_view section) const;
  // The section names as written, in file order (a repeated name once).
  const std::vector<std::string>& SectionNames() const { return names_; }

 private:
  std::vector<IniItems> sections_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, size_t> section_index_;  // folded name
  std::unordered_map<std::string, std::string> values_;    // folded section \0 key
};

// ASCII lower case, the folding of names.
std::string FoldName(std::string_view name);

// What a writer may put into a file so that it reads back as written and no
// line of the file can be broken: no CR, LF or NUL anywhere; a section name
// not empty; a key not empty, without '=', and not starting like a comment
// or a section header.
bool IsWritableSection(std::string_view section);
bool IsWritableKey(std::string_view key);
bool IsWritableValue(std::string_view value);

// Edits. Each returns the whole new text; lines end as the file's did (CRLF
// for a new or single-line file), and the last line gets its line end.
//
// Sets key: replaces the first such line of the first such section (the key's
// spelling in the file is kept), else adds the line after the last key of the
// section, else adds the section at the end of the file.
std::string IniSetValue(std::string_view text, std::string_view section,
                        std::string_view key, std::string_view value);
// Removes every line of key in the first such section. changed tells whether
// anything was removed.
std::string IniRemoveKey(std::string_view text, std::string_view section,
                         std::string_view key, bool& changed);
// One value of an edit of several keys.
struct IniEntry {
  std::string section, key, value;
};
// Sets each entry whose key is missing or empty, in order; a key already
// holding a value keeps it, and of two entries for one key the first wins.
// The result equals IniSetValue applied entry by entry (new keys after the
// last key of their section, new sections at the end in the order they
// first come), built in one pass over the text: a sidecar with thousands of
// recipients is not re-parsed for every line. text itself when nothing is
// set.
std::string IniAddMissing(std::string_view text, const std::vector<IniEntry>& entries);
// Replaces the lines of the first such section (comments included) with items;
// blank lines that separated it from the next section stay. A missing section
// is added at the end.
std::string IniReplaceSection(std::string_view text, std::string_view section,
                              const IniItems& items);

}  // namespace pradlo
