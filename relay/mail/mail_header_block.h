// The header block of a mail, read one way by every part of the relay that
// judges it: the SMTP server leaving out a client's "X-QUIB" lines, the
// inbound router's header pass, its rewrite and mailbox copies, the reader
// of an outbound mail and the copy that goes out. A client's line that one
// of them took for the body and another for a header would be read as the
// relay's own envelope, so none of them splits lines or finds the block's
// end by itself. Pure text.
//
// A line ends at LF, CR LF or a lone CR (the mail sender turns each of them
// into CR LF, so a line is judged as a peer will see it). The block ends at
// the first empty line, or at the end of the text. A line that begins with
// a blank or a tab folds into the field before it, a line of blanks only
// too: it ends no header.
#pragma once

#include <cstddef>
#include <string_view>

namespace relay {

class MailHeaderReader {
 public:
  explicit MailHeaderReader(std::string_view text) : text_(text) {}

  // The next line of the block without its line end; false (and *line
  // untouched) at the empty line that ends the block or at the text's end.
  bool Next(std::string_view* line);

  // The last line Next gave, with its line end, as it stands in the text.
  std::string_view Raw() const { return text_.substr(start_, next_ - start_); }

  // Once Next returned false: where the empty line that ends the block
  // begins (the text's size when there is none), and where the body begins
  // (past that line).
  size_t End() const { return start_; }
  size_t Body() const { return next_; }

 private:
  std::string_view text_;
  size_t start_ = 0;
  size_t next_ = 0;
  bool ended_ = false;
};

// True when the line continues the field before it (begins with a blank or
// a tab).
inline bool IsFoldedLine(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

}  // namespace relay
