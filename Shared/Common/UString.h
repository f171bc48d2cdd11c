// SafeStrCopy: a bounded copy of a text into a fixed character field of an
// on-disk or on-wire record, always NUL-terminated.
#pragma once

#include <cstdint>

namespace Qvt {

// Copies n = min(size - 1, strlen(inString)) bytes to outString and stores a
// NUL at outString[n]; returns n. The count is 16 bits wide, so size runs
// from 1 to 65536; other sizes and null pointers are programming errors.
uint16_t SafeStrCopy(char* outString, const char* inString, uint32_t size);

} // namespace Qvt
