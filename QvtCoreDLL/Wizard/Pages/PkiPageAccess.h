// What the wizard's protection pages ask of the public-key library. Each
// call goes through the caller's holder: its session (opened by its
// callback, which searches the tokens, when it holds none), its binding
// (loaded on first use), the entry point by ordinal, and the answer turned
// into an error pair the one way every caller maps it; a missing entry
// point answers as a failure. The pages take the interface, so their tests
// script the library's answers.
#pragma once

#include <cstdint>
#include <string>

#include "Base/ErrorState.h"

class CDynHalvornHelper;
struct SPubKeyInfo;

namespace Qvt {

// The three selectors of a key enumeration, handed to the library as they
// are.
struct SKeySelectors {
    uint32_t first;
    uint32_t second;
    uint32_t third;
};

class IPkiPageAccess {
public:
    virtual ~IPkiPageAccess() = default;
    // HalvornGetKeySizes (ordinal 44) for `keyIds`, a 64-byte block: the
    // chosen key's identifier, then the second key's. `limit` is the
    // largest cipher key, in bytes, that may protect an image for them;
    // it is only meaningful on success.
    virtual CErrorState GetKeySizeLimit(CDynHalvornHelper& helper, const uint8_t* keyIds, uint32_t& limit) = 0;
    // HalvornQuerySession (ordinal 33) for item 3: `refresh` is true when
    // the library answered 0 with the flag set, that is, the tokens should
    // be searched again.
    virtual CErrorState QuerySessionRefresh(CDynHalvornHelper& helper, bool& refresh) = 0;
    // The holder's callback searches the tokens again (under its busy
    // dialog); nothing without a callback.
    virtual CErrorState RefreshSession(CDynHalvornHelper& helper) = 0;
    // HalvornEnumKeys (ordinal 15): with `infos` null the number of keys
    // into `count`; with an array of `count` records, the records filled
    // and `count` set to their number.
    virtual CErrorState EnumKeys(CDynHalvornHelper& helper, SPubKeyInfo* infos, uint32_t& count,
                                 SKeySelectors selectors) = 0;
    // HalvornGetErrorText (ordinal 26): the library's own text (UTF-8) of
    // its answer `answer`; empty where it has none.
    virtual std::string AnswerText(CDynHalvornHelper& helper, int32_t answer) = 0;
};

// The library itself, through the holder.
IPkiPageAccess& HalvornPkiPageAccess();

} // namespace Qvt
