// Runs an 8-byte-block function over a run of blocks a group at a time.
//
// The blocks of a run are independent, but each block's rounds form one chain
// in which every step waits for the one before. A group function works on N
// blocks side by side, round by round, so that the processor overlaps their
// chains; a few blocks left over go one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Qvt::NativeCrypto {

// Calls group(std::integral_constant<size_t, N>{}, in, out) with N = kGroup
// while at least kGroup blocks remain, then with N = 1.
template <size_t kGroup, class GroupFunction>
inline void RunInGroups(const uint8_t* in, uint8_t* out, size_t blockCount, GroupFunction group)
{
    for (; blockCount >= kGroup; blockCount -= kGroup, in += 8 * kGroup, out += 8 * kGroup)
        group(std::integral_constant<size_t, kGroup>{}, in, out);
    for (; blockCount != 0; --blockCount, in += 8, out += 8)
        group(std::integral_constant<size_t, 1>{}, in, out);
}

} // namespace Qvt::NativeCrypto
