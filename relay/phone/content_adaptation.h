// Adaptation of what a handset fetches to what it can show: images too large
// are scaled down, formats it does not take converted or relabelled, parts
// that cannot be made acceptable dropped, long part names shortened, the
// SMIL rewritten to match, and a message still too large replaced by a short
// text. The limits come from the handset's profile (uaprof.h) and, for single
// files, from the request's Accept headers.
//
// Work files live in TEMP/ under the relay's data directory, each call in
// names of its own (<8 hex>.HDR and its part directory, or a directory
// <8 hex>/ for a single file), removed before returning; the stored message
// or file is never changed: the adapted bytes replace the caller's copy.
// Converters: relay/mms/media_converters.h; the message is rebuilt by tamblo
// beside quib. Any failure serves the original unchanged. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relay {

inline constexpr size_t kMaxReplacementPairs = 1000;
inline constexpr size_t kMaxAcceptHeaderItem = 500;
// Longest part name and type read from a header file line.
inline constexpr size_t kMaxPartName = 260;
inline constexpr size_t kMaxPartType = 499;

// True when list is empty, an entry equals type, an entry begins with "*",
// an entry holding "*" has the text before it as type's prefix (all without
// regard to case), or type is text/plain.
bool IsContentTypeAccepted(std::string_view type, const std::vector<std::string>& list);

// Appends the types of every "Accept:" header of the header block (items
// separated by ",", parameters after ";" skipped, folded lines continued)
// while list holds fewer than max.
void ParseAcceptHeaderToArray(std::string_view headers, std::vector<std::string>& list, size_t max);

// Rewrites the src attributes of a SMIL text by the pairs (old, new): a
// value that begins with old (any case) followed by neither a letter nor a
// digit gets new in its place; with an empty new the whole element goes
// (through "/>", or through its closing tag, or, with neither, through its
// own ">"). True when anything changed.
bool UpdateSmil(std::string& smil, const std::vector<std::pair<std::string, std::string>>& pairs);

// "att<number><extension>" for a file name longer than 16 characters (the
// extension from its last "."); empty when the name may stay.
std::string ShortenedPartName(std::string_view file_name, unsigned number);

// A part name from a header file line that may become a path below TEMP/:
// not absolute, no "..", no control characters; "\" read as "/". Empty when
// refused.
std::string SafePartName(std::string_view name);

// Adapts a stored message (its bytes in message, read from stored_path) for
// the profile document at profile_path. True, with message replaced by the
// adapted message, when anything changed and tamblo built a new message.
bool ConvertMMSFileForUAProf(const std::string& stored_path, std::string& message,
                             const std::string& profile_path);

// Adapts one content file (its bytes in content, read from file_path, of
// content_type) for the request's Accept headers and the profile (may be
// empty). True when content or content_type changed.
bool ConvertWAPContentFileForUAProf(std::string_view request_headers, std::string& content_type,
                                    const std::string& file_path, std::string& content,
                                    const std::string& profile_path);

}  // namespace relay
