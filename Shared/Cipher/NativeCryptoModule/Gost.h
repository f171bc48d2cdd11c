// GOST 28147-89 as the image format uses it: key-buffer bytes 0 to 31 as the
// key words K0 to K7 (little-endian), the block halves N1 = bytes 0 to 3 and
// N2 = bytes 4 to 7 big-endian, and the substitution table below.
#pragma once

#include "Shared/Cipher/NativeCryptoModule/GostCore.h"

namespace Qvt::NativeCrypto {

// The test parameter set in reverse order, K8 on the lowest four bits up to
// K1 on the highest, with one change to K8: its value for input 15 is 2
// instead of 12. That row is therefore no permutation (inputs 9 and 15 both
// give 2); the Feistel structure still decrypts, and images depend on it.
constexpr GostSubstitution MakeGostImageSubstitution()
{
    GostSubstitution s{};
    for (int j = 0; j < 8; ++j)
        for (int v = 0; v < 16; ++v)
            s.rows[j][v] = kGostTestParameterSet.rows[7 - j][v];
    s.rows[0][15] = 2;
    return s;
}

inline constexpr GostSubstitution kGostImageSubstitution = MakeGostImageSubstitution();

extern template class TGostCore<kGostImageSubstitution, EGostHalfOrder::BigEndian>;

class CGost final : public TGostCore<kGostImageSubstitution, EGostHalfOrder::BigEndian> {};

} // namespace Qvt::NativeCrypto
