// Small text routines both programs use: case-insensitive searches and the
// placeholder-aware FindToken, blank skipping and trimming, decimal and
// hexadecimal numbers, boolean settings, host/port/path splitting,
// phone-number clean-up, comma lists, one-line escaping of line breaks,
// cutting text lines out of a file chunk, printf into a string and the
// debug-log hex dump. Pure functions over caller-owned text; no files, no
// state.
//
// Positions are byte offsets into the text given; kNone means "not found".
// Comparisons "without regard to case" fold ASCII letters only: names,
// keywords and settings are ASCII, and UTF-8 bytes pass unchanged.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr size_t kNone = std::string_view::npos;

// ---- Characters and substrings -------------------------------------------

// The ASCII letter in upper case; every other byte unchanged.
char ToUpperChar(char c);
// The text with its ASCII letters in lower case.
std::string ToLowerAscii(std::string_view text);
// True when a and b are equal without regard to ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b);
// True when text begins with prefix, without regard to case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// First position at or after pos whose byte is not a space (32 only).
size_t SkipSpaces(std::string_view text, size_t pos = 0);
// First position at or after pos whose byte is above 32 (or text.size()).
// A NUL byte stops the skip, as the terminator of a C string does.
size_t SkipBlanks(std::string_view text, size_t pos = 0);

// Position just after the first case-insensitive occurrence of word at or
// after from; kNone when there is none.
size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0);

// Position of the first case-insensitive occurrence of word at or after from;
// kNone when there is none. A word that begins with "@@" is a placeholder and
// is matched only at a placeholder's opening "@@" (a third leading "@" is
// stepped over, so "@@@Name@@" matches at its last two); text between the
// "@@" marks of other placeholders is never searched.
size_t FindToken(std::string_view text, std::string_view word, size_t from = 0);

// Removes trailing bytes with codes 1 to 32 (a trailing NUL is kept as data).
void TrimRight(std::string& text);
std::string_view TrimRightView(std::string_view text);
// Ends the text at its first space (32).
void CutAtBlank(std::string& text);

// Position of the first exact occurrence of sought in buffer; kNone when
// absent. An empty sought text is found at 0.
size_t FindBytes(std::string_view buffer, std::string_view sought);

// Cuts text to at most max_bytes without splitting a UTF-8 sequence: a lead
// byte whose sequence would be cut is dropped with its continuation bytes.
void CutAtUtf8Boundary(std::string& text, size_t max_bytes);

// ---- Settings, hosts and paths -------------------------------------------

// True when the setting begins with "Y", "y" or "1", or equals "TRUE" or
// "On" without regard to case; false otherwise (also for an empty text).
bool IsTrueValue(std::string_view text);

// Splits "host:port". Without a ":" the host is the whole text, the port is
// left unchanged and the result is false. With one, the host ends at the
// first ":" and the port is the decimal number after it (0 when no digits
// follow or the number is above 65535); the result is true.
bool SplitHostPort(std::string_view text, std::string& host, int& port);

// The host part of a URL: a leading "http://" or "https://" (any case) is
// dropped and the text ends at the first "\" or "/".
std::string GetHostFromUrl(std::string_view url);

// The part of a path after its last "/" or "\" (the whole path when it has
// neither). GetFileNameFromPath is the same routine under the name its
// callers use. UTF-8 continuation bytes are never "/" or "\", so no
// multi-byte character is ever split.
std::string SplitPath(std::string_view path);
std::string GetFileNameFromPath(std::string_view path);

// Normalises a phone number in place: a leading "+" is kept; when the rest
// holds a ":", the part after the last ":" is an address suffix: it is copied
// to *suffix when suffix is given and still empty, and the number ends at
// that ":"; then every byte after the leading "+" that is not a decimal digit
// is removed. "+1 (2) 3-4:x" becomes "+1234" with the suffix "x".
void NormalisePhoneNumber(std::string& number, std::string* suffix);

// True when one entry of a comma-separated list (spaces after each comma
// skipped) equals value without regard to case.
bool IsNameInList(std::string_view value, std::string_view list);

// ---- Numbers ---------------------------------------------------------------

// A decimal number as atol reads it: leading spaces and TABs, a sign, the
// digits up to the first other byte; 0 when there are none. A value past
// the 32 bits of the fields and settings it is read for is held at
// INT32_MAX or INT32_MIN.
int32_t DecimalValue(std::string_view text);

// ---- Hexadecimal -----------------------------------------------------------

// 0 to 15 for "0"-"9", "a"-"f", "A"-"F"; 0 for anything else.
int HexDigitValue(char c);
// True for 0-9, a-f and A-F.
bool IsHexDigit(char c);
// The value of a hexadecimal digit, or -1 for any other character.
int ParseHexDigit(char c);
// "0"-"9", "A"-"F" for 0 to 15; "0" for anything else.
char HexDigitChar(unsigned value);
// Each byte of bytes as two upper-case hexadecimal digits.
std::string HexOfBytes(std::string_view bytes);
// The hexadecimal digits at the start of text, up to the first other byte,
// as a 32-bit value (higher digits shift out).
uint32_t HexToInt(std::string_view text);
// Two hexadecimal digits at pos as one byte; pos moves past the digits read.
// The end of the text (or a NUL) is never stepped over: a missing digit reads
// as 0.
uint8_t HexPairToByte(std::string_view text, size_t& pos);
// Encodes text in place for an RFC 2047 "Q" word: every byte below 32 other
// than ESC (0x1B), every "=" and every byte of 0x80 and above becomes "="
// and two upper-case hexadecimal digits.
void HexEncode(std::string& text);

// ---- Line breaks -----------------------------------------------------------

// Every CR becomes the two characters "\r" and every LF "\n", so the text can
// be stored on one line (queue files, per-account logs, log lines). Other
// backslashes are kept as they are: a text that itself holds "\r" or "\n"
// reads back as a line break, as the stored files have always been read.
// Only the part from position from on is escaped; the bytes before stay.
void EscapeCrLf(std::string& text, size_t from = 0);
// The reverse: each "\r" becomes CR and each "\n" LF, left to right, without
// overlap.
void UnescapeCrLf(std::string& text);

// ---- Text lines of a file --------------------------------------------------

// The largest chunk a line reader takes from a file at once.
inline constexpr size_t kMaxLineChunk = 4095;

// Cuts the next text line out of chunk, the bytes read from a file at its
// current position (at most kMaxLineChunk). filled_limit tells that the read
// returned as many bytes as it asked for, so the line may go on in the file.
// Returns the number of bytes consumed (the reader moves its position on by
// exactly that much) and sets line without its line end:
//  - a CR directly followed by a CR becomes a space and the scan goes on;
//  - CR LF ends the line (both consumed); a lone CR or LF ends it too;
//  - with no line end and filled_limit, the line breaks after its last space
//    (the rest is read next time), or is the whole chunk when it has none;
//  - leading Ctrl-Z bytes (0x1A) are removed from the line.
// 0 consumed (an empty chunk) is the end of the file.
size_t TakeTextLine(std::string_view chunk, bool filled_limit, std::string& line);

// ---- Formatting ------------------------------------------------------------

// What vsnprintf makes of format and args, at any length, into out. False
// (out untouched) when the format is refused. args is used up: the caller
// still calls va_end on it, and does not use it again.
bool VFormatString(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// ---- Debug hex dump --------------------------------------------------------

// Lines of a hex dump, 16 bytes a line of 78 characters: the first 8 bytes as
// "%02X " each, two spaces, the next 8 the same way, two spaces, and from
// column 60 the 16 bytes as characters (a byte below 32 or above 126 shows as
// a space).
std::vector<std::string> HexDumpLines(std::string_view data);
// Logs "Packet Length is %u bytes" and the dump lines of the first
// kMaxHexDumpBytes under tag (then how many bytes were left out), their
// passwords masked (MaskSecrets), only while the program's debug log is on
// (LogDetail): the data dumped are messages, and the log's echo reaches
// standard error whatever the setting says.
inline constexpr size_t kMaxHexDumpBytes = 4096;
void DebugHexDump(const char* tag, std::string_view data);

}  // namespace common
