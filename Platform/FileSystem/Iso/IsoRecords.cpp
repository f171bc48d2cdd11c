// Reading the volume descriptors and directory records of an ISO 9660 volume.
#include "Platform/FileSystem/Iso/IsoRecords.h"

#include <cstring>
#include <string_view>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/Utf16.h"

namespace Qvt::Fs::Iso {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysSinceEpoch(int64_t year, unsigned month, unsigned day)
{
    // Counting years from March puts the leap day at the end of its year, so January and February
    // belong to the year before; for 1970-01-01 the year becomes 1969.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years, so each era is a whole 400-year block of 146097 days.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Gives the days since 1 March within the year. Tracing 1970-01-01: (153 * 10 + 2) / 5 + 0 =
    // 306, yearOfEra 369 gives dayOfEra 134685 + 92 - 3 + 306 = 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// UTF-16 big-endian (UCS-2 as Joliet writes it, surrogate pairs accepted) as
// UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16Be(const uint8_t* bytes, size_t units)
{
    std::u16string utf16(units, u'\0');
    for (size_t i = 0; i < units; ++i)
        utf16[i] = char16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return Text::Utf8FromUtf16ForDisplay(utf16);
}

// Removes a ";N" version from a file identifier.
void DropVersion(std::string& name)
{
    // Only the last ';' counts, and only when every byte after it is a digit. "README.;1" becomes
    // "README.", and "A;X" is kept. A bare trailing ';' is dropped too, because the loop then has
    // nothing to check.
    const size_t semicolon = name.rfind(';');
    if (semicolon == std::string::npos)
        return;
    for (size_t i = semicolon + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return;
    }
    name.resize(semicolon);
}

// A name the file system can hand out: not empty, not "." or "..", and
// without '/' or NUL.
std::string Servable(std::string name)
{
    // An empty result stands for "no name", so callers need only test for empty.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    return name;
}

void TrimTrailingBlanks(std::string& text)
{
    // Drops NULs as well as spaces, so a field padded with either is trimmed.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
}

} // namespace

uint16_t LoadLe16(const uint8_t* bytes)
{
    return uint16_t(bytes[0] | bytes[1] << 8);
}

uint32_t LoadLe32(const uint8_t* bytes)
{
    // Each byte is widened before its shift, so the top byte never lands in the sign bit of an
    // int. Only the little-endian half of a both-endian field is ever read this way.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

bool DescriptorType(const uint8_t* block, uint8_t& type)
{
    // Only the identifier and version are checked, so any type passes, the terminator included.
    if (std::memcmp(block + Descriptor::kStandardIdentifier, Iso9660::kStandardIdentifier,
                    Iso9660::kStandardIdentifierBytes) != 0 ||
        block[Descriptor::kVersion] != Iso9660::kDescriptorVersion)
        return false;
    type = block[Descriptor::kType];
    return true;
}

bool IsJolietDescriptor(const uint8_t* block)
{
    const uint8_t* escapes = block + Descriptor::kEscapeSequences;
    // Only the first three bytes of the escape field are looked at.
    return escapes[0] == '%' && escapes[1] == '/' && (escapes[2] == '@' || escapes[2] == 'C' || escapes[2] == 'E');
}

bool ParseDirectoryRecord(std::span<const uint8_t> bytes, SDirectoryRecord& record)
{
    // Makes sure the fixed fields ahead of the identifier can be read before any of them is
    // trusted; the length and identifier-length bytes are among those fields.
    if (bytes.size() <= Record::kIdentifier)
        return false;
    const size_t length = bytes[Record::kLength];
    const size_t identifierLength = bytes[Record::kIdentifierLength];
    // These records fail here: a length of 0, which is shorter than the record's own fields; an
    // identifier running past the record's length or past `bytes`; and a record with no
    // identifier.
    if (length > bytes.size() || length < Record::kIdentifier + identifierLength || identifierLength == 0)
        return false;
    const uint8_t* r = bytes.data();
    // Only the little-endian halves of the both-endian fields are read; the big-endian copies are
    // not compared.
    record.extent = LoadLe32(r + Record::kExtent);
    record.attributeBlocks = r[Record::kExtendedAttributeLength];
    record.dataLength = LoadLe32(r + Record::kDataLength);
    record.recorded = RecordingTime(r + Record::kRecordingTime);
    record.flags = r[Record::kFlags];
    record.interleaved = r[Record::kFileUnitSize] != 0 || r[Record::kInterleaveGap] != 0;
    // A view into `bytes`, valid only while the caller's buffer lives.
    record.identifier = bytes.subspan(Record::kIdentifier, identifierLength);
    return true;
}

bool IsSelfOrParent(std::span<const uint8_t> identifier)
{
    // Only a one-byte identifier of 0x00 or 0x01 counts; a longer identifier beginning with those
    // bytes is a name.
    return identifier.size() == 1 && identifier[0] <= 1;
}

STime RecordingTime(const uint8_t* seven)
{
    const unsigned month = seven[1];
    const unsigned day = seven[2];
    // Only the field ranges are checked, not the length of the month. An out-of-range field gives
    // the zero time.
    if (month < 1 || month > 12 || day < 1 || day > 31 || seven[3] > 23 || seven[4] > 59 || seven[5] > 59)
        return {};
    const int64_t days = DaysSinceEpoch(1900 + int64_t(seven[0]), month, day);
    const int64_t local = days * 86400 + seven[3] * 3600 + seven[4] * 60 + seven[5];
    // The offset byte is signed. For kForgeDate, 32 steps make 480 minutes, so 2024-03-01 20:00
    // local comes out at 12:00 UTC, which is 1709294400.
    const int64_t offsetMinutes = int64_t(static_cast<int8_t>(seven[6])) * 15;
    return {local - offsetMinutes * 60, 0};
}

std::string JolietName(std::span<const uint8_t> identifier)
{
    // An odd byte count cannot hold whole UCS-2 units, so such a name is refused.
    if (identifier.size() % 2 != 0)
        return {};
    std::string name = Utf8FromUtf16Be(identifier.data(), identifier.size() / 2);
    DropVersion(name);
    return Servable(std::move(name));
}

std::string PrimaryName(std::span<const uint8_t> identifier, bool folder)
{
    std::string name;
    const std::string_view bytes(reinterpret_cast<const char*>(identifier.data()), identifier.size());
    // A failed conversion gives no name.
    if (!Text::Utf8FromCp936ForDisplay(bytes, name).IsntError())
        return {};
    // Folder names keep any ';' or '.', as only file identifiers carry a version. "README.;1" ends
    // as "README"; the size check leaves a one-byte name whole.
    if (!folder) {
        DropVersion(name);
        if (name.size() > 1 && name.back() == '.')
            name.pop_back();
    }
    return Servable(std::move(name));
}

std::string JolietLabel(const uint8_t* identifier, size_t bytes)
{
    // Halving drops an odd trailing byte.
    std::string label = Utf8FromUtf16Be(identifier, bytes / 2);
    // Trimmed after conversion: Joliet pads with the unit 0x00 0x20, which only becomes a single '
    // ' once converted.
    TrimTrailingBlanks(label);
    return label;
}

std::string PrimaryLabel(const uint8_t* identifier, size_t bytes)
{
    std::string raw(reinterpret_cast<const char*>(identifier), bytes);
    // Primary padding is single bytes, so it is trimmed before conversion.
    TrimTrailingBlanks(raw);
    std::string label;
    if (!Text::Utf8FromCp936ForDisplay(raw, label).IsntError())
        return {};
    return label;
}

uint32_t DescriptorSerialNumber(const uint8_t* block)
{
    uint8_t lanes[4] = {};
    // Byte i goes to lane i % 4, and each lane wraps modulo 256. Lane 0 (bytes 0, 4, 8, ...)
    // becomes the number's top byte.
    for (size_t i = 0; i < kBlockBytes; ++i)
        lanes[i % 4] = uint8_t(lanes[i % 4] + block[i]);
    return uint32_t(lanes[0]) << 24 | uint32_t(lanes[1]) << 16 | uint32_t(lanes[2]) << 8 | lanes[3];
}

} // namespace Qvt::Fs::Iso
