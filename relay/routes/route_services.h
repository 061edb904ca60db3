// Small services of the route workers: the first sender in the subject of a
// route that forces its own sender address, and the names of the slot lock
// files and the route's files.
#pragma once

#include <string>
#include <string_view>

namespace relay {

// <VASP config dir>/VASPOUT/<route>/
std::string VaspRouteDirectory(std::string_view route);
// The slot's lock file: VASPQ.LCK for slot 0, VASPQ<n>.LCK for slot n.
std::string GetVASPQLockFileName(std::string_view route, unsigned slot);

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
