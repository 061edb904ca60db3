// The checks the view request fuzz harness and its corpus replay share:
// whatever the request, a resolved path stays one plain file of the view
// directory or lies below a view's own directory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relay {

// Resolves data as a request; aborts when a resolved path could leave the
// view directory.
void CheckViewRequest(const uint8_t* data, size_t size);

}  // namespace relay
