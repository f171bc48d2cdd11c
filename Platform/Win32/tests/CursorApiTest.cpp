/*
 * Checks that the cursor reads as the origin while no provider is set, that each
 * SetCursorPosProvider returns the provider it replaces, that clearing the provider restores the
 * origin, and that a null output is refused.
 */
#include "Platform/Win32/CursorApi.h"

#include <gtest/gtest.h>

#include "Base/LastError.h"
#include "Base/Win32Error.h"

namespace Qvt::Win32 {
namespace {

POINT ProviderA() { return {-3, 1024}; }
POINT ProviderB() { return {7, 9}; }

TEST(CursorPos, ProviderAnswersAndWithoutOneTheCursorIsAtTheOrigin)
{
    // The first read expects no provider, so no earlier test in the process may leave one
    // installed.
    POINT point{5, 5};
    ASSERT_TRUE(GetCursorPos(&point));
    EXPECT_EQ(point.x, 0);
    EXPECT_EQ(point.y, 0);

    EXPECT_EQ(SetCursorPosProvider(&ProviderA), nullptr);
    ASSERT_TRUE(GetCursorPos(&point));
    EXPECT_EQ(point.x, -3);
    EXPECT_EQ(point.y, 1024);

    EXPECT_EQ(SetCursorPosProvider(&ProviderB), &ProviderA);
    ASSERT_TRUE(GetCursorPos(&point));
    EXPECT_EQ(point.x, 7);
    EXPECT_EQ(point.y, 9);

    EXPECT_EQ(SetCursorPosProvider(nullptr), &ProviderB);
    ASSERT_TRUE(GetCursorPos(&point));
    EXPECT_EQ(point.x, 0);
    EXPECT_EQ(point.y, 0);

    // The error is cleared first, so the expected code can come only from the null call.
    SetLastError(0);
    EXPECT_FALSE(GetCursorPos(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
}

} // namespace
} // namespace Qvt::Win32
