/*
 * Serves a disk unit's reads, writes and flushes against the image stream in 512-byte blocks. A
 * read-ahead cache holds at most one run of up to 20 consecutive blocks, described by mCachedLba
 * and mCachedBlocks. Attach and Detach empty it, so no block outlives a change of stream. Read
 * copies hits from the cache and refills it on a miss; a long transfer goes straight into the data
 * buffer, with its last run copied into the cache. When a miss yields eQvtError_InvalidIrql, Read
 * saves its position in the request's extension, and the next call with that request resumes
 * there. Write goes to the stream whole and empties any cache it overlaps.
 */
#include "QvtDriver/QvtDriverNT/DiskMedium.h"

#include <algorithm>
#include <cstring>

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

// Starts from the success answer and overrides only the SRB status, so the request completes with
// `copied` bytes counted. For example, a 4-block read into a 1536-byte buffer copies 3 blocks and
// answers overrun with 1536.
CErrorState AnswerOverrun(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t copied)
{
    SetSrbSuccess(srb);
    srb->SrbStatus = Nt::SRB_STATUS_DATA_OVERRUN;
    srb->DataTransferLength = copied;
    return {};
}

} // namespace

// Sizes the cache to 20 × 512 = 10240 bytes. A failed allocation becomes the object's own error,
// so construction reports it.
CQvtDiskMedium::CQvtDiskMedium()
{
    KeepFirstError(mCache.SetSize(kCacheBlocks * kBlockSize));
}

CErrorState CQvtDiskMedium::Attach(CQvtDeviceMountInfo* mountInfo, CQvtStream* stream)
{
    // The base attach's error is returned, but the cache is emptied either way, because any cached
    // blocks came from the previous stream.
    const CErrorState error = CQvtMedium::Attach(mountInfo, stream);
    EmptyCache();
    return error;
}

CErrorState CQvtDiskMedium::Detach()
{
    const CErrorState error = CQvtMedium::Detach();
    EmptyCache();
    return error;
}

// Only a file disk's mount info carries a read-only flag, so a memory disk, and a medium with no
// mount info, is never write-protected.
bool CQvtDiskMedium::IsWriteProtected()
{
    const CQvtDeviceMountInfo* info = MountInfo();
    return info != nullptr && info->IsFileDiskImageType() &&
           static_cast<const CQvtFileDiskMountInfo*>(info)->ReadOnly();
}

CErrorState CQvtDiskMedium::Flush(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const CQvtDeviceMountInfo* info = MountInfo();
    // Only a writable file disk has anything to flush. CheckServeHere's error is returned before
    // the stream is touched, and a failed stream flush is answered as a medium write error.
    if (info != nullptr && info->IsFileDiskImageType() && !IsWriteProtected()) {
        if (CErrorState error = CheckServeHere(srb); error.IsError())
            return error;
        if (CErrorState error = Stream()->Flush(); error.IsError()) {
            SetSrbCheckCondition(srb, kSenseMediumError, kAscWriteError, 0);
            return error;
        }
    }
    SetSrbSuccess(srb);
    return {};
}

CErrorState CQvtDiskMedium::FillCache(uint32_t lba)
{
    // Emptied first, so that a failed or empty fill leaves no stale description behind. The fill
    // takes min(20, stream blocks past lba): a 1000-block stream filled at 990 caches 10 blocks.
    // At or past the end the fill caches 0 blocks, and Read turns that into a read error.
    EmptyCache();
    const uint64_t streamBlocks = Stream()->Length() / kBlockSize;
    const uint32_t blocks = streamBlocks > lba ? static_cast<uint32_t>(std::min<uint64_t>(kCacheBlocks, streamBlocks - lba)) : 0;
    if (blocks == 0)
        return {};
    // The byte offset is formed in 64 bits, because lba × 512 overflows 32 bits from block 8388608
    // on.
    Stream()->SetPosition(uint64_t{lba} * kBlockSize);
    const CErrorState error = Stream()->Read(blocks * kBlockSize, mCache.Data());
    if (error.IsntError()) {
        mCachedLba = lba;
        mCachedBlocks = blocks;
    }
    return error;
}

// One stream read of direct + 20 blocks lands in the caller's buffer, and the final 20 blocks are
// copied from byte direct × 512 into the cache. For example, lba 100 with direct 30 reads 50
// blocks, and the cache then holds blocks 130 to 149. The cache is emptied before the read, so a
// failure leaves it empty.
bool CQvtDiskMedium::ReadWithLastRunCached(uint32_t lba, uint32_t direct, uint8_t* buffer)
{
    const uint32_t run = direct + kCacheBlocks;
    EmptyCache();
    Stream()->SetPosition(uint64_t{lba} * kBlockSize);
    if (Stream()->Read(run * kBlockSize, buffer).IsError())
        return false;
    std::memcpy(mCache.Data(), buffer + direct * kBlockSize, kCacheBlocks * kBlockSize);
    mCachedLba = lba + direct;
    mCachedBlocks = kCacheBlocks;
    return true;
}

uint32_t CQvtDiskMedium::DirectBlocks(uint32_t lba, uint32_t blocksLeft, uint32_t bytesLeft)
{
    const uint64_t streamBlocks = Stream()->Length() / kBlockSize;
    const uint64_t available = streamBlocks > lba ? streamBlocks - lba : 0;
    // Takes the smallest of the blocks still wanted, the whole blocks the buffer can hold, and the
    // blocks the stream has past lba, then keeps 20 of them back for the cache. For example, 64
    // wanted, 64 blocks of room and a large stream give 44 direct blocks. With 20 or fewer whole
    // blocks the result is 0, and the cached path is used. The reserve guarantees that direct + 20
    // fits both the buffer and the stream.
    const uint64_t whole = std::min<uint64_t>({blocksLeft, bytesLeft / kBlockSize, available});
    return whole > kCacheBlocks ? static_cast<uint32_t>(whole - kCacheBlocks) : 0;
}

CErrorState CQvtDiskMedium::Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t, uint8_t,
                                 uint8_t)
{
    // The range is checked against the request's own lba and count, also on a resumed call, before
    // any saved position replaces them.
    CErrorState error = CheckRange(srb, lba, count);
    if (error.IsError())
        return error;

    auto* extension = static_cast<QvtSrbExtension*>(srb->SrbExtension);
    auto* const start = static_cast<uint8_t*>(srb->DataBuffer);
    uint8_t* buffer = start;
    // A null data buffer counts as no room, so a nonzero count answers overrun with 0 bytes; a
    // count of 0 skips the loop and succeeds with 0 bytes.
    uint32_t bytesLeft = start != nullptr ? srb->DataTransferLength : 0;
    uint32_t blocksLeft = count;
    if (extension->ResumeValid) {
        buffer = extension->ResumeBuffer;
        bytesLeft = extension->ResumeBytesLeft;
        lba = extension->ResumeLba;
        blocksLeft = extension->ResumeBlocksLeft;
    }

    // Cleared before the loop so that a saved position is used only once; only the
    // eQvtError_InvalidIrql exit below sets it again.
    extension->ResumeValid = 0;
    while (blocksLeft != 0) {
        // Blocks are left but the buffer has no room: data overrun.
        if (bytesLeft == 0)
            return AnswerOverrun(srb, static_cast<uint32_t>(buffer - start));
        if (!IsCached(lba)) {
            // Only a miss touches the stream, so only a miss asks whether it may be served here; a
            // cache hit is copied without that check.
            error = CheckServeHere(srb);
            // Blocks beyond one read-ahead run go straight into the buffer;
            // the last run comes through the cache, which then holds it.
            const uint32_t direct = error.IsntError() ? DirectBlocks(lba, blocksLeft, bytesLeft) : 0;
            if (direct != 0 && ReadWithLastRunCached(lba, direct, buffer)) {
                const uint32_t run = direct + kCacheBlocks;
                buffer += run * kBlockSize;
                bytesLeft -= run * kBlockSize;
                blocksLeft -= run;
                lba += run;
                continue;
            }
            // A read that failed is done again in the two steps below, so
            // that the sense names the run whose read failed.
            if (direct != 0) {
                Stream()->SetPosition(uint64_t{lba} * kBlockSize);
                error = Stream()->Read(direct * kBlockSize, buffer);
                if (error.IsError())
                    break;
                buffer += direct * kBlockSize;
                bytesLeft -= direct * kBlockSize;
                blocksLeft -= direct;
                lba += direct;
                continue;
            }
            // When CheckServeHere failed, direct was 0 and its error skips the fill and leaves the
            // loop below.
            if (error.IsntError())
                error = FillCache(lba);
            // A successful fill of zero blocks means lba lies past the stream's end; it is
            // answered as a read error at this block.
            if (error.IsntError() && mCachedBlocks == 0)
                error = CErrorState(eQvtError_FileRead);
            if (error.IsError())
                break;
        }
        // Less than 512 bytes are copied only when the buffer ends inside a block. A 700-byte
        // buffer, for example, takes one whole block and then 188 bytes, and the read answers
        // overrun with 700.
        const uint32_t length = std::min(kBlockSize, bytesLeft);
        std::memcpy(buffer, mCache.Data() + (lba - mCachedLba) * kBlockSize, length);
        buffer += length;
        bytesLeft -= length;
        --blocksLeft;
        ++lba;
        if (length < kBlockSize) // the buffer ended inside the block
            return AnswerOverrun(srb, static_cast<uint32_t>(buffer - start));
    }
    if (error.IsntError()) {
        SetSrbSuccess(srb);
        // The bytes copied, which is less than the original length when the buffer was larger than
        // count × 512.
        srb->DataTransferLength = static_cast<uint32_t>(buffer - start);
        return {};
    }
    // Only this error leaves the SRB unanswered and saves where the loop stopped. buffer - start
    // then also counts the bytes copied before the resume.
    if (error.ErrorCode() == eQvtError_InvalidIrql) {
        // The worker goes on from here.
        extension->ResumeValid = 1;
        extension->ResumeBuffer = buffer;
        extension->ResumeBytesLeft = bytesLeft;
        extension->ResumeLba = lba;
        extension->ResumeBlocksLeft = blocksLeft;
        return error;
    }
    // The sense carries the block whose read failed, and the transfer length counts only the bytes
    // copied before it.
    SetSrbCheckCondition(srb, kSenseMediumError, kAscUnrecoveredReadError, 0, lba);
    srb->DataTransferLength = static_cast<uint32_t>(buffer - start);
    return error;
}

CErrorState CQvtDiskMedium::Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count)
{
    // Tested before the range, so a read-only file disk answers write-protected even for an
    // out-of-range write.
    if (IsWriteProtected()) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscWriteProtected, 0, lba);
        return CErrorState(eQvtError_InvalidArgument);
    }
    CErrorState error = CheckRange(srb, lba, count);
    if (error.IsntError())
        error = CheckServeHere(srb);
    if (error.IsError())
        return error;

    const uint32_t room = srb->DataBuffer != nullptr ? srb->DataTransferLength : 0;
    // The product is formed in 64 bits because count × 512 can exceed 32 bits. A count of 10 with
    // 4096 bytes of room writes 4096 bytes, that is 8 blocks.
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} * kBlockSize, room));
    if (length != 0) {
        Stream()->SetPosition(uint64_t{lba} * kBlockSize);
        error = Stream()->Write(length, srb->DataBuffer);
    }
    if (error.IsntError()) {
        SetSrbSuccess(srb);
        srb->DataTransferLength = length;
    } else if (error.ErrorCode() != eQvtError_InvalidIrql) {
        // The image refused the data (a full disk, an I/O error): a write
        // error, which a file system tells apart from a failed read.
        SetSrbCheckCondition(srb, kSenseMediumError, kAscWriteError, 0, lba);
    }
    // Whatever reached the stream, a cache over these blocks is stale.
    if (mCachedBlocks != 0 && uint64_t{lba} < uint64_t{mCachedLba} + mCachedBlocks &&
        uint64_t{mCachedLba} < uint64_t{lba} + count)
        EmptyCache();
    return error;
}

} // namespace Qvt
