#include "Shared/Cipher/RandomPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"
#include "Base/TickCount.h"
#include "Platform/Posix/RandomBytes.h"
#include "Platform/Win32/CursorApi.h"

namespace Qvt {
namespace {

// The pool's generator: the classic runtime linear congruential generator,
// one state per thread so that pools on different threads do not disturb each
// other. A draw is bits 16 to 30 of the new state, 0 to 32767.
thread_local uint32_t tGeneratorState = 1;

uint32_t Draw()
{
    tGeneratorState = tGeneratorState * 22695477u + 1u;
    return (tGeneratorState >> 16) & 0x7FFF;
}

// Seeding discards the first draw.
void Seed(uint32_t seed)
{
    tGeneratorState = seed;
    static_cast<void>(Draw());
}

// The tick count's low 16 bits (and its high word, which a 32-bit tick count
// leaves 0), mixed into every seed.
uint32_t TickSeed()
{
    const uint64_t tick = GetSystemTickCount();
    return static_cast<uint32_t>(tick & 0xFFFF) ^ static_cast<uint32_t>(tick >> 32);
}

void XorWordAt(unsigned char* p, uint32_t value)
{
    StoreLE32(p, LoadLE32(p) ^ value);
}

} // namespace

void SystemRandomBytes(unsigned char* out, size_t size)
{
    if (const int error = Posix::RandomBytes(out, size); error != 0) {
        std::fprintf(stderr, "random pool: the system's random source failed: %s\n", std::strerror(error));
        std::abort();
    }
}

CQvtGlobalRandomPool::CQvtGlobalRandomPool(SystemRandomSource systemRandom) : mSystemRandom(std::move(systemRandom))
{
    const CErrorState error = mPool.SetSize(mRandomByteBufferSize);
    if (error.IsError()) {
        SetErrorState(error);
        return;
    }
    Reset();
}

void CQvtGlobalRandomPool::Reset()
{
    Fill();
}

void CQvtGlobalRandomPool::Fill()
{
    if (mPool.Data() == nullptr)
        return;
    std::memset(mPool.Data(), 0, mRandomByteBufferSize);
    // A draw is below 2^15, so each step changes bytes i and i + 1 only.
    for (uint32_t i = 0; i < mRandomByteCount; ++i)
        XorWordAt(&mPool[i], Draw());
}

void CQvtGlobalRandomPool::Stir(uint32_t value)
{
    static_assert(mRandomByteCount > 0);
    static_assert(mRandomByteCount <= MAX_RAMDOM_POOL_SIZE);
    static_assert(mRandomByteCount < mRandomByteBufferSize);

    Seed(value ^ TickSeed());
    if (mPool.Data() == nullptr)
        return;
    const uint32_t words = Draw() % (mRandomByteCount / 8);
    for (uint32_t k = 0; k < words; ++k) {
        const uint32_t offset = Draw() % mRandomByteCount;
        XorWordAt(&mPool[offset], Draw());
    }
}

void CQvtGlobalRandomPool::StirWithCursorPos()
{
    Win32::POINT cursor{0, 0};
    Win32::GetCursorPos(&cursor);
    Stir(static_cast<uint32_t>(cursor.x ^ cursor.y));
}

CErrorState CQvtGlobalRandomPool::GetRandomBytes(void* destination, uint32_t count) const
{
    QVT_ASSERT(destination || 0 == count);
    if (mPool.Data() == nullptr)
        return ErrorState();

    Seed(count ^ TickSeed());
    unsigned char* out = static_cast<unsigned char*>(destination);
    unsigned char system[256];
    while (count != 0) {
        const uint32_t chunk = count < sizeof(system) ? count : sizeof(system);
        mSystemRandom(system, chunk);
        for (uint32_t i = 0; i < chunk; ++i)
            out[i] = mPool[Draw() % mRandomByteCount] ^ system[i];
        out += chunk;
        count -= chunk;
    }
    WipeMemory(system, sizeof(system));
    return {};
}

} // namespace Qvt
