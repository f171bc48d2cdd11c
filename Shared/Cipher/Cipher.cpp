/*
 * Keeps a cipher's key buffer and IV together as one 144-byte export, key first and IV at offset
 * 128; attaching copies both and reruns the algorithm's key setup, and import checks the buffer
 * before it attaches.
 */
#include "Shared/Cipher/Cipher.h"

#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {

CCipher::~CCipher()
{
    WipeMemory(&mKey, sizeof mKey);
    WipeMemory(mIV, sizeof mIV);
}

void CCipher::AttachKey(const uint8_t* key, const uint8_t* iv)
{
    QVT_ASSERT(key && iv);
    std::memcpy(mKey.bytes, key, sizeof mKey.bytes);
    std::memcpy(mIV, iv, sizeof mIV);
    mKeyAttached = true;
    // Runs after both copies, so the class's key setup reads the newly attached buffer.
    SetupKey(mKey.bytes);
}

CErrorState CCipher::ExportKey(uint8_t* buffer, uint32_t sizeBuffer) const
{
    QVT_ASSERT(buffer && sizeBuffer);
    QVT_ASSERT(IsKeyAttached());
    if (sizeBuffer < GetKeyExportSize())
        return CErrorState(eQvtError_BufferTooSmall);
    // The layout matches what ImportKey reads back: AttachKey takes the key at buffer and the IV
    // at buffer + kCipherKeySize.
    std::memcpy(buffer, mKey.bytes, kCipherKeySize);
    std::memcpy(buffer + kCipherKeySize, mIV, kCipherIVSize);
    return {};
}

CErrorState CCipher::ImportKey(const uint8_t* buffer, uint32_t sizeBuffer)
{
    if (buffer == nullptr || sizeBuffer < GetKeyExportSize())
        return CErrorState(eQvtError_BufferTooSmall);
    AttachKey(buffer, buffer + kCipherKeySize);
    return {};
}

} // namespace Qvt
