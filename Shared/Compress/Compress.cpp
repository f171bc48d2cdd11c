/*
 * Base Init and Uninit keep only the shared state: Init first ends a compressor that is already
 * initialised, then records the level and mode; Uninit restores the defaults.
 */
#include "Shared/Compress/Compress.h"

namespace Qvt {

CErrorState CCompress::Init(int32_t level, bool streamMode)
{
    if (IsInitialized()) {
        const CErrorState error = Uninit();
        if (error.IsError())
            return error;
    }
    mInitialized = true;
    mLevel = level;
    mStreamMode = streamMode;
    mStreamEnd = true;
    return {};
}

CErrorState CCompress::Uninit()
{
    mInitialized = false;
    mLevel = kDefaultLevel;
    mStreamMode = false;
    mStreamEnd = true;
    return {};
}

} // namespace Qvt
