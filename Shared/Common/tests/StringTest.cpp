#include "Shared/Common/QvtString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

// A string lives in a CArray as it is, moved bytewise.
static_assert(Relocatable<CString>);

TEST(String, NewStringIsEmptyInA128CharacterBuffer)
{
    CString s;
    EXPECT_TRUE(s.IsntError());
    EXPECT_STREQ(s.Text(), "");
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), 128u);
}

TEST(String, CapacityFollowsTheArrayResizeRule)
{
    const std::string twoHundred(200, 'x');
    struct Case {
        std::vector<std::string> texts; // assigned one after another to a new string
        uint32_t capacity;
    };
    const Case cases[] = {
        {{"abc"}, 64},           // asks 4, below half of 128
        {{twoHundred}, 201},     // past 128 + 64
        {{""}, 64},              // halves ...
        {{"", ""}, 32},          // ... and halves again
        {{twoHundred, "a"}, 100},
        {{std::string(150, 'y')}, 192}, // grows by half at least
    };
    for (const Case& c : cases) {
        CString s;
        for (const std::string& text : c.texts)
            ASSERT_TRUE(s.SetText(text.c_str()).IsntError());
        SCOPED_TRACE(testing::Message() << c.texts.size() << " texts, last " << c.texts.back().size());
        EXPECT_EQ(s.Text(), c.texts.back());
        EXPECT_EQ(s.Length(), c.texts.back().size());
        EXPECT_EQ(s.Capacity(), c.capacity);
    }

    CString fromText("abc");
    EXPECT_TRUE(fromText.IsntError());
    EXPECT_STREQ(fromText.Text(), "abc");
    EXPECT_EQ(fromText.Capacity(), 64u);
}

TEST(String, OwnBufferIsANoOp)
{
    CString s("hello");
    const char* buffer = s.Text();
    EXPECT_TRUE(s.SetText(s.Text()).IsntError());
    EXPECT_EQ(s.Text(), buffer);
    EXPECT_STREQ(s.Text(), "hello");
    EXPECT_EQ(s.Capacity(), 64u);
}

// A text taken from inside the string's own buffer, past its start, whether
// the resize keeps the storage or moves it (ASan reports a read of freed
// storage).
TEST(String, TextFromInsideItsOwnBufferIsCopiedBeforeTheResize)
{
    const std::string text = std::string(50, 'a') + std::string(100, 'b') + std::string(50, 'c');
    struct Case {
        uint32_t offset, capacity;
    };
    for (const Case& c : {Case{150, 100}, Case{50, 201}, Case{199, 100}, Case{200, 100}}) {
        SCOPED_TRACE(c.offset);
        CString s(text.c_str());
        ASSERT_EQ(s.Capacity(), 201u);
        EXPECT_TRUE(s.SetText(s.Text() + c.offset).IsntError());
        EXPECT_EQ(s.Text(), text.substr(c.offset));
        EXPECT_EQ(s.Capacity(), c.capacity);
    }
}

TEST(String, OutOfMemoryKeepsTheOldText)
{
    const std::string longText(300, 'z');
    // The inside case makes a copy first: either allocation may fail.
    struct Case {
        const char* what;
        uint32_t failing;
        bool inside;
    };
    for (const Case& c : {Case{"other text", 1, false}, Case{"own text, copy", 1, true},
                          Case{"own text, resize", 2, true}}) {
        SCOPED_TRACE(c.what);
        CString s(c.inside ? longText.c_str() : "hello");
        const std::string before = s.Text();
        const uint32_t capacity = s.Capacity();
        test::ScopedMemoryHook hook;
        hook.FailAllocation(c.failing);
        s = c.inside ? s.Text() + 250 : longText.c_str();
        EXPECT_EQ(s.ErrorState(), CErrorState(eQvtError_OutOfMemory, 0));
        EXPECT_EQ(s.Text(), before);
        EXPECT_EQ(s.Capacity(), capacity);

        s = "ok"; // the next assignment's outcome replaces it
        EXPECT_TRUE(s.IsntError());
        EXPECT_STREQ(s.Text(), "ok");
    }
}

TEST(String, FailedConstructionIsKeptAndReadsAsEmpty)
{
    test::ScopedMemoryHook hook;
    hook.FailAllocation(1);
    CString s;
    EXPECT_EQ(s.ErrorState(), CErrorState(eQvtError_OutOfMemory, 0));
    EXPECT_STREQ(s.Text(), "");
    EXPECT_EQ(s.Length(), 0u);
    s.Clear();

    // From a text, the pair is the assignment's: it makes its own buffer.
    hook.FailAllocation(1);
    CString t("abc");
    EXPECT_TRUE(t.IsntError());
    EXPECT_STREQ(t.Text(), "abc");
    EXPECT_EQ(t.Capacity(), 4u);
}

TEST(String, ClearKeepsTheBufferAndDestructionZeroesIt)
{
    test::ScopedMemoryHook hook;
    {
        CString s("secret");
        s.Clear();
        EXPECT_STREQ(s.Text(), "");
        EXPECT_EQ(s.Capacity(), 64u);
        hook.ClearFreed(); // the 128-character buffer the assignment moved away from
    }
    ASSERT_EQ(hook.Freed().size(), 1u);
    EXPECT_EQ(hook.Freed()[0].size, 64u);
    EXPECT_TRUE(hook.Freed()[0].IsZero());
}

} // namespace
} // namespace Qvt
