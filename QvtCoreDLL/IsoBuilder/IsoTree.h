// The ISO 9660 builder's tree: one IsoDirectory per directory of the image and
// one IsoDirEntry per directory record, each carrying the record as the image
// will hold it. The tree is built by IsoBuilder, finished by its passes, laid
// out and written by the layout and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "Base/Iso9660Records.h"
#include "Base/QvtMemory.h"
#include "QvtCoreDLL/IsoBuilder/IsoNames.h"
#include "Shared/Common/QvtString.h"

namespace Qvt {

// Both-byte-order fields: little-endian, then big-endian.
inline void IsoPutBoth16(uint8_t* field, uint16_t value)
{
    field[0] = field[3] = static_cast<uint8_t>(value);
    field[1] = field[2] = static_cast<uint8_t>(value >> 8);
}

inline void IsoPutBoth32(uint8_t* field, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        field[i] = field[7 - i] = static_cast<uint8_t>(value >> (8 * i));
}

// Big-endian fields.
inline void IsoPutBE16(uint8_t* field, uint16_t value)
{
    field[0] = static_cast<uint8_t>(value >> 8);
    field[1] = static_cast<uint8_t>(value);
}

inline void IsoPutBE32(uint8_t* field, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A directory record as built: the layout of the image's records, followed by
// room for the longest identifier and its terminating NUL.
struct IsoDirRecord {
    uint8_t length;                  // 0: 33 + identifier length, even
    uint8_t extendedAttributeLength; // 1: always 0
    uint8_t extent[8];               // 2: first sector, both byte orders
    uint8_t dataLength[8];           // 10: bytes, both byte orders
    uint8_t date[7];                 // 18: IsoDate form
    uint8_t fileFlags;               // 25: kIsoFileFlagDirectory or 0
    uint8_t fileUnitSize;            // 26: 0
    uint8_t interleaveGap;           // 27: 0
    uint8_t volumeSequenceNumber[4]; // 28: 1, both byte orders
    uint8_t identifierLength;        // 32
    IsoIdentifierText identifier;    // 33: NUL-terminated while building
};
static_assert(offsetof(IsoDirRecord, extent) == Iso9660::Record::kExtent);
static_assert(offsetof(IsoDirRecord, dataLength) == Iso9660::Record::kDataLength);
static_assert(offsetof(IsoDirRecord, date) == Iso9660::Record::kRecordingTime);
static_assert(offsetof(IsoDirRecord, fileFlags) == Iso9660::Record::kFlags);
static_assert(offsetof(IsoDirRecord, volumeSequenceNumber) == Iso9660::Record::kVolumeSequenceNumber);
static_assert(offsetof(IsoDirRecord, identifierLength) == Iso9660::Record::kIdentifierLength);
static_assert(offsetof(IsoDirRecord, identifier) == Iso9660::Record::kIdentifier);

constexpr size_t kIsoRecordFixedBytes = Iso9660::Record::kIdentifier;
static_assert(sizeof(IsoDirRecord) == kIsoRecordFixedBytes + kIsoIdentifierMax + 1);
constexpr uint8_t kIsoFileFlagDirectory = Iso9660::kDirectoryFlag;

// Who keeps an identifier when two clash: directories made from image paths
// and the relocation folder win over what was read from disk.
constexpr uint16_t kIsoPriorityFromDisk = 0x7FFF;
constexpr uint16_t kIsoPriorityMade = 0x8000;

// IsoDirEntry::flags
enum : uint8_t {
    eIsoEntry_HiddenFromIso = 0x01,
    eIsoEntry_HiddenFromJoliet = 0x02,
    eIsoEntry_Relocated = 0x04, // a folder moved to the relocation folder; a plain record stays here
    eIsoEntry_HiddenFile = 0x08,
};

// IsoDirectory::flags
enum : uint8_t {
    eIsoDirectory_HasDot = 0x01,
    eIsoDirectory_HasDotDot = 0x02,
    eIsoDirectory_HiddenFromJoliet = 0x04, // only the relocation folder
    eIsoDirectory_HiddenFromIso = 0x08,    // never set by this builder
};

struct IsoDirectory;

struct IsoDirEntry : CHeapObject {
    IsoDirEntry* next = nullptr;       // ISO 9660 order of the owner's entries
    IsoDirEntry* jolietNext = nullptr; // Joliet order of the same entries
    IsoDirRecord record{};
    uint32_t startSector = 0;
    uint32_t dataSize = 0;             // taken when the entry is made
    uint16_t priority = 0;
    uint16_t jolietRecordLength = 0;   // 34 + Joliet identifier bytes
    CString name;                      // the long name, code page 936 bytes
    CString sourcePath;                // host path, or the image path of a made directory
    IsoDirectory* owner = nullptr;     // the directory that lists the entry
    IsoDirEntry* relocatedFrom = nullptr; // for the copy in the relocation folder: the entry at the first place
    // A folder's entry: the directory that holds the folder's records; for a
    // relocated folder's plain record, its directory in the relocation folder.
    IsoDirectory* directory = nullptr;
    uint8_t flags = 0;

    std::string_view Name() const { return {name.Text(), name.Length()}; }
    bool IsDirectory() const { return (record.fileFlags & kIsoFileFlagDirectory) != 0; }
    // By the text's first bytes, without measuring it: the sorts ask these
    // in every comparison.
    bool IsDot() const { return std::strcmp(name.Text(), ".") == 0; }
    bool IsDotDot() const { return std::strcmp(name.Text(), "..") == 0; }
    bool IsDotOrDotDot() const { return IsDot() || IsDotDot(); }
    bool IsHiddenFromIso() const { return (flags & eIsoEntry_HiddenFromIso) != 0; }
    bool IsHiddenFromJoliet() const { return (flags & eIsoEntry_HiddenFromJoliet) != 0; }
    bool IsRelocated() const { return (flags & eIsoEntry_Relocated) != 0; }

    void SetDataLength(uint32_t bytes)
    {
        dataSize = bytes;
        IsoPutBoth32(record.dataLength, bytes);
    }
    void SetExtent(uint32_t sector)
    {
        startSector = sector;
        IsoPutBoth32(record.extent, sector);
    }
};

struct IsoDirectory : CHeapObject {
    IsoDirectory* next = nullptr;       // next sibling, in creation order
    IsoDirectory* firstChild = nullptr;
    IsoDirectory* lastChild = nullptr;  // where the next subdirectory is appended
    IsoDirectory* parent = nullptr;     // the root is its own parent
    IsoDirEntry* entries = nullptr;     // the records, ISO 9660 order once finished
    IsoDirEntry* jolietEntries = nullptr; // the same records in Joliet order
    IsoDirEntry* self = nullptr;        // the entry that stands for this directory in its parent
    CString wholeName;                  // the image path or host path it came from
    CString name;                       // its last component, code page 936 bytes
    uint32_t depth = 0;                 // 0 for the root
    uint32_t size = 0;                  // bytes of ISO 9660 records
    uint32_t extent = 0;
    uint32_t jolietSize = 0;
    uint32_t jolietExtent = 0;
    uint32_t pathIndex = 0;
    uint32_t jolietPathIndex = 0;
    uint8_t flags = 0;
    // Lookups by name while paths are added, so that a folder of many
    // entries fills in linear time: of each name, the entry listed last and
    // the subdirectory made first. The keys view the entries' and
    // subdirectories' own names. Entries are filed when a lookup needs them
    // (most folders never see one): those listed before `newestFiled` are
    // not filed yet.
    std::unordered_map<std::string_view, IsoDirEntry*> entryByName;
    IsoDirEntry* newestFiled = nullptr;
    std::unordered_map<std::string_view, IsoDirectory*> subdirectoryByName;

    std::string_view Name() const { return {name.Text(), name.Length()}; }
    bool IsHiddenFromJoliet() const { return (flags & eIsoDirectory_HiddenFromJoliet) != 0; }
    bool IsHiddenFromIso() const { return (flags & eIsoDirectory_HiddenFromIso) != 0; }
};

// Visits `root` and every directory below it, parent before children,
// children in creation order.
template <typename Visit>
void IsoForEachDirectory(IsoDirectory* root, Visit visit)
{
    IsoDirectory* directory = root;
    while (directory != nullptr) {
        visit(directory);
        if (directory->firstChild != nullptr) {
            directory = directory->firstChild;
            continue;
        }
        while (directory != root && directory->next == nullptr)
            directory = directory->parent;
        directory = directory == root ? nullptr : directory->next;
    }
}

} // namespace Qvt
