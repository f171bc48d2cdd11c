/*
 * Checks CArray and CSecureArray: the size each SetSize request lands on, that a failed allocation
 * changes nothing, that released or shrunk storage is handed back zero-filled, and that class
 * elements are built and destroyed only where the array grows or shrinks. A ScopedMemoryHook
 * records or fails the allocations made while it lives. CTracked logs element lifetimes in static
 * vectors that each test resets first. The Relocatable checks fix which element types the array
 * accepts.
 */
#include "Base/QvtArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

// An array of `size` elements holding 0, 1, 2, ...
template <typename Array>
void MakeCounting(Array& array, uint32_t size)
{
    // A failing ASSERT here returns only from this helper, so the calling test carries on with
    // whatever the array holds.
    ASSERT_TRUE(array.SetSize(size).IsntError());
    ASSERT_EQ(array.Size(), size);
    for (uint32_t i = 0; i < size; ++i)
        array[i] = static_cast<uint8_t>(i);
}

// The cases pin the rule. Growing takes the larger of the request and size plus half: 100 asked
// for 101 gives 150, and asked for 200 gives 200. Shrinking keeps the size while the request is at
// least half: 100 asked for 60 or 50 stays 100. Below half it drops to the half: 49 or 0 gives 50.
// From 1, the half is 0, so a request of 0 keeps 1.
TEST(Array, SetSizeFollowsTheResizeRuleAndKeepsTheFirstElements)
{
    struct Case {
        uint32_t size, count, expected;
    };
    const Case cases[] = {
        {0, 3, 3},      {100, 101, 150}, {100, 200, 200}, {100, 60, 100},
        {100, 49, 50},  {100, 0, 50},    {1, 0, 1},       {100, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " given " << c.count);
        CArray<uint8_t, 0> array;
        MakeCounting(array, c.size);
        EXPECT_TRUE(array.SetSize(c.count).IsntError());
        ASSERT_EQ(array.Size(), c.expected);
        // Only the elements present both before and after are compared, since newly added ones
        // hold no set value.
        for (uint32_t i = 0; i < std::min(c.size, c.expected); ++i)
            ASSERT_EQ(array[i], static_cast<uint8_t>(i)) << "element " << i;
    }
}

TEST(Array, ResizeRuleIsComputedIn64Bits)
{
    // size + half passes 2^32 - 1: the target is out of reach of a 32-bit size,
    // so SetSize refuses it instead of wrapping to a smaller storage.
    static_assert(ArrayResizeTarget(0xF0000000u, 0xF0000001u) == 0x168000000ull);
    // Here half of 0xFFFFFFFE is 0x7FFFFFFF, so the sum passes UINT32_MAX.
    static_assert(ArrayResizeTarget(0xFFFFFFFEu, 0xFFFFFFFFu) > UINT32_MAX);
    // Half of 0xFFFFFFFF rounds down to 0x7FFFFFFF, so shrinking to 0 lands there.
    static_assert(ArrayResizeTarget(0xFFFFFFFFu, 0u) == 0x7FFFFFFFu);
    static_assert(ArrayResizeTarget(0u, 0xFFFFFFFFu) == 0xFFFFFFFFu);
}

TEST(Array, FailedAllocationLeavesTheArrayAsItWas)
{
    // 200 grows past 150 and 10 shrinks to 50, so both requests need a new block, which is the
    // allocation the hook fails.
    for (uint32_t count : {200u, 10u}) {
        SCOPED_TRACE(count);
        CArray<uint8_t, 0> array;
        MakeCounting(array, 100);
        const uint8_t* storage = array.Data();
        test::ScopedMemoryHook hook;
        hook.FailAllocation(1);
        EXPECT_EQ(array.SetSize(count), CErrorState(eQvtError_OutOfMemory, 0));
        // The old block is neither freed nor replaced, so the pointer and the contents stay as
        // they were.
        EXPECT_EQ(array.Data(), storage);
        ASSERT_EQ(array.Size(), 100u);
        for (uint32_t i = 0; i < 100; ++i)
            ASSERT_EQ(array[i], i);
        EXPECT_TRUE(hook.Freed().empty());
    }
}

TEST(Array, ReleaseZeroFillsTheStorageOnceAndEmptiesTheArray)
{
    // The hook starts before MakeCounting, so it sees the one 16-byte block from its allocation to
    // its release.
    test::ScopedMemoryHook hook;
    CArray<uint8_t, 1> array;
    MakeCounting(array, 16);
    // Element 0 already holds 0, so it is set to 0xFF to give the zero check a byte that must be
    // wiped.
    array[0] = 0xFF;
    array.Release();
    EXPECT_EQ(array.Data(), nullptr);
    EXPECT_EQ(array.Size(), 0u);
    // A second Release on the empty array frees nothing, which the count of 1 below confirms.
    array.Release();
    ASSERT_EQ(hook.Freed().size(), 1u);
    EXPECT_EQ(hook.Freed()[0].size, 16u);
    EXPECT_TRUE(hook.Freed()[0].IsZero());
}

// Logs its constructions and destructions by id.
struct CTracked {
    using QvtRelocatable = CTracked;
    static inline int nextId = 0;
    // Shared by every CTracked, so the test that uses them clears them before it starts.
    static inline std::vector<int> constructed, destroyed;

    CTracked() : id(nextId++) { constructed.push_back(id); }
    ~CTracked() { destroyed.push_back(id); }
    int id;
};

TEST(Array, ClassElementsAreConstructedAndDestroyedOnlyAtTheMovingEnd)
{
    CTracked::nextId = 0;
    CTracked::constructed.clear();
    CTracked::destroyed.clear();
    {
        CArray<CTracked, 0> array;
        ASSERT_TRUE(array.SetSize(4).IsntError());
        ASSERT_TRUE(array.SetSize(6).IsntError()); // grows by half: 6
        EXPECT_EQ(CTracked::constructed, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        EXPECT_TRUE(CTracked::destroyed.empty());

        ASSERT_TRUE(array.SetSize(1).IsntError()); // shrinks to half: 3
        ASSERT_EQ(array.Size(), 3u);
        // Only the three elements past the new end are destroyed. The three kept are moved to the
        // smaller block without a constructor or destructor running, as their unchanged ids show.
        EXPECT_EQ(CTracked::destroyed, (std::vector<int>{3, 4, 5}));
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(array[i].id, static_cast<int>(i));

        test::ScopedMemoryHook hook;
        CTracked::destroyed.clear();
        array.Release();
        EXPECT_EQ(CTracked::destroyed, (std::vector<int>{0, 1, 2}));
        EXPECT_TRUE(hook.AllFreedZero());
        CTracked::destroyed.clear();
    }
    EXPECT_TRUE(CTracked::destroyed.empty()); // released arrays destroy nothing twice
    // Six constructions in all: moving elements between blocks made no copies.
    EXPECT_EQ(CTracked::constructed.size(), 6u);
}

TEST(SecureArray, EveryStorageItLetsGoOfIsZero)
{
    test::ScopedMemoryHook hook;
    {
        CSecureArray<uint8_t, 0> array;
        MakeCounting(array, 40);
        // Through the base, as CSecureString::CopyTo resizes it.
        CArray<uint8_t, 0>& base = array;
        // 100 is more than 40 plus half of 40, which is 60, so the request is taken as it is.
        ASSERT_TRUE(base.SetSize(100).IsntError()); // grows to 100
        for (uint32_t i = 0; i < 100; ++i)
            base[i] = 0xC3;
        ASSERT_TRUE(base.SetSize(10).IsntError()); // shrinks to 50
        ASSERT_EQ(array.Size(), 50u);
        EXPECT_EQ(array[49], 0xC3);
    }
    // The 40-byte block freed on growing, the 100-byte one freed on shrinking, and the 50-byte one
    // freed when the array leaves scope.
    ASSERT_EQ(hook.Freed().size(), 3u);
    EXPECT_EQ(hook.Freed()[0].size, 40u);
    EXPECT_EQ(hook.Freed()[1].size, 100u);
    EXPECT_EQ(hook.Freed()[2].size, 50u);
    EXPECT_TRUE(hook.AllFreedZero());
    EXPECT_EQ(hook.SizeMismatches(), 0u);
}

struct SSelfPointing {
    SSelfPointing() : self(this) {}
    // The copy points at itself and not at its source, so a bytewise move would leave self
    // pointing at the old place.
    SSelfPointing(const SSelfPointing&) : self(this) {}
    SSelfPointing* self;
};
struct SDerivedTracked : CTracked {};

TEST(Array, OnlyRelocatableElementTypesAreAccepted)
{
    static_assert(Relocatable<uint32_t>);
    static_assert(Relocatable<CErrorState>);
    static_assert(Relocatable<CTracked>);
    static_assert(Relocatable<CSecureArray<char, 0>>);
    static_assert(!Relocatable<SSelfPointing>);
    static_assert(!Relocatable<SDerivedTracked>); // must declare itself again
}

} // namespace
} // namespace Qvt
