// Overwrites key material with zeros in a way the compiler may not drop,
// even when the buffer dies right after (a destructor's last act).
#pragma once

#include <cstddef>
#include <cstring>

namespace Qvt::NativeCrypto {

inline void SecureWipe(void* buffer, size_t size)
{
    std::memset(buffer, 0, size);
    // The empty statement claims to read the buffer, so the stores above
    // are not dead and stay.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

} // namespace Qvt::NativeCrypto
