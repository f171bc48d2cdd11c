/*
 * Converts between the saved unit configuration value and SQvtConfiguration. The value is a
 * little-endian header holding its own size, a version, a reserved word and an entry count,
 * followed by one fixed-size entry per unit.
 */
#include "QvtDriver/QvtDriverNT/UnitConfiguration.h"

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"

namespace Qvt {

CErrorState DecodeConfiguration(const uint8_t* value, uint64_t size, SQvtConfiguration& configuration)
{
    const CErrorState damaged(eQvtError_DriverConfigCorrupt);
    if (size < kConfigurationHeaderSize || LoadLE16(value) != kConfigurationHeaderSize ||
        LoadLE16(value + 2) != kConfigurationVersion)
        return damaged;
    // A count of 2 is accepted only when the size is exactly the header plus two entries.
    const uint32_t count = LoadLE32(value + 8);
    // In 64 bits, so that no count wraps the size around.
    if (count > kBusTargets || size != kConfigurationHeaderSize + uint64_t{count} * kConfigurationEntrySize)
        return damaged;

    SQvtConfiguration read;
    read.reserved = LoadLE32(value + 4);
    read.count = count;
    uint32_t targetsSeen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = value + kConfigurationHeaderSize + i * kConfigurationEntrySize;
        // The path and LUN bytes must be 0, and each target may appear only once. targetsSeen
        // keeps one bit per target, so a second entry for target 5 finds bit 5 already set.
        const uint8_t target = entry[2];
        if (entry[1] != 0 || entry[3] != 0 || target >= kBusTargets || (targetsSeen >> target & 1) != 0)
            return damaged;
        targetsSeen |= uint32_t{1} << target;
        read.entries[i] = {entry[0] == 0, entry[1], target, entry[3]};
    }
    // The caller's configuration changes only once every entry has passed.
    configuration = read;
    return {};
}

uint32_t EncodeConfiguration(const SQvtConfiguration& configuration, uint8_t* value)
{
    QVT_ASSERT(configuration.count <= kBusTargets);
    StoreLE16(value, kConfigurationHeaderSize);
    StoreLE16(value + 2, kConfigurationVersion);
    StoreLE32(value + 4, configuration.reserved);
    StoreLE32(value + 8, configuration.count);
    for (uint32_t i = 0; i < configuration.count; ++i) {
        const SQvtUnitEntry& unit = configuration.entries[i];
        uint8_t* entry = value + kConfigurationHeaderSize + i * kConfigurationEntrySize;
        // Disk is written as 0 and anything else as 1; decoding treats any nonzero byte as not a
        // disk.
        entry[0] = unit.isDisk ? 0 : 1;
        entry[1] = unit.pathId;
        entry[2] = unit.targetId;
        entry[3] = unit.lun;
    }
    return kConfigurationHeaderSize + configuration.count * kConfigurationEntrySize;
}

} // namespace Qvt
