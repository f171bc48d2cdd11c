// The text form of a byte count that every list and dialog of the system
// shows: "2 KB", "1.44 MB", "18.7 GB". Three significant digits or so, in
// binary units, always with a decimal point, whatever the user's locale.
#pragma once

#include <cstdint>

namespace Qvt {

// Writes the text into `buffer`, cut to `bufferSize` - 1 bytes and closed
// with a NUL; a size of 0 writes nothing.
void FormatByteSize(uint64_t byteCount, char* buffer, uint32_t bufferSize);

} // namespace Qvt
