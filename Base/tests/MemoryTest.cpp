/*
 * Checks the allocation pair, AllocateMemory with a FreeMemory that takes the block's size, and
 * CHeapObject's allocation through it. ScopedMemoryHook counts allocations, fails a chosen one,
 * and records each freed block's size and bytes. The tests confirm that the hook fails only the
 * allocation asked for, and that WipeMemory zeroes a block. They also confirm that new of a
 * CHeapObject gives null without constructing when memory runs out, and that delete through the
 * base frees the derived object's full size.
 */
#include "Base/QvtMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

TEST(AllocationPair, GivesDistinctBlocksEvenForSizeZero)
{
    void* empty = AllocateMemory(0);
    void* block = AllocateMemory(64);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(empty, block);
    std::memset(block, 0x5A, 64);
    FreeMemory(block, 64);
    FreeMemory(empty, 0);
    // A null block with any size is accepted.
    FreeMemory(nullptr, 10);
}

TEST(AllocationPair, HookFailsTheChosenAllocationOnly)
{
    test::ScopedMemoryHook hook;
    // Allocations are counted from 1 within the hook, so only the second request fails.
    hook.FailAllocation(2);
    void* first = AllocateMemory(8);
    void* second = AllocateMemory(8);
    void* third = AllocateMemory(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // The failed request is counted too.
    EXPECT_EQ(hook.Allocations(), 3u);
    FreeMemory(first, 8);
    FreeMemory(third, 8);
}

TEST(AllocationPair, HookSeesFreedBytesAndWipeZeroesThem)
{
    test::ScopedMemoryHook hook;
    auto* plain = static_cast<uint8_t*>(AllocateMemory(4));
    auto* wiped = static_cast<uint8_t*>(AllocateMemory(4));
    ASSERT_TRUE(plain && wiped);
    std::memcpy(plain, "abcd", 4);
    std::memcpy(wiped, "wxyz", 4);
    FreeMemory(plain, 4);
    WipeMemory(wiped, 4);
    FreeMemory(wiped, 4);

    ASSERT_EQ(hook.Freed().size(), 2u);
    EXPECT_EQ(hook.Freed()[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    EXPECT_TRUE(hook.Freed()[1].IsZero());
    // False because the plain block was freed with its bytes intact.
    EXPECT_FALSE(hook.AllFreedZero());
}

int gConstructed = 0;

struct CBase : CHeapObject {
    CBase() { ++gConstructed; }
    virtual ~CBase() = default;
};

struct CDerived : CBase {
    char payload[100] = {};
};

TEST(HeapObject, NewAnswersNullWithoutConstructingWhenMemoryRunsOut)
{
    test::ScopedMemoryHook hook;
    gConstructed = 0;
    hook.FailAllocation(1);
    CBase* object = new CDerived;
    // A non-throwing allocation function that answers null makes the new-expression yield null and
    // skips the constructor, as the count of 0 shows.
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(gConstructed, 0);
}

TEST(HeapObject, DeleteThroughTheBaseGivesBackTheWholeObject)
{
    test::ScopedMemoryHook hook;
    CBase* object = new CDerived;
    ASSERT_NE(object, nullptr);
    // The virtual destructor makes the size given back that of CDerived, not of CBase.
    delete object;
    ASSERT_EQ(hook.Freed().size(), 1u);
    EXPECT_EQ(hook.Freed()[0].size, sizeof(CDerived));
    EXPECT_EQ(hook.SizeMismatches(), 0u);
}

} // namespace
} // namespace Qvt
