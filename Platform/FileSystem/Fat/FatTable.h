// The file allocation table, held in memory whole (its size is bounded by
// the volume's) and written back a whole sector at a time to every FAT copy,
// first copy first, with FAT32's FSInfo sector (the free count and the next
// free cluster it hints at) brought up to date at a flush. Chains are walked with a bound: a chain that loops,
// leaves the data clusters or runs into a free or bad cluster is an I/O
// error for its file, never a hang.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/FileSystem/Fat/FatBootSector.h"
#include "Platform/FileSystem/Fat/FatSectorIo.h"

namespace Qvt::Fs::Fat {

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
    // Frees the chain from `first` on; a damaged link ends it.
    void FreeChain(uint32_t first);

    // The clean-shutdown bit of entry 1 (FAT16 and FAT32): false marks the
    // volume dirty. FAT12 has none.
    bool HasCleanBit() const { return mBits != 12; }
    bool CleanBit() const;
    void SetCleanBit(bool clean);

    bool Dirty() const { return mDirtyCount != 0; }
    // Every changed sector to each FAT copy in turn: 0 or the volume's error.
    [[nodiscard]] int Flush(CFatSectorIo& io);
    // Flush, then the FSInfo sector when its counts changed.
    [[nodiscard]] int FlushWithFsInfo(CFatSectorIo& io);

private:
    void MarkDirty(uint64_t byteOffset);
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
};

} // namespace Qvt::Fs::Fat
