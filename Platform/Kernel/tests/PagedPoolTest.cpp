// Paged pool blocks large enough to hold a memory disk's sectors: anonymous
// mappings, zero when made, accounted like any other block.
#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"

namespace Nt {
namespace {

class PagedPoolTest : public test::KernelTest {};

TEST_F(PagedPoolTest, LargePagedBlocksAreZeroMappingsThatCountLikeAnyOther)
{
    const ULONG tag = PoolTag("PlT4");
    constexpr SIZE_T kSize = SIZE_T{64} << 20;
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, kSize, tag));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u) << "a mapping of its own";
    EXPECT_EQ(Host::PoolUsage(tag, PagedPool).bytes, kSize);
    for (SIZE_T at = 0; at < kSize; at += kSize / 16)
        EXPECT_EQ(block[at], 0) << at;
    EXPECT_EQ(block[kSize - 1], 0);
    block[kSize - 1] = 1;
    ExFreePoolWithTag(block, tag);
    EXPECT_EQ(Host::PoolUsage(tag, PagedPool).blocks, 0u);
}

} // namespace
} // namespace Nt
