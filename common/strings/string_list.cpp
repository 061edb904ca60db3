// StringList: packed NUL-separated entries with a cached read position.
#include "common/strings/string_list.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "common/strings/strings.h"

namespace common {
namespace {

std::string_view EntryNameOf(std::string_view text, EntryName part) {
  const char stop = part == EntryName::kFirstWord ? ' ' : '=';
  return text.substr(0, text.find(stop));
}

}  // namespace

void StringList::Clear() {
  std::string().swap(data_);
  present_ = false;
  count_ = 0;
  cached_index_ = 0;
  cached_offset_ = 0;
}

bool StringListAdd(StringList& list, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  try {
    if (!list.present_) {
      list.Clear();
      list.data_.reserve(text.size() >= 1792 ? text.size() + 256 : 2048);
      list.data_.push_back('\0');  // the final empty entry
      list.present_ = true;
    }
    // The final NUL becomes this entry's terminator; a new final NUL follows.
    list.data_.insert(list.data_.size() - 1, text);
    list.data_.push_back('\0');
    ++list.count_;
    return true;
  } catch (const std::bad_alloc&) {
    list.Clear();
    return false;
  } catch (const std::length_error&) {
    list.Clear();
    return false;
  }
}

size_t StringListCount(const StringList& list) { return list.present_ ? list.count_ : 0; }

std::optional<std::string_view> StringListGet(const StringList& list, size_t index,
                                              StringListCursor& cursor) {
  if (!list.present_ || index > list.count_) return std::nullopt;
  size_t at = 0;
  size_t offset = 0;
  if (cursor.index != 0 && index >= cursor.index && cursor.index <= list.count_) {
    at = cursor.index;
    offset = cursor.offset;
  }
  while (at < index) {
    offset = list.data_.find('\0', offset) + 1;
    ++at;
  }
  cursor.index = index;
  cursor.offset = offset;
  std::string_view data(list.data_);
  return data.substr(offset, data.find('\0', offset) - offset);
}

std::optional<std::string_view> StringListGet(StringList& list, size_t index) {
  StringListCursor cursor{list.cached_index_, list.cached_offset_};
  std::optional<std::string_view> entry = StringListGet(std::as_const(list), index, cursor);
  if (entry) {
    list.cached_index_ = cursor.index;
    list.cached_offset_ = cursor.offset;
  }
  return entry;
}

bool StringListHasName(StringList& list, std::string_view text, EntryName part) {
  const std::string_view wanted = EntryNameOf(text, part);
  const size_t count = StringListCount(list);
  for (size_t i = 0; i < count; ++i) {
    std::optional<std::string_view> entry = StringListGet(list, i);
    if (entry && EqualsNoCase(EntryNameOf(*entry, part), wanted)) return true;
  }
  return false;
}

}  // namespace common
