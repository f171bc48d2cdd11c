// Names placed in and erased from a folder's bytes: the short name chosen
// for a long one, the long-name entries written before the short entry, and
// the folder grown by zeroed clusters when its free slots are too few.
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "Platform/FileSystem/Fat/FatFolders.h"
#include "Platform/FileSystem/Fat/FatNames.h"

namespace Qvt::Fs::Fat {

int CFatFolders::PlanPlacement(CFatDirectory& folder, const std::u16string& name, SNamePlacement& p)
{
    const SShortNamePlan plan = PlanShortName(name);
    p = SNamePlacement{};
    if (plan.exact && !folder.HasShortName(plan.name)) {
        std::memcpy(p.shortName, plan.name, 11);
        p.longName = plan.needsLongName;
        p.caseBits = plan.needsLongName ? 0 : plan.caseBits;
    } else {
        p.longName = true;
        // The short names taken, gathered once: a folder of many alike long
        // names then costs one pass, not one per tail tried.
        std::unordered_set<std::string> taken;
        for (uint32_t slot = 0; slot < folder.endSlot; ++slot) {
            const uint8_t* e = folder.Entry(slot);
            if (e[0] != kEntryFree && (e[kEntryAttributes] & 0x3F) != kAttrLongName) {
                taken.emplace(reinterpret_cast<const char*>(e), 11);
            }
        }
        uint32_t n = 1;
        for (; n <= 999999; ++n) {
            ShortNameWithTail(plan, n, p.shortName);
            if (taken.count(std::string(reinterpret_cast<const char*>(p.shortName), 11)) == 0) {
                break;
            }
        }
        if (n > 999999) {
            return ENOSPC;
        }
    }
    p.count = p.longName ? 1 + uint32_t((name.size() + kLongUnits - 1) / kLongUnits) : 1;
    p.slot = folder.FindFreeSlots(p.count);
    if (p.slot >= 0) {
        return 0;
    }
    // The folder must grow: by as many clusters as the entries need past
    // the free slots at its end.
    if (folder.firstCluster == 0 || folder.full) {
        return ENOSPC;
    }
    uint32_t tailFree = 0;
    for (uint32_t s = folder.SlotCount(); s > 0; --s) {
        if (s - 1 < folder.endSlot && folder.Entry(s - 1)[0] != kEntryFree) {
            break;
        }
        ++tailFree;
    }
    const uint32_t slotsPerCluster = mGeometry.clusterBytes / kEntryBytes;
    p.growClusters = (p.count - tailFree + slotsPerCluster - 1) / slotsPerCluster;
    if (folder.SlotCount() + uint64_t(p.growClusters) * slotsPerCluster > kMaxFolderEntries ||
        uint64_t(mFat.FreeCount()) + mFat.HeldCount() < p.growClusters) {
        return ENOSPC;
    }
    return 0;
}

int CFatFolders::Grow(CFatDirectory& folder)
{
    const SFatGeometry& g = mGeometry;
    uint32_t cluster = 0;
    int r = mFat.Allocate(folder.clusters.back() + 1, cluster);
    if (r != 0) {
        return r;
    }
    // The new cluster is zeros on the volume before the FAT links it.
    r = mIo.ZeroBytes(g.ClusterSector(cluster) * g.bytesPerSector, g.clusterBytes);
    if (r != 0) {
        mFat.Set(cluster, 0);
        return r;
    }
    mFat.Set(folder.clusters.back(), cluster);
    const bool atEnd = folder.endSlot == folder.SlotCount();
    folder.clusters.push_back(cluster);
    for (uint32_t s = 0; s < g.sectorsPerCluster; ++s) {
        folder.sectors.push_back(g.ClusterSector(cluster) + s);
        folder.dirtySectors.push_back(0);
    }
    folder.bytes.resize(folder.bytes.size() + g.clusterBytes, 0);
    if (atEnd) {
        folder.endSlot = folder.SlotCount() - g.clusterBytes / uint32_t(kEntryBytes);
    }
    return 0;
}

int CFatFolders::Place(CFatDirectory& folder, const std::u16string& name, SNamePlacement& p, const uint8_t* entry,
                       uint32_t& slotOut)
{
    for (uint32_t i = 0; i < p.growClusters; ++i) {
        const int r = Grow(folder);
        if (r != 0) {
            return r;
        }
    }
    if (p.slot < 0) {
        p.slot = folder.FindFreeSlots(p.count);
        if (p.slot < 0) {
            return EIO;
        }
    }
    const uint32_t first = uint32_t(p.slot);
    const uint32_t last = first + p.count - 1;
    const uint32_t oldEnd = folder.endSlot;
    uint8_t* shortEntry = folder.Entry(last);
    std::memcpy(shortEntry, entry, kEntryBytes);
    std::memcpy(shortEntry + kEntryName, p.shortName, 11);
    shortEntry[kEntryCase] = p.caseBits;
    if (p.longName) {
        // Where a long-name entry keeps its 13 UTF-16 units.
        static constexpr size_t kUnitAt[kLongUnits] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        const uint8_t checksum = ShortNameChecksum(p.shortName);
        const uint32_t pieces = p.count - 1;
        for (uint32_t i = 0; i < pieces; ++i) {
            const uint32_t order = pieces - i; // the last piece comes first
            uint8_t* e = folder.Entry(first + i);
            std::memset(e, 0, kEntryBytes);
            e[kLongOrder] = uint8_t(order | (i == 0 ? kLongLast : 0));
            e[kEntryAttributes] = kAttrLongName;
            e[kLongChecksum] = checksum;
            // The name ends with a NUL when there is room, then 0xFFFF fill.
            for (size_t u = 0; u < kLongUnits; ++u) {
                const size_t at = (order - 1) * kLongUnits + u;
                const uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0x0000 : 0xFFFF;
                StoreLE16(e + kUnitAt[u], unit);
            }
        }
    }
    folder.MarkDirty(first, last);
    // Placed past the end mark: the slot after keeps the folder ended there.
    if (last >= oldEnd && last + 1 < folder.SlotCount() && folder.Entry(last + 1)[0] != kEntryEnd) {
        std::memset(folder.Entry(last + 1), 0, kEntryBytes);
        folder.MarkDirty(last + 1, last + 1);
    }
    folder.AddRecords(first, last);
    slotOut = last;
    return 0;
}

void CFatFolders::EraseRecord(CFatDirectory& folder, const SFolderRecord& record)
{
    const uint32_t first = record.firstSlot;
    const uint32_t slot = record.slot;
    for (uint32_t s = first; s <= slot; ++s) {
        folder.Entry(s)[0] = kEntryFree;
    }
    folder.MarkDirty(first, slot);
    folder.RemoveRecord(slot); // `record` may be the folder's own, now gone
}

} // namespace Qvt::Fs::Fat
