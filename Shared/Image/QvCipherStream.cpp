/*
 * Presents an encrypted lower stream as plaintext, using the block index as the sector number so
 * that each cipher block can be read or rewritten alone. Read and Write split a request into a
 * head piece inside a block, a span of whole blocks and a tail piece. The partial pieces go
 * through the work buffer by read, decrypt, merge, encrypt and write back, while whole blocks move
 * in bulk. Once runs aside are enabled, long writes alternate two run buffers so the side
 * encryptor encrypts one run while the other is written down. All paths share the stream position,
 * the cipher context and the single work buffer.
 */
#include "Shared/Image/QvCipherStream.h"

#include <algorithm>
#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {

// Each step runs only if the one before succeeded, and SetErrorState keeps the first failure, so a
// caller has to check the stream's error state before using it.
CQvCipherStream::CQvCipherStream(CQvtFileDeviceMountInfo* mountInfo, const uint8_t* exportedContext,
                                 uint32_t sizeContext)
    : CQvtStream(mountInfo, mountInfo->DataStreamLength()), mBlockSize(mountInfo->CipherBlockSize())
{
    QVT_ASSERT(mountInfo->IsFileDiskImageType() || mountInfo->IsFileCdromImageType());
    QVT_ASSERT(FileDeviceMountInfo()->CipherBlockSize() > 0);
    CErrorState error = mCipherContext.Init(static_cast<int32_t>(mountInfo->CipherAlgorithm()),
                                            static_cast<int32_t>(mountInfo->CipherMode()));
    if (error.IsntError())
        error = mCipherContext.ImportKey(exportedContext, sizeContext);
    if (error.IsntError())
        error = mWorkBuffer.SetSize(kBlocksPerCall * mBlockSize);
    SetErrorState(error);
}

CQvCipherStream::~CQvCipherStream() = default;

CQvtFileDeviceMountInfo* CQvCipherStream::FileDeviceMountInfo() const
{
    return static_cast<CQvtFileDeviceMountInfo*>(DeviceMountInfo());
}

// The lower stream is repositioned on every call because the head, middle and tail pieces each
// move it. For example, 3 blocks of 512 bytes read 1536 bytes starting at `position`.
CErrorState CQvCipherStream::ReadLower(uint64_t position, uint32_t blocks, uint8_t* into)
{
    LowerStream()->SetPosition(position);
    return LowerStream()->Read(blocks * mBlockSize, into);
}

CErrorState CQvCipherStream::WriteLower(uint64_t position, uint32_t blocks, const uint8_t* from)
{
    LowerStream()->SetPosition(position);
    return LowerStream()->Write(blocks * mBlockSize, from);
}

CErrorState CQvCipherStream::WriteRuns(const uint8_t*& in, uint32_t& length, uint32_t blocks)
{
    const uint32_t runBytes = kBlocksPerRun * mBlockSize;
    // The first long write sizes both run buffers and builds the side encryptor on the shared
    // cipher context. Later long writes reuse both.
    if (!mSideEncryptor) {
        for (CArray<uint8_t>& run : mRuns) {
            if (CErrorState error = run.SetSize(runBytes); error.IsError())
                return error;
        }
        mSideEncryptor = std::make_unique<CSideEncryptor>(mCipherContext);
    }
    // Gives the block count of the run that starts `done` blocks in: kBlocksPerRun, or whatever is
    // left. For 600 blocks the runs are 256, 256 and 88.
    const auto runAt = [&](uint32_t done) { return std::min(blocks - done, kBlocksPerRun); };
    uint32_t current = 0;
    uint32_t done = 0;
    // The first run is encrypted here on the calling thread into run 0. Every later run is
    // encrypted by the side encryptor while the run before it is written.
    if (CErrorState error = mCipherContext.EncryptSectors(Position() / mBlockSize, mBlockSize, mRuns[0].Data(), in,
                                                          runAt(0));
        error.IsError())
        return error;
    while (done < blocks) {
        const uint32_t run = runAt(done);
        const uint32_t next = done + run;
        // The next run is encrypted while this one goes down.
        if (next < blocks)
            mSideEncryptor->Start(Position() / mBlockSize + run, mBlockSize, mRuns[current ^ 1].Data(),
                                  in + size_t{run} * mBlockSize, runAt(next));
        // Position() still marks this run's start, which is why the side run above was given
        // Position() / mBlockSize + run as its first sector.
        CErrorState error = WriteLower(Position(), run, mRuns[current].Data());
        if (next < blocks) {
            // Wait is reached whenever Start was called, even after a failed write, so the other
            // run buffer is no longer in use on return. A write error takes precedence over an
            // encryption error.
            if (CErrorState encrypted = mSideEncryptor->Wait(); error.IsntError())
                error = encrypted;
        }
        if (error.IsError())
            return error;
        SetPosition(Position() + run * mBlockSize);
        in += size_t{run} * mBlockSize;
        length -= run * mBlockSize;
        done = next;
        // Swaps buffers: the run just encrypted aside becomes the next one written, and its old
        // buffer takes the following run.
        current ^= 1;
    }
    return {};
}

// Position 1300 with 512-byte blocks gives offset 276, start 1024 and sector 2. Callers keep
// `length` within the block, at most mBlockSize - offset.
CErrorState CQvCipherStream::ReadPartialBlock(uint32_t length, uint8_t* out)
{
    const uint32_t offset = Position() % mBlockSize;
    const uint64_t start = Position() - offset;
    uint8_t* const work = mWorkBuffer.Data();
    if (CErrorState error = ReadLower(start, 1, work); error.IsError())
        return error;
    if (CErrorState error = mCipherContext.DecryptSectors(start / mBlockSize, mBlockSize, work, work, 1);
        error.IsError())
        return error;
    std::memcpy(out, work + offset, length);
    return {};
}

// This is a read-modify-write of a single block. The neighbouring bytes of the block are
// decrypted, kept, and re-encrypted under the same sector number.
CErrorState CQvCipherStream::WritePartialBlock(uint32_t length, const uint8_t* in, bool absentIsZero)
{
    const uint32_t offset = Position() % mBlockSize;
    const uint64_t start = Position() - offset;
    const uint64_t sector = start / mBlockSize;
    uint8_t* const work = mWorkBuffer.Data();
    if (CErrorState error = ReadLower(start, 1, work); error.IsntError()) {
        if (error = mCipherContext.DecryptSectors(sector, mBlockSize, work, work, 1); error.IsError())
            return error;
    } else if (absentIsZero && error.ErrorCode() == eQvtError_EndOfStream) {
        // The block lies wholly beyond the data written so far, so it has no
        // neighbouring bytes to keep. Any other failure may hide real data
        // and fails the write.
        std::memset(work, 0, mBlockSize);
    } else {
        return error;
    }
    std::memcpy(work + offset, in, length);
    if (CErrorState error = mCipherContext.EncryptSectors(sector, mBlockSize, work, work, 1); error.IsError())
        return error;
    return WriteLower(start, 1, work);
}

// FitsLength is checked before anything moves, so a request past Length() leaves the position
// unchanged.
CErrorState CQvCipherStream::Read(uint32_t length, void* buffer)
{
    QVT_ASSERT(IsLowerStreamAttached());
    if (!FitsLength(length))
        return CErrorState(eQvtError_EndOfStream);
    auto* out = static_cast<uint8_t*>(buffer);
    // The position follows each piece delivered, so a failure leaves it
    // behind the last one.
    auto advance = [&](uint32_t piece) {
        SetPosition(Position() + piece);
        out += piece;
        length -= piece;
    };

    // Position 1300 and length 2000 with 512-byte blocks give a head of 236 bytes (up to 1536),
    // then 3 whole blocks (1536 bytes), then a tail of 228 bytes.
    if (const uint32_t offset = Position() % mBlockSize; offset != 0 && length != 0) {
        const uint32_t piece = std::min(length, mBlockSize - offset);
        if (CErrorState error = ReadPartialBlock(piece, out); error.IsError())
            return error;
        advance(piece);
    }
    // The whole blocks come in one lower read straight into the caller's
    // buffer and are decrypted there in one call: each lower call costs a
    // file read of its own, and the work buffer would add a pass over the
    // bytes. They are delivered together, or not at all.
    if (const uint32_t blocks = length / mBlockSize; blocks != 0) {
        if (CErrorState error = ReadLower(Position(), blocks, out); error.IsError())
            return error;
        if (CErrorState error = mCipherContext.DecryptSectors(Position() / mBlockSize, mBlockSize, out, out, blocks);
            error.IsError())
            return error;
        advance(blocks * mBlockSize);
    }
    if (length != 0) {
        if (CErrorState error = ReadPartialBlock(length, out); error.IsError())
            return error;
        advance(length);
    }
    return {};
}

// Write has no length check; a write past Length() grows the stream.
CErrorState CQvCipherStream::Write(uint32_t length, const void* buffer)
{
    QVT_ASSERT(IsLowerStreamAttached());
    const auto* in = static_cast<const uint8_t*>(buffer);
    auto advance = [&](uint32_t piece) {
        SetPosition(Position() + piece);
        in += piece;
        length -= piece;
    };

    if (const uint32_t offset = Position() % mBlockSize; offset != 0 && length != 0) {
        const uint32_t piece = std::min(length, mBlockSize - offset);
        // Because `absentIsZero` is false, a head block that cannot be read fails the write, end
        // of stream included.
        if (CErrorState error = WritePartialBlock(piece, in, false); error.IsError())
            return error;
        advance(piece);
    }
    // Whole blocks are encrypted into the work buffer (or the runs) and never
    // read back; the caller's bytes stay as they were.
    if (const uint32_t blocks = length / mBlockSize; mRunsAside && blocks >= 2 * kBlocksPerRun) {
        if (CErrorState error = WriteRuns(in, length, blocks); error.IsError())
            return error;
    }
    while (length >= mBlockSize) {
        // At most kBlocksPerCall blocks go per pass, because that is all the work buffer holds.
        const uint32_t blocks = std::min(length / mBlockSize, kBlocksPerCall);
        if (CErrorState error = mCipherContext.EncryptSectors(Position() / mBlockSize, mBlockSize,
                                                              mWorkBuffer.Data(), in, blocks);
            error.IsError())
            return error;
        if (CErrorState error = WriteLower(Position(), blocks, mWorkBuffer.Data()); error.IsError())
            return error;
        advance(blocks * mBlockSize);
    }
    if (length != 0) {
        // The tail starts on a block boundary, so a block past the lower stream's data is treated
        // as zero bytes rather than as a failure.
        if (CErrorState error = WritePartialBlock(length, in, true); error.IsError())
            return error;
        advance(length);
    }
    // The stream length and the mount info's data-stream length only ever grow, and both are
    // updated only after every piece has succeeded.
    if (Position() > Length()) {
        SetLength(Position());
        FileDeviceMountInfo()->SetDataStreamLength(Position());
    }
    return {};
}

} // namespace Qvt
