#include "Shared/Common/UString.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

TEST(SafeStrCopy, CopiesAtMostSizeMinusOneBytesAndTerminates)
{
    const std::string longest(70000, 'q');
    struct Case {
        uint32_t size;
        std::string in;
        uint16_t copied;
    };
    const Case cases[] = {
        {5, "abcdefg", 4}, {10, "abc", 3}, {1, "abc", 0}, {4, "abc", 3}, {3, "", 0},
        {65536, longest, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " / " << c.in.size());
        std::string out(c.size + 8, 'X');
        EXPECT_EQ(SafeStrCopy(out.data(), c.in.c_str(), c.size), c.copied);
        EXPECT_EQ(out.substr(0, c.copied), c.in.substr(0, c.copied));
        EXPECT_EQ(out[c.copied], '\0');
        EXPECT_EQ(out.find_first_not_of('X', c.copied + 1), std::string::npos) << "wrote past the NUL";
    }
}

TEST(SafeStrCopy, BadArgumentsFailTheAssertions)
{
    test::ScopedThrowingAsserts asserts;
    char out[4];
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { SafeStrCopy(nullptr, "a", 4); }, "outString"},
        {[&] { SafeStrCopy(out, nullptr, 4); }, "inString"},
        {[&] { SafeStrCopy(out, "a", 0); }, "(size >= 1) && (size <= 65536)"},
        {[&] { SafeStrCopy(out, "a", 65537); }, "(size >= 1) && (size <= 65536)"},
    };
    for (const auto& [call, expression] : cases) {
        try {
            call();
            ADD_FAILURE() << expression;
        } catch (const test::AssertionFailure& e) {
            EXPECT_EQ(e.expression, expression);
        }
    }
}

} // namespace
} // namespace Qvt
