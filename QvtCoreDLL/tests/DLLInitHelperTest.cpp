// The library's start and end with factories that record what happens to
// them: made in order, a failure stopping the rest and taking back what was
// made, everything destroyed last first. The real factories' part is in
// ExportTableTest.cpp, where the library is loaded and unloaded for real.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "QvtCoreDLL/DLLInitHelper.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/ImageFactory.h"

namespace {

using Qvt::CErrorState;

// The one error every failing Create returns; FactoriesState must hand back this exact value.
constexpr CErrorState kFailure(Qvt::eQvtError_OutOfMemory, 8);

// The global log the factories write to: the index that fails (-1 for none), which factories are
// made, and the events in order.
struct SRecord {
    int failing = -1;
    std::array<bool, 4> made{};
    std::vector<std::string> events;
} gRecord;

// Fails without marking itself made when its index is the failing one; otherwise marks itself made
// and logs the creation.
template <size_t I>
CErrorState Create()
{
    if (static_cast<int>(I) == gRecord.failing) {
        gRecord.events.push_back("fail " + std::to_string(I));
        return kFailure;
    }
    gRecord.made[I] = true;
    gRecord.events.push_back("create " + std::to_string(I));
    return {};
}

// Logs only when the factory was made, so destroying an unmade one leaves no event; the empty log
// after a failure relies on this.
template <size_t I>
void Destroy()
{
    if (gRecord.made[I])
        gRecord.events.push_back("destroy " + std::to_string(I));
    gRecord.made[I] = false;
}

// Four recorded factories, made in this order.
constexpr SCoreFactory kRecorded[] = {
    {"0", &Create<0>, &Destroy<0>},
    {"1", &Create<1>, &Destroy<1>},
    {"2", &Create<2>, &Destroy<2>},
    {"3", &Create<3>, &Destroy<3>},
};

std::vector<std::string> Events(std::initializer_list<const char*> events)
{
    return {events.begin(), events.end()};
}

TEST(DLLInitHelper, MakesTheFactoriesInOrderAndDestroysThemLastFirst)
{
    gRecord = {};
    {
        CDLLInitHelper helper(kRecorded);
        EXPECT_EQ(helper.FactoriesState(), CErrorState());
        EXPECT_EQ(gRecord.events, Events({"create 0", "create 1", "create 2", "create 3"}));
        // Cleared, so only the destroy events from the helper leaving scope remain to check.
        gRecord.events.clear();
    }
    EXPECT_EQ(gRecord.events, Events({"destroy 3", "destroy 2", "destroy 1", "destroy 0"}));
}

TEST(DLLInitHelper, AFailureLeavesTheLaterFactoriesUnmadeAndTakesBackTheEarlierOnes)
{
    // For each failing index: the creations before it, the failure, then the made ones destroyed
    // last first.
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {0, Events({"fail 0"})},
        {1, Events({"create 0", "fail 1", "destroy 0"})},
        {2, Events({"create 0", "create 1", "fail 2", "destroy 1", "destroy 0"})},
        {3, Events({"create 0", "create 1", "create 2", "fail 3", "destroy 2", "destroy 1", "destroy 0"})},
    };
    for (const auto& [failing, events] : cases) {
        SCOPED_TRACE(failing);
        gRecord = {};
        gRecord.failing = failing;
        {
            CDLLInitHelper helper(kRecorded);
            EXPECT_EQ(gRecord.events, events);
            // After the failure, no factory is left made.
            EXPECT_EQ(gRecord.made, (std::array<bool, 4>{}));
            // What the exports that need a factory answer from now on.
            EXPECT_EQ(helper.FactoriesState(), kFailure);
            gRecord.events.clear();
        }
        EXPECT_TRUE(gRecord.events.empty()); // nothing is left to destroy
    }
}

// CoreFactories lists four. Each factory's instance exists while the helper lives and is null
// again once it is gone.
TEST(DLLInitHelper, TheCoreFactoriesArePlatformCipherCompressAndImageStream)
{
    ASSERT_EQ(CoreFactories().size(), 4u);
    {
        CDLLInitHelper helper(CoreFactories());
        ASSERT_EQ(helper.FactoriesState(), CErrorState());
        EXPECT_NE(Qvt::CCommonImpFactoryWin32::Instance(), nullptr);
        EXPECT_NE(Qvt::CCipherFactory::Instance(), nullptr);
        EXPECT_NE(Qvt::CCompressFactory::Instance(), nullptr);
        EXPECT_NE(Qvt::CImageFactory::Instance(), nullptr);
    }
    EXPECT_EQ(Qvt::CCommonImpFactoryWin32::Instance(), nullptr);
    EXPECT_EQ(Qvt::CCipherFactory::Instance(), nullptr);
    EXPECT_EQ(Qvt::CCompressFactory::Instance(), nullptr);
    EXPECT_EQ(Qvt::CImageFactory::Instance(), nullptr);
}

} // namespace
