// MoveQuibUsersFiles: a short thread started once at start that moves the
// per-user files of an older layout, <num>-<year>.QTA and <num>-*.ERR lying
// directly in QUIBUSERS/, into the per-user directories
// QUIBUSERS/<6>/<3>/<num>/.
#pragma once

#include <string>

namespace relay {

// The per-user directory of a phone number below users_dir (ends with '/'):
// the levels of quibdll::QuibUserDirectoryLevels, each created; "" when it
// cannot be created.
std::string QuibUserDirectory(const std::string& users_dir, const std::string& number);

// Merges or moves the files; stops early when the program stops.
void MoveQuibUsersFilesIn(const std::string& users_dir);

// The thread procedure: MoveQuibUsersFilesIn(QuibUsersDirectory()) in a frame.
void MoveQuibUsersFiles();

}  // namespace relay
