// The compressing layer of a CD image's stream stack. The CD data are cut
// into blocks of CompressBlockSize() (102400) bytes; each block is deflated
// on its own, padded to a multiple of 4 bytes and appended to the lower
// stream, and the mount info's compress index set records where it went.
// Writes start at block boundaries and store whole blocks (a short last
// write is padded with zeros, which ends the data); reads find each block
// through the index and keep the last one inflated in a cache.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "Shared/Compress/CompressContext.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {

class CQvtFileCdromMountInfo;

class CQvCompressStream : public CQvtStream {
public:
    // Compressed blocks are stored at lengths rounded up to this.
    static constexpr uint32_t kStoreAlignment = 4;

    // `mountInfo` must be a CD image with a compress block size and a
    // compress index set. A compressor for its compression id and level
    // (-99965) and the two buffers (-99998) are made here; a failure stays
    // in the pair.
    explicit CQvCompressStream(CQvtFileCdromMountInfo* mountInfo);

    // Positions that no index covers give -99949; a stored block that is
    // longer than any block can compress to, or does not inflate to a whole
    // block, gives -99971; inflation failures pass through (-99978,
    // -99980). A failure leaves the position where it was.
    CErrorState Read(uint32_t length, void* buffer) override;
    // Must start at a block boundary. A failure leaves the position and the
    // lengths where they were.
    CErrorState Write(uint32_t length, const void* buffer) override;

private:
    CQvtFileCdromMountInfo* FileCdromMountInfo() const;

    // Compresses one whole block and appends it to the lower stream and the
    // index; `origin` is its position in the CD data.
    CErrorState StoreBlock(const uint8_t* block, uint64_t origin);
    // Fills the cache with the block that holds `position`.
    CErrorState LoadBlock(uint64_t position);
    // Copies [from, to) out of the cache and the blocks it loads, block by
    // block; `out` receives byte `from`.
    CErrorState ReadRange(uint64_t from, uint64_t to, uint8_t* out);
    bool CacheHolds(uint64_t position) const
    {
        return mOrigionBufferIsFilled && position >= mOrigionBufferPosition &&
               position - mOrigionBufferPosition < mOrigionBufferLength;
    }

    CCompressContext mCompressContext;
    uint32_t mBlockSize;
    // One compressed block: the compressor's bound for a block, and room.
    CArray<uint8_t> mCompressBuffer;
    // One inflated block, the cache; plaintext, zero-filled when released.
    CArray<uint8_t> mOrigionBuffer;
    bool mOrigionBufferIsFilled = false;
    uint64_t mOrigionBufferPosition = 0;
    uint32_t mOrigionBufferLength = 0;
    // Where the next stored block goes in the lower stream.
    uint64_t mLowerWritePosition = 0;
};

} // namespace Qvt
