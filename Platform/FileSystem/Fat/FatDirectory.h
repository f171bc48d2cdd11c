// A folder of a FAT volume held in memory: its bytes, the sectors they come
// from, and the names it holds parsed from them (long names checked against
// their short entry's checksum). Changes are made to the bytes and the
// changed sectors written back by the file system in the right order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/FileSystem/Volume.h"

namespace Qvt::Fs::Fat {

// A 32-byte folder entry (offsets).
constexpr size_t kEntryBytes = 32;
constexpr size_t kEntryName = 0; // 11 bytes: the short name
constexpr size_t kEntryAttributes = 11;
constexpr size_t kEntryCase = 12;
constexpr size_t kEntryCreateTenMs = 13;
constexpr size_t kEntryCreateTime = 14;
constexpr size_t kEntryCreateDate = 16;
constexpr size_t kEntryAccessDate = 18;
constexpr size_t kEntryClusterHigh = 20;
constexpr size_t kEntryWriteTime = 22;
constexpr size_t kEntryWriteDate = 24;
constexpr size_t kEntryClusterLow = 26;
constexpr size_t kEntrySize = 28;
// A long-name entry: order byte, 13 UTF-16 units at 1, 14 and 28, checksum.
constexpr size_t kLongOrder = 0;
constexpr size_t kLongChecksum = 13;
constexpr uint8_t kLongLast = 0x40;
constexpr size_t kLongUnits = 13;

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrFolder = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrLongName = 0x0F;

constexpr uint8_t kEntryFree = 0xE5;
constexpr uint8_t kEntryEnd = 0x00;
// The platform kept no more entries in one folder than this.
constexpr uint32_t kMaxFolderEntries = 65536;

inline uint32_t EntryCluster(const uint8_t* e)
{
    return uint32_t(LoadLE16(e + kEntryClusterHigh)) << 16 | LoadLE16(e + kEntryClusterLow);
}

inline void SetEntryCluster(uint8_t* e, uint32_t cluster)
{
    StoreLE16(e + kEntryClusterHigh, uint16_t(cluster >> 16));
    StoreLE16(e + kEntryClusterLow, uint16_t(cluster));
}

// One name in a folder.
struct SFolderRecord {
    uint32_t firstSlot = 0; // its first long-name entry, or its short entry
    uint32_t slot = 0;      // its short entry
    std::string name;       // UTF-8: the long name, else the short one
    std::u16string key;     // the name in upper case, for look-up
};

class CFatDirectory {
public:
    uint32_t firstCluster = 0; // 0: the fixed root folder of FAT12/16
    std::vector<uint32_t> clusters; // its chain (empty for the fixed root)
    std::vector<uint64_t> sectors;  // the file-system sector of each of its sectors
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> dirtySectors;
    // Made by this mount and named by no entry on the volume yet: its
    // sectors go out with the FAT, before the entry that names it.
    bool fresh = false;
    uint32_t slotsPerSector = 16;
    bool full = false;  // at its size limit, or its chain could not all be read
    uint32_t endSlot = 0; // the first end mark, or the slot count
    std::vector<SFolderRecord> records;
    std::string label; // the root folder's volume label entry, if any

    uint32_t slotLimit = kMaxFolderEntries; // the fixed root's entry count

    uint32_t SlotCount() const { return std::min(uint32_t(bytes.size() / kEntryBytes), slotLimit); }
    uint8_t* Entry(uint32_t slot) { return &bytes[size_t(slot) * kEntryBytes]; }
    const uint8_t* Entry(uint32_t slot) const { return &bytes[size_t(slot) * kEntryBytes]; }
    // A number for the slot unique on the volume: its sector and place.
    uint64_t SlotKey(uint32_t slot) const
    {
        return sectors[slot / slotsPerSector] * slotsPerSector + slot % slotsPerSector + 1;
    }
    void MarkDirty(uint32_t firstSlot, uint32_t lastSlot);
    bool IsDirty() const;
    // Appends its changed sectors as runs of sectors that follow each other
    // on the volume (their bytes are this folder's), and forgets them once
    // they are written.
    void DirtyRuns(std::vector<SSectorRun>& runs) const;
    void MarkClean();
    // Every sector is to be written again.
    void MarkAllDirty() { std::fill(dirtySectors.begin(), dirtySectors.end(), 1); }

    // Rebuilds `records`, `endSlot` and `label` from `bytes`.
    void Parse(bool isRoot);
    // Adds the records of the entries just placed in `first` .. `last`, and
    // forgets the record whose short entry was `slot`: a folder of many
    // names is not parsed again for each change.
    void AddRecords(uint32_t first, uint32_t last);
    void RemoveRecord(uint32_t slot);
    // The record named `key` (upper case), or whose short name is
    // `shortName` when that is given: its index, or -1.
    [[nodiscard]] int Find(const std::u16string& key, const uint8_t* shortName) const;
    bool HasShortName(const uint8_t* shortName) const;
    // `count` free slots in a row: the first, or -1.
    [[nodiscard]] int FindFreeSlots(uint32_t count) const;
    // Whether it holds anything besides "." and "..".
    bool IsEmpty() const { return records.empty(); }

private:
    // Parses slots `begin` .. `end` into `out`: where an end mark stands,
    // or `end`.
    uint32_t ParseSlots(uint32_t begin, uint32_t end, bool isRoot, std::vector<SFolderRecord>& out);
};

} // namespace Qvt::Fs::Fat
