// Handset profiles (UAProf, RDF/XML) and what adaptation reads from them.
//
// The store: UAPROF/ under the program data directory, created on first use,
// holding the profile documents, the index UAPROF.INI ([LocalProfile]: one
// key per profile URL, its "=" written "\x3D" and a first "[" or ";" as
// "\x5B"/"\x3B", the value a file name in UAPROF/) and the operator's map
// UAMAP.INI ([UAMap]: User-Agent fragments to file names; a key beginning
// with "*" is a default, tried last). Profiles are fetched once ([QUIB]
// UAProfProxy as the proxy), stored and never refreshed; a document over
// kMaxUaProfBytes is not stored. File names from URLs keep only
// A-Za-z0-9._-; a name that is taken, empty, or one of the two INI files
// (any case) gives a unique <8 hex>.xml. No lock: two threads that fetch the
// same new profile may both store it, the last index entry wins.
//
// Property readers work on the document text: a property is the first
// case-insensitive "<name>>" anywhere (so "CcppAccept>" also matches the end
// of "MmsCcppAccept>"), its value after that with blanks skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr size_t kMaxUaProfBytes = 1024 * 1024;
inline constexpr size_t kMaxAcceptItems = 1000;
inline constexpr size_t kMaxAcceptItem = 2047;
// The list of [UAMap] keys is read through this many bytes (each key and a
// NUL), as the operators' files were written for.
inline constexpr size_t kUaMapKeyBytes = 8192;

// "=" as "\x3D", and a first "[" or ";" as "\x5B" or "\x3B": an INI key.
std::string EscapeEqualsInFileName(std::string_view text);

// The full path of a local copy of the profile at url (fetched and stored
// when not yet known), or empty. Logs "Profile:" and the URL under
// "GetLocalUaProfFile".
std::string GetLocalUaProfFile(std::string_view url);

// The full path of the profile file UAMAP.INI names for user_agent (first
// matching key in file order, then the "*" keys), or empty.
std::string MapUserAgentToUaProf(std::string_view user_agent);

// The profile of a request: its x-wap-profile (or Profile) header when it is
// an http:// URL (any case), else the User-Agent map. Empty when none.
std::string UaProfFileForRequest(std::string_view request_headers);

// True when text at pos is "</" name, or "</", a prefix up to and including
// its first ":", then name (without regard to case; name matched as a
// prefix of what follows).
bool IsXmlClosingTag(std::string_view text, size_t pos, std::string_view name);

// Width and height of a dimension property ("176x208"; a missing part 0).
void ReadUaProfDimension(std::string_view doc, std::string_view name, uint32_t& width,
                         uint32_t& height);
// The image limit: ScreenSize then MmsMaxImageResolution with scale_to_screen,
// else the other order; the second only when the first lacks a width or a
// height.
void GetUaProfImageResolution(std::string_view doc, bool scale_to_screen, uint32_t& width,
                              uint32_t& height);
// MmsMaxMessageSize (0 when absent) and ColorCapable (true unless its value
// begins with "N" or "n").
uint32_t GetUaProfMaxMessageSize(std::string_view doc);
bool GetUaProfColorCapable(std::string_view doc);
// Appends the items of a list property (rdf:Bag items and the like) to list,
// at most kMaxAcceptItems in all, each logged under tag.
void ReadUaProfList(std::string_view doc, std::string_view name, std::vector<std::string>& list,
                    const char* tag);

}  // namespace relay
