// The records of an ISO 9660 volume as they lie on the medium: the logical
// block, a volume descriptor's fields and a directory record's, the
// descriptor types and the record flags. The ISO builder writes these
// records, the ISO file system and the volume-label probe read them.
// "Both" fields hold the value twice, little-endian then big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt::Iso9660 {

// The logical block: the unit of every extent and of the volume's space.
constexpr uint32_t kBlockBytes = 2048;
// The volume descriptor set starts after the system area.
constexpr uint64_t kFirstDescriptorBlock = 16;
// Every descriptor's header: its type, this identifier, version 1.
constexpr char kStandardIdentifier[] = "CD001";
constexpr size_t kStandardIdentifierBytes = 5;
constexpr uint8_t kDescriptorVersion = 1;

enum EDescriptorType : uint8_t { kBootRecord = 0, kPrimary = 1, kSupplementary = 2, kTerminator = 255 };

// A volume descriptor (one block): the primary one and the supplementary
// one share these fields.
namespace Descriptor {
constexpr size_t kType = 0;
constexpr size_t kStandardIdentifier = 1; // "CD001"
constexpr size_t kVersion = 6;
constexpr size_t kSystemIdentifier = 8;    // 32 bytes
constexpr size_t kVolumeIdentifier = 40;   // 32 bytes
constexpr size_t kVolumeIdentifierBytes = 32;
constexpr size_t kVolumeSpaceSize = 80;    // both, 32 bits
constexpr size_t kEscapeSequences = 88;    // 32 bytes, supplementary only
constexpr size_t kVolumeSetSize = 120;     // both, 16 bits
constexpr size_t kVolumeSequenceNumber = 124; // both, 16 bits
constexpr size_t kLogicalBlockSize = 128;  // both, 16 bits
constexpr size_t kPathTableSize = 132;     // both, 32 bits
constexpr size_t kLPathTable = 140;        // little-endian, 32 bits
constexpr size_t kOptionalLPathTable = 144;
constexpr size_t kMPathTable = 148;        // big-endian, 32 bits
constexpr size_t kOptionalMPathTable = 152;
constexpr size_t kRootRecord = 156;        // a directory record
constexpr size_t kRootRecordBytes = 34;
constexpr size_t kVolumeSetIdentifier = 190;     // 128 bytes
constexpr size_t kPublisherIdentifier = 318;     // 128 bytes
constexpr size_t kDataPreparerIdentifier = 446;  // 128 bytes
constexpr size_t kApplicationIdentifier = 574;   // 128 bytes
constexpr size_t kCopyrightFileIdentifier = 702; // 37 bytes
constexpr size_t kAbstractFileIdentifier = 739;  // 37 bytes
constexpr size_t kBibliographicFileIdentifier = 776; // 37 bytes
constexpr size_t kCreationDate = 813;      // 17 bytes each
constexpr size_t kModificationDate = 830;
constexpr size_t kExpirationDate = 847;
constexpr size_t kEffectiveDate = 864;
constexpr size_t kFileStructureVersion = 881;
constexpr size_t kApplicationUse = 883;
constexpr size_t kApplicationUseBytes = 512;
static_assert(kRootRecord + kRootRecordBytes == kVolumeSetIdentifier);
} // namespace Descriptor

// A directory record.
namespace Record {
constexpr size_t kLength = 0;
constexpr size_t kExtendedAttributeLength = 1;
constexpr size_t kExtent = 2;          // both, 32 bits
constexpr size_t kDataLength = 10;     // both, 32 bits
constexpr size_t kRecordingTime = 18;  // 7 bytes
constexpr size_t kFlags = 25;
constexpr size_t kFileUnitSize = 26;
constexpr size_t kInterleaveGap = 27;
constexpr size_t kVolumeSequenceNumber = 28; // both, 16 bits
constexpr size_t kIdentifierLength = 32;
constexpr size_t kIdentifier = 33;
} // namespace Record

enum ERecordFlag : uint8_t {
    kHiddenFlag = 0x01,      // "existence": not shown to the user
    kDirectoryFlag = 0x02,
    kAssociatedFlag = 0x04,  // an associated file (a resource fork)
    kMultiExtentFlag = 0x80, // not the file's last record
};

} // namespace Qvt::Iso9660
