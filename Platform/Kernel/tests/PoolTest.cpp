// The tagged pool: accounting by tag and pool type, and planted failures.
#include <gtest/gtest.h>

#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"

namespace Nt {
namespace {

class PoolTest : public test::KernelTest {};

// Paged counts are compared with what the tag held before; a zero-byte allocation still yields a
// non-null block distinct from the other one.
TEST_F(PoolTest, AccountsLiveBlocksByTagAndPoolType)
{
    const ULONG tag = PoolTag("PlT1");
    const Host::SPoolUsage before = Host::PoolUsage(tag, PagedPool);
    void* paged = ExAllocatePoolWithTag(PagedPool, 100, tag);
    void* empty = ExAllocatePoolWithTag(NonPagedPool, 0, tag);
    ASSERT_NE(paged, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(paged, empty);

    const Host::SPoolUsage paging = Host::PoolUsage(tag, PagedPool);
    EXPECT_EQ(paging.blocks, before.blocks + 1);
    EXPECT_EQ(paging.bytes, before.bytes + 100);
    EXPECT_EQ(paging.allocations, before.allocations + 1);
    EXPECT_EQ(Host::PoolUsage(tag, NonPagedPool).blocks, 1u);
    EXPECT_EQ(Host::PoolUsage(PoolTag("None"), PagedPool).allocations, 0u);

    ExFreePoolWithTag(paged, tag);
    // ExFreePool without a tag releases a tagged block just as ExFreePoolWithTag does.
    ExFreePool(empty);
    EXPECT_EQ(Host::PoolUsage(tag, PagedPool).blocks, before.blocks);
    EXPECT_EQ(Host::PoolUsage(tag, PagedPool).bytes, before.bytes);
    EXPECT_EQ(Host::PoolUsage(tag, NonPagedPool).blocks, 0u);
}

TEST_F(PoolTest, PlantedFailuresHitTheNthAllocationOrOneTag)
{
    const ULONG tag = PoolTag("PlT2");
    // Only the second allocation after this call fails; the first and third still succeed.
    Host::FailNthPoolAllocation(2);
    void* first = ExAllocatePoolWithTag(NonPagedPool, 8, tag);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, tag), nullptr);
    void* third = ExAllocatePoolWithTag(NonPagedPool, 8, tag);
    EXPECT_NE(third, nullptr);

    // Fails every allocation with this tag whatever the pool type, while other tags go on; tag 0
    // lifts it.
    Host::FailPoolTag(tag);
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 8, tag), nullptr);
    void* other = ExAllocatePoolWithTag(PagedPool, 8, PoolTag("PlT3"));
    EXPECT_NE(other, nullptr);
    Host::FailPoolTag(0);
    void* again = ExAllocatePoolWithTag(PagedPool, 8, tag);
    EXPECT_NE(again, nullptr);

    // The two failed allocations returned null and are not freed; KernelTest's teardown checks
    // that no block is left.
    for (void* block : {first, third, other, again})
        ExFreePool(block);
}

} // namespace
} // namespace Nt
