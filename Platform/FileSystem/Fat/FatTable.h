// The file allocation table, held in memory whole (its size is bounded by
// the volume's), with FAT32's FSInfo sector (the free count and the next
// free cluster it hints at). Changed sectors are marked and handed out as
// runs for every FAT copy (FatWriteBack.h writes them). Chains are walked
// with a bound: a chain that loops, leaves the data clusters or runs into a
// free or bad cluster is an I/O error for its file, never a hang.
//
// Clusters given up by an entry that the volume may still hold are held:
// they stay allocated in memory and on the volume, and no file gets them,
// until the write-back has written the entries that gave them up; a chain
// cut short keeps its old link on the volume until then. A cut in between
// therefore leaves lost clusters, never an entry naming free clusters or
// clusters another file took.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/FileSystem/Fat/FatBootSector.h"
#include "Platform/FileSystem/Fat/FatSectorIo.h"

namespace Qvt::Fs::Fat {

// The held clusters and shortened chains a commit written outside the
// volume's lock lets go of once its entries are on the volume.
struct SHeldPart {
    std::vector<uint32_t> held; // first clusters of held chains
    uint32_t count = 0;         // their clusters, as HeldCount counts them
    std::vector<uint32_t> lagging; // the last kept clusters of cut chains
};

// A piece of a chain whose clusters follow each other on the volume.
struct SClusterRun {
    uint32_t first = 0;
    uint32_t count = 0;
};

class CFatTable {
public:
    // Reads the active FAT and counts its free clusters, and keeps the
    // FSInfo sector when the boot sector names a valid one: 0 or EIO.
    [[nodiscard]] int Load(CFatSectorIo& io, const SFatGeometry& geometry);

    uint32_t Get(uint32_t cluster) const;
    void Set(uint32_t cluster, uint32_t value);
    bool IsEnd(uint32_t value) const { return value >= mEndFrom; }
    uint32_t EndMark() const { return mEndMark; }
    uint32_t FreeCount() const { return mFree; }
    uint32_t NextFreeHint() const { return mHint; }

    // The chain from `first` as runs of adjacent clusters, with its length
    // in clusters; EIO when it is damaged.
    [[nodiscard]] int Chain(uint32_t first, std::vector<SClusterRun>& runs, uint32_t& length) const;
    // A free cluster, `preferred` when it is free, marked as a chain's end:
    // 0 or ENOSPC.
    [[nodiscard]] int Allocate(uint32_t preferred, uint32_t& cluster);
    // Frees the chain from `first` on now (nothing on the volume names
    // it); a damaged link ends it.
    void FreeChain(uint32_t first);
    // Gives up the chain from `first` on once its entry is written: held
    // until ReleaseHeld.
    void FreeChainLater(uint32_t first);
    // Ends the chain at `lastKept` in memory; the volume keeps the old link
    // until ReleaseHeld, and the clusters after it are held.
    void ShortenChain(uint32_t lastKept);
    // Whether `cluster` ends a chain cut short whose old link the volume
    // still holds.
    bool IsLagging(uint32_t cluster) const;
    uint32_t HeldCount() const { return mHeldCount; }
    bool HasHeld() const { return !mHeld.empty() || !mLagging.empty(); }
    // The entries that gave the held clusters up are on the volume: they
    // are freed, and the shortened chains end, in memory and at the next
    // write.
    void ReleaseHeld();
    // The same for a commit written outside the lock: TakeHeld hands over
    // what is held now (it stays held, and counted, meanwhile); then either
    // ReleaseHeld(part) once its entries are written, or RestoreHeld(part)
    // when they were not.
    SHeldPart TakeHeld();
    void ReleaseHeld(const SHeldPart& part);
    void RestoreHeld(SHeldPart&& part);

    // The clean-shutdown bit of entry 1 (FAT16 and FAT32): false marks the
    // volume dirty. FAT12 has none.
    bool HasCleanBit() const { return mBits != 12; }
    bool CleanBit() const;
    void SetCleanBit(bool clean);

    // How many FAT sectors (of one copy) changed since the last write.
    size_t DirtySectors() const { return mDirtyCount; }
    // Appends the runs that bring every FAT copy (and, `withFsInfo`, the
    // FSInfo sector) on the volume up to date: each changed sector, with a
    // shortened chain's old link in place of its end until ReleaseHeld.
    // Their bytes stay valid, and the table unchanged, until Written.
    void CollectRuns(std::vector<SSectorRun>& runs, bool withFsInfo);
    // The runs of CollectRuns were written (`ok`) or failed (kept changed).
    void Written(bool ok);
    // Every FAT sector is to be written again (what was handed out as
    // written may not have been).
    void MarkAllDirty();

private:
    void Store(uint32_t cluster, uint32_t value);
    void MarkDirty(uint64_t byteOffset);
    void MarkEntryDirty(uint32_t cluster);
    void SwapLagging();
    void LoadFsInfo(CFatSectorIo& io);

    const SFatGeometry* mGeometry = nullptr;
    std::vector<uint8_t> mBytes;
    std::vector<uint8_t> mDirty; // per FAT sector
    size_t mDirtyCount = 0;
    uint32_t mBits = 12;
    uint32_t mEndFrom = 0xFF8;
    uint32_t mEndMark = 0xFFF;
    uint32_t mFree = 0;
    uint32_t mHint = 2;
    std::vector<uint8_t> mFsInfo; // FAT32: the FSInfo sector when valid
    bool mFsInfoStale = false;    // its counts changed and are not written yet
    bool mFsInfoCollected = false; // in the runs handed out last
    std::vector<uint32_t> mHeld;  // first clusters of held chains
    uint32_t mHeldCount = 0;      // with those handed over by TakeHeld
    uint32_t mTakenCount = 0;     // of which handed over
    // Chains cut short: the last cluster kept, and the link the volume keeps.
    std::vector<std::pair<uint32_t, uint32_t>> mLagging;
};

} // namespace Qvt::Fs::Fat
