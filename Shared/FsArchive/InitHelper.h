// The start-up of a program or library that carries the archive code: it
// makes the platform, cipher and compressor factories, in that order, and
// releases them in reverse. The self-extracting program keeps one as a
// static object; the archive builder's library can do the same.
#pragma once

#include "Base/ErrorState.h"

namespace Qvt {

class CInitHelper : public CErrorState {
public:
    // Makes the three factories. The first failure stays in the pair, and
    // the factories made before it are released again.
    CInitHelper();
    // Releases the compressor, cipher and platform factories when all three
    // were made.
    ~CInitHelper();
    CInitHelper(const CInitHelper&) = delete;
    CInitHelper& operator=(const CInitHelper&) = delete;
};

} // namespace Qvt
