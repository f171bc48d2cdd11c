#include "Platform/Posix/SecretMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVT_SECRET_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QVT_SECRET_ASAN 1
#endif

// AddressSanitizer learns which bytes of the pages are handed out, so that it
// sees overruns and uses after free in secret blocks as in any other.
#if defined(QVT_SECRET_ASAN)
#include <sanitizer/asan_interface.h>
#define QVT_SECRET_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define QVT_SECRET_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define QVT_SECRET_POISON(block, size) ((void)(block), (void)(size))
#define QVT_SECRET_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace Qvt::Posix {
namespace {

// Size classes 16, 32, ..., 4096 bytes, carved from regions of 64 KiB.
constexpr std::size_t kSmallest = 16;
constexpr std::size_t kLargestClass = 4096;
constexpr std::size_t kClasses = 9;
constexpr std::size_t kRegionSize = 64u << 10;

std::size_t ClassOf(std::size_t size)
{
    std::size_t index = 0;
    for (std::size_t room = kSmallest; room < size; room *= 2)
        ++index;
    return index;
}

std::size_t PageRounded(std::size_t size)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

// New pages for secrets: out of dumps, locked when the process may lock
// them (a process past its limit keeps them unlocked, still out of dumps).
void* MapSecretPages(std::size_t bytes)
{
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return nullptr;
    ::madvise(pages, bytes, MADV_DONTDUMP);
    ::mlock(pages, bytes);
    return pages;
}

void Wipe(void* block, std::size_t size)
{
    std::memset(block, 0, size);
    asm volatile("" : : "r"(block) : "memory");
}

class CSecretHeap {
public:
    static CSecretHeap& Instance()
    {
        static CSecretHeap* heap = new CSecretHeap; // lives as long as any thread may free
        return *heap;
    }

    void* Allocate(std::size_t size)
    {
        const std::size_t wanted = size == 0 ? 1 : size;
        if (wanted > kLargestClass) {
            void* pages = MapSecretPages(PageRounded(wanted));
            if (pages != nullptr)
                QVT_SECRET_UNPOISON(pages, wanted);
            return pages;
        }
        const std::size_t index = ClassOf(wanted);
        const std::size_t room = kSmallest << index;
        std::lock_guard lock(mMutex);
        SClass& sizeClass = mClasses[index];
        void* block = nullptr;
        if (!sizeClass.free.empty()) {
            block = sizeClass.free.back();
            sizeClass.free.pop_back();
        } else {
            if (sizeClass.next == sizeClass.end) {
                auto* region = static_cast<uint8_t*>(MapSecretPages(kRegionSize));
                if (region == nullptr)
                    return nullptr;
                QVT_SECRET_POISON(region, kRegionSize);
                sizeClass.next = region;
                sizeClass.end = region + kRegionSize;
            }
            block = sizeClass.next;
            sizeClass.next += room;
        }
        try {
            // Room for the block's return, so that a free never allocates.
            sizeClass.free.reserve(sizeClass.free.size() + 1);
        } catch (const std::bad_alloc&) {
            sizeClass.free.push_back(block);
            return nullptr;
        }
        QVT_SECRET_UNPOISON(block, wanted);
        return block;
    }

    void Free(void* block, std::size_t size)
    {
        if (block == nullptr)
            return;
        const std::size_t wanted = size == 0 ? 1 : size;
        Wipe(block, wanted);
        if (wanted > kLargestClass) {
            const std::size_t bytes = PageRounded(wanted);
            ::munlock(block, bytes);
            ::munmap(block, bytes);
            return;
        }
        QVT_SECRET_POISON(block, wanted);
        std::lock_guard lock(mMutex);
        mClasses[ClassOf(wanted)].free.push_back(block);
    }

private:
    struct SClass {
        uint8_t* next = nullptr; // the unused rest of the newest region
        uint8_t* end = nullptr;
        std::vector<void*> free;
    };

    std::mutex mMutex;
    std::array<SClass, kClasses> mClasses;
};

#if defined(__x86_64__)
// Vector registers keep what the last work left in them (AES round keys,
// a key copied by memcpy) until something overwrites them. The first call of
// a lazily bound function saves them all on the stack (the dynamic linker's
// resolver), and the end of a thread makes such calls after its last wipe.
__attribute__((target("avx"))) void ClearAvxRegisters() noexcept
{
    // Zeroes ZMM0-15 whole where those exist.
    asm volatile("vzeroall" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                 "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// The C library's copies use ZMM16-31 where the processor has them.
__attribute__((target("avx512f"))) void ClearUpperAvx512Registers() noexcept
{
    asm volatile("vpxord %%zmm16, %%zmm16, %%zmm16\n\tvmovdqa64 %%zmm16, %%zmm17\n\t"
                 "vmovdqa64 %%zmm16, %%zmm18\n\tvmovdqa64 %%zmm16, %%zmm19\n\t"
                 "vmovdqa64 %%zmm16, %%zmm20\n\tvmovdqa64 %%zmm16, %%zmm21\n\t"
                 "vmovdqa64 %%zmm16, %%zmm22\n\tvmovdqa64 %%zmm16, %%zmm23\n\t"
                 "vmovdqa64 %%zmm16, %%zmm24\n\tvmovdqa64 %%zmm16, %%zmm25\n\t"
                 "vmovdqa64 %%zmm16, %%zmm26\n\tvmovdqa64 %%zmm16, %%zmm27\n\t"
                 "vmovdqa64 %%zmm16, %%zmm28\n\tvmovdqa64 %%zmm16, %%zmm29\n\t"
                 "vmovdqa64 %%zmm16, %%zmm30\n\tvmovdqa64 %%zmm16, %%zmm31"
                 ::: "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25",
                 "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

void ClearSseRegisters() noexcept
{
    asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
                 "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
                 "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\t"
                 "pxor %%xmm11, %%xmm11\n\tpxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t"
                 "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
                 ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                 "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

void ClearVectorRegisters() noexcept
{
    if (__builtin_cpu_supports("avx"))
        ClearAvxRegisters();
    else
        ClearSseRegisters();
    if (__builtin_cpu_supports("avx512f"))
        ClearUpperAvx512Registers();
}
#else
void ClearVectorRegisters() noexcept
{
}
#endif

} // namespace

__attribute__((noinline)) void WipeStackBelow() noexcept
{
    constexpr std::size_t kStackBytes = 64u << 10;
    unsigned char area[kStackBytes];
    Wipe(area, sizeof area);
    ClearVectorRegisters();
}

void* AllocateSecretBlock(std::size_t size) noexcept
{
    return CSecretHeap::Instance().Allocate(size);
}

void FreeSecretBlock(void* block, std::size_t size) noexcept
{
    CSecretHeap::Instance().Free(block, size);
}

} // namespace Qvt::Posix
