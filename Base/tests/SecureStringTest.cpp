/*
 * Checks CSecureString, which keeps each character in its own SecureChar node, XORed with a mask
 * taken from the tick count when the node is written. ScopedTickCount fixes the counts the string
 * reads, so masks can be predicted. The tests cover the mask rule, insertion and index
 * preconditions, equality by plain characters, re-masking on copy, and that running out of memory
 * leaves the string empty. They also check that every node freed, by clearing, replacing or
 * destruction, comes back zeroed.
 */
#include "Base/SecureString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/TickCount.h"

namespace Qvt {
namespace {

using SecureChar = CSecureString::SecureChar;

std::string Plain(const CSecureString& s)
{
    std::string text;
    // GetAt unmasks one character at a time.
    for (CSecureString::LONG i = 0; i < static_cast<CSecureString::LONG>(s.Length()); ++i)
        text += s.GetAt(i);
    return text;
}

std::vector<unsigned> Masks(const CSecureString& s)
{
    std::vector<unsigned> masks;
    // Walking the nodes shows the stored masks, which GetAt never exposes.
    for (const SecureChar* node = s.GetCharNode(0); node != nullptr; node = node->Next())
        masks.push_back(node->mMask);
    return masks;
}

TEST(SecureString, KeepsEachCharacterUnderTheMaskOfItsTick)
{
    struct Case {
        uint32_t firstTick, step;
        std::vector<unsigned> masks;
    };
    // Each character reads the tick once, so masks follow firstTick plus i times step, modulo 255:
    // 250, 253, then 256 gives 1; 1000 gives 1000 minus 765, which is 235.
    const Case cases[] = {
        {765, 0, {0, 0, 0}},          // a multiple of 255 stores the plain byte
        {1000, 0, {235, 235, 235}},   // one millisecond: one mask
        {0, 37, {0, 37, 74}},
        {250, 3, {250, 253, 1}},
        {0xFFFFFFFF, 1, {0, 0, 1}},   // the count wraps to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstTick << " + " << c.step);
        test::ScopedTickCount tick(c.firstTick, c.step);
        CSecureString s;
        ASSERT_TRUE(s.AssignText("abc").IsntError());
        EXPECT_EQ(s.Length(), 3u);
        EXPECT_EQ(Plain(s), "abc");
        EXPECT_EQ(Masks(s), c.masks);
        for (CSecureString::LONG i = 0; i < 3; ++i) {
            const SecureChar* node = s.GetCharNode(i);
            // The stored byte is the plain character XORed with its node's mask.
            EXPECT_EQ(node->mMaskedChar, static_cast<unsigned char>("abc"[i] ^ node->mMask));
        }
    }
}

TEST(SecureString, NewMaskIsTheTickModulo255)
{
    // 0xFFFFFFFF is 255 times 16843009, so its mask is 0; 0xFFFFFFFE gives 254.
    const std::pair<uint32_t, unsigned> cases[] = {
        {0, 0}, {254, 254}, {255, 0}, {256, 1}, {0xFFFFFFFF, 0}, {0xFFFFFFFE, 254}};
    for (const auto& [tick, mask] : cases) {
        test::ScopedTickCount fixed(tick);
        EXPECT_EQ(CSecureString::NewMask(), mask) << tick;
    }
}

TEST(SecureString, InsertCharPlacesAtTheHeadOrAfterAnIndex)
{
    CSecureString s;
    // Index -1 inserts at the head, so b then a gives ab.
    ASSERT_TRUE(s.InsertChar(-1, 'b').IsntError());
    ASSERT_TRUE(s.InsertChar(-1, 'a').IsntError());
    // An index inserts after that character: d after b gives abd, then c after b gives abcd.
    ASSERT_TRUE(s.InsertChar(1, 'd').IsntError());
    ASSERT_TRUE(s.InsertChar(1, 'c').IsntError());
    EXPECT_EQ(Plain(s), "abcd");
    // Index equal to the length is in range for GetCharNode and gives null.
    EXPECT_EQ(s.GetCharNode(4), nullptr);
    EXPECT_EQ(s.GetCharNode(3)->Next(), nullptr);
}

TEST(SecureString, IndexOutsideTheStringFailsTheAssertion)
{
    test::ScopedThrowingAsserts asserts;
    CSecureString s;
    ASSERT_TRUE(s.AssignText("ab").IsntError());
    // GetCharNode takes 0 up to the length, so for two characters -1 and 3 fail while 2 would not.
    const char* nodeRange = "(index >= 0) && (index <= static_cast<LONG>(Length()))";
    for (CSecureString::LONG index : {-1, 3}) {
        try {
            s.GetCharNode(index);
            ADD_FAILURE() << index;
        } catch (const test::AssertionFailure& e) {
            EXPECT_EQ(e.expression, nodeRange);
        }
    }
    // GetAt and InsertChar refuse index 2, which GetCharNode accepts.
    EXPECT_THROW(s.GetAt(2), test::AssertionFailure);
    EXPECT_THROW((void)s.InsertChar(2, 'x'), test::AssertionFailure);
    EXPECT_EQ(Plain(s), "ab");
}

TEST(SecureString, EqualityComparesPlainCharacters)
{
    CSecureString abc1, abc2, ab, abd, empty1, empty2;
    {
        test::ScopedTickCount tick(1);
        ASSERT_TRUE(abc1.AssignText("abc").IsntError());
        ASSERT_TRUE(abd.AssignText("abd").IsntError());
    }
    {
        test::ScopedTickCount tick(2);
        ASSERT_TRUE(abc2.AssignText("abc").IsntError());
        ASSERT_TRUE(ab.AssignText("ab").IsntError());
    }
    // The two abc copies were written at different ticks, so their masks differ and equality must
    // compare plain characters.
    ASSERT_NE(Masks(abc1), Masks(abc2));
    struct Case {
        const CSecureString& a;
        const CSecureString& b;
        bool equal;
    };
    // A prefix is unequal in either order, and two empty strings are equal.
    const Case cases[] = {{abc1, abc1, true},  {abc1, abc2, true},     {abc2, abc1, true},
                          {abc1, ab, false},   {ab, abc1, false},      {abc1, abd, false},
                          {empty1, empty2, true}, {empty1, ab, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.a.IsEqual(c.b), c.equal) << Plain(c.a) << " / " << Plain(c.b);
}

TEST(SecureString, AssignSecureRemasksEveryCharacter)
{
    CSecureString source, copy;
    {
        test::ScopedTickCount tick(10);
        ASSERT_TRUE(source.AssignText("pass").IsntError());
    }
    test::ScopedTickCount tick(20);
    ASSERT_TRUE(copy.AssignText("old text").IsntError());
    ASSERT_TRUE(copy.AssignSecure(source).IsntError());
    EXPECT_EQ(Plain(copy), "pass");
    // The copy takes the current tick's mask, 20, not the source's 10.
    EXPECT_EQ(Masks(copy), (std::vector<unsigned>{20, 20, 20, 20}));

    // Assigning a string to itself keeps its text.
    ASSERT_TRUE(copy.AssignSecure(copy).IsntError()); // itself: unchanged
    EXPECT_EQ(Plain(copy), "pass");
}

TEST(SecureString, AssignTextReplacesAndAcceptsAnEmptyText)
{
    CSecureString s;
    ASSERT_TRUE(s.AssignText("abc").IsntError());
    ASSERT_TRUE(s.AssignText("xy").IsntError());
    EXPECT_EQ(Plain(s), "xy");
    EXPECT_TRUE(s.AssignText("").IsntError());
    EXPECT_EQ(s.Length(), 0u);
    // An empty string has no node at index 0.
    EXPECT_EQ(s.GetCharNode(0), nullptr);
}

TEST(SecureString, OutOfMemoryLeavesItEmptyNeverPartial)
{
    CSecureString source;
    ASSERT_TRUE(source.AssignText("abc").IsntError());
    // Fails the first, second or third allocation, one per character of abc, so each point where
    // building can stop is tried.
    for (uint32_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        CSecureString s, t;
        ASSERT_TRUE(s.AssignText("old").IsntError());
        ASSERT_TRUE(t.AssignText("old").IsntError());
        test::ScopedMemoryHook hook;
        hook.FailAllocation(k);
        EXPECT_EQ(s.AssignText("abc"), CErrorState(eQvtError_OutOfMemory, 0));
        EXPECT_EQ(s.Length(), 0u);
        // Armed again so the same allocation fails during AssignSecure.
        hook.FailAllocation(k);
        EXPECT_EQ(t.AssignSecure(source), CErrorState(eQvtError_OutOfMemory, 0));
        EXPECT_EQ(t.Length(), 0u);
        // The old nodes and any nodes already built for the new text all come back zeroed.
        EXPECT_TRUE(hook.AllFreedZero());
    }
}

TEST(SecureString, CopyToWritesThePlainTextAndANul)
{
    CSecureString s;
    ASSERT_TRUE(s.AssignText("abc").IsntError());
    CSecureArray<char, 0> array;
    ASSERT_TRUE(s.CopyTo(array).IsntError());
    ASSERT_EQ(array.Size(), 4u);
    // Three characters and a NUL make four bytes.
    EXPECT_EQ(std::string(array.Data(), 4), std::string("abc\0", 4));

    CArray<char, 0> small;
    ASSERT_TRUE(small.SetSize(2).IsntError());
    small[0] = small[1] = 'z';
    test::ScopedMemoryHook hook;
    hook.FailAllocation(1);
    // Growing from 2 to 4 needs a new block; when it fails, the array keeps its size and contents.
    EXPECT_EQ(s.CopyTo(small), CErrorState(eQvtError_OutOfMemory, 0));
    ASSERT_EQ(small.Size(), 2u);
    EXPECT_EQ(small[0], 'z');
    EXPECT_EQ(small[1], 'z');
}

// Under a mask of 0 a node holds the plain character, so an unwiped node
// would show here.
TEST(SecureString, EveryFreedNodeIsZero)
{
    test::ScopedTickCount tick(255);
    test::ScopedMemoryHook hook;
    {
        CSecureString s;
        ASSERT_TRUE(s.AssignText("secret").IsntError());
        s.Clear();
        EXPECT_EQ(s.Length(), 0u);
        // One node per character: six for secret.
        EXPECT_EQ(hook.Freed().size(), 6u);
        ASSERT_TRUE(s.AssignText("passphrase").IsntError());
        ASSERT_TRUE(s.AssignText("new").IsntError()); // frees the old nodes
        // The ten passphrase nodes are freed when new replaces them, making 16.
        EXPECT_EQ(hook.Freed().size(), 16u);
    }
    // The three nodes of new are freed at destruction, making 19.
    EXPECT_EQ(hook.Freed().size(), 19u);
    for (const auto& block : hook.Freed())
        EXPECT_EQ(block.size, sizeof(SecureChar));
    EXPECT_TRUE(hook.AllFreedZero());
    EXPECT_EQ(hook.SizeMismatches(), 0u);
}

} // namespace
} // namespace Qvt
