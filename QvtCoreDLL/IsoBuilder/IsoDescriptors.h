// The volume descriptors of an image: the primary descriptor, the Joliet
// supplementary descriptor made from it, the set terminator, the 34-byte
// records of the two root directories and the 17-byte descriptor date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Base/Iso9660Records.h"
#include "QvtCoreDLL/IsoBuilder/IsoDate.h"

namespace Qvt {

constexpr uint32_t kIsoSectorBytes = Iso9660::kBlockBytes;
constexpr size_t kIsoRootRecordBytes = Iso9660::Descriptor::kRootRecordBytes;
constexpr size_t kIsoVolumeIdentifierBytes = Iso9660::Descriptor::kVolumeIdentifierBytes;

using IsoRootRecordBytes = uint8_t[kIsoRootRecordBytes];
using IsoSector = uint8_t[kIsoSectorBytes];

// What a descriptor tells of its hierarchy and of the volume.
struct IsoHierarchyFacts {
    uint32_t pathTableSize;   // bytes
    uint32_t lPathTable;      // first sector of the little-endian table
    uint32_t mPathTable;      // first sector of the big-endian table
    const IsoRootRecordBytes* rootRecord;
};

// The record of a root directory: its first sector, its data length (whole
// sectors) and its date; identifier 0x00.
void IsoRootRecord(uint32_t extent, uint32_t dataLength, const IsoLocalDate& date, IsoRootRecordBytes& out);

// "YYYYMMDDhhmmss00" and the offset byte.
void IsoDescriptorDate(const IsoLocalDate& date, uint8_t (&out)[17]);

// The volume identifier field: the code page 936 bytes cut to 32 without
// splitting a double-byte character, padded with spaces.
void IsoVolumeIdentifierField(std::string_view identifier, uint8_t (&out)[kIsoVolumeIdentifierBytes]);

// The primary descriptor, dated `now`.
void IsoPrimaryDescriptor(const IsoHierarchyFacts& facts, uint32_t volumeSpaceSize, std::string_view volumeIdentifier,
                          const IsoLocalDate& now, IsoSector& out);

// The Joliet descriptor: the primary one with type 2, the escape sequence of
// UCS-2 level 3, the Joliet hierarchy's tables and root, and its text fields
// in UCS-2 big-endian (a 32-byte field holds 16 characters, a 37-byte one ends
// with half of the 19th).
void IsoJolietDescriptor(const IsoSector& primary, const IsoHierarchyFacts& facts, IsoSector& out);

// The set terminator.
void IsoTerminator(IsoSector& out);

} // namespace Qvt
