// Every whole-MB size of the three wizard ranges, formatted as a file disk
// and checked by fsck.fat, blkid and mtools. About 5900 volumes: it runs
// only when QVT_FULL_LOOPS=1 (label image-full), in slices that ctest runs
// side by side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Shared/Image/tests/FatVolumeTestSupport.h"

namespace Qvt::test {
namespace {

struct Slice {
    WizardRange range;
    uint64_t firstMB, lastMB;
};

void PrintTo(const Slice& slice, std::ostream* os)
{
    *os << "choice " << slice.range.choice << ", " << slice.firstMB << " to " << slice.lastMB << " MB";
}

std::vector<Slice> Slices()
{
    std::vector<Slice> slices;
    for (const WizardRange& r : {kFat12Range, kFat16Range, kFat32Range}) {
        for (uint64_t first = r.firstMB; first <= r.lastMB; first += 512)
            slices.push_back({r, first, std::min(first + 511, r.lastMB)});
    }
    return slices;
}

class FatFullLoop : public FatVolumeTest, public testing::WithParamInterface<Slice> {};

TEST_P(FatFullLoop, OraclesAcceptEverySize)
{
    const char* on = std::getenv("QVT_FULL_LOOPS");
    if (on == nullptr || std::string(on) != "1")
        GTEST_SKIP() << "set QVT_FULL_LOOPS=1 to run the full loop";
    std::vector<uint64_t> sizes;
    for (uint64_t mb = GetParam().firstMB; mb <= GetParam().lastMB; ++mb)
        sizes.push_back(mb);
    CheckSizes(GetParam().range, sizes, true);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FatFullLoop, testing::ValuesIn(Slices()),
                         [](const testing::TestParamInfo<Slice>& info) {
                             return "Choice" + std::to_string(info.param.range.choice) + "From" +
                                    std::to_string(info.param.firstMB) + "MB";
                         });

} // namespace
} // namespace Qvt::test
