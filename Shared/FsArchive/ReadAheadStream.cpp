/*
 * Serves small reads from one piece of up to kPieceSize bytes, fetched from the lent file at the
 * current position. A read is answered from that piece while it lies inside it, and the piece is
 * fetched again only when it does not; reads of a whole piece or more go to the file directly.
 */
#include "Shared/FsArchive/ReadAheadStream.h"

#include <algorithm>
#include <cstring>

namespace Qvt {

CReadAheadStream::CReadAheadStream(CStream& file) : mFile(file)
{
    RaiseHighWater(file.GetHighWater());
}

CErrorState CReadAheadStream::Read(uint32_t count, void* buffer, uint32_t& moved)
{
    moved = 0;
    if (count == 0)
        return {};
    // A read this large gains nothing from the piece, so it positions and reads the file itself
    // and leaves the held piece untouched.
    if (count >= kPieceSize) {
        mFile.SetPosition(mPosition);
        if (CErrorState error = mFile.Read(count, buffer, moved); error.IsError())
            return error;
        mPosition += count;
        return {};
    }
    // For example, a piece at 0 holding 1000 bytes holds a read at 990 of 10 bytes, but not one of
    // 11.
    const bool held = mPosition >= mPieceAt && mPosition - mPieceAt + count <= mPieceBytes;
    // A piece that ended short holds the file's end: nothing more to fetch.
    const bool atEnd = mPiece.Size() != 0 && mPieceBytes < kPieceSize && mPosition >= mPieceAt &&
                       mPosition - mPieceAt <= mPieceBytes;
    if (!held && !atEnd) {
        if (CErrorState error = Fill(); error.IsError())
            return error;
    }
    const uint64_t offset = mPosition - mPieceAt;
    // The offset is clamped so that a position past a short piece's end gives 0 rather than
    // wrapping; a 100-byte piece at 0 read at 90 for 20 bytes moves 10 and zero-fills 10.
    moved = static_cast<uint32_t>(std::min<uint64_t>(count, mPieceBytes - std::min<uint64_t>(offset, mPieceBytes)));
    std::memcpy(buffer, mPiece.Data() + offset, moved);
    std::memset(static_cast<uint8_t*>(buffer) + moved, 0, count - moved);
    mPosition += count;
    return {};
}

CErrorState CReadAheadStream::Write(uint32_t, const void*)
{
    return CErrorState(eQvtError_InvalidArgument);
}

CErrorState CReadAheadStream::Fill()
{
    // The buffer is allocated on the first fill and reused by every later one.
    if (mPiece.Size() == 0) {
        if (CErrorState error = mPiece.SetSize(kPieceSize); error.IsError())
            return error;
    }
    mPieceBytes = 0;
    mFile.SetPosition(mPosition);
    uint32_t moved = 0;
    if (CErrorState error = mFile.Read(kPieceSize, mPiece.Data(), moved); error.IsError())
        return error;
    mPieceAt = mPosition;
    mPieceBytes = moved;
    return {};
}

} // namespace Qvt
