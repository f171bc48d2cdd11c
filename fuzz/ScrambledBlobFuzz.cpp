// libFuzzer target: the driver's reader of scrambled registry blobs, over any
// bytes. A record that does not match is refused without reading outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QvtDriver/QvtDriverNT/ScrambledBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    Qvt::CArray<uint8_t, 1> payload;
    uint32_t length = 0;
    const Qvt::CErrorState result = Qvt::LoadScrambledBlob(data, static_cast<uint32_t>(size), payload, length);
    if (result.IsntError()) {
        // A record that loads is exactly as long as its payload says.
        if (Qvt::ScrambledBlobSize(length) != size || payload.Size() < length)
            __builtin_trap();
    } else if (result.ErrorCode() != Qvt::eQvtError_RegistryValue && result.ErrorCode() != Qvt::eQvtError_OutOfMemory) {
        __builtin_trap();
    }
    return 0;
}
