// Small services of the route workers: the subject a route sends, the
// first sender in the subject of a route that forces its own sender
// address, and the names of the slot lock files and the route's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// <VASP config dir>/VASPOUT/<route>/
std::string VaspRouteDirectory(std::string_view route);
// The slot's lock file: VASPQ.LCK for slot 0, VASPQ<n>.LCK for slot n.
std::string GetVASPQLockFileName(std::string_view route, unsigned slot);

// The Subject field (0x96) of a queued binary MMS as UTF-8: a text, or an
// encoded string in a named charset (converted; an unknown charset leaves
// the bytes as they are), at most kMaxRouteSubject bytes cut on a character
// boundary. Empty when there is none.
inline constexpr size_t kMaxRouteSubject = 149;
std::string RouteSubjectText(const std::vector<uint8_t>& pdu);
// The subject a route sends: RouteSubjectText, else phrase (the relay's
// "Multimedia Message"); with embed_sender (ForceSenderAddress and
// EmbedSenderAddress both on) the sender in front (EmbedSenderAddress).
std::string RouteSubject(const std::vector<uint8_t>& pdu, std::string_view phrase, bool embed_sender,
                         std::string_view sender);

// Puts "(FM:<sender>) " in front of the subject, within 40 characters:
// an earlier "(FM:...)" group is replaced (a short "Re:"-like prefix before
// it kept once), the sender's "/TYPE=" suffix is dropped and so is
// "@<domain>" when the domain is this relay's ([QUIB]
// EmbedSenderDefaultDomain, else DomainName). Sets [QUIB]
// EmbedSenderAddressEnabled to "Yes" when it is not true yet.
void EmbedSenderAddress(std::string_view sender, std::string& subject);
// The rewrite itself, with the domain given; touches no file.
std::string EmbedSenderAddressText(std::string_view sender, std::string_view subject,
                                   std::string_view domain);

}  // namespace relay
