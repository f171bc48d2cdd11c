// How the user-mode build reaches a data file: buffered, at any offset.
// The driver's build supplies its own, unbuffered, in whole sectors.
#include <algorithm>

#include "Base/QvtAssert.h"
#include "Shared/Image/QvtFileInfo.h"

namespace Qvt {

CErrorState CQvtFileInfo::Open(uint32_t openFlags)
{
    QVT_ASSERT(!IsOpened());
    return mFile.Open(mPath.Text(), openFlags);
}

CErrorState CQvtFileInfo::Close()
{
    QVT_ASSERT(IsOpened());
    return mFile.Close();
}

CErrorState CQvtFileInfo::Read(uint64_t streamPosition, uint32_t len, void* buffer)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(streamPosition >= StreamPosition());
    QVT_ASSERT(streamPosition + len <= StreamPosition() + StreamLength());
    uint32_t moved = 0;
    CErrorState error = mFile.Read(buffer, streamPosition - StreamPosition(), len, &moved);
    // A data file shorter than its entry says: the missing bytes are not
    // data, so the read fails rather than pass a filled buffer on.
    if (error.IsntError() && moved != len)
        error.SetError(eQvtError_FileRead, kEndOfFileSystemError);
    return error;
}

CErrorState CQvtFileInfo::Write(uint64_t streamPosition, uint32_t len, const void* buffer)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(streamPosition >= StreamPosition());
    QVT_ASSERT(streamPosition + len <= StreamPosition() + std::max(mFileMaxSize, StreamLength()));
    CErrorState error = mFile.Write(buffer, streamPosition - StreamPosition(), len);
    if (error.IsntError() && streamPosition + len > StreamPosition() + StreamLength())
        mStreamLength = streamPosition + len - StreamPosition();
    return error;
}

} // namespace Qvt
