// The one reader of a mail's header block; see mail_header_block.h.
#include "relay/mail/mail_header_block.h"

namespace relay {

bool MailHeaderReader::Next(std::string_view* line) {
  // Once the block has ended, further calls stay false and keep the End and Body positions.
  if (ended_) return false;
  start_ = next_;
  if (start_ >= text_.size()) {
    ended_ = true;
    // At the text's end, End and Body both equal the size.
    start_ = next_ = text_.size();
    return false;
  }
  size_t end = text_.find_first_of("\r\n", start_);
  if (end == std::string_view::npos) {
    end = next_ = text_.size();
  } else {
    next_ = end + 1;
    // CR LF counts as one line end; a lone CR or LF is one byte.
    if (text_[end] == '\r' && next_ < text_.size() && text_[next_] == '\n') ++next_;
  }
  // An empty line ends the block: start_ stays on it and next_ is past it.
  if (end == start_) {
    ended_ = true;
    return false;
  }
  *line = text_.substr(start_, end - start_);
  return true;
}

}  // namespace relay
