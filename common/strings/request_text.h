// Routines over the text of a received HTTP request (request line, header
// lines, the empty line, body): where the header block ends, header values,
// Content-Length, URL and form parameters, and adding lines to a header
// block. Pure functions over caller-owned text; nothing is kept.
//
// The header block ends at the first LF that is followed, after any spaces
// and CRs, by another LF; an LF followed by a CR and then a byte other than
// LF also ends it, the CR standing for the second LF (some old clients
// end their header lines with LF CR).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline constexpr size_t kUnbounded = static_cast<size_t>(-1);

// Length of the header block up to and including the LF (or the CR standing
// for it) that ends it; request.size() when no empty line ends it.
size_t GetHeaderBlockLength(std::string_view request);
// Position of the body, just after the header block; kNone when no empty
// line ends the header block (the request is incomplete).
size_t FindMessageBody(std::string_view request);

// Position just after the name (given with its colon, "Content-Length:") of
// the first header line that begins with it without regard to case; kNone
// when absent. Only the header block is searched, so a body line that looks
// like a header is never taken for one.
size_t GetHeaderValue(std::string_view request, std::string_view name);
// The value of the Content-Length header (blanks before it skipped); 0 when
// absent or not a number. A value too large for 64 bits gives UINT64_MAX,
// which no message ever reaches.
uint64_t GetContentLength(std::string_view request);

// The value of header name (with its colon), blanks skipped, up to the first
// byte at or below stop_at (32 stops at blanks, 31 only at control
// characters) or DEL, at most max characters. Empty when absent.
std::string GetHeaderText(std::string_view request, std::string_view name, unsigned char stop_at,
                          size_t max);

// The gateway's limits of Basic credentials: the encoded value read, and
// each of the user name and password.
inline constexpr size_t kMaxAuthorizationText = 250;
inline constexpr size_t kMaxCredentialText = 250;

// "Authorization:" (header block only) whose value begins with "Basic" (any
// case): the rest, blanks skipped, up to max_encoded characters and the
// first control character, is base64-decoded and split at its first ':'
// into user and password (without a ':' the password is empty). Each ends
// at a decoded control character and is cut to max_credential. Without
// such a header both are empty.
void GetBasicAuthorization(std::string_view request, std::string& user, std::string& password,
                           size_t max_encoded = kMaxAuthorizationText,
                           size_t max_credential = kMaxCredentialText);

// URL and form parameters. A value is copied up to the end of its region,
// "?" or "&" (and, in the request line, a space); "%" and two hexadecimal
// digits become that byte (a decoded NUL ends the value), "+" becomes a
// space, then trailing blanks are removed. At most max_length bytes are kept,
// cut on a UTF-8 character boundary.

// Decodes one value as above: text begins with the value and runs to the end
// of its region; the value ends there or at the first byte of stops.
// With plus_to_space false a "+" stays "+".
void DecodeParameterValue(std::string_view text, std::string_view stops, size_t max_length,
                          std::string& value, bool plus_to_space = true);

// The bytes of a raw value (text is the value alone, as the request carries
// it): "%" and two hexadecimal digits become that byte, a NUL included, and
// "+" a space; nothing is cut or trimmed. For a text in a character set
// whose characters hold zero bytes and blanks (UTF-16), which is converted
// before the rules above apply to it.
void DecodeParameterBytes(std::string_view text, std::string& value);

// The value of "name=" in the request line (at its start or after "/", "\",
// "?" or "&"), else in the body (at its start or after "?" or "&"). True when
// the parameter is present, also with an empty value; false leaves value
// empty. With body_plus_stays a "+" in a body value stays "+" (forms whose
// senders do not escape it).
bool GetRequestParameter(std::string_view request, std::string_view name, std::string& value,
                         size_t max_length = kUnbounded, bool body_plus_stays = false);
// The same for the k-th occurrence (0 and 1 both mean the first), counted
// over the request line and then the body.
bool GetRequestParameterN(std::string_view request, std::string_view name, unsigned k,
                          std::string& value, size_t max_length = kUnbounded);
// The full name of the k-th parameter (0 and 1: the first) whose name begins
// with prefix, request line first, then the body; the name ends at "=", "?",
// "&" (or a space in the request line). True when the name is not empty.
bool GetRequestParameterName(std::string_view request, std::string_view prefix, unsigned k,
                             std::string& name, size_t max_length = kUnbounded);

// Form fields of the body only: the value of the first "name=" that stands at
// the body's start or after "&"; the value also ends at a space. True when
// the value is not empty. A request whose header block is not ended has no
// body and gives false.
bool ParsePostValue(std::string_view request, std::string_view name, std::string& value,
                    size_t max_length = kUnbounded);
// The same for the k-th occurrence (0 and 1 both mean the first).
bool ParsePostValueMulti(std::string_view request, std::string_view name, unsigned k,
                         std::string& value, size_t max_length = kUnbounded);

// Appends line to a header block: "\r\n" first when the block is not empty
// and does not end with CR or LF. The block never grows past capacity - 1
// bytes (what does not fit is cut off), as a block of a fixed-size buffer
// does; kUnbounded for none.
void AppendHeaderLine(std::string& block, std::string_view line, size_t capacity = kUnbounded);
// Appends line with AppendHeaderLine unless a line of the block already
// begins with the line's name (its text up to and including the first ":"),
// without regard to case.
void AddHeaderIfAbsent(std::string& block, std::string_view line, size_t capacity = kUnbounded);

}  // namespace common
