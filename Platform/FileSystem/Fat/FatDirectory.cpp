/*
 * Keeps a folder's raw 32-byte entries in step with a list of parsed records and tracks which
 * sectors must be written back. ParseSlots walks the slots and gathers long-name pieces, keeping a
 * long name only if its pieces arrive in descending order with one checksum that matches the short
 * entry after them. Parse rebuilds every record, while AddRecords and RemoveRecord patch the
 * slot-sorted list after a change. MarkDirty, DirtyRuns and MarkClean form the write-back cycle:
 * mark slots, gather dirty sectors into volume-contiguous runs, clear the marks once written.
 * Find, HasShortName and FindFreeSlots answer look-ups against the records or the raw slots.
 */
#include "Platform/FileSystem/Fat/FatDirectory.h"

#include <cstring>

#include "Platform/FileSystem/Fat/FatNames.h"
#include "Platform/Text/Utf16.h"

namespace Qvt::Fs::Fat {
namespace {

// These are the byte offsets of the 13 units in a long-name entry: five from byte 1, six from 14
// and two from 28.
constexpr size_t kLongUnitOffsets[kLongUnits] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr uint32_t kMaxLongEntries = 20; // 20 × 13 units hold 255

bool IsDotEntry(const uint8_t* e)
{
    // Dot entries are matched by their space-padded 11-byte names. ParseSlots skips them, which is
    // why IsEmpty can ignore them.
    return std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0;
}

} // namespace

void CFatDirectory::MarkDirty(uint32_t firstSlot, uint32_t lastSlot)
{
    // Every sector the slot range touches is marked. With 16 slots per sector, slots 15..17 mark
    // sectors 0 and 1.
    for (uint32_t s = firstSlot / slotsPerSector; s <= lastSlot / slotsPerSector; ++s) {
        dirtySectors[s] = 1;
    }
}

bool CFatDirectory::IsDirty() const
{
    for (uint8_t d : dirtySectors) {
        if (d != 0) {
            return true;
        }
    }
    return false;
}

void CFatDirectory::DirtyRuns(std::vector<SSectorRun>& runs) const
{
    // All sectors share one size, so the sector size is the buffer length divided by the sector
    // count.
    const size_t sectorBytes = bytes.size() / sectors.size();
    for (size_t s = 0; s < sectors.size();) {
        if (dirtySectors[s] == 0) {
            ++s;
            continue;
        }
        size_t end = s + 1;
        // A run ends at a clean sector or where the next sector is not the following one on the
        // volume. Dirty sectors 100, 101 and 205 give the runs (100, 2) and (205, 1).
        while (end < sectors.size() && dirtySectors[end] != 0 && sectors[end] == sectors[end - 1] + 1) {
            ++end;
        }
        // The run points into bytes, so bytes must not be resized before the run is written.
        runs.push_back({sectors[s], uint32_t(end - s), &bytes[s * sectorBytes]});
        s = end;
    }
}

void CFatDirectory::MarkClean()
{
    std::fill(dirtySectors.begin(), dirtySectors.end(), 0);
    fresh = false;
}

void CFatDirectory::Parse(bool isRoot)
{
    records.clear();
    label.clear();
    // endSlot becomes the first end mark, or SlotCount when there is none.
    endSlot = ParseSlots(0, SlotCount(), isRoot, records);
}

void CFatDirectory::AddRecords(uint32_t first, uint32_t last)
{
    std::vector<SFolderRecord> added;
    // isRoot is false here, so the label is left as it is.
    ParseSlots(first, last + 1, false, added);
    for (SFolderRecord& record : added) {
        // records stays sorted by short-entry slot, and lower_bound gives the insertion point.
        auto at = std::lower_bound(records.begin(), records.end(), record.slot,
                                   [](const SFolderRecord& r, uint32_t slot) { return r.slot < slot; });
        records.insert(at, std::move(record));
    }
    // Entries at or past the old end mark move endSlot. The min keeps it within SlotCount.
    if (last >= endSlot) {
        endSlot = std::min(last + 1, SlotCount()); // the slot after is an end mark now
    }
}

void CFatDirectory::RemoveRecord(uint32_t slot)
{
    // The search is linear; only the first match is erased, and nothing happens when the slot is
    // absent.
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->slot == slot) {
            records.erase(it);
            return;
        }
    }
}

uint32_t CFatDirectory::ParseSlots(uint32_t begin, uint32_t end, bool isRoot, std::vector<SFolderRecord>& out)
{
    // This buffer has room for 20 × 13 = 260 units. It is filled with 0xFFFF at each new name, so
    // unused padding reads as non-zero.
    char16_t units[kMaxLongEntries * kLongUnits];
    uint32_t expected = 0; // the order number the next long-name entry must carry; 0: none pending
    uint32_t longCount = 0;
    uint8_t checksum = 0;
    uint32_t longStart = 0;
    for (uint32_t slot = begin; slot < end; ++slot) {
        const uint8_t* e = Entry(slot);
        // An end mark stops the walk, and the slots after it are never read.
        if (e[0] == kEntryEnd) {
            return slot;
        }
        if (e[0] == kEntryFree) {
            // A deleted slot breaks any long name being gathered.
            expected = 0;
            continue;
        }
        const uint8_t attributes = e[kEntryAttributes];
        if ((attributes & 0x3F) == kAttrLongName) {
            const uint32_t order = e[kLongOrder] & 0x1F;
            // The piece flagged last starts a name, and its order is the piece count: 0x43 means
            // three pieces, ordered 3 down to 1. Starting a new name drops any unfinished one.
            if ((e[kLongOrder] & kLongLast) != 0) {
                if (order == 0 || order > kMaxLongEntries) {
                    expected = 0;
                    continue;
                }
                longCount = order;
                checksum = e[kLongChecksum];
                longStart = slot;
                expected = order;
                std::fill(std::begin(units), std::end(units), char16_t(0xFFFF));
            } else if (expected == 0 || order != expected || e[kLongChecksum] != checksum) {
                expected = 0;
                continue;
            }
            for (size_t i = 0; i < kLongUnits; ++i) {
                // Piece n fills units (n − 1) × 13 onward, so order 2 fills units 13..25.
                units[(order - 1) * kLongUnits + i] = char16_t(LoadLE16(e + kLongUnitOffsets[i]));
            }
            --expected;
            if (expected == 0) {
                // 0x100 is above any order that can be accepted (at most 20), so it marks a
                // finished name.
                expected = 0x100; // complete: waits for its short entry
            }
            continue;
        }
        // The gathered name applies only if it is complete and its checksum equals the one
        // computed from this short entry.
        const bool haveLong = expected == 0x100 && ShortNameChecksum(e) == checksum;
        expected = 0;
        if ((attributes & kAttrVolume) != 0) {
            // Only the root's first volume entry without the folder bit becomes the label; volume
            // entries elsewhere are skipped.
            if (isRoot && (attributes & kAttrFolder) == 0 && label.empty()) {
                label = ShortNameText(e, 0);
            }
            continue;
        }
        if (IsDotEntry(e)) {
            continue;
        }
        SFolderRecord record;
        record.slot = slot;
        record.firstSlot = slot;
        if (haveLong) {
            size_t length = 0;
            // The name ends at the first zero unit or at the capacity of its pieces, so three
            // pieces give at most 39 units.
            while (length < longCount * kLongUnits && units[length] != 0) {
                ++length;
            }
            std::u16string_view name(units, length);
            // An empty or overlong name leaves firstSlot at the short entry, so the short name is
            // used instead.
            if (length > 0 && length <= kMaxNameUnits) {
                record.firstSlot = longStart;
                record.name = Utf8FromUtf16(name);
                record.key = UpcaseName(name);
            }
        }
        if (record.firstSlot == slot) {
            record.name = ShortNameText(e, e[kEntryCase]);
            // The key of a short name: its text, as UTF-16 in upper case. The
            // text is well-formed UTF-8 (bytes it could not decode show as
            // U+FFFD), which always converts.
            std::u16string wide;
            (void)Text::Utf16FromUtf8(record.name, wide);
            record.key = UpcaseName(wide);
        }
        out.push_back(std::move(record));
    }
    // Reaching here means no end mark stood within the range.
    return end;
}

int CFatDirectory::Find(const std::u16string& key, const uint8_t* shortName) const
{
    for (size_t i = 0; i < records.size(); ++i) {
        // A record matches by key or by the raw 11 short-name bytes of its short entry, and the
        // first match wins.
        if (records[i].key == key ||
            (shortName != nullptr && std::memcmp(Entry(records[i].slot), shortName, 11) == 0)) {
            return int(i);
        }
    }
    return -1;
}

bool CFatDirectory::HasShortName(const uint8_t* shortName) const
{
    // Raw slots are scanned rather than records, so dot entries and labels are found too. Deleted
    // and long-name slots are skipped.
    for (uint32_t slot = 0; slot < endSlot; ++slot) {
        const uint8_t* e = Entry(slot);
        if (e[0] != kEntryFree && (e[kEntryAttributes] & 0x3F) != kAttrLongName &&
            std::memcmp(e, shortName, 11) == 0) {
            return true;
        }
    }
    return false;
}

int CFatDirectory::FindFreeSlots(uint32_t count) const
{
    uint32_t run = 0;
    for (uint32_t slot = 0; slot < SlotCount(); ++slot) {
        // Slots at or past endSlot count as free, so a run may cross the end mark. If slots 4, 5
        // and 6 are free, count 3 returns 4.
        const bool free = slot >= endSlot || Entry(slot)[0] == kEntryFree;
        run = free ? run + 1 : 0;
        if (run == count) {
            return int(slot + 1 - count);
        }
    }
    return -1;
}

} // namespace Qvt::Fs::Fat
