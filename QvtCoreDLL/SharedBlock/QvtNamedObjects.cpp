/*
 * Builds a kernel object's name in a fixed 64-byte buffer, with the prefix chosen by the running
 * Windows version.
 */
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"

#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/Common/WindowsVersion.h"

namespace Qvt {

// The longest names with the prefix and terminator must fit the buffer.
static_assert(sizeof kQvtGlobalPrefix - 1 + sizeof kQvtSharedMemoryMutexName <= 64);

CQvtObjectName::CQvtObjectName(const char* name)
{
    const char* prefix = IsWindows2000OrLater() ? kQvtGlobalPrefix : "";
    const size_t prefixLength = std::strlen(prefix);
    const size_t nameLength = std::strlen(name);
    // Strictly less leaves room for the NUL copied below: 7 + 56 = 63.
    QVT_ASSERT(prefixLength + nameLength < kCapacity);
    std::memcpy(mText, prefix, prefixLength);
    std::memcpy(mText + prefixLength, name, nameLength + 1);
}

} // namespace Qvt
