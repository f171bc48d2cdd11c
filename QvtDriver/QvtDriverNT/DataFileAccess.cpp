// How the driver reaches a data file: unbuffered, so every transfer moves
// whole sectors of the file's volume at sector-aligned offsets. A transfer
// that starts inside a sector (the head) or ends inside one (the tail) moves
// that sector through the entry's one-sector bounce buffer; the whole sectors
// between go straight between the file and the caller's buffer. The bounce
// buffer is registered with the build's data-file buffers while the file is
// open, the caller's buffer for the length of one transfer.
#include <algorithm>
#include <cstring>

#include "Base/QvtAssert.h"
#include "QvtDriver/QvtDriverNT/DataFileBuffers.h"
#include "QvtDriver/QvtDriverNT/VolumeSectorSize.h"
#include "Shared/Image/QvtFileInfo.h"

namespace Qvt {
namespace {

CErrorState EndOfFileError()
{
    return CErrorState(eQvtError_FileRead, CQvtFileInfo::kEndOfFileSystemError);
}

// Reads the sector at `fileOffset` into `sector`; the first `needed` bytes
// must lie in the file. Bytes past the file's end read as zeros.
CErrorState ReadSector(CFile& file, uint64_t fileOffset, uint8_t* sector, uint32_t sectorSize, uint32_t needed)
{
    uint32_t moved = 0;
    if (CErrorState error = file.Read(sector, fileOffset, sectorSize, &moved); error.IsError())
        return error;
    return moved >= needed ? CErrorState() : EndOfFileError();
}

} // namespace

CErrorState CQvtFileInfo::Open(uint32_t openFlags)
{
    QVT_ASSERT(!IsOpened());
    mSectorSize = VolumeSectorSize(mPath.Text());
    if (CErrorState error = mBounceBuffer.SetSize(mSectorSize); error.IsError())
        return error;
    CQvtDataFileBuffers* const buffers = CQvtDataFileBuffers::Instance();
    if (buffers != nullptr) {
        if (CErrorState error = buffers->RegisterBuffer(mBounceBuffer.Data(), mSectorSize); error.IsError())
            return error;
    }
    CErrorState error = mFile.Open(mPath.Text(), openFlags | CFILE_NO_BUFFERING);
    if (error.IsError() && buffers != nullptr)
        IgnoreError(buffers->UnregisterBuffer(mBounceBuffer.Data()), "the open's own failure is the one to return");
    return error;
}

CErrorState CQvtFileInfo::Close()
{
    QVT_ASSERT(IsOpened());
    if (CQvtDataFileBuffers* const buffers = CQvtDataFileBuffers::Instance())
        IgnoreError(buffers->UnregisterBuffer(mBounceBuffer.Data()), "the file's close is the one to report");
    return mFile.Close();
}

CErrorState CQvtFileInfo::Read(uint64_t streamPosition, uint32_t len, void* buffer)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(streamPosition >= StreamPosition());
    QVT_ASSERT(streamPosition + len <= StreamPosition() + StreamLength());
    const CQvtDataFileBuffers::CScope registered(buffer, len);
    if (registered.Error().IsError())
        return registered.Error();
    const uint32_t sectorSize = mSectorSize;
    uint8_t* const bounce = mBounceBuffer.Data();
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t offset = streamPosition - StreamPosition();
    uint32_t left = len;

    if (const uint32_t within = static_cast<uint32_t>(offset % sectorSize); within != 0 && left != 0) {
        const uint32_t piece = std::min(left, sectorSize - within);
        if (CErrorState error = ReadSector(mFile, offset - within, bounce, sectorSize, within + piece);
            error.IsError())
            return error;
        std::memcpy(out, bounce + within, piece);
        out += piece;
        offset += piece;
        left -= piece;
    }
    if (const uint32_t body = left - left % sectorSize; body != 0) {
        uint32_t moved = 0;
        if (CErrorState error = mFile.Read(out, offset, body, &moved); error.IsError())
            return error;
        if (moved != body)
            return EndOfFileError();
        out += body;
        offset += body;
        left -= body;
    }
    if (left != 0) {
        if (CErrorState error = ReadSector(mFile, offset, bounce, sectorSize, left); error.IsError())
            return error;
        std::memcpy(out, bounce, left);
    }
    return {};
}

CErrorState CQvtFileInfo::Write(uint64_t streamPosition, uint32_t len, const void* buffer)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(streamPosition >= StreamPosition());
    QVT_ASSERT(streamPosition + len <= StreamPosition() + std::max(mFileMaxSize, StreamLength()));
    const CQvtDataFileBuffers::CScope registered(buffer, len);
    if (registered.Error().IsError())
        return registered.Error();
    const uint32_t sectorSize = mSectorSize;
    uint8_t* const bounce = mBounceBuffer.Data();
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t offset = streamPosition - StreamPosition();
    uint32_t left = len;

    // A partial sector is read, overlaid with its new bytes and written back
    // whole; the bytes around them keep what the file held.
    auto mergeSector = [&](uint64_t sectorOffset, uint32_t within, uint32_t piece) {
        if (CErrorState error = ReadSector(mFile, sectorOffset, bounce, sectorSize, within + piece);
            error.IsError())
            return error;
        std::memcpy(bounce + within, in, piece);
        return mFile.Write(bounce, sectorOffset, sectorSize);
    };

    if (const uint32_t within = static_cast<uint32_t>(offset % sectorSize); within != 0 && left != 0) {
        const uint32_t piece = std::min(left, sectorSize - within);
        if (CErrorState error = mergeSector(offset - within, within, piece); error.IsError())
            return error;
        in += piece;
        offset += piece;
        left -= piece;
    }
    if (const uint32_t body = left - left % sectorSize; body != 0) {
        if (CErrorState error = mFile.Write(in, offset, body); error.IsError())
            return error;
        in += body;
        offset += body;
        left -= body;
    }
    if (left != 0) {
        if (CErrorState error = mergeSector(offset, 0, left); error.IsError())
            return error;
    }
    if (streamPosition + len > StreamPosition() + StreamLength())
        mStreamLength = streamPosition + len - StreamPosition();
    return {};
}

} // namespace Qvt
