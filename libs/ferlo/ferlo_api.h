// ferlo's C entry points: the header lives in common/runtime/ferlo_api.h, beside the
// binder both programs use (common/runtime/library_binding.h); this path stays for
// the library's own sources and for callers that name it.
#pragma once

#include "common/runtime/ferlo_api.h"
