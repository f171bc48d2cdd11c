// Volume information from the records the storage stack publishes: what
// GetVolumeInformationA answers for a unit with a labelled medium, an empty
// unit, a medium of no known file system, a letter without a unit, short
// buffers and bad root names; records round-trip any label bytes, and a
// malformed record counts as none.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/VolumeApi.h"

namespace Qvt::Win32 {
namespace {

TEST(VolumeApiTest, RecordsRoundTripAnyLabelBytes)
{
    const SVolumeRecord record{true, std::string("A B\xB0\xA1\n\0z", 8), "FAT", 0x1234ABCD, true};
    ASSERT_TRUE(WriteVolumeRecord('d', record));
    SVolumeRecord read;
    ASSERT_TRUE(ReadVolumeRecord('D', read));
    EXPECT_EQ(read, record);
    ASSERT_TRUE(WriteVolumeRecord('D', SVolumeRecord{}));
    ASSERT_TRUE(ReadVolumeRecord('D', read));
    EXPECT_EQ(read, SVolumeRecord{});
    ASSERT_TRUE(RemoveVolumeRecord('D'));
    EXPECT_FALSE(ReadVolumeRecord('D', read));
    EXPECT_TRUE(RemoveVolumeRecord('D'));

    for (const char* text : {"", "medium 0\n", "kind tape\nmedium 0\n", "kind disk\nmedium 2\n", "medium 1\nlabel 41\n", "medium 1\nfilesystem FAT\nserial 1\nlabel 4\n",
                             "medium 0\ncolour blue\n"}) {
        std::ofstream(StateRoot() + "/run/volumes/E") << text;
        EXPECT_FALSE(ReadVolumeRecord('E', read)) << text;
    }
}

TEST(VolumeApiTest, GetVolumeInformationAnswersFromTheRecord)
{
    ASSERT_TRUE(WriteVolumeRecord('D', {true, "MY DISK", "FAT", 0xCAFEF00D}));
    ASSERT_TRUE(WriteVolumeRecord('E', {true, "DISC", "CDFS", 0}));
    ASSERT_TRUE(WriteVolumeRecord('F', {}));
    ASSERT_TRUE(WriteVolumeRecord('G', {true, "", "", 0}));

    char name[32] = {};
    char fileSystem[16] = {};
    DWORD serial = 0;
    DWORD component = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetVolumeInformationA("d:\\", name, sizeof name, &serial, &component, &flags, fileSystem,
                                      sizeof fileSystem));
    EXPECT_STREQ(name, "MY DISK");
    EXPECT_STREQ(fileSystem, "FAT");
    EXPECT_EQ(serial, 0xCAFEF00Du);
    EXPECT_EQ(component, 255u);
    ASSERT_TRUE(GetVolumeInformationA("E:\\", name, sizeof name, nullptr, nullptr, &flags, fileSystem,
                                      sizeof fileSystem));
    EXPECT_STREQ(name, "DISC");
    EXPECT_EQ(flags & FILE_READ_ONLY_VOLUME, FILE_READ_ONLY_VOLUME);

    struct Case {
        const char* root;
        DWORD nameSize;
        DWORD error;
    };
    const Case failures[] = {
        {"F:\\", sizeof name, ERROR_NOT_READY},
        {"G:\\", sizeof name, ERROR_UNRECOGNIZED_VOLUME},
        {"H:\\", sizeof name, ERROR_PATH_NOT_FOUND},
        {"D:\\", 7, ERROR_BAD_LENGTH}, // "MY DISK" and its NUL need 8
        {"D:", sizeof name, ERROR_INVALID_NAME},
        {"1:\\", sizeof name, ERROR_INVALID_NAME},
    };
    for (const Case& c : failures) {
        SetLastError(0);
        EXPECT_FALSE(GetVolumeInformationA(c.root, name, c.nameSize, nullptr, nullptr, nullptr, nullptr, 0)) << c.root;
        EXPECT_EQ(GetLastError(), c.error) << c.root;
    }
    ClearVolumeRecords();
    EXPECT_FALSE(GetVolumeInformationA("D:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
}

} // namespace
} // namespace Qvt::Win32
