/*
 * Checks the process-wide drive map: that it starts as Z: on /, that a table it takes comes back
 * with roots and folders in normal form, and that a bad table is refused whole.
 */
#include "Platform/Text/DriveMap.h"

#include <gtest/gtest.h>

#include <vector>

#include "Platform/Text/tests/TextTestSupport.h"

namespace Qvt::Text {
namespace {

std::vector<SDriveMapping> CurrentMap()
{
    return *DriveMapSnapshot();
}

TEST(DriveMap, DefaultMapsZToTheRoot)
{
    // Puts the default back first, so this test does not depend on a map left by another test.
    ResetDriveMap();
    EXPECT_EQ(CurrentMap(), (std::vector<SDriveMapping>{{"Z:", "/"}}));
    EXPECT_TRUE(IsDriveLetterMapped('z'));
    EXPECT_TRUE(IsDriveLetterMapped('Z'));
    EXPECT_FALSE(IsDriveLetterMapped('D'));
}

TEST(DriveMap, KeepsRootsAndFoldersInNormalForm)
{
    test::ScopedDriveMap map({
        {"//Srv/Share", "/a/b/../c/"},
        {"d:", "/srv/./x//"},
        {"\\\\srv2\\s", "/"},
        {"A:", "/.."},
    });
    // The map puts "d:" as "D:" and "/a/b/../c/" as "/a/c". It turns slashes in a share root into
    // backslashes but keeps the share's case. It takes "/.." to "/". The snapshot is compared in
    // this order, not the input order.
    EXPECT_EQ(CurrentMap(), (std::vector<SDriveMapping>{
                                {"A:", "/"},
                                {"D:", "/srv/x"},
                                {"\\\\Srv\\Share", "/a/c"},
                                {"\\\\srv2\\s", "/"},
                            }));
    EXPECT_TRUE(IsDriveLetterMapped('d'));
    // Z: is gone because a set table replaces the default rather than adding to it.
    EXPECT_FALSE(IsDriveLetterMapped('Z'));
}

TEST(DriveMap, RefusesABadTableWhole)
{
    const std::vector<SDriveMapping> before{{"D:", "/data"}};
    test::ScopedDriveMap map(before);
    // Each table breaks one rule: a malformed root, a folder that is relative, empty or holds a
    // NUL, or two roots equal but for case.
    const std::vector<std::vector<SDriveMapping>> badTables{
        {{"DD:", "/x"}},
        {{"D", "/x"}},
        {{"1:", "/x"}},
        {{"D:\\", "/x"}},
        {{"", "/x"}},
        {{"\\\\srv", "/x"}},
        {{"\\\\srv\\", "/x"}},
        {{"\\\\\\share", "/x"}},
        {{"\\\\.\\share", "/x"}},
        {{"\\\\srv\\sh:are", "/x"}},
        {{"\\\\srv\\share\\more", "/x"}},
        {{"E:", "relative/folder"}},
        {{"E:", ""}},
        {{"E:", std::string("/x\0y", 4)}},
        {{"E:", "/x"}, {"e:", "/y"}},
        {{"\\\\srv\\share", "/x"}, {"\\\\SRV\\SHARE", "/y"}},
    };
    for (const auto& table : badTables) {
        SCOPED_TRACE(table.back().root + " -> " + table.back().hostFolder);
        EXPECT_EQ(SetDriveMap(table), CErrorState(eQvtError_InvalidArgument));
        // The map still equals `before`, so no part of a refused table was applied.
        EXPECT_EQ(CurrentMap(), before);
    }
}

} // namespace
} // namespace Qvt::Text
