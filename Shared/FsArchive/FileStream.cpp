/*
 * Implements the file-backed stream: each read and write goes to the platform file at the stream's
 * own position and then advances it, and writes raise the high-water mark past the file's size at
 * opening.
 */
#include "Shared/FsArchive/FileStream.h"

#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {

CFileStream::CFileStream()
{
    KeepFirstError(mFile);
}

CFileStream::~CFileStream()
{
    if (mFile.IsOpened())
        static_cast<void>(mFile.Close());
}

CErrorState CFileStream::Open(const char* path, uint32_t openFlags)
{
    QVT_ASSERT(path);
    // An error kept from construction is returned before any open is tried.
    if (mFile.IsError())
        return mFile.ErrorState();
    QVT_ASSERT(!mFile.IsOpened());
    if (CErrorState error = mFile.Open(path, openFlags); error.IsError())
        return error;
    uint64_t size = 0;
    // A size that cannot be read leaves the high-water mark at 0, so length checks against it see
    // an empty file.
    if (mFile.GetSize(&size).IsError())
        size = 0;
    mPosition = 0;
    mHighWater = size;
    return {};
}

CErrorState CFileStream::Close()
{
    if (!mFile.IsOpened())
        return CErrorState(eQvtError_InvalidArgument);
    return mFile.Close();
}

CErrorState CFileStream::Read(uint32_t count, void* buffer, uint32_t& moved)
{
    moved = 0;
    if (!mFile.IsOpened())
        return CErrorState(eQvtError_InvalidArgument);
    QVT_ASSERT(buffer || count == 0);
    if (count == 0)
        return {};
    if (CErrorState error = mFile.Read(buffer, mPosition, count, &moved); error.IsError()) {
        // On failure the buffer is zeroed and the position kept, so no partial bytes reach the
        // caller.
        std::memset(buffer, 0, count);
        moved = 0;
        return error;
    }
    mPosition += count;
    return {};
}

CErrorState CFileStream::Write(uint32_t count, const void* buffer)
{
    if (!mFile.IsOpened())
        return CErrorState(eQvtError_InvalidArgument);
    QVT_ASSERT(buffer || count == 0);
    if (count == 0)
        return {};
    if (CErrorState error = mFile.Write(buffer, mPosition, count); error.IsError())
        return error;
    mPosition += count;
    // Only writes raise the high-water mark: writing 50 bytes at position 100 of a 120-byte file
    // makes it 150.
    RaiseHighWater(mPosition);
    return {};
}

CErrorState CFileStream::Flush()
{
    if (!mFile.IsOpened())
        return CErrorState(eQvtError_InvalidArgument);
    return mFile.Flush();
}

} // namespace Qvt
