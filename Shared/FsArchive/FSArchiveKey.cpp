/*
 * Makes a random archive key, wraps it under the passphrase into a fresh main header, and opens it
 * back from a header into a cipher context. InitMainHeader keys an ECB context through
 * GenerateArchiveKey, wraps the key and only then rewrites the header. OpenArchiveKey reverses
 * this with the header's IV and key block. The work happens in a local context, so the caller's
 * context changes only after the unwrap succeeds.
 */
#include "Shared/FsArchive/FSArchiveKey.h"

#include <cstring>

#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/WrappedKeyBlock.h"

namespace Qvt {

// These pin the copies below: SetKeyBlock takes the block's bytes as exactly kKeyBlockSize bytes,
// and the IV array filled by GetIV is copied as kIVSize bytes.
static_assert(sizeof(WrappedKeyBlock) == CFSMainHeader::kKeyBlockSize);
static_assert(kCipherIVSize == CFSMainHeader::kIVSize);

CErrorState GenerateArchiveKey(CCipherContext& context, const CQvtGlobalRandomPool& pool)
{
    QVT_ASSERT(context.IsInitialized());
    const uint32_t size = context.GetKeyMaterialSize();
    // The buffers are sized for the largest key, but only `size` bytes of each key material are
    // drawn and used.
    QVT_ASSERT(size <= kCipherKeySize);
    uint8_t material1[kCipherKeySize];
    uint8_t material2[kCipherKeySize];
    uint8_t iv[kCipherIVSize];
    // The draws come in the fixed order K1, IV, K2, and each runs only if the one before it
    // succeeded.
    CErrorState error = pool.GetRandomBytes(material1, size);
    if (error.IsntError())
        error = pool.GetRandomBytes(iv, sizeof iv);
    if (error.IsntError())
        error = pool.GetRandomBytes(material2, size);
    if (error.IsntError())
        error = context.GenerateKey(material1, material2, size, iv);
    // The wipes run on every path, failures included, so no key material stays on the stack.
    WipeMemory(material1, sizeof material1);
    WipeMemory(material2, sizeof material2);
    WipeMemory(iv, sizeof iv);
    return error;
}

CErrorState InitMainHeader(CFSMainHeader& header, int32_t cipherId, uint32_t modeField,
                           const CQvtGlobalRandomPool& pool, const char* passphrase)
{
    QVT_ASSERT(passphrase);
    const size_t length = std::strlen(passphrase);
    // The length is checked before any random bytes are drawn or any context is made.
    if (length == 0 || length > FS_MAX_PASSPHRASE_LENGTH)
        return CErrorState(eQvtError_InvalidArgument);

    CCipherContext context(cipherId, ECB_MODE);
    if (context.IsError())
        return context.ErrorState();
    if (CErrorState error = GenerateArchiveKey(context, pool); error.IsError())
        return error;
    WrappedKeyBlock block;
    if (CErrorState error = context.WrapKey(passphrase, block); error.IsError())
        return error;
    // The IV the context holds after keying goes into the header; OpenArchiveKey hands it back to
    // UnwrapKey.
    uint8_t iv[kCipherIVSize];
    context.GetIV(iv);

    // Init comes after every step that can fail except its own allocation, so an earlier failure
    // leaves the header untouched.
    if (CErrorState error = header.Init(); error.IsError())
        return error;
    header.SetCipherId(cipherId);
    header.SetModeField(modeField);
    header.SetIV(iv);
    header.SetKeyBlock(reinterpret_cast<const uint8_t*>(&block));
    return {};
}

CErrorState InitMainHeaderEx(CFSMainHeaderEx& header, int32_t algorithm, int32_t level)
{
    if (CErrorState error = header.Init(); error.IsError())
        return error;
    header.SetAlgorithm(algorithm);
    header.SetLevel(level);
    return {};
}

CErrorState OpenArchiveKey(const CFSMainHeader& header, const char* passphrase, CCipherContext& context)
{
    QVT_ASSERT(passphrase);
    // The length check comes first, because GetKeyBlock reads 152 bytes at offset 60 and needs all
    // 212 bytes present.
    if (header.GetLength() != CFSMainHeader::kLength)
        return CErrorState(eQvtError_HeaderMalformed);
    CCipherContext opened(header.GetCipherId(), ECB_MODE);
    if (opened.IsError())
        return opened.ErrorState();
    WrappedKeyBlock block;
    std::memcpy(&block, header.GetKeyBlock(), sizeof block);
    if (CErrorState error = opened.UnwrapKey(passphrase, header.GetIV(), block); error.IsError())
        return error;
    // The old key is released before the opened one is assigned in its place.
    if (context.IsInitialized())
        context.Uninit();
    return context.Assign(opened);
}

} // namespace Qvt
