// TextBuffer: a growable NUL-terminated byte buffer.
#include "common/strings/text_buffer.h"

#include <new>
#include <stdexcept>

namespace common {

void TextBuffer::Clear() {
  // Swapping with an empty string drops the capacity as well as the bytes, which clear() alone may
  // keep.
  std::string().swap(bytes_);
  present_ = false;
}

bool TextBufferAppend(TextBuffer& buffer, const void* bytes, size_t length) {
  try {
    if (!buffer.present_) {
      buffer.Clear();
      // The first growth reserves 4096 bytes, or length plus 256 above 4095, so appending 5000
      // bytes reserves 5256.
      buffer.bytes_.reserve(length > 4095 ? length + 256 : 4096);
      buffer.present_ = true;
    }
    buffer.bytes_.append(static_cast<const char*>(bytes), length);
    return true;
  } catch (const std::bad_alloc&) {
    buffer.Clear();
    return false;
  } catch (const std::length_error&) {
    buffer.Clear();
    return false;
  }
}

bool TextBufferAppendString(TextBuffer& buffer, std::string_view text) {
  return TextBufferAppend(buffer, text.data(), text.size());
}

}  // namespace common
