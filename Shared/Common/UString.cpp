/*
 * Holds SafeStrCopy, the bounded copy its header describes.
 */
#include "Shared/Common/UString.h"

#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {

uint16_t SafeStrCopy(char* outString, const char* inString, uint32_t size)
{
    QVT_ASSERT(outString);
    QVT_ASSERT(inString);
    QVT_ASSERT((size >= 1) && (size <= 65536));
    // n stops at size - 1, so size 1 copies nothing and stores only the NUL; size 65536 copies at
    // most 65535 bytes, which still fits the 16-bit n.
    uint16_t n = 0;
    while (n < size - 1 && inString[n] != '\0')
        ++n;
    std::memcpy(outString, inString, n);
    outString[n] = '\0';
    return n;
}

} // namespace Qvt
