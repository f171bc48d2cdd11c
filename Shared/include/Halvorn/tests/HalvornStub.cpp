// A public-key library with only some of the ordinals: it opens session 41,
// has every key need a log-in and cancels each log-in, counts the closes of
// each session, and has no texts.
#include <cstdint>
#include <cstring>

#include "Shared/include/Halvorn/HalvornTypes.h"

namespace {
uint32_t gCloses = 0;
uint32_t gLastClosed = 0;
} // namespace

extern "C" {

// HalvornOpenSession
__attribute__((visibility("default"))) int32_t Halvorn_Ordinal_3(uint32_t* session, const char*)
{
    *session = 41;
    return kHalvornOk;
}

// HalvornCloseSession
__attribute__((visibility("default"))) int32_t Halvorn_Ordinal_6(uint32_t session)
{
    ++gCloses;
    gLastClosed = session;
    return -1;
}

// HalvornQuerySession: no new search due.
__attribute__((visibility("default"))) int32_t Halvorn_Ordinal_33(uint32_t, uint32_t, uint32_t* flag, uint32_t)
{
    *flag = 0;
    return kHalvornOk;
}

// HalvornGetKeyInfo: the key needs a log-in.
__attribute__((visibility("default"))) int32_t Halvorn_Ordinal_37(uint32_t, const uint8_t* keyId, SPubKeyInfo* info)
{
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->keyId, keyId, sizeof info->keyId);
    info->needsLogin = 1;
    return kHalvornOk;
}

// HalvornLogin: the user cancels the log-in; a log-out succeeds.
__attribute__((visibility("default"))) int32_t Halvorn_Ordinal_12(uint32_t, const uint8_t*, const char*, uint32_t,
                                                                  uint32_t login)
{
    return login != 0 ? kHalvornCancelled : kHalvornOk;
}

// The stub's own record, read by name.
__attribute__((visibility("default"))) uint32_t StubCloseCount(uint32_t* lastClosed)
{
    *lastClosed = gLastClosed;
    return gCloses;
}
}
