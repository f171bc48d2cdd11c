// A passphrase user's wrapped key block as a control file delivers it: a
// cipher identifier, the image's 16-byte IV as salt, the 152-byte block and
// the passphrase. Unwrapping gives a key or -99940, never reaches an
// assertion, and -99940 leaves the context unkeyed. The block's iteration
// count is taken modulo kMaxCount: each repetition runs the same code, and a
// count in the thousands would only make every run slow.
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
    constexpr uint16_t kMaxCount = 32;
    WrappedKeyBlock block;
    std::memcpy(&block, data + 17, sizeof(block));
    SetIterationCount(block, GetIterationCount(block) % kMaxCount);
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
