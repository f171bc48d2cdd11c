// Zeros in place of the system's random bytes for tests, so that the random
// pool's own algorithm shows (the pool's seam, Shared/Cipher/RandomPool.h).
#pragma once

#include "Shared/Cipher/RandomPool.h"

namespace Qvt::test {

class ScopedZeroSystemRandom {
public:
    ScopedZeroSystemRandom() { SetZeroSystemRandomForTest(true); }
    ~ScopedZeroSystemRandom() { SetZeroSystemRandomForTest(false); }
    ScopedZeroSystemRandom(const ScopedZeroSystemRandom&) = delete;
    ScopedZeroSystemRandom& operator=(const ScopedZeroSystemRandom&) = delete;
};

} // namespace Qvt::test
