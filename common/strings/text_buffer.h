// TextBuffer: a growable byte buffer, always NUL-terminated, that pages,
// replies and message bodies are built up in before being written in one
// piece. Absent until the first append; a failed growth makes it absent
// again, and callers test for that. One owner; not locked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

class TextBuffer {
 public:
  // True until the first append, and after a failed growth.
  bool absent() const { return !present_; }
  // The bytes appended so far (empty when absent); a NUL follows them.
  const char* data() const { return bytes_.c_str(); }
  size_t size() const { return bytes_.size(); }
  std::string_view view() const { return bytes_; }
  // Makes the buffer absent again, releasing its memory.
  void Clear();

 private:
  friend bool TextBufferAppend(TextBuffer& buffer, const void* bytes, size_t length);

  bool present_ = false;
  std::string bytes_;
};

// Appends length bytes (any values, NUL included), creating the buffer when
// absent. False when memory ran out: the buffer is then absent.
bool TextBufferAppend(TextBuffer& buffer, const void* bytes, size_t length);
// TextBufferAppend of the text's bytes.
bool TextBufferAppendString(TextBuffer& buffer, std::string_view text);

}  // namespace common
