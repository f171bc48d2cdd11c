// Bytes from the kernel's random source.
#pragma once

#include <cstddef>

namespace Qvt::Posix {

// Fills `out` with `size` random bytes; 0, or the errno of the failure
// (an interrupted call is retried).
int RandomBytes(void* out, size_t size);

} // namespace Qvt::Posix
