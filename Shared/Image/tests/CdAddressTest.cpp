/*
 * Tests conversion between CD logical block addresses and minute:second:frame addresses. It runs
 * fixed cases in each direction, covering the lead-in wrap and out-of-range input, then a round
 * trip over the whole range.
 */
#include "Shared/Image/CdAddress.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Qvt {
namespace {

struct Msf {
    int minute, second, frame;
    friend bool operator==(const Msf&, const Msf&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Msf& m)
    {
        return os << m.minute << ':' << m.second << ':' << m.frame;
    }
};

Msf ToMsf(int32_t lba)
{
    // The outputs start at 0xEE, so a case expecting 0:0:0 shows that LbaToMsf writes every output
    // even for out-of-range input.
    uint8_t m = 0xEE, s = 0xEE, f = 0xEE;
    LbaToMsf(lba, &m, &s, &f);
    return {m, s, f};
}

TEST(CdAddress, LbaToMsfAcrossTheLeadInWrapAndOutOfRange)
{
    struct Case {
        int32_t lba;
        Msf msf;
    };
    // Each address is shifted by 150 frames; for example, 4350 + 150 = 4500 frames = 60 s, which
    // is 1:0:0. Negative addresses wrap through 100 minutes: -151 + 150 + 450000 = 449999 frames,
    // which is 99:59:74. Out-of-range input gives 0:0:0.
    const Case cases[] = {
        {0, {0, 2, 0}},         {-150, {0, 0, 0}},      {404999, {90, 1, 74}},
        {-151, {99, 59, 74}},   {-45150, {90, 0, 0}},   {-45151, {0, 0, 0}},
        {405000, {0, 0, 0}},    {INT32_MIN, {0, 0, 0}}, {INT32_MAX, {0, 0, 0}},
        {16, {0, 2, 16}},       {4350, {1, 0, 0}},      {404850, {90, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToMsf(c.lba), c.msf) << "LBA " << c.lba;
}

TEST(CdAddress, MsfToLbaReadsHighMinutesAsLeadInUnlessTheFlagIsSet)
{
    struct Case {
        Msf msf;
        bool flag;
        int32_t lba;
    };
    // With the flag clear, minutes from 90 up read as lead-in: 90:0:0 is 405000 frames, minus
    // 450000 and 150, which is -45150. With the flag set, 405000 - 150 = 404850, and 255:255:255
    // gives 1147500 + 19125 + 255 - 150 = 1166730.
    const Case cases[] = {
        {{0, 2, 0}, false, 0},        {{0, 2, 0}, true, 0},
        {{0, 0, 0}, false, -150},     {{90, 0, 0}, false, -45150},
        {{90, 0, 0}, true, 404850},   {{99, 59, 74}, false, -151},
        {{89, 59, 74}, false, 404849}, {{255, 255, 255}, true, 1166730},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MsfToLba(static_cast<uint8_t>(c.msf.minute), static_cast<uint8_t>(c.msf.second),
                           static_cast<uint8_t>(c.msf.frame), c.flag),
                  c.lba)
            << c.msf << " flag " << c.flag;
    }
}

TEST(CdAddress, EveryAddressOfTheRangeSurvivesARoundTrip)
{
    // Every LBA in the range, lead-in included, must map to a valid address and back. The flag
    // turns on at 404850, the first LBA whose minute is 90 (404850 + 150 = 405000 frames).
    for (int32_t lba = kCdFirstLeadInLba; lba <= kCdLastLba; ++lba) {
        uint8_t m, s, f;
        LbaToMsf(lba, &m, &s, &f);
        ASSERT_LT(s, 60) << lba;
        ASSERT_LT(f, 75) << lba;
        // Minutes from 90 on are ambiguous: the flag says which reading.
        const bool flag = lba >= 404850;
        ASSERT_EQ(MsfToLba(m, s, f, flag), lba);
    }
}

} // namespace
} // namespace Qvt
