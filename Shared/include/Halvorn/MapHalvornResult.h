// The one way a public-key library answer becomes an error pair, for every
// caller of the library.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Shared/include/Halvorn/HalvornTypes.h"

// 0 success; 1 the user cancelled (-99987); a wrong PIN or passphrase
// (-99940); an output buffer too small (-99980); any other value -99500 with
// the value as the system word.
inline Qvt::CErrorState MapHalvornResult(int32_t answer)
{
    switch (answer) {
    case kHalvornOk:
        return {};
    case kHalvornCancelled:
        return Qvt::CErrorState(Qvt::eQvtError_Cancelled);
    case kHalvornWrongPin:
        return Qvt::CErrorState(Qvt::eQvtError_WrongPassphrase);
    case kHalvornBufferTooSmall:
        return Qvt::CErrorState(Qvt::eQvtError_BufferTooSmall);
    default:
        return Qvt::CErrorState(Qvt::eQvtError_PublicKey, static_cast<uint32_t>(answer));
    }
}
