/*
 * Fills the 128-byte key check block from seven SHA-1 digests. Counters 0 to 5 give 20 bytes each,
 * 120 in all, and counter 6 gives its first 8.
 */
#include "External/Halvorn/KeyCheck.h"

#include <algorithm>
#include <cstring>

#include "Shared/Cipher/Sha1.h"

namespace Halvorn {

std::span<const uint8_t> WithoutLeadingZeros(std::span<const uint8_t> number)
{
    // An all-zero or empty number gives an empty span, because find_if then returns end.
    const auto first = std::find_if(number.begin(), number.end(), [](uint8_t b) { return b != 0; });
    return number.subspan(static_cast<size_t>(first - number.begin()));
}

std::array<uint8_t, kKeyCheckSize> MakeKeyCheckBlock(std::span<const uint8_t> modulus,
                                                     std::span<const uint8_t> exponent)
{
    modulus = WithoutLeadingZeros(modulus);
    exponent = WithoutLeadingZeros(exponent);
    std::array<uint8_t, kKeyCheckSize> block{};
    Qvt::CSHA sha;
    for (uint32_t i = 0, done = 0; done < kKeyCheckSize; ++i) {
        const uint8_t counter[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                    static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        Qvt::CSHA::Digest digest;
        // Init restarts the hash, so each digest covers only its own counter and the key.
        sha.Init();
        sha.Update(counter, sizeof counter);
        sha.Update(modulus.data(), modulus.size());
        sha.Update(exponent.data(), exponent.size());
        sha.Final(digest);
        const uint32_t take = std::min<uint32_t>(sizeof digest.bytes, kKeyCheckSize - done);
        std::memcpy(block.data() + done, digest.bytes, take);
        done += take;
    }
    return block;
}

} // namespace Halvorn
