// The relay's ids and new-file names: a 32-bit pseudo-random id, the 4-digit
// view code of handset pages, unique files named by the id, and the segment
// files of a long notification queued for the gateway.
//
// Both ids step by fixed formulas: they name files and pages, they are never
// secrets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "platform/file.h"

namespace relay {

// The next id: state = state * 1345 + 9876543 (mod 2^32), seeded from the
// kernel's random source at the first call. Thread-safe.
uint32_t NextRandomId();
// The next view code 0..9999: a 16-bit counter seeded with the low 16 bits
// of the time, +3 per call, kept below 10000; its digits d3 d2 d1 d0 give
// d0*1000 + d3*100 + d1*10 + d2. Thread-safe.
uint32_t NextViewCode();
// Tests only: set the states as if seeded with these values.
void SetRandomIdStateForTest(uint32_t state);
void SetViewCounterForTest(uint16_t counter);
// Tests only: the next NextRandomId seeds anew, as in a new process.
void RestartRandomIdForTest();

// A new, empty file dir + "%08X" of NextRandomId + ("." + extension when not
// empty), created exclusively; the directory path is created on the first
// failure. False after 1000 failed tries.
bool CreateUniqueFile(const std::string& dir, std::string_view extension, plat::File& out,
                      std::string& path);
// data published under such a name (temporary, flush, rename without
// overwrite), so no scanner sees half a file. With a batch, the file is
// placed without a flush and the batch's commit makes it durable.
bool PublishUniqueFile(const std::string& dir, std::string_view extension,
                       std::string_view data, std::string& path,
                       common::QueueFileBatch* batch = nullptr);

// "SAR-<key>-%x-%u-%u.req": key (":", "/", "\" as "-"), the reference in
// lower-case hexadecimal, the segment count and number (from 1).
std::string SarRequestFileName(std::string_view key, uint8_t reference, unsigned count,
                               unsigned number);
// Publishes count segment files in dir; text_of(reference, number) gives a
// segment's content. No queued segment is ever replaced: when a name of the
// set is taken, the whole set takes the next reference (at most 256; when
// every one is taken, logged and false). True with
// the paths of the segments.
bool PublishSarRequestFiles(const std::string& dir, std::string_view key, uint8_t reference,
                            unsigned count,
                            const std::function<std::string(uint8_t, unsigned)>& text_of,
                            std::vector<std::string>& paths,
                            common::QueueFileBatch* batch = nullptr);

}  // namespace relay
