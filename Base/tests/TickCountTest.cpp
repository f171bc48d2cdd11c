/*
 * Checks GetSystemTickCount: the 32-bit count is widened with no carry into the high bits, so
 * after 0xFFFFFFFF it reads 0, and the machine's real count never exceeds 32 bits.
 */
#include "Base/TickCount.h"

#include <gtest/gtest.h>

#include "TestSupport/TickCount.h"

namespace Qvt {
namespace {

TEST(SystemTickCount, WidensThe32BitCountWithoutACarry)
{
    test::ScopedTickCount tick(0xFFFFFFFF, 1);
    EXPECT_EQ(GetSystemTickCount(), 0xFFFFFFFFull);
    EXPECT_EQ(GetSystemTickCount(), 0ull);
    EXPECT_EQ(GetSystemTickCount(), 1ull);
}

TEST(SystemTickCount, MachineCountFitsIn32Bits)
{
    EXPECT_LE(GetSystemTickCount(), 0xFFFFFFFFull);
}

} // namespace
} // namespace Qvt
