/*
 * Scores a passphrase from 0 to 100. Each byte is sorted into one range of the class table, and
 * the sizes of the ranges met are summed into a pool. Length times log2(pool) bits is then scaled
 * so that 128 bits give 100. For example, "abc123" meets 0x61-0x7A (26) and 0x20-0x40 (33), so the
 * pool is 59 and 6 × 5.88 gives 35 bits, which scores 3500/128 = 27.
 */
#include "QvtCoreDLL/Wizard/Pages/PassphraseQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "Base/SecureString.h"

namespace Qvt {
namespace {

struct SByteClass {
    uint8_t last; // the class holds the bytes up to `last`, from where the one before ends
    uint16_t size;
};

// The ranges ascend in `last` and the final one ends at 0xFF, so find_if finds a class for every
// byte and never returns the end.
constexpr SByteClass kClasses[] = {
    {0x1F, 32}, {0x40, 33}, {0x5A, 26}, {0x60, 6}, {0x7A, 26}, {0x7F, 5}, {0xFF, 128},
};

} // namespace

int PassphraseQuality(const CSecureString& passphrase)
{
    // A class counts once, however many of its bytes appear.
    bool met[std::size(kClasses)] = {};
    const uint32_t length = passphrase.Length();
    for (uint32_t i = 0; i < length; ++i) {
        const auto byte = static_cast<uint8_t>(passphrase.GetAt(static_cast<CSecureString::LONG>(i)));
        const auto found = std::find_if(std::begin(kClasses), std::end(kClasses),
                                        [byte](const SByteClass& c) { return byte <= c.last; });
        met[found - std::begin(kClasses)] = true;
    }
    uint16_t pool = 0;
    for (size_t c = 0; c < std::size(kClasses); ++c)
        pool += met[c] ? kClasses[c].size : 0;
    // Any byte marks a class of nonzero size, so the pool is zero only for an empty passphrase.
    if (pool == 0)
        return 0;
    const auto bits = static_cast<uint32_t>(length * std::log2(static_cast<double>(pool)));
    // Widened so that bits × 100 cannot wrap; 128 bits or more give 100.
    return static_cast<int>(std::min<uint64_t>(100, uint64_t{bits} * 100 / 128));
}

} // namespace Qvt
