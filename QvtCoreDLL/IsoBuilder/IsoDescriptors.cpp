/*
 * Builds the volume descriptor sectors of an ISO 9660 image with a Joliet hierarchy. The primary
 * descriptor comes from the hierarchy facts, volume size, volume identifier and build date. The
 * Joliet supplementary descriptor is a copy of that primary sector with its own type, escape
 * sequences, path tables and root record, and its text fields converted to UCS-2. The root
 * directory record, the 17-byte descriptor dates and the terminator sector are made here too.
 */
#include "QvtCoreDLL/IsoBuilder/IsoDescriptors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/Iso9660Records.h"
#include "Base/LittleEndian.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoJoliet.h"
#include "QvtCoreDLL/IsoBuilder/IsoTree.h"

namespace Qvt {
namespace {

namespace Field = Iso9660::Descriptor;

// The text fields, in the order the Joliet descriptor converts them.
struct TextField {
    size_t offset;
    size_t bytes;
};
constexpr TextField kTextFields[] = {
    {Field::kSystemIdentifier, 32},         {Field::kVolumeIdentifier, 32},
    {Field::kVolumeSetIdentifier, 128},     {Field::kPublisherIdentifier, 128},
    {Field::kDataPreparerIdentifier, 128},  {Field::kApplicationIdentifier, 128},
    {Field::kCopyrightFileIdentifier, 37},  {Field::kAbstractFileIdentifier, 37},
    {Field::kBibliographicFileIdentifier, 37},
};

// Copies at most `bytes` of the text and pads the rest of the field with spaces; an empty text
// gives a field of spaces only.
void PutText(uint8_t* field, size_t bytes, std::string_view text)
{
    const size_t copied = std::min(text.size(), bytes);
    std::copy_n(text.begin(), copied, field);
    std::memset(field + copied, ' ', bytes - copied);
}

// Type, "CD001" and version 1.
void PutHeader(IsoSector& out, uint8_t type)
{
    out[Field::kType] = type;
    std::memcpy(out + Field::kStandardIdentifier, Iso9660::kStandardIdentifier, Iso9660::kStandardIdentifierBytes);
    out[Field::kVersion] = Iso9660::kDescriptorVersion;
}

void PutHierarchy(IsoSector& out, const IsoHierarchyFacts& facts)
{
    // The path table size goes in both byte orders, the L table's sector little-endian and the M
    // table's big-endian; both optional tables are left at 0.
    IsoPutBoth32(out + Field::kPathTableSize, facts.pathTableSize);
    StoreLE32(out + Field::kLPathTable, facts.lPathTable);
    StoreLE32(out + Field::kOptionalLPathTable, 0);
    IsoPutBE32(out + Field::kMPathTable, facts.mPathTable);
    IsoPutBE32(out + Field::kOptionalMPathTable, 0);
    std::memcpy(out + Field::kRootRecord, *facts.rootRecord, kIsoRootRecordBytes);
}

} // namespace

void IsoRootRecord(uint32_t extent, uint32_t dataLength, const IsoLocalDate& date, IsoRootRecordBytes& out)
{
    std::memset(out, 0, sizeof(out));
    out[Iso9660::Record::kLength] = kIsoRootRecordBytes;
    IsoPutBoth32(out + Iso9660::Record::kExtent, extent);
    IsoPutBoth32(out + Iso9660::Record::kDataLength, dataLength);
    uint8_t recorded[7];
    IsoDate(date, recorded);
    std::memcpy(out + Iso9660::Record::kRecordingTime, recorded, sizeof(recorded));
    out[Iso9660::Record::kFlags] = kIsoFileFlagDirectory;
    IsoPutBoth16(out + Iso9660::Record::kVolumeSequenceNumber, IsoSettings::kVolumeSequenceNumber);
    // The root's identifier is the single byte 0x00 that ISO 9660 uses for a directory itself.
    out[Iso9660::Record::kIdentifierLength] = 1;
    out[Iso9660::Record::kIdentifier] = 0x00;
}

void IsoDescriptorDate(const IsoLocalDate& date, uint8_t (&out)[17])
{
    // snprintf writes 16 digits and a terminating NUL into the 17 bytes; only the digits are
    // copied, and the last byte is then set to the offset. The hundredths are always 00.
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d00", date.year, date.month, date.day,
                  date.hour, date.minute, date.second);
    std::memcpy(out, digits, 16);
    out[16] = static_cast<uint8_t>(date.offset);
}

void IsoVolumeIdentifierField(std::string_view identifier, uint8_t (&out)[kIsoVolumeIdentifierBytes])
{
    size_t kept = 0;
    // Keeps only whole characters: a code page lead byte counts two, so a two-byte character that
    // would cross the field's end is dropped with all that follows, and spaces fill its place. In
    // a 32-byte field, 31 single bytes followed by a two-byte character give 31 + 2 = 33, so 31
    // bytes stay and one space follows.
    while (kept < identifier.size()) {
        const size_t width = IsIsoLeadByte(static_cast<uint8_t>(identifier[kept])) ? 2 : 1;
        if (kept + width > sizeof(out))
            break;
        kept += width;
    }
    PutText(out, sizeof(out), identifier.substr(0, kept));
}

void IsoPrimaryDescriptor(const IsoHierarchyFacts& facts, uint32_t volumeSpaceSize, std::string_view volumeIdentifier,
                          const IsoLocalDate& now, IsoSector& out)
{
    std::memset(out, 0, sizeof(out));
    PutHeader(out, Iso9660::kPrimary);
    // Every text field starts as spaces; only the system, volume and application identifiers then
    // get text.
    for (const TextField& field : kTextFields)
        PutText(out + field.offset, field.bytes, {});
    PutText(out + Field::kSystemIdentifier, 32, IsoSettings::kSystemIdentifier);
    uint8_t volume[kIsoVolumeIdentifierBytes];
    IsoVolumeIdentifierField(volumeIdentifier, volume);
    std::memcpy(out + Field::kVolumeIdentifier, volume, sizeof(volume));
    PutText(out + Field::kApplicationIdentifier, 128, IsoSettings::kApplicationIdentifier);

    IsoPutBoth32(out + Field::kVolumeSpaceSize, volumeSpaceSize);
    IsoPutBoth16(out + Field::kVolumeSetSize, IsoSettings::kVolumeSetSize);
    IsoPutBoth16(out + Field::kVolumeSequenceNumber, IsoSettings::kVolumeSequenceNumber);
    IsoPutBoth16(out + Field::kLogicalBlockSize, static_cast<uint16_t>(kIsoSectorBytes));
    PutHierarchy(out, facts);

    uint8_t date[17];
    IsoDescriptorDate(now, date);
    std::memcpy(out + Field::kCreationDate, date, sizeof(date));
    std::memcpy(out + Field::kModificationDate, date, sizeof(date));
    // The expiration date is sixteen '0' digits; its offset byte stays 0 from the memset above.
    std::memcpy(out + Field::kExpirationDate, "0000000000000000", 16); // and the offset byte 0
    std::memcpy(out + Field::kEffectiveDate, date, sizeof(date));
    out[Field::kFileStructureVersion] = 1;
    std::memset(out + Field::kApplicationUse, ' ', Field::kApplicationUseBytes);
}

void IsoJolietDescriptor(const IsoSector& primary, const IsoHierarchyFacts& facts, IsoSector& out)
{
    // Starts from the finished primary sector, so sizes, dates and identifiers match it; the type,
    // escape sequences and hierarchy facts are then overwritten.
    std::memcpy(out, primary, sizeof(out));
    out[Field::kType] = Iso9660::kSupplementary;
    const std::string_view escape = IsoSettings::kJolietEscapeSequence;
    std::memcpy(out + Field::kEscapeSequences, escape.data(), escape.size());
    PutHierarchy(out, facts);
    // Each text field is then rewritten in place by IsoToUcs2 over its own byte count.
    for (const TextField& field : kTextFields)
        IsoToUcs2(out + field.offset, field.bytes, nullptr);
}

void IsoTerminator(IsoSector& out)
{
    std::memset(out, 0, sizeof(out));
    PutHeader(out, Iso9660::kTerminator);
}

} // namespace Qvt
