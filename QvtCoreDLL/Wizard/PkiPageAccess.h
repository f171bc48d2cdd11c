// What the wizard's protection pages ask of the public-key library. Each
// call goes through the caller's holder: its session (opened by its
// callback, which searches the tokens, when it holds none), its binding
// (loaded on first use), the entry point by ordinal, and the answer turned
// into an error pair the one way every caller maps it; a missing entry
// point answers as a failure. The pages take the interface, so their tests
// script the library's answers.
#pragma once

#include <cstdint>

#include "Shared/Common/ErrorState.h"

class CDynHalvornHelper;

namespace Qvt {

class IPkiPageAccess {
public:
    virtual ~IPkiPageAccess() = default;
    // HalvornGetKeySizes (ordinal 44) for `keyIds`, a 64-byte block: the
    // chosen key's identifier, then the second key's. `limit` is the
    // largest cipher key, in bytes, that may protect an image for them;
    // it is only meaningful on success.
    virtual CErrorState GetKeySizeLimit(CDynHalvornHelper& helper, const uint8_t* keyIds, uint32_t& limit) = 0;
};

// The library itself, through the holder.
IPkiPageAccess& HalvornPkiPageAccess();

} // namespace Qvt
