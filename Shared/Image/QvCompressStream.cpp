#include "Shared/Image/QvCompressStream.h"

#include <algorithm>
#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt {
namespace {

// Room behind the compressor's bound in the compressed-block buffer.
constexpr uint32_t kCompressBufferSlack = 512;

} // namespace

CQvCompressStream::CQvCompressStream(CQvtFileCdromMountInfo* mountInfo)
    : CQvtStream(mountInfo, mountInfo->UncompressedLength()), mBlockSize(mountInfo->CompressBlockSize())
{
    QVT_ASSERT(mountInfo->IsFileCdromImageType());
    QVT_ASSERT(0 < FileCdromMountInfo()->CompressBlockSize());
    QVT_ASSERT(NULL != FileCdromMountInfo()->CompressIndexInfoSet());
    CErrorState error = mCompressContext.Init(static_cast<int32_t>(mountInfo->CompressAlgorithm()),
                                              static_cast<int32_t>(mountInfo->CompressLevel()), false);
    if (error.IsntError()) {
        const uint64_t size = uint64_t{mCompressContext.GetCompressBound(mBlockSize)} + kCompressBufferSlack;
        error = size <= UINT32_MAX ? mCompressBuffer.SetSize(static_cast<uint32_t>(size))
                                   : CErrorState(eQvtError_OutOfMemory);
    }
    if (error.IsntError())
        error = mOrigionBuffer.SetSize(mBlockSize);
    SetErrorState(error);
}

CQvtFileCdromMountInfo* CQvCompressStream::FileCdromMountInfo() const
{
    return static_cast<CQvtFileCdromMountInfo*>(DeviceMountInfo());
}

CErrorState CQvCompressStream::StoreBlock(const uint8_t* block, uint64_t origin)
{
    uint8_t* const compressed = mCompressBuffer.Data();
    uint32_t compressedLength = mCompressContext.GetCompressBound(mBlockSize);
    if (CErrorState error = mCompressContext.Compress(compressed, compressedLength, block, mBlockSize);
        error.IsError())
        return error;
    const uint32_t storedLength = (compressedLength + kStoreAlignment - 1) / kStoreAlignment * kStoreAlignment;
    QVT_ASSERT(storedLength >= compressedLength && storedLength <= mCompressBuffer.Size());
    std::memset(compressed + compressedLength, 0, storedLength - compressedLength);

    LowerStream()->SetPosition(mLowerWritePosition);
    if (CErrorState error = LowerStream()->Write(storedLength, compressed); error.IsError())
        return error;
    if (CErrorState error = FileCdromMountInfo()->CompressIndexInfoSet()->AppendBlock(origin, storedLength);
        error.IsError())
        return error;
    mLowerWritePosition += storedLength;
    return {};
}

CErrorState CQvCompressStream::LoadBlock(uint64_t position)
{
    mOrigionBufferIsFilled = false;
    uint64_t lowerPosition;
    uint32_t storedLength;
    uint64_t origin;
    if (CErrorState error = FileCdromMountInfo()->CompressIndexInfoSet()->FindBlock(
            position, &lowerPosition, &origin, &storedLength);
        error.IsError())
        return error;
    // No block compresses to more than the buffer holds: a longer one is a
    // damaged index, refused before anything is read.
    if (storedLength > mCompressBuffer.Size())
        return CErrorState(eQvtError_ImageCorrupt);
    LowerStream()->SetPosition(lowerPosition);
    if (CErrorState error = LowerStream()->Read(storedLength, mCompressBuffer.Data()); error.IsError())
        return error;
    uint32_t inflatedLength = mBlockSize;
    if (CErrorState error = mCompressContext.Uncompress(mOrigionBuffer.Data(), inflatedLength,
                                                        mCompressBuffer.Data(), storedLength);
        error.IsError())
        return error;
    // Every block is stored whole; a short one would leave the rest of a
    // read inside the same block forever.
    if (inflatedLength != mBlockSize)
        return CErrorState(eQvtError_ImageCorrupt);
    mOrigionBufferPosition = origin;
    mOrigionBufferLength = inflatedLength;
    mOrigionBufferIsFilled = true;
    return {};
}

CErrorState CQvCompressStream::ReadRange(uint64_t from, uint64_t to, uint8_t* out)
{
    while (from < to) {
        if (!CacheHolds(from)) {
            if (CErrorState error = LoadBlock(from); error.IsError())
                return error;
            QVT_ASSERT(CacheHolds(from));
        }
        const uint64_t offset = from - mOrigionBufferPosition;
        const uint32_t piece =
            static_cast<uint32_t>(std::min<uint64_t>(to - from, mOrigionBufferLength - offset));
        std::memcpy(out, mOrigionBuffer.Data() + offset, piece);
        from += piece;
        out += piece;
    }
    return {};
}

CErrorState CQvCompressStream::Read(uint32_t length, void* buffer)
{
    QVT_ASSERT(IsLowerStreamAttached());
    const uint64_t start = Position();
    if (start > UINT64_MAX - length)
        return CErrorState(eQvtError_EndOfStream);
    const uint64_t end = start + length;
    auto* out = static_cast<uint8_t*>(buffer);

    // The part of the request that the cached block holds is copied first,
    // before any load replaces it; the parts before and after it (head and
    // tail) are then read block by block, each block loaded once.
    uint64_t headEnd = end;
    uint64_t tailStart = end;
    if (mOrigionBufferIsFilled) {
        const uint64_t from = std::max(start, mOrigionBufferPosition);
        const uint64_t intoCache = from - mOrigionBufferPosition;
        if (from < end && intoCache < mOrigionBufferLength) {
            const uint64_t to = from + std::min<uint64_t>(end - from, mOrigionBufferLength - intoCache);
            std::memcpy(out + (from - start), mOrigionBuffer.Data() + intoCache, to - from);
            headEnd = from;
            tailStart = to;
        }
    }
    CErrorState error = ReadRange(start, headEnd, out);
    if (error.IsntError())
        error = ReadRange(tailStart, end, out + (tailStart - start));
    if (error.IsntError())
        SetPosition(end);
    return error;
}

CErrorState CQvCompressStream::Write(uint32_t length, const void* buffer)
{
    QVT_ASSERT(IsLowerStreamAttached());
    mOrigionBufferIsFilled = false;
    // A stored block cannot be rewritten in place: every writer starts each
    // write at a block boundary (the compress stream helper sees to it).
    QVT_ASSERT(0 == Position() % mBlockSize);

    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t origin = Position();
    uint32_t left = length;
    for (; left >= mBlockSize; left -= mBlockSize, in += mBlockSize, origin += mBlockSize) {
        if (CErrorState error = StoreBlock(in, origin); error.IsError())
            return error;
    }
    if (left != 0) {
        // The tail is stored as a whole block padded with zeros, so it ends
        // the stream's data.
        uint8_t* const block = mOrigionBuffer.Data();
        std::memcpy(block, in, left);
        std::memset(block + left, 0, mBlockSize - left);
        if (CErrorState error = StoreBlock(block, origin); error.IsError())
            return error;
    }
    SetPosition(Position() + length);
    if (Position() > Length()) {
        SetLength(Position());
        FileCdromMountInfo()->SetUncompressedLength(Position());
    }
    return {};
}

} // namespace Qvt
