// The drive kinds the shell asks for: lettered units from their volume
// records, mapped letters as fixed drives, nothing else.
#include <gtest/gtest.h>

#include "Platform/Text/DriveMap.h"
#include "Platform/Win32/VolumeApi.h"

namespace Qvt::Win32 {
namespace {

TEST(DriveTypeTest, DriveTypesComeFromTheRecordsAndTheDriveMap)
{
    ASSERT_TRUE(WriteVolumeRecord('D', {}));
    ASSERT_TRUE(WriteVolumeRecord('E', {true, "", "CDFS", 0, true}));
    ASSERT_TRUE(WriteVolumeRecord('F', {false, "", "", 0, true}));
    const Text::SDriveMapping map[] = {{"M:", "/tmp"}, {"Z:", "/"}};
    ASSERT_TRUE(Text::SetDriveMap(map).IsntError());

    struct Case {
        const char* root;
        UINT type;
    };
    const Case cases[] = {
        {"D:\\", DRIVE_REMOVABLE}, {"d:", DRIVE_REMOVABLE},    {"E:\\", DRIVE_CDROM},
        {"F:\\", DRIVE_CDROM},     {"M:\\", DRIVE_FIXED},    {"z:\\", DRIVE_FIXED},
        {"G:\\", DRIVE_NO_ROOT_DIR}, {"D:\\x", DRIVE_NO_ROOT_DIR}, {"D", DRIVE_NO_ROOT_DIR},
        {"\\\\s\\x\\", DRIVE_NO_ROOT_DIR}, {"", DRIVE_NO_ROOT_DIR}, {nullptr, DRIVE_NO_ROOT_DIR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDriveTypeA(c.root), c.type) << (c.root ? c.root : "(null)");

    // A host that stops takes its records along: only mapped letters stay.
    ClearVolumeRecords();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char root[] = {letter, ':', '\\', 0};
        EXPECT_EQ(GetDriveTypeA(root), letter == 'M' || letter == 'Z' ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR) << root;
    }
    Text::ResetDriveMap();
}

} // namespace
} // namespace Qvt::Win32
