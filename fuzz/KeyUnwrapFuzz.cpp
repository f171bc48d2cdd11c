// A passphrase user's wrapped key block as a control file delivers it: a
// cipher identifier, the image's 16-byte IV as salt, the 152-byte block (its
// count anything from 0 to 65535) and the passphrase. Unwrapping gives a key
// or -99940, never reaches an assertion, and -99940 leaves the context
// unkeyed.
#include <cstdint>
#include <cstring>
#include <string>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/WrappedKeyBlock.h"

using namespace Qvt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeaderSize = 1 + 16 + sizeof(WrappedKeyBlock);
    if (size < kHeaderSize)
        return 0;
    if (CCipherFactory::CreateInstance().IsError())
        __builtin_trap();
    const int32_t cipherId = data[0] % 10;
    const uint8_t* salt = data + 1;
    WrappedKeyBlock block;
    std::memcpy(&block, data + 17, sizeof(block));
    const std::string passphrase(reinterpret_cast<const char*>(data + kHeaderSize), size - kHeaderSize);

    CCipherContext context(cipherId, 1 + data[0] / 10 % 3); // CBC, CFB or OFB
    if (context.IsError())
        __builtin_trap();
    const CErrorState result = context.UnwrapKey(passphrase.c_str(), salt, block);
    if (result.IsntError() ? !context.IsKeyAttached()
                           : result.ErrorCode() != eQvtError_WrongPassphrase || context.IsKeyAttached())
        __builtin_trap();
    return 0;
}
