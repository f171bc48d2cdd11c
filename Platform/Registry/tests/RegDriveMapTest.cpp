// The drive map read from the registry's "DOS Devices" key.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Registry/RegDriveMap.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Text/DriveMap.h"

namespace Qvt::Registry {
namespace {

using Text::SDriveMapping;

class RegDriveMap : public testing::Test {
protected:
    // The drive map lives in the process, so it is reset after each test to keep one test's map
    // out of the next.
    void TearDown() override { Text::ResetDriveMap(); }

    static std::vector<SDriveMapping> Map() { return *Text::DriveMapSnapshot(); }

    static CRegKey DosDevices()
    {
        CRegKey key;
        // Creates the key and its parents with the default options. EXPECT is used rather than
        // ASSERT because gtest's ASSERT needs a function returning void.
        EXPECT_EQ(CRegKey::Create(ERegRoot::LocalMachine, kDriveMapKey, {}, key), ERegStatus::Success);
        return key;
    }
};

TEST_F(RegDriveMap, WithoutTheKeyZMapsToTheRoot)
{
    ASSERT_EQ(Text::SetDriveMap(std::vector<SDriveMapping>{{"Q:", "/q"}}), CErrorState());
    // Loading replaces the whole map: the Q: set beforehand is gone, and only the Z: default
    // remains.
    EXPECT_EQ(LoadDriveMap(), CErrorState());
    EXPECT_EQ(Map(), (std::vector<SDriveMapping>{{"Z:", "/"}}));
}

TEST_F(RegDriveMap, EachTextValueMapsItsRoot)
{
    const CRegKey key = DosDevices();
    ASSERT_EQ(key.SetString("d:", "/srv/images"), ERegStatus::Success);
    ASSERT_EQ(key.SetString("\\\\server\\share", "/mnt/share"), ERegStatus::Success);
    EXPECT_EQ(LoadDriveMap(), CErrorState());
    // Names come back normalized, "d:" as "D:", and the map holds them in the order D:, Z:, then
    // the share.
    EXPECT_EQ(Map(),
              (std::vector<SDriveMapping>{{"D:", "/srv/images"}, {"Z:", "/"}, {"\\\\server\\share", "/mnt/share"}}));

    // A value for Z: replaces the default.
    ASSERT_EQ(key.SetString("Z:", "/home/z"), ERegStatus::Success);
    EXPECT_EQ(LoadDriveMap(), CErrorState());
    EXPECT_EQ(
        Map(),
        (std::vector<SDriveMapping>{{"D:", "/srv/images"}, {"Z:", "/home/z"}, {"\\\\server\\share", "/mnt/share"}}));
}

TEST_F(RegDriveMap, AValueTheMapCannotTakeLeavesTheMapAsItWas)
{
    const std::vector<SDriveMapping> before{{"E:", "/e"}};
    for (bool asNumber : {true, false}) {
        SCOPED_TRACE(asNumber);
        ASSERT_EQ(Text::SetDriveMap(before), CErrorState());
        const CRegKey key = DosDevices();
        // Empties the key of the previous round's values. D: is valid, but the second value is
        // either a number or a name that is not a drive, so the whole load fails and the map keeps
        // its earlier entries.
        ASSERT_EQ(key.DeleteTree(""), ERegStatus::Success);
        ASSERT_EQ(key.SetString("D:", "/srv/images"), ERegStatus::Success);
        ASSERT_EQ(asNumber ? key.SetDword("F:", 1) : key.SetString("DD:", "/dd"), ERegStatus::Success);
        EXPECT_EQ(LoadDriveMap(), CErrorState(eQvtError_RegistryValue));
        EXPECT_EQ(Map(), before);
    }
}

} // namespace
} // namespace Qvt::Registry
