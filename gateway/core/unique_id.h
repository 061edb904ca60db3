// Unique ids and unique file names for new queue and data files.
//
// A process-wide 32-bit counter names new files as 8 upper-case hexadecimal
// digits; it survives restarts through UID.DAT in the private data directory
// (4 bytes, little-endian), which only this program writes. Creation is
// always exclusive, so two threads or the two programs never share a new
// file; the counter only makes collisions rare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text/wap_push.h"
#include "platform/file.h"

namespace gw {

// The next id, under the unique-id lock. The first call of the process starts
// at the stored UID.DAT value + 1000, or at the current time in seconds when
// there is none. The counter is written back at the first call and whenever
// it has moved 500 past the last value written, so ids never repeat after a
// crash; SaveUniqueId writes it at other times too.
uint32_t NextUniqueId();
// Writes the counter to UID.DAT when it differs from the stored value; does
// nothing before the first NextUniqueId. ThreadScanAlerts (each minute) and
// shutdown.
void SaveUniqueId();
// Tests only: forget both counters, as a new process would start.
void ResetUniqueIdsForTest();

// 8-bit reference for concatenated messages and push transactions: the low
// 8 bits of the time at the first call, then +1, wrapping from 255 to 0
// (one counter per process, shared with common's users).
using common::NextTimeId;

// dir + prefix + "%08X" of id + ("." + extension when not empty).
std::string UniqueFileName(std::string_view dir, std::string_view prefix, uint32_t id,
                           std::string_view extension);

// Creates a new, empty file in dir (which ends with '/') named by
// UniqueFileName with the MessageIDPrefix, read/write with an exclusive lock
// (scanners that claim it see a sharing violation until it is closed).
// The first failure creates the directory path and retries the same id;
// each further name collision takes a new id, at most 1000 attempts. True with
// the open file and its path; false (logged) when no file could be created.
bool CreatePrefixedUniqueFile(const std::string& dir, std::string_view extension,
                              plat::File& out, std::string& path);
// The same without the MessageIDPrefix.
bool CreateUniqueFile(const std::string& dir, std::string_view extension,
                      plat::File& out, std::string& path);

// Publishes data as a new file in dir under a unique name (with the
// MessageIDPrefix when prefixed): written under a temporary name that no
// scanner matches, renamed into place without overwriting, and on stable
// storage when this returns (common::PublishCommitted). The same attempts as
// above. True with the final path.
bool PublishUniqueFile(const std::string& dir, std::string_view extension,
                       std::string_view data, bool prefixed, std::string& path);

// dir + "SAR-" + prefix + ident + "-%x-%u-%u" (reference, part count and part
// number, each of the last two taken as one byte) + ("." + extension).
// "/" and "\" in ident become "-".
std::string SarFileName(std::string_view dir, std::string_view ident, uint32_t reference,
                        uint32_t part_count, uint32_t part_number,
                        std::string_view extension);

enum class SarFileResult {
  Created,  // out holds the new file, locked exclusively
  Exists,   // a segment of that name is there: take a new reference for the
            // whole message and create every segment again
  Failed,   // could not be created (logged)
};
// Creates one segment file of a long message exclusively, creating the
// directory path on a first failure. Never replaces an existing segment.
SarFileResult CreateSarFile(const std::string& dir, std::string_view ident,
                            uint32_t reference, uint32_t part_count, uint32_t part_number,
                            std::string_view extension, plat::File& out, std::string& path);

}  // namespace gw
