// The options dialog's own rules: the period an interval shows and the days
// it saves back, the port a stored value shows, and the order in which a
// used proxy's settings are asked for.
#include <gtest/gtest.h>

#include "QvtMainUI/OptionsRules.h"

namespace Qvt {
namespace {

TEST(OptionsRules, AnIntervalShowsAsItsPeriodAndSavesAsThePeriodsDays)
{
    struct SCase {
        int32_t stored;
        int item;
        int32_t saved;
    };
    const SCase cases[] = {
        {0, 0, 0},  {3, 1, 1},  {6, 1, 1},  {7, 2, 7},          {14, 2, 7},
        {28, 2, 7}, {29, 3, 30}, {365, 3, 30}, {-1, 0, 0}, {INT32_MIN, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(CheckPeriodItem(c.stored), c.item);
        EXPECT_EQ(CheckPeriodDays(CheckPeriodItem(c.stored)), c.saved);
    }
    EXPECT_EQ(CheckPeriodDays(-1), 0) << "no period chosen";
    EXPECT_EQ(CheckPeriodDays(kCheckPeriodItems), 0);
}

TEST(OptionsRules, OnlyStoredPortsThatExistAreShown)
{
    EXPECT_EQ(ShownProxyPort(0), 0);
    EXPECT_EQ(ShownProxyPort(1), 1);
    EXPECT_EQ(ShownProxyPort(65535), 65535);
    EXPECT_EQ(ShownProxyPort(65536), 0);
    EXPECT_EQ(ShownProxyPort(70000), 0);
    EXPECT_EQ(ShownProxyPort(-1), 0);
}

TEST(OptionsRules, AUsedProxyNeedsItsTypeThenItsAddressThenAPort)
{
    using E = EMissingProxySetting;
    struct SCase {
        bool used;
        int type;
        bool addressEmpty;
        int32_t port;
        E missing;
    };
    const SCase cases[] = {
        {false, -1, true, 0, E::None}, // unused: nothing is asked
        {true, -1, true, 0, E::Type},   {true, 0, true, 0, E::Address}, {true, 3, false, 0, E::Port},
        {true, 1, false, 1, E::None},   {true, 2, false, 65535, E::None}, {true, 2, false, 65536, E::Port},
        {true, 2, false, -5, E::Port},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.used << " " << c.type << " " << c.addressEmpty << " " << c.port);
        EXPECT_EQ(FindMissingProxySetting(c.used, c.type, c.addressEmpty, c.port), c.missing);
    }
}

} // namespace
} // namespace Qvt
