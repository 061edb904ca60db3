// StringList: a packed list of texts with a count and a cached read
// position, built up by appending (recipient lists, menu entries, header
// names). The list is absent until its first entry is added; a failed
// growth makes it absent again, and callers test for that. One owner; not
// locked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// A read position of its own, for a list that several threads read.
struct StringListCursor {
  size_t index = 0;  // 0: nothing cached
  size_t offset = 0;
};

class StringList {
 public:
  // True until the first entry is added, and after a failed growth.
  bool absent() const { return !present_; }
  // Makes the list absent again, releasing its memory.
  void Clear();

 private:
  friend bool StringListAdd(StringList& list, std::string_view text);
  friend size_t StringListCount(const StringList& list);
  friend std::optional<std::string_view> StringListGet(StringList& list, size_t index);
// The same with the caller's own read position: the list is not changed, so
// threads that share a list (and add nothing to it) read it at once.
std::optional<std::string_view> StringListGet(const StringList& list, size_t index,
                                              StringListCursor& cursor);
  friend std::optional<std::string_view> StringListGet(const StringList& list, size_t index,
                                                       StringListCursor& cursor);

  bool present_ = false;
  // The entries one after the other, each followed by a NUL, and one further
  // NUL after the last: reading the entry at index count gives "".
  std::string data_;
  size_t count_ = 0;
  size_t cached_index_ = 0;   // 0: nothing cached
  size_t cached_offset_ = 0;
};

// Appends a copy of text (up to its first NUL), creating the list when
// absent. False when memory ran out: the list is then absent.
bool StringListAdd(StringList& list, std::string_view text);
// The number of entries; 0 for an absent list.
size_t StringListCount(const StringList& list);
// The entry at index (from 0); the index equal to the count gives the final
// empty entry; none for an absent list or a larger index. Reading in order
// costs one step an entry (the last position read is cached). The view
// stays valid until the next add.
std::optional<std::string_view> StringListGet(StringList& list, size_t index);
// The same with the caller's own read position: the list is not changed, so
// threads that share a list (and add nothing to it) read it at once.
std::optional<std::string_view> StringListGet(const StringList& list, size_t index,
                                              StringListCursor& cursor);

// Which part of an entry StringListHasName compares.
enum class EntryName {
  kFirstWord,   // up to the first space
  kBeforeEqual  // up to the first "=" (the whole entry when it has none)
};
// True when the name of an entry equals the name of text (the same part of
// it) without regard to case.
bool StringListHasName(StringList& list, std::string_view text,
                       EntryName part = EntryName::kFirstWord);

}  // namespace common
