// The records of an ISO 9660 volume as they lie on the medium: the volume
// descriptors and the directory records (ECMA-119), with the Joliet
// supplementary descriptor's UCS-2 names. Each is read into plain values with
// every length checked against the bytes at hand; the file system
// (IsoFileSystem.cpp) decides what a damaged record means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Base/Iso9660Records.h"
#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::Fs::Iso {

// The records' layout, as the builder writes them.
using Iso9660::kBlockBytes;
using Iso9660::kFirstDescriptorBlock;
namespace Descriptor = Iso9660::Descriptor;
namespace Record = Iso9660::Record;
using enum Iso9660::EDescriptorType;
using enum Iso9660::ERecordFlag;

uint16_t LoadLe16(const uint8_t* bytes);
uint32_t LoadLe32(const uint8_t* bytes);

// A volume descriptor's header: its type when `block` carries the standard
// identifier and version 1, else false.
bool DescriptorType(const uint8_t* block, uint8_t& type);
// Whether a supplementary descriptor's escape sequences name UCS-2 (Joliet
// levels 1 to 3).
bool IsJolietDescriptor(const uint8_t* block);

struct SDirectoryRecord {
    uint32_t extent = 0;     // first logical block of the data
    uint8_t attributeBlocks = 0; // extended attribute record before the data
    uint32_t dataLength = 0;
    STime recorded;
    uint8_t flags = 0;
    bool interleaved = false;
    std::span<const uint8_t> identifier;
};

// The record at the start of `bytes`, whose first byte is its length and
// which must lie whole inside `bytes`. False for a record too short for its
// fields or its identifier.
bool ParseDirectoryRecord(std::span<const uint8_t> bytes, SDirectoryRecord& record);

// Whether the identifier is the directory's own record (0x00) or its
// parent's (0x01).
bool IsSelfOrParent(std::span<const uint8_t> identifier);

// A recording time: year since 1900, month, day, hour, minute, second and the
// offset from GMT in 15-minute steps. A time without a valid date is 0.
STime RecordingTime(const uint8_t* seven);

// The name a user sees: Joliet's UCS-2 big-endian as UTF-8, or a primary
// identifier's bytes (code page 936 for anything beyond d-characters), each
// without a ";N" version and, for files of the primary hierarchy, without a
// trailing '.' left by a name with no extension. Empty when no name can be
// made (empty, odd length, or holding '/' or NUL).
std::string JolietName(std::span<const uint8_t> identifier);
std::string PrimaryName(std::span<const uint8_t> identifier, bool folder);

// A volume identifier, trailing blanks removed.
std::string JolietLabel(const uint8_t* identifier, size_t bytes);
std::string PrimaryLabel(const uint8_t* identifier, size_t bytes);

// The volume's serial number as the platform showed it: the descriptor's
// bytes summed in four lanes, each lane a byte of the number.
uint32_t DescriptorSerialNumber(const uint8_t* block);

} // namespace Qvt::Fs::Iso
