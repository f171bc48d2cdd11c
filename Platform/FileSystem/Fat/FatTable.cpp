/*
 * Keeps the used part of the active FAT in memory and reads and writes its 12-, 16- or 32-bit
 * entries. It also keeps one dirty flag per FAT sector, a free count and a next-free hint. Load
 * must run first; after that, Set keeps the free count and the dirty flags in step with every
 * change. Clusters given up while the volume may still name them are recorded by FreeChainLater
 * and ShortenChain, and only the ReleaseHeld calls free them. CollectRuns and Written bracket each
 * write: the first puts the volume's old links into the bytes and hands out runs, the second puts
 * the ends back.
 */
#include "Platform/FileSystem/Fat/FatTable.h"

#include <algorithm>
#include <cerrno>

#include "Base/FatBootRecord.h"
#include "Base/LittleEndian.h"

namespace Qvt::Fs::Fat {

int CFatTable::Load(CFatSectorIo& io, const SFatGeometry& g)
{
    mGeometry = &g;
    mBits = g.type == EFatType::Fat12 ? 12 : g.type == EFatType::Fat16 ? 16 : 32;
    // Any value from mEndFrom up ends a chain; mEndMark is the one value Allocate and ShortenChain
    // write.
    mEndFrom = g.type == EFatType::Fat12 ? 0xFF8 : g.type == EFatType::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
    mEndMark = g.type == EFatType::Fat12 ? 0xFFF : g.type == EFatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
    // Only the sectors that hold entries 0 .. clusterCount + 1 matter.
    const uint64_t used = (uint64_t(g.clusterCount) + 2) * mBits / 8 + 1;
    // Rounded up to whole sectors and capped at one FAT copy. For example, FAT16 with 1000
    // clusters and 512-byte sectors gives used = 1002 * 2 + 1 = 2005 bytes, so 4 sectors.
    const uint64_t sectors = std::min<uint64_t>((used + g.bytesPerSector - 1) / g.bytesPerSector, g.fatSectors);
    mBytes.assign(size_t(sectors * g.bytesPerSector), 0);
    mDirty.assign(size_t(sectors), 0);
    mDirtyCount = 0;
    // The active copy starts activeFat whole FATs past the reserved sectors. On a failed read, the
    // free count and hint are not recomputed.
    const int r = io.ReadSectors(g.reservedSectors + uint64_t(g.activeFat) * g.fatSectors, sectors, mBytes.data());
    if (r != 0) {
        return r;
    }
    mFree = 0;
    // Entries 0 and 1 are reserved, so counting starts at 2.
    for (uint32_t c = 2; c <= g.LastCluster(); ++c) {
        if (Get(c) == 0) {
            ++mFree;
        }
    }
    // The hint starts at 2; the FSInfo sector's next-free value is not used.
    mHint = 2;
    LoadFsInfo(io);
    return 0;
}

// mFsInfo stays empty when the boot sector names no FSInfo sector; CollectRuns then never writes
// one.
void CFatTable::LoadFsInfo(CFatSectorIo& io)
{
    mFsInfo.clear();
    if (mGeometry->fsInfoSector == 0) {
        return;
    }
    // One that cannot be read or is not signed is left alone.
    std::vector<uint8_t> info(mGeometry->bytesPerSector);
    if (io.ReadSectors(mGeometry->fsInfoSector, 1, info.data()) == 0 &&
        LoadLE32(&info[FatBoot::kFsInfoLeadSignature]) == FatBoot::kFsInfoLead &&
        LoadLE32(&info[FatBoot::kFsInfoStructSignature]) == FatBoot::kFsInfoStruct &&
        LoadLE32(&info[FatBoot::kFsInfoTrailSignature]) == FatBoot::kFsInfoTrail) {
        mFsInfo = std::move(info);
    }
}

uint32_t CFatTable::Get(uint32_t cluster) const
{
    switch (mBits) {
    case 12: {
        // A FAT12 entry starts at byte cluster * 1.5, rounded down. Cluster 2 is the low 12 bits
        // of bytes 3..4; cluster 3 is the high 12 bits of bytes 4..5.
        const size_t at = size_t(cluster) + cluster / 2;
        const uint16_t pair = LoadLE16(&mBytes[at]);
        return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
    }
    case 16: return LoadLE16(&mBytes[size_t(cluster) * 2]);
    // Only the low 28 bits of a FAT32 entry belong to the cluster value.
    default: return LoadLE32(&mBytes[size_t(cluster) * 4]) & 0x0FFFFFFF;
    }
}

void CFatTable::Set(uint32_t cluster, uint32_t value)
{
    // Freeing an allocated cluster adds 1 and allocating a free one subtracts 1, through unsigned
    // wrap-around. The reserved entries 0 and 1 never touch the count.
    const uint32_t old = Get(cluster);
    if (cluster >= 2) {
        mFree += (value == 0 ? 1 : 0) - (old == 0 ? 1 : 0);
    }
    Store(cluster, value);
    MarkEntryDirty(cluster);
}

void CFatTable::Store(uint32_t cluster, uint32_t value)
{
    switch (mBits) {
    case 12: {
        const size_t at = size_t(cluster) + cluster / 2;
        uint16_t pair = LoadLE16(&mBytes[at]);
        // The nibble shared with the neighbouring entry is kept: the low nibble for an odd
        // cluster, the top nibble for an even one.
        pair = (cluster & 1) != 0 ? uint16_t((pair & 0x000F) | value << 4) : uint16_t((pair & 0xF000) | (value & 0x0FFF));
        StoreLE16(&mBytes[at], pair);
        break;
    }
    case 16: StoreLE16(&mBytes[size_t(cluster) * 2], uint16_t(value)); break;
    default: {
        uint8_t* p = &mBytes[size_t(cluster) * 4];
        StoreLE32(p, (LoadLE32(p) & 0xF0000000) | (value & 0x0FFFFFFF)); // the top bits are kept
        break;
    }
    }
}

void CFatTable::MarkEntryDirty(uint32_t cluster)
{
    switch (mBits) {
    case 12: {
        const size_t at = size_t(cluster) + cluster / 2;
        MarkDirty(at);
        MarkDirty(at + 1); // a FAT12 entry may straddle two sectors
        break;
    }
    case 16: MarkDirty(size_t(cluster) * 2); break;
    default: MarkDirty(size_t(cluster) * 4); break;
    }
}

void CFatTable::MarkDirty(uint64_t byteOffset)
{
    // The entry's sector within one FAT copy.
    uint8_t& flag = mDirty[size_t(byteOffset / mGeometry->bytesPerSector)];
    if (flag == 0) {
        flag = 1;
        ++mDirtyCount;
    }
}

int CFatTable::Chain(uint32_t first, std::vector<SClusterRun>& runs, uint32_t& length) const
{
    runs.clear();
    length = 0;
    // Cluster 0 means an empty chain: no runs and length 0.
    if (first == 0) {
        return 0;
    }
    uint32_t cluster = first;
    for (;;) {
        if (!mGeometry->IsDataCluster(cluster) || length > mGeometry->clusterCount) {
            return EIO; // out of the data clusters, or longer than the volume: a loop
        }
        ++length;
        // Each cluster that directly follows the last run extends it, so a contiguous file yields
        // one run.
        if (!runs.empty() && runs.back().first + runs.back().count == cluster) {
            ++runs.back().count;
        } else {
            runs.push_back({cluster, 1});
        }
        const uint32_t next = Get(cluster);
        // Any other value, such as 0 or a bad-cluster mark, becomes the next cluster and fails the
        // data-cluster check on the next pass.
        if (IsEnd(next)) {
            return 0;
        }
        cluster = next;
    }
}

int CFatTable::Allocate(uint32_t preferred, uint32_t& cluster)
{
    // With no free clusters, ENOSPC is returned without a scan.
    if (mFree == 0) {
        return ENOSPC;
    }
    const SFatGeometry& g = *mGeometry;
    uint32_t c = g.IsDataCluster(preferred) && Get(preferred) == 0 ? preferred : 0;
    if (c == 0) {
        // Scans from the hint and wraps from the last cluster back to 2, trying at most
        // clusterCount clusters.
        uint32_t probe = g.IsDataCluster(mHint) ? mHint : 2;
        for (uint32_t tried = 0; tried < g.clusterCount; ++tried) {
            if (Get(probe) == 0) {
                c = probe;
                break;
            }
            probe = probe == g.LastCluster() ? 2 : probe + 1;
        }
        if (c == 0) {
            return ENOSPC;
        }
    }
    // Set lowers the free count and marks the sector dirty.
    Set(c, mEndMark);
    mHint = c == g.LastCluster() ? 2 : c + 1;
    cluster = c;
    return 0;
}

void CFatTable::FreeChain(uint32_t first)
{
    uint32_t cluster = first;
    // The step bound stops a looping chain after at most clusterCount + 1 entries.
    for (uint32_t steps = 0; steps <= mGeometry->clusterCount && mGeometry->IsDataCluster(cluster); ++steps) {
        const uint32_t next = Get(cluster);
        if (next == 0) {
            return; // already free: a cross-link freed it before
        }
        Set(cluster, 0);
        if (IsEnd(next)) {
            return;
        }
        cluster = next;
    }
}

bool CFatTable::CleanBit() const
{
    // Bit 15 of entry 1 on FAT16, bit 27 on FAT32. Without such a bit, as on FAT12, the volume
    // reads as clean.
    const uint32_t mask = mBits == 16 ? 0x8000 : 0x08000000;
    return !HasCleanBit() || (Get(1) & mask) != 0;
}

void CFatTable::SetCleanBit(bool clean)
{
    if (!HasCleanBit()) {
        return;
    }
    const uint32_t mask = mBits == 16 ? 0x8000 : 0x08000000;
    const uint32_t entry = Get(1);
    // Set marks the sector dirty; since cluster 1 is below 2, the free count is left alone.
    Set(1, clean ? entry | mask : entry & ~mask);
}

void CFatTable::FreeChainLater(uint32_t first)
{
    // Counted with the bound FreeChain walks with, for the free space the
    // file system reports meanwhile.
    uint32_t count = 0;
    uint32_t cluster = first;
    // The FAT is left unchanged here; the walk only counts the clusters.
    for (uint32_t steps = 0; steps <= mGeometry->clusterCount && mGeometry->IsDataCluster(cluster); ++steps) {
        const uint32_t next = Get(cluster);
        if (next == 0) {
            break;
        }
        ++count;
        if (IsEnd(next)) {
            break;
        }
        cluster = next;
    }
    // A chain whose first entry is already free is not held.
    if (count > 0) {
        mHeld.push_back(first);
        // Chains that a damaged volume links together are counted once at
        // most: held clusters are allocated ones.
        mHeldCount = std::min(mHeldCount + count, mGeometry->clusterCount - mFree);
    }
}

void CFatTable::ShortenChain(uint32_t lastKept)
{
    const uint32_t next = Get(lastKept);
    // Only the first cut of a cluster saves the link, because that is the link the volume still
    // holds. A later cut of the same cluster must not replace it.
    if (!IsLagging(lastKept)) {
        mLagging.emplace_back(lastKept, next);
    }
    Set(lastKept, mEndMark);
    // When lastKept already ended its chain, next is an end mark and nothing is held.
    if (mGeometry->IsDataCluster(next)) {
        FreeChainLater(next);
    }
}

bool CFatTable::IsLagging(uint32_t cluster) const
{
    for (const auto& [kept, link] : mLagging) {
        if (kept == cluster) {
            return true;
        }
    }
    return false;
}

void CFatTable::ReleaseHeld()
{
    // The shortened chains' ends are written next time (their sectors are
    // still marked), then the held chains freed.
    mLagging.clear();
    for (uint32_t first : mHeld) {
        FreeChain(first);
    }
    mHeld.clear();
    mHeldCount = 0;
}

SHeldPart CFatTable::TakeHeld()
{
    SHeldPart part;
    part.held = std::move(mHeld);
    // The moved-from vector is cleared so that later holds start empty.
    mHeld.clear();
    // Only clusters not handed over by an earlier TakeHeld are counted. For example, with 10 held
    // and 4 taken before, this part counts 6.
    part.count = mHeldCount - mTakenCount;
    mTakenCount += part.count;
    // The lagging chains are copied, not removed, so their old links are still written until
    // ReleaseHeld(part) runs.
    for (const auto& [kept, link] : mLagging) {
        part.lagging.push_back(kept);
    }
    return part;
}

void CFatTable::ReleaseHeld(const SHeldPart& part)
{
    // The ends of the chains cut short are marked and written next time.
    std::erase_if(mLagging, [&](const auto& lag) {
        return std::find(part.lagging.begin(), part.lagging.end(), lag.first) != part.lagging.end();
    });
    for (uint32_t first : part.held) {
        FreeChain(first);
    }
    mHeldCount -= part.count;
    mTakenCount -= part.count;
}

void CFatTable::RestoreHeld(SHeldPart&& part)
{
    // mHeldCount is left as it was because these clusters stayed counted; lowering mTakenCount
    // lets the next TakeHeld hand them over again.
    mHeld.insert(mHeld.end(), part.held.begin(), part.held.end());
    mTakenCount -= part.count;
}

void CFatTable::MarkAllDirty()
{
    std::fill(mDirty.begin(), mDirty.end(), 1);
    mDirtyCount = mDirty.size();
}

// Swaps each saved link with the entry now in memory, so two calls restore the bytes. For example,
// with kept 10 at the end mark and saved link 11, the bytes hold 11 and the pair holds the end
// mark. Store is used, not Set, so the free count and dirty flags are left unchanged.
void CFatTable::SwapLagging()
{
    for (auto& [kept, link] : mLagging) {
        const uint32_t live = Get(kept);
        Store(kept, link);
        link = live;
    }
}

void CFatTable::CollectRuns(std::vector<SSectorRun>& runs, bool withFsInfo)
{
    const SFatGeometry& g = *mGeometry;
    SwapLagging(); // the volume's links in place of the ends, until Written
    mFsInfoCollected = false;
    if (mDirtyCount != 0) {
        for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
            // Without mirroring, only the active copy is written.
            if (!g.mirrored && copy != g.activeFat) {
                continue;
            }
            const uint64_t base = g.reservedSectors + uint64_t(copy) * g.fatSectors;
            // Consecutive dirty sectors become one run pointing into mBytes. For example, flags
            // 0,1,1,0,1 give runs (base+1, 2) and (base+4, 1).
            for (size_t s = 0; s < mDirty.size();) {
                if (mDirty[s] == 0) {
                    ++s;
                    continue;
                }
                size_t end = s;
                while (end < mDirty.size() && mDirty[end] != 0) {
                    ++end;
                }
                runs.push_back({base + s, uint32_t(end - s), &mBytes[s * g.bytesPerSector]});
                s = end;
            }
        }
    }
    if (!withFsInfo) {
        return;
    }
    // FSInfo is rewritten only when its free count or hint differs. The stale flag survives a
    // failed write, so the sector is collected again next time.
    if (!mFsInfo.empty() && (LoadLE32(&mFsInfo[FatBoot::kFsInfoFreeCount]) != mFree ||
                             LoadLE32(&mFsInfo[FatBoot::kFsInfoNextFree]) != mHint)) {
        StoreLE32(&mFsInfo[FatBoot::kFsInfoFreeCount], mFree);
        StoreLE32(&mFsInfo[FatBoot::kFsInfoNextFree], mHint);
        mFsInfoStale = true;
    }
    if (mFsInfoStale) {
        runs.push_back({g.fsInfoSector, 1, mFsInfo.data()});
        mFsInfoCollected = true;
    }
}

void CFatTable::Written(bool ok)
{
    // The swap back happens whether or not the write succeeded, so memory again holds the ends.
    SwapLagging(); // the ends back
    if (!ok) {
        return;
    }
    std::fill(mDirty.begin(), mDirty.end(), 0);
    mDirtyCount = 0;
    // Stale is cleared only when the FSInfo sector was among the runs just written.
    mFsInfoStale = mFsInfoStale && !mFsInfoCollected;
    // A shortened chain's end is still to be written.
    for (const auto& [kept, link] : mLagging) {
        MarkEntryDirty(kept);
    }
}

} // namespace Qvt::Fs::Fat
