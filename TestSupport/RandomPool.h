// A system random source for the random pools a test makes: the system's
// bytes, or zeros in their place while `zeros` is set, so that the pool's
// own algorithm shows.
#pragma once

#include <cstring>

#include "Shared/Cipher/RandomPool.h"

namespace Qvt::test {

class CTestSystemRandom {
public:
    explicit CTestSystemRandom(bool zerosFirst = false) : zeros(zerosFirst) {}
    CTestSystemRandom(const CTestSystemRandom&) = delete;
    CTestSystemRandom& operator=(const CTestSystemRandom&) = delete;

    // The source to make a pool with; it reads `zeros` at each draw.
    SystemRandomSource Source()
    {
        return [this](unsigned char* out, size_t size) {
            if (zeros)
                std::memset(out, 0, size);
            else
                SystemRandomBytes(out, size);
        };
    }

    bool zeros;
};

} // namespace Qvt::test
