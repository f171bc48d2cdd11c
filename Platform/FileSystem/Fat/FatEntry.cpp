/*
 * Reads and writes the attribute bits, size, first cluster and time stamps of one 32-byte FAT
 * folder entry in place. ReadEntryAttributes turns the stored dates and times into the view's
 * times through the FatTime helpers. The stamp functions take their times either from CurrentTime
 * or from the values given. MarkEntryAttributes changes only the bits a user may set.
 */
#include "Platform/FileSystem/Fat/FatEntry.h"

#include <cstring>

#include "Base/LittleEndian.h"
#include "Platform/FileSystem/Fat/FatDirectory.h"
#include "Platform/FileSystem/Fat/FatTime.h"

namespace Qvt::Fs::Fat {

void ReadEntryAttributes(const uint8_t* e, uint64_t id, SFileAttributes& a)
{
    const uint8_t attributes = e[kEntryAttributes];
    a = SFileAttributes{};
    a.folder = (attributes & kAttrFolder) != 0;
    // Folders report size 0, whatever the size field holds.
    a.size = a.folder ? 0 : LoadLE32(e + kEntrySize);
    a.id = id;
    a.modified = TimeFromFatStamp(LoadLE16(e + kEntryWriteDate), LoadLE16(e + kEntryWriteTime));
    // The access field has a date only, so 0 is passed as the time.
    a.accessed = TimeFromFatStamp(LoadLE16(e + kEntryAccessDate), 0);
    a.created = TimeFromFatStamp(LoadLE16(e + kEntryCreateDate), LoadLE16(e + kEntryCreateTime), e[kEntryCreateTenMs]);
    a.readOnly = (attributes & kAttrReadOnly) != 0;
    a.hidden = (attributes & kAttrHidden) != 0;
    a.system = (attributes & kAttrSystem) != 0;
    a.archive = (attributes & kAttrArchive) != 0;
}

void StampNewEntry(uint8_t* e, uint8_t attributes, uint32_t cluster)
{
    // Zeroing first leaves the name blank and the size 0.
    std::memset(e, 0, kEntryBytes);
    e[kEntryAttributes] = attributes;
    const STime now = CurrentTime();
    const SFatStamp created = FatStampFromTime(now, false);
    // Both stamps come from one reading of the clock, so the created, accessed and written dates
    // agree.
    const SFatStamp written = FatStampFromTime(now, true);
    e[kEntryCreateTenMs] = created.tenMs;
    StoreLE16(e + kEntryCreateTime, created.time);
    StoreLE16(e + kEntryCreateDate, created.date);
    // A new entry's access date is its creation date.
    StoreLE16(e + kEntryAccessDate, created.date);
    StoreLE16(e + kEntryWriteTime, written.time);
    StoreLE16(e + kEntryWriteDate, written.date);
    SetEntryCluster(e, cluster);
}

void StampEntryWrite(uint8_t* entry)
{
    const STime now = CurrentTime();
    const SFatStamp written = FatStampFromTime(now, true);
    StoreLE16(entry + kEntryWriteTime, written.time);
    StoreLE16(entry + kEntryWriteDate, written.date);
    StoreLE16(entry + kEntryAccessDate, FatStampFromTime(now, false).date);
    // Only the archive bit is added; the other attribute bits stay.
    entry[kEntryAttributes] |= kAttrArchive;
}

void StampEntryTimes(uint8_t* entry, const STime* modified, const STime* accessed)
{
    if (modified != nullptr) {
        const SFatStamp stamp = FatStampFromTime(*modified, true);
        StoreLE16(entry + kEntryWriteDate, stamp.date);
        StoreLE16(entry + kEntryWriteTime, stamp.time);
    }
    if (accessed != nullptr) {
        StoreLE16(entry + kEntryAccessDate, FatStampFromTime(*accessed, false).date);
    }
}

void MarkEntryAttributes(uint8_t* entry, bool readOnly, bool hidden, bool system)
{
    // This clears just read-only, hidden and system, keeping the folder, volume and archive bits.
    uint8_t a = entry[kEntryAttributes] & uint8_t(~(kAttrReadOnly | kAttrHidden | kAttrSystem));
    a |= uint8_t((readOnly ? kAttrReadOnly : 0) | (hidden ? kAttrHidden : 0) | (system ? kAttrSystem : 0));
    entry[kEntryAttributes] = a;
}

} // namespace Qvt::Fs::Fat
