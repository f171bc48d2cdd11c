// The driver's saved unit list, the registry value "Configuration" (stored
// as a scrambled blob under the Parameters key): a 12-byte header and one
// 4-byte entry per unit, little-endian.
//
//   offset 0   u16 header size, 12
//   offset 2   u16 format version, 1
//   offset 4   u32 reserved word, written back as it was read
//   offset 8   u32 n, the number of entries
//   offset 12  n entries: kind (0 disk, any other value CD; written 0 or 1),
//              path id, target id, LUN
//
// A list the driver can have made holds at most one unit per target of its
// bus, path 0 and LUN 0, so anything else is refused as damaged.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"

namespace Qvt {

inline constexpr uint32_t kBusTargets = 32;
inline constexpr uint32_t kConfigurationHeaderSize = 12;
inline constexpr uint32_t kConfigurationEntrySize = 4;
inline constexpr uint32_t kConfigurationVersion = 1;
inline constexpr uint32_t kConfigurationMaxSize = kConfigurationHeaderSize + kBusTargets * kConfigurationEntrySize;

struct SQvtUnitEntry {
    bool isDisk;
    uint8_t pathId;
    uint8_t targetId;
    uint8_t lun;
};

struct SQvtConfiguration {
    uint32_t reserved = 0;
    uint32_t count = 0;
    SQvtUnitEntry entries[kBusTargets] = {};
};

// Reads the `size` bytes at `value`. -99969 unless the header is 12 and 1,
// the size is exactly 12 + 4 n with n at most 32, and every entry is at path
// 0, LUN 0 and a target below 32 that no entry before it names; nothing
// outside the value is read.
CErrorState DecodeConfiguration(const uint8_t* value, uint64_t size, SQvtConfiguration& configuration);

// Writes the value of `configuration` (count at most 32) into `value`, which
// has room for kConfigurationMaxSize bytes; answers its size.
uint32_t EncodeConfiguration(const SQvtConfiguration& configuration, uint8_t* value);

} // namespace Qvt
