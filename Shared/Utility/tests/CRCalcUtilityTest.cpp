/*
 * Checks CalcCRC32 and CCRC32 against the standard check value and zlib's crc32, at lengths around
 * the sixteen-byte blocks, fed whole or in two updates, and checks that an empty or null buffer
 * trips the assertion.
 */
#include "Shared/Utility/CRCalcUtility.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

TEST(CRC32, CheckValueOfTheStandard)
{
    EXPECT_EQ(CalcCRC32("123456789", 9), 0xCBF43926u);
}

TEST(CRC32, MatchesZlibOverManyLengthsAndSplits)
{
    std::vector<uint8_t> data(4099);
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    // 31 runs one sixteen-byte block and a fifteen-byte tail; 32 runs two blocks and no tail.
    for (size_t len : {1u, 2u, 3u, 31u, 32u, 255u, 256u, 1000u, 4099u}) {
        const uint32_t expected = static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(len)));
        EXPECT_EQ(CalcCRC32(data.data(), len), expected) << len;
        // A running state fed in two pieces gives the same value.
        CCRC32 crc;
        crc.Update(data.data(), len / 2 + 1);
        // For lengths 1 and 2 the first piece is the whole buffer, so the second Update is
        // skipped, since a zero length asserts.
        if (len / 2 + 1 < len)
            crc.Update(data.data() + len / 2 + 1, len - len / 2 - 1);
        EXPECT_EQ(crc.Value(), expected) << len;
    }
}

TEST(CRC32, EmptyOrNullInputIsAProgrammingError)
{
    test::ScopedThrowingAsserts asserts;
    uint8_t byte = 0;
    EXPECT_THROW(CalcCRC32(&byte, 0), test::AssertionFailure);
    EXPECT_THROW(CalcCRC32(nullptr, 1), test::AssertionFailure);
}

} // namespace
} // namespace Qvt
