// The checks the view fuzz harnesses and their corpus replays share:
// whatever the request, a resolved path stays one plain file of the view
// directory or lies below a view's own directory; whatever a DRM part
// holds, its reader stays inside it and names no path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relay {

// Resolves data as a request; aborts when a resolved path could leave the
// view directory.
void CheckViewRequest(const uint8_t* data, size_t size);

// Reads data as a DRM forward-lock part; aborts when the body is not a
// stretch of data or the name could name anything but one plain file.
void CheckDrmMessage(const uint8_t* data, size_t size);

}  // namespace relay
