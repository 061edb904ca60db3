// MIME transfer encodings: the choice per text part, quoted-printable and
// base64 in lines (encode and decode), boundary-line tests and the three
// part copiers that decode one body part of a mail file up to its boundary.
// Encoders and decoders are pure over strings; the two writers put an
// encoder's output into an open file and report a failed write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace common {

enum TransferEncoding : int { kSendAsIs = 0, kQuotedPrintable = 1, kBase64 = 2 };

// The encoding for a text part: NUL, or "." at a line start, gives base64;
// otherwise a count of problems (lone CR or LF, TAB, control or 8-bit bytes,
// printable characters past column 80; capped at 20): none gives as-is, 20
// gives base64, else quoted-printable. strict (MM7 bodies) turns
// quoted-printable into as-is unless mm7_quoted_printable_ok.
TransferEncoding ChooseTransferEncoding(std::string_view text, bool strict, bool mm7_quoted_printable_ok);

// Quoted-printable of bytes. Text: CR LF is kept and a lone CR or LF becomes
// CR LF. Binary (any non-text part): CR and LF are encoded as =0D and =0A,
// so decoding gives the bytes back exactly. "=", control bytes other than
// ESC, DEL and 8-bit bytes are encoded; so is a space or TAB before a line
// end. After the 79th input character of a line, when more follow, a soft
// break "=" CR LF. escape_leading_dot encodes a "." that begins a line.
std::string EncodeQuotedPrintable(std::string_view bytes, bool binary, bool escape_leading_dot);

// Writes EncodeQuotedPrintable(bytes, binary, true) to file; false when a
// write failed.
bool WriteQuotedPrintable(std::string_view bytes, bool binary, plat::File& file);

// Base64 with CR LF after every 80 characters (also after a full last line).
std::string Base64EncodeLines(std::string_view bytes);

// Writes Base64EncodeLines(bytes) to file; false when a write failed.
bool WriteBase64(std::string_view bytes, plat::File& file);

// Ensures CR LF after every ">" (keeping a CR, LF or CR LF already there).
void BreakLinesAfterTag(std::string& text);

// "=XX" (either case) becomes its byte; "=" before CR LF, CR or LF is a soft
// break and goes with it; any other "=" stays.
std::string DecodeQuotedPrintable(std::string_view text);

// The line (without its line end) begins, without regard to case, with the
// delimiter ("--" and the boundary), optionally "--", then only blanks. An
// empty delimiter never matches.
bool IsBoundaryLine(std::string_view line, std::string_view delimiter);
// The line begins with the delimiter followed by "--".
bool IsFinalBoundaryLine(std::string_view line, std::string_view delimiter);

// The part copiers: input is a whole mail text and pos the start of a part's
// body; each appends the decoded body to out and sets pos to the start of
// the first boundary line, or to the end of the input. The line end before
// a boundary line belongs to the boundary and is not copied; elsewhere a CR
// LF is written only where the input had a line end, lines of any length
// are copied whole. Result: true when a boundary line ended the part.
bool CopyPlainPart(std::string_view input, size_t& pos, std::string_view delimiter, std::string& out);
// Quoted-printable lines: a line ending in "=" is joined to the next; a line
// beginning ".." loses its first ".".
bool DecodeQuotedPrintablePart(std::string_view input, size_t& pos, std::string_view delimiter,
                               std::string& out);
// Base64 lines: groups of four decoded across line ends, blanks skipped.
bool DecodeBase64Part(std::string_view input, size_t& pos, std::string_view delimiter, std::string& out);

}  // namespace common
