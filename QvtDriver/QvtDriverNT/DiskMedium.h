// CQvtDiskMedium: the medium of a disk unit (a memory disk or a file disk),
// served in 512-byte blocks through a read-ahead cache of 20 blocks that
// start-I/O may touch. A read that misses the cache where the stream cannot
// be served moves to the unit's worker and continues there from where it
// stopped; a write goes through to the stream whole and empties a cache it
// overlaps. A read of more than one run goes straight into the data buffer
// in one stream read, and the cache keeps a copy of its last run.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "QvtDriver/QvtDriverNT/Medium.h"

namespace Qvt {

class CQvtDiskMedium : public CQvtMedium {
public:
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint32_t kCacheBlocks = 20;

    // The cache comes from non-paged memory: -99998 in the pair without it.
    CQvtDiskMedium();

    CErrorState Attach(CQvtDeviceMountInfo* mountInfo, CQvtStream* stream) override;
    CErrorState Detach() override;
    // Copies whole blocks into the data buffer while it has room: success
    // with the bytes copied, 0x12 when the buffer ends first (a block cut
    // short included), 3/11/00 at the block whose stream read failed. A
    // request the worker must serve answers -99950 with its position kept
    // in the request's extension.
    CErrorState Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t expectedSectorType,
                     uint8_t flags, uint8_t subChannelSelection) override;
    // Writes the smaller of count × 512 bytes and the data buffer at the
    // block: 5/27/00 on a read-only file disk, 3/11/00 when the stream
    // fails. A stream's -99950 is answered as it is: the request moves to
    // the worker whole.
    CErrorState Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count) override;
    // A writable file disk syncs its data files, in the worker; a memory
    // disk and a read-only file disk answer success at once.
    CErrorState Flush(Nt::PSCSI_REQUEST_BLOCK srb) override;
    // A file disk whose mount info says read-only.
    bool IsWriteProtected() override;

    // The cached run of blocks: its first block and length (0 when empty).
    uint32_t CachedLba() const { return mCachedLba; }
    uint32_t CachedBlocks() const { return mCachedBlocks; }

private:
    CErrorState FillCache(uint32_t lba);
    // Of a transfer's uncached blocks at `lba`, those read past the cache:
    // all whole blocks the buffer and the stream hold but the last run.
    uint32_t DirectBlocks(uint32_t lba, uint32_t blocksLeft, uint32_t bytesLeft);
    // The `direct` blocks at `lba` and the run after them in one stream
    // read straight into `buffer`, the cache then holding a copy of that
    // run, as a cache fill after the direct read would; false when the read
    // failed (the cache is then empty).
    bool ReadWithLastRunCached(uint32_t lba, uint32_t direct, uint8_t* buffer);
    void EmptyCache() { mCachedBlocks = 0; }
    bool IsCached(uint32_t lba) const { return mCachedBlocks != 0 && lba - mCachedLba < mCachedBlocks; }

    CArray<unsigned char, 0> mCache;
    uint32_t mCachedLba = 0;
    uint32_t mCachedBlocks = 0;
};

} // namespace Qvt
