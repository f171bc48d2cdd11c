#include "Shared/Cipher/CipherModes.h"

#include <cstring>
#include <type_traits>

namespace Qvt {

namespace {

// Runs `chain` with the block size as a constant for the block sizes of the
// system's ciphers, so that the per-block work of the serial chains (CBC and
// CFB encryption, OFB) compiles to fixed-width loads and stores.
template <class Chain>
void WithBlockSize(uint32_t blockSize, Chain&& chain)
{
    if (blockSize == 16)
        chain(std::integral_constant<uint32_t, 16>{});
    else if (blockSize == 8)
        chain(std::integral_constant<uint32_t, 8>{});
    else
        chain(blockSize);
}

} // namespace

void CECBCipherMode::Encrypt(uint8_t*, uint8_t* out, const uint8_t* in, uint32_t length)
{
    const uint32_t blockSize = BlockSizeFor(length);
    Cipher()->Encrypt(out, in, length / blockSize);
}

void CECBCipherMode::Decrypt(uint8_t*, uint8_t* out, const uint8_t* in, uint32_t length)
{
    const uint32_t blockSize = BlockSizeFor(length);
    Cipher()->Decrypt(out, in, length / blockSize);
}

CChunkedCipherMode::~CChunkedCipherMode()
{
    // Decryption leaves keystream (CFB) or plaintext before its last XOR
    // (CBC) in it.
    WipeMemory(mChunk, sizeof mChunk);
}

void CCBCCipherMode::Encrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length)
{
    const uint32_t blockSize = BlockSizeFor(length);
    if (length == 0)
        return;
    QVT_ASSERT(ivs);
    const CCipher& cipher = *Cipher();
    if (cipher.EncryptCbc(ivs, out, in, length / blockSize))
        return;
    WithBlockSize(blockSize, [&](auto block) {
        const uint8_t* previous = ivs;
        for (uint32_t done = 0; done < length; done += block) {
            XorBuffers(out + done, previous, in + done, block);
            cipher.Encrypt(out + done, out + done, 1);
            previous = out + done;
        }
        std::memcpy(ivs, previous, block);
    });
}

bool CCBCCipherMode::EncryptLanes(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t lanes, uint32_t laneBytes)
{
    static_cast<void>(BlockSizeFor(laneBytes));
    return lanes != 0 && laneBytes != 0 && Cipher()->EncryptCbcLanes(ivs, out, in, lanes, laneBytes);
}

// P[k] = D(C[k]) ^ C[k - 1], C[-1] being the register. Each chunk is
// decrypted in one call into the scratch block; the XORs then run from its
// last block down, so that out may overwrite in: block k's result replaces
// only C[k], which no later step reads.
void CCBCCipherMode::Decrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length)
{
    const uint32_t blockSize = BlockSizeFor(length);
    QVT_ASSERT(ivs || length == 0);
    const CCipher& cipher = *Cipher();
    if (length != 0 && cipher.DecryptCbc(ivs, out, in, length / blockSize))
        return;
    WithBlockSize(blockSize, [&](auto block) {
        uint8_t lastCipherBlock[kMaxCipherBlockSize];
        while (length > 0) {
            const uint32_t bytes = length < kChunkSize ? length : kChunkSize;
            cipher.Decrypt(mChunk, in, bytes / block);
            std::memcpy(lastCipherBlock, in + bytes - block, block);
            for (uint32_t at = bytes - block; at > 0; at -= block)
                XorBuffers(out + at, mChunk + at, in + at - block, block);
            XorBuffers(out, mChunk, ivs, block);
            std::memcpy(ivs, lastCipherBlock, block);
            in += bytes;
            out += bytes;
            length -= bytes;
        }
    });
}

void CCFBCipherMode::Encrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length)
{
    const uint32_t blockSize = BlockSizeFor(length);
    if (length == 0)
        return;
    QVT_ASSERT(ivs);
    const CCipher& cipher = *Cipher();
    if (cipher.EncryptCfb(ivs, out, in, length / blockSize))
        return;
    WithBlockSize(blockSize, [&](auto block) {
        for (uint32_t done = 0; done < length; done += block) {
            cipher.Encrypt(ivs, ivs, 1);
            XorBuffers(ivs, ivs, in + done, block);
            std::memcpy(out + done, ivs, block);
        }
    });
}

// P[k] = E(C[k - 1]) ^ C[k]: the keystream of a whole chunk comes from one
// call over the register followed by the chunk's ciphertext but its last
// block.
void CCFBCipherMode::Decrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length)
{
    const uint32_t blockSize = BlockSizeFor(length);
    QVT_ASSERT(ivs || length == 0);
    while (length > 0) {
        const uint32_t bytes = length < kChunkSize ? length : kChunkSize;
        std::memcpy(mChunk, ivs, blockSize);
        std::memcpy(mChunk + blockSize, in, bytes - blockSize);
        Cipher()->Encrypt(mChunk, mChunk, bytes / blockSize);
        std::memcpy(ivs, in + bytes - blockSize, blockSize);
        XorBuffers(out, mChunk, in, bytes);
        in += bytes;
        out += bytes;
        length -= bytes;
    }
}

void COFBCipherMode::Encrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length)
{
    const uint32_t blockSize = BlockSizeFor(length);
    QVT_ASSERT(ivs || length == 0);
    const CCipher& cipher = *Cipher();
    if (length != 0 && cipher.EncryptOfb(ivs, out, in, length / blockSize))
        return;
    WithBlockSize(blockSize, [&](auto block) {
        for (uint32_t done = 0; done < length; done += block) {
            cipher.Encrypt(ivs, ivs, 1);
            XorBuffers(out + done, ivs, in + done, block);
        }
    });
}

void COFBCipherMode::Decrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length)
{
    Encrypt(ivs, out, in, length);
}

} // namespace Qvt
