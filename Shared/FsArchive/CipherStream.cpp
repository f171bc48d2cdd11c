/*
 * Encrypts what it writes to an inner stream, and decrypts what it reads from it, sector by
 * sector; each sector's number is its absolute offset divided by kSectorSize. Init copies a keyed
 * context and sizes one buffer: a batch-sized work area, followed by a slot for the plain text of
 * the sector StoreSector wrote last. Write splits a request into a patched head sector,
 * whole-sector batches and a patched tail sector; the head and tail go through LoadSector and
 * StoreSector. Read always goes to the inner stream. Attach, Detach, Init and batch writes drop
 * the kept sector.
 */
#include "Shared/FsArchive/CipherStream.h"

#include <algorithm>
#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {

CErrorState CCipherStream::Init(const CCipherContext& context)
{
    if (!context.IsInitialized() || !context.IsKeyAttached())
        return CErrorState(eQvtError_InvalidArgument);
    // A later Init replaces the key. The kept plain text is dropped too, because the inner bytes
    // decrypt differently under a new key.
    if (mContext.IsInitialized())
        mContext.Uninit();
    mKeptSector = kNoSector;
    if (CErrorState error = mBuffer.SetSize(kWorkBufferSize + kSectorSize); error.IsError())
        return error;
    CErrorState error = mContext.Assign(context);
    if (error.IsError() && mContext.IsInitialized())
        mContext.Uninit();
    return error;
}

CErrorState CCipherStream::CheckReady() const
{
    if (!IsInitialized() || mInner == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    return {};
}

void CCipherStream::Attach(CStream* inner)
{
    // The kept plain text belongs to the previous inner stream.
    mKeptSector = kNoSector;
    CStream::Attach(inner);
}

CStream* CCipherStream::Detach()
{
    mKeptSector = kNoSector;
    return CStream::Detach();
}

void CCipherStream::ForgetKeptSector(uint64_t start, uint64_t end)
{
    if (mKeptSector != kNoSector && mKeptSector >= start && mKeptSector < end)
        mKeptSector = kNoSector;
}

CErrorState CCipherStream::LoadSector(uint64_t start, uint32_t& held)
{
    uint8_t* sector = mBuffer.Data();
    // The kept copy replaces a read and decryption when the same sector is patched again, as when
    // a write goes on where the last one ended.
    if (start == mKeptSector) {
        std::memcpy(sector, mBuffer.Data() + kWorkBufferSize, kSectorSize);
        held = kSectorSize;
        return {};
    }
    mInner->SetPosition(start);
    if (CErrorState error = mInner->Read(kSectorSize, sector, held); error.IsError())
        return error;
    // A short read still decrypts the whole sector; the bytes past `held` are then zeroed, so the
    // part past the inner end patches as zeros.
    if (held != 0)
        static_cast<void>(mContext.DecryptSectors(start / kSectorSize, kSectorSize, sector, sector, 1));
    std::memset(sector + held, 0, kSectorSize - held);
    return {};
}

CErrorState CCipherStream::StoreSector(uint64_t start)
{
    uint8_t* sector = mBuffer.Data();
    // The plain text is saved to the kept slot first, because encryption overwrites it in place.
    std::memcpy(mBuffer.Data() + kWorkBufferSize, sector, kSectorSize);
    // The kept sector stays cleared until the write succeeds, so a failed write leaves no kept
    // copy of a sector whose inner bytes are uncertain.
    mKeptSector = kNoSector;
    static_cast<void>(mContext.EncryptSectors(start / kSectorSize, kSectorSize, sector, sector, 1));
    mInner->SetPosition(start);
    if (CErrorState error = mInner->Write(kSectorSize, sector); error.IsError())
        return error;
    mKeptSector = start;
    return {};
}

CErrorState CCipherStream::Write(uint32_t count, const void* buffer)
{
    if (CErrorState error = CheckReady(); error.IsError())
        return error;
    QVT_ASSERT(buffer || count == 0);
    const auto* source = static_cast<const uint8_t*>(buffer);
    uint64_t position = mPosition;
    uint32_t left = count;
    uint32_t held = 0;

    // Head: the rest of a sector the write starts inside.
    if (const uint32_t offset = position % kSectorSize; offset != 0 && left != 0) {
        const uint64_t start = position - offset;
        const uint32_t n = std::min(left, kSectorSize - offset);
        if (CErrorState error = LoadSector(start, held); error.IsError())
            return error;
        std::memcpy(mBuffer.Data() + offset, source, n);
        if (CErrorState error = StoreSector(start); error.IsError())
            return error;
        position += n;
        source += n;
        left -= n;
    }
    // Body: whole sectors, a batch at a time.
    while (left >= kSectorSize) {
        // The cap keeps each batch inside the work area, so the kept slot behind it survives.
        const uint32_t sectors = std::min(left / kSectorSize, kBatchSectors);
        const uint32_t bytes = sectors * kSectorSize;
        // Encrypts from the caller's buffer into the work area, which leaves the caller's data
        // untouched.
        static_cast<void>(mContext.EncryptSectors(position / kSectorSize, kSectorSize, mBuffer.Data(),
                                                  source, sectors));
        // These sectors are rewritten without going through the kept copy, so a kept copy among
        // them would go stale.
        ForgetKeptSector(position, position + bytes);
        mInner->SetPosition(position);
        if (CErrorState error = mInner->Write(bytes, mBuffer.Data()); error.IsError())
            return error;
        position += bytes;
        source += bytes;
        left -= bytes;
    }
    // Tail: the start of a sector the write ends inside.
    if (left != 0) {
        if (CErrorState error = LoadSector(position, held); error.IsError())
            return error;
        std::memcpy(mBuffer.Data(), source, left);
        if (CErrorState error = StoreSector(position); error.IsError())
            return error;
        position += left;
    }
    // mPosition moves only when every part has succeeded; after an error it stays at the start of
    // the write.
    mPosition = position;
    RaiseHighWater(position);
    return {};
}

CErrorState CCipherStream::Read(uint32_t count, void* buffer, uint32_t& moved)
{
    moved = 0;
    if (CErrorState error = CheckReady(); error.IsError())
        return error;
    QVT_ASSERT(buffer || count == 0);
    if (count == 0)
        return {};
    auto* target = static_cast<uint8_t*>(buffer);
    const uint64_t position = mPosition;
    const uint64_t end = position + count;
    // The sectors that hold the request are read a batch at a time into the
    // work buffer, decrypted there and copied out: a short request, as most
    // members are, costs one read of the inner stream. `moved` counts the
    // bytes the inner stream holds from the start of the request; once a
    // transfer comes short, everything after it lies past the end and reads
    // as zeros.
    uint64_t at = position - position % kSectorSize;
    uint32_t done = 0;
    bool atEnd = false;
    while (!atEnd && done < count) {
        // Covers the sectors from `at` through the one holding the request's last byte, capped at
        // a batch. Position 700 and count 100 give at 512 and one sector; skip is 188 on the first
        // batch and 0 on every later one.
        const auto sectors =
            static_cast<uint32_t>(std::min<uint64_t>((end - at + kSectorSize - 1) / kSectorSize, kBatchSectors));
        const uint32_t bytes = sectors * kSectorSize;
        uint32_t held = 0;
        mInner->SetPosition(at);
        if (CErrorState error = mInner->Read(bytes, mBuffer.Data(), held); error.IsError()) {
            std::memset(target, 0, count);
            moved = 0;
            return error;
        }
        std::memset(mBuffer.Data() + held, 0, bytes - held);
        if (held != 0)
            static_cast<void>(mContext.DecryptSectors(at / kSectorSize, kSectorSize, mBuffer.Data(), mBuffer.Data(),
                                                      (held + kSectorSize - 1) / kSectorSize));
        const auto skip = static_cast<uint32_t>(position > at ? position - at : 0);
        const uint32_t n = std::min(bytes - skip, count - done);
        std::memcpy(target + done, mBuffer.Data() + skip, n);
        // Only bytes the inner stream held are counted. With held 250 and skip 188, moved gains 62
        // although n is 100, and the memset after the loop zeroes the other 38.
        moved += held > skip ? std::min(held - skip, n) : 0;
        atEnd = held < bytes;
        done += n;
        at += bytes;
    }
    // Past the end: zeros.
    std::memset(target + moved, 0, count - moved);
    // The position moves over the whole request, even when part of it lay past the end.
    mPosition = end;
    return {};
}

CErrorState CCipherStream::Flush()
{
    // Needs only an inner stream, not a key; each Write has already reached the inner stream
    // before it returns.
    if (mInner == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    return mInner->Flush();
}

} // namespace Qvt
