// Cutting a long message into concatenated short messages: the splitter
// lives in common/text/long_message_split.h (the relay's SMS push and e-mail to
// SMS cut with it too); the gateway's submitters keep these names.
#pragma once

#include "common/text/long_message_split.h"

namespace gw {

// Most segments the gateway cuts one text into, wherever it was submitted;
// binary data may take as many as a concatenation header counts.
inline constexpr size_t kMaxTextSegments = 100;

using common::kSmsHexDigits;
using common::kSmsSeptets;
using common::kMaxConcatSegments;
using common::kMaxKeptUdhOctets;
using common::ConcatSegment;
using common::ConcatOptions;
using common::ConcatSplitStatus;
using common::SegmentOverflow;
using common::DataCoding;
using common::ConcatUdh;
using common::UdhElements;
using common::ReadUdhElements;
using common::SplitLongGsmText;
using common::SplitLongUcs2Text;
using common::LongBinary;
using common::SplitLongBinary;

}  // namespace gw
