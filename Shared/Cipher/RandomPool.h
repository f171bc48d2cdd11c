// The random bytes of a new image (its key material and its IV) come from a
// pool that the wizard making the image owns and stirs with the user's key
// presses and mouse movements. Every byte handed out is also mixed with fresh
// bytes from the operating system's random source, so two draws never repeat
// and no key follows from the pool alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"

namespace Qvt {

// Bytes of the pool that draws pick from.
inline constexpr uint32_t MAX_RAMDOM_POOL_SIZE = 1024;

// Fills `out` with `size` fresh random bytes of the operating system.
using SystemRandomSource = std::function<void(unsigned char* out, size_t size)>;

// The kernel's random source. A failure ends the process: handing out bytes
// that only the pool made would make keys that can be predicted.
void SystemRandomBytes(unsigned char* out, size_t size);

class CQvtGlobalRandomPool : public CErrorState {
public:
    // Sizes and fills the pool, whose draws mix in `systemRandom`'s bytes;
    // -99998 stays in the object when memory runs out, and the pool then
    // hands out nothing.
    explicit CQvtGlobalRandomPool(SystemRandomSource systemRandom = SystemRandomBytes);
    // The pool's storage is released zero-filled.
    ~CQvtGlobalRandomPool() = default;
    CQvtGlobalRandomPool(const CQvtGlobalRandomPool&) = delete;
    CQvtGlobalRandomPool& operator=(const CQvtGlobalRandomPool&) = delete;

    // Zeroes the pool and fills it again.
    void Reset();
    // Zeroes the pool and fills it from this thread's generator as it stands,
    // without reseeding.
    void Fill();
    // Reseeds this thread's generator from `value` and the tick count, then
    // mixes up to 127 generated words into the pool.
    void Stir(uint32_t value);
    // Stir with the cursor position's x XOR y.
    void StirWithCursorPos();
    // `count` bytes: each a pool byte chosen by this thread's generator,
    // reseeded from the count and the tick count, XOR a fresh byte from the
    // operating system. The pool itself does not change. When the system's
    // random source fails the process ends: no key is ever made without it.
    // The object's own error (nothing written) when it has no pool.
    CErrorState GetRandomBytes(void* destination, uint32_t count) const;

private:
    // Stirring XORs 32-bit words in at any offset below the drawn part, so
    // the storage runs 4 bytes further.
    static constexpr uint32_t mRandomByteBufferSize = MAX_RAMDOM_POOL_SIZE + 4;
    static constexpr uint32_t mRandomByteCount = MAX_RAMDOM_POOL_SIZE;

    CArray<unsigned char, 0> mPool;
    SystemRandomSource mSystemRandom;
};

} // namespace Qvt
