// Volume labels from hand-made first sectors: the root directory's label
// entry before the boot sector's, entries that are not labels passed over,
// FAT32's root cluster, ISO 9660's primary descriptor, and media that hold
// neither (or end too soon).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Kernel/Storage/VolumeLabel.h"

namespace Nt::Host {
namespace {

// A FAT16 volume: 1 reserved sector, 2 FATs of 1 sector, 16 root entries.
std::vector<uint8_t> Fat16(const char* bootLabel)
{
    std::vector<uint8_t> medium(64 * 512);
    uint8_t* boot = medium.data();
    boot[0] = 0xEB;
    boot[11] = 0x00, boot[12] = 0x02; // 512 bytes per sector
    boot[13] = 1;                     // sectors per cluster
    boot[14] = 1;                     // reserved sectors
    boot[16] = 2;                     // FATs
    boot[17] = 16;                    // root entries
    boot[22] = 1;                     // sectors per FAT
    std::memcpy(boot + 43, bootLabel, 11);
    std::memcpy(boot + 54, "FAT16   ", 8);
    boot[510] = 0x55, boot[511] = 0xAA;
    return medium;
}

uint8_t* RootEntry(std::vector<uint8_t>& medium, int index)
{
    return medium.data() + 3 * 512 + index * 32;
}

void PutEntry(uint8_t* entry, const char* name, uint8_t attributes)
{
    std::memcpy(entry, name, 11);
    entry[11] = attributes;
}

NTSTATUS Read(const std::vector<uint8_t>& medium, SVolumeInformation& information)
{
    return ReadVolumeInformation(
        [&](uint64_t offset, std::span<uint8_t> buffer) {
            if (offset + buffer.size() > medium.size())
                return STATUS_DEVICE_DATA_ERROR;
            std::memcpy(buffer.data(), medium.data() + offset, buffer.size());
            return STATUS_SUCCESS;
        },
        medium.size(), information);
}

TEST(VolumeLabelTest, FatLabelComesFromTheRootEntryBeforeTheBootSector)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, uint8_t>> entries; // name, attributes
        const char* bootLabel;
        std::string label;
    };
    const Case cases[] = {
        {"boot sector only", {}, "BOOTLABEL  ", "BOOTLABEL"},
        {"root entry wins", {{"ROOTLABEL  ", 0x08}}, "BOOTLABEL  ", "ROOTLABEL"},
        {"files, long names and deleted labels are passed over",
         {{"FILE    TXT", 0x20}, {"\xE5OLDLABEL  ", 0x08}, {"LONG NAME  ", 0x0F}, {"REAL       ", 0x08}},
         "BOOTLABEL  ",
         "REAL"},
        {"no name", {}, "NO NAME    ", ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> medium = Fat16(c.bootLabel);
        for (size_t i = 0; i < c.entries.size(); ++i)
            PutEntry(RootEntry(medium, static_cast<int>(i)), c.entries[i].first, c.entries[i].second);
        SVolumeInformation information;
        ASSERT_EQ(Read(medium, information), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(information.label, c.label) << c.name;
        EXPECT_EQ(information.fileSystem, "FAT") << c.name;
    }
}

TEST(VolumeLabelTest, Fat32LabelComesFromTheRootCluster)
{
    std::vector<uint8_t> medium(64 * 512);
    uint8_t* boot = medium.data();
    boot[0] = 0xEB;
    boot[12] = 0x02;
    boot[13] = 2;  // sectors per cluster
    boot[14] = 4;  // reserved sectors
    boot[16] = 2;  // FATs
    boot[36] = 3;  // sectors per FAT (32-bit field)
    boot[44] = 3;  // root cluster
    std::memcpy(boot + 71, "OLD32      ", 11);
    boot[510] = 0x55, boot[511] = 0xAA;
    // Cluster 3 starts at sector 4 + 2 * 3 + (3 - 2) * 2 = 12.
    PutEntry(medium.data() + 12 * 512, "VOLUME32   ", 0x08);
    SVolumeInformation information;
    ASSERT_EQ(Read(medium, information), STATUS_SUCCESS);
    EXPECT_EQ(information.label, "VOLUME32");
    EXPECT_EQ(information.fileSystem, "FAT32");
}

TEST(VolumeLabelTest, IsoLabelIsThePrimaryDescriptorsVolumeIdentifier)
{
    std::vector<uint8_t> medium(18 * 2048);
    uint8_t* descriptor = medium.data() + 16 * 2048;
    descriptor[0] = 1;
    std::memcpy(descriptor + 1, "CD001", 5);
    std::memset(descriptor + 40, ' ', 32);
    std::memcpy(descriptor + 40, "MY_DISC", 7);
    SVolumeInformation information;
    ASSERT_EQ(Read(medium, information), STATUS_SUCCESS);
    EXPECT_EQ(information.label, "MY_DISC");
    EXPECT_EQ(information.fileSystem, "CDFS");
}

TEST(VolumeLabelTest, OtherMediaAreUnrecognisedAndReadFailuresComeBack)
{
    SVolumeInformation information;
    EXPECT_EQ(Read(std::vector<uint8_t>(40 * 2048), information), STATUS_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(Read(std::vector<uint8_t>(100), information), STATUS_UNRECOGNIZED_VOLUME);
    // A boot sector whose root directory lies beyond a failing read.
    std::vector<uint8_t> medium = Fat16("BOOTLABEL  ");
    EXPECT_EQ(ReadVolumeInformation([](uint64_t offset, std::span<uint8_t>) {
                  return offset == 0 ? STATUS_SUCCESS : STATUS_DEVICE_DATA_ERROR;
              }, medium.size(), information),
              STATUS_UNRECOGNIZED_VOLUME); // a zero boot sector is no FAT
    EXPECT_EQ(ReadVolumeInformation(
                  [&](uint64_t offset, std::span<uint8_t> buffer) {
                      if (offset != 0)
                          return STATUS_DEVICE_DATA_ERROR;
                      std::memcpy(buffer.data(), medium.data(), buffer.size());
                      return STATUS_SUCCESS;
                  },
                  medium.size(), information),
              STATUS_DEVICE_DATA_ERROR);
}

} // namespace
} // namespace Nt::Host
