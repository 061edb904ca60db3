// The index of peers' message ids: when the relay sends a message to an
// application provider or another relay and the peer answers with its own
// id, the pair is kept so that the peer's later delivery and read reports,
// which name the peer's id, can be traced back to the relay's message.
//
// One index a month, "ID<yyyymm>" (local time) in VASPOUT/ below
// GetVaspConfigDir(): quibdll index files (<base>.D2A and .D2I) of 512-byte
// records, the peer's id at 0 and the relay's at 256, each NUL-terminated,
// keyed by the peer's id. A lookup tries this month's index, then last
// month's, so a pair lives for at least one whole month. The first insert
// of a month removes the indexes of the months before last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// Longest id either side of a record holds; a longer peer id is refused,
// never cut (a cut key would match other ids).
inline constexpr size_t kMaxTrackedIdLength = 255;

// Records that the peer named the relay's message relay_id as peer_id.
// False on any failure: an id empty or too long, an index that exists but
// cannot be opened (never recreated), a failed write.
bool AddMM7MessageIDTracking(std::string_view peer_id, std::string_view relay_id);
// True and the relay's id in out when peer_id is in this month's or last
// month's index; out is left alone otherwise.
bool FindMM7MessageIDTracking(std::string_view peer_id, std::string& out);

// A peer's message id as the relay's own: the SQL store's mapping first
// (when it is bound and knows the id), else this index. True and out set
// when either knows it; out is left alone otherwise.
bool MapPeerMessageId(std::string_view peer_id, std::string& out);

// The same with the clock given (seconds since 1970), for tests.
bool AddMM7MessageIDTrackingAt(std::string_view peer_id, std::string_view relay_id, int64_t now);
bool FindMM7MessageIDTrackingAt(std::string_view peer_id, std::string& out, int64_t now);

// "ID%04d%02d" of a year and month.
std::string MM7IdIndexBaseName(int year, int month);

}  // namespace relay
