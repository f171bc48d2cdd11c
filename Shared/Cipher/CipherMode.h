// A chaining mode over one cipher: encrypts or decrypts a run of whole blocks
// while carrying a chaining register that the caller owns. On entry the
// register holds the IV; on return it holds the state from which a following
// call would continue. The cipher context hands each 512-byte sector its own
// register, so every sector starts its own chain. The four modes are in
// CipherModes.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "Base/ErrorState.h"
#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"
#include "Shared/Cipher/Cipher.h"

namespace Qvt {

class CCipherMode : public CErrorState, public CHeapObject {
public:
    CCipherMode() = default;
    // Destroys the cipher.
    virtual ~CCipherMode();
    CCipherMode(const CCipherMode&) = delete;
    CCipherMode& operator=(const CCipherMode&) = delete;

    // Takes the cipher, which the mode owns from now on. Called once, by the
    // cipher factory.
    void SetCipher(CCipher* cipher);
    CCipher* Cipher() const { return mCipher; }

    // Bytes of the chaining register: the cipher's block size, 0 for a mode
    // that has none.
    virtual uint32_t GetIvsBufferSize() const;

    // `length` bytes, a whole number of blocks, from in to out; out may equal
    // in. `ivs` is the register, GetIvsBufferSize() bytes.
    virtual void Encrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) = 0;
    virtual void Decrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) = 0;

    // Encrypt over `lanes` runs of laneBytes each, run j at in + j * laneBytes
    // with its own register at ivs + j * GetIvsBufferSize(), side by side
    // where the mode and cipher can (the same bytes as one Encrypt per run).
    // False, with nothing done, where they cannot.
    virtual bool EncryptLanes(uint8_t*, uint8_t*, const uint8_t*, uint32_t, uint32_t) { return false; }

    // dest = src1 XOR src2 over n bytes; dest may equal either source.
    static void XorBuffers(uint8_t* dest, const uint8_t* src1, const uint8_t* src2, uint32_t n);

protected:
    // The cipher's block size; asserts that `length` is a whole number of
    // blocks.
    uint32_t BlockSizeFor(uint32_t length) const;

private:
    CCipher* mCipher = nullptr;
};

// Sixteen bytes at a time, then eight, then single bytes. With n a constant
// of 16 or 8 it is one load from each source and one store, the widths in
// which a cipher reads and writes a block, so a chain of cipher calls and
// XORs forwards each result straight from the store to the next load.
inline void CCipherMode::XorBuffers(uint8_t* dest, const uint8_t* src1, const uint8_t* src2,
                                    uint32_t n)
{
    QVT_ASSERT(dest && src1 && src2);
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Bytes16 a, b;
        std::memcpy(&a, src1 + i, 16);
        std::memcpy(&b, src2 + i, 16);
        a ^= b;
        std::memcpy(dest + i, &a, 16);
    }
    if (i + 8 <= n) {
        uint64_t a, b;
        std::memcpy(&a, src1 + i, 8);
        std::memcpy(&b, src2 + i, 8);
        a ^= b;
        std::memcpy(dest + i, &a, 8);
        i += 8;
    }
    for (; i < n; ++i)
        dest[i] = src1[i] ^ src2[i];
}

} // namespace Qvt
