// Long received messages: each part (a received file whose header carries a
// concatenation element) is stored aside as SMS-IN/<sender>-<ref>-<count>-
// <seq>.SAR (the whole inbound file, under a name fixed by the part, so a
// repeated part replaces its namesake), and the first inbound worker joins
// complete sets into one new SMS-IN .in file, which is then processed like
// any received message. A set still missing parts 30 minutes after a part
// was stored is joined with the missing parts empty. Only the inbound
// workers write and delete .SAR files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text/sar_join.h"
#include "gateway/inbound/inbound_udh.h"

namespace gw {

// Seconds a set waits for its missing parts; the join rule itself is
// common's (common/text/sar_join.h).
using common::kSarWaitSeconds;
using common::kMaxSarParts;

// "<sender>-<REF>-<count>-<seq>.SAR": the sender with "-" as "_" and made
// safe as a file name, the reference in upper-case hexadecimal.
std::string SarPartFileName(std::string_view sender, uint32_t reference, uint32_t count,
                            uint32_t sequence);

// Stores content (the whole inbound file) as the part udh names, in the top
// inbound directory, replacing a part of the same name. True when written.
bool StoreSarPart(std::string_view content, std::string_view sender, const InboundUdh& udh);

// One sweep over the stored parts: joins every complete set, and every set
// whose oldest part was stored more than kSarWaitSeconds before
// now_epoch_seconds (0 for now) with its missing parts empty. The sweep reads
// the directory's names only; a set is opened again only when a part of it
// arrived since the last sweep or its time is up, so sets waiting for parts
// cost nothing. Logs under "RecombineSARMessages".
void RecombineSARMessages(int64_t now_epoch_seconds = 0);

}  // namespace gw
