// The relay's ids and new-file names: a 32-bit random id, the 4-digit view
// code of handset pages, unique files named by the id, and the segment
// files of a long notification queued for the gateway.
//
// Ids and view codes are drawn from the kernel's random source, each on its
// own: a stored message is fetched with its id and its recipient's number
// alone, so an id a sender sees must tell nothing of the ids that follow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "platform/file.h"

namespace relay {

// A new id: 32 random bits. Thread-safe; never blocks once the system
// has booted.
uint32_t NextRandomId();
// A new view code, 0..9999, each value as likely. Thread-safe.
uint32_t NextViewCode();
// 64 random bits, for other codes a peer must not guess (short links).
uint64_t NextRandomBits();
// Tests only: the next calls of NextRandomId (NextViewCode) give these, in
// order, before the draws go on.
void QueueRandomIdsForTest(std::vector<uint32_t> ids);
void QueueViewCodesForTest(std::vector<uint32_t> codes);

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
