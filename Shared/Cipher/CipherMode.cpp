/*
 * Owns the cipher a mode works over and gives the sizes the modes chain with, all read from that
 * cipher.
 */
#include "Shared/Cipher/CipherMode.h"

namespace Qvt {

CCipherMode::~CCipherMode()
{
    // Deleting the mode frees the cipher SetCipher handed it.
    delete mCipher;
}

void CCipherMode::SetCipher(CCipher* cipher)
{
    QVT_ASSERT(Cipher() == nullptr);
    QVT_ASSERT(cipher != nullptr);
    mCipher = cipher;
}

uint32_t CCipherMode::GetIvsBufferSize() const
{
    QVT_ASSERT(mCipher != nullptr);
    const uint32_t encryptSize = mCipher->GetEncryptSize();
    const uint32_t decryptSize = mCipher->GetDecryptSize();
    // For example, encrypt 16 and decrypt 8 give a 16-byte register.
    return encryptSize > decryptSize ? encryptSize : decryptSize;
}

uint32_t CCipherMode::BlockSizeFor(uint32_t length) const
{
    QVT_ASSERT(Cipher());
    const uint32_t blockSize = Cipher()->GetEncryptSize();
    QVT_ASSERT(blockSize > 0);
    QVT_ASSERT(length % blockSize == 0);
    return blockSize;
}

} // namespace Qvt
