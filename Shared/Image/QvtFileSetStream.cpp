/*
 * Adapts the mount info's data-file set to the CQvtStream interface: reads and writes go to the
 * set at the current position, and the position moves only once the set succeeds. A write that
 * ends past the length raises both the stream's length and the set's total stream size.
 */
#include "Shared/Image/QvtFileSetStream.h"

#include "Base/QvtAssert.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"

namespace Qvt {

CQvtFileSetStream::CQvtFileSetStream(CQvtFileDeviceMountInfo* mountInfo, uint64_t length)
    : CQvtStream(mountInfo, length)
{
    QVT_ASSERT(mountInfo->IsFileDiskImageType() || mountInfo->IsFileCdromImageType());
}

CQvtFileInfoSet& CQvtFileSetStream::FileInfoSet() const
{
    return static_cast<CQvtFileDeviceMountInfo*>(DeviceMountInfo())->FileInfoSet();
}

CErrorState CQvtFileSetStream::Read(uint32_t length, void* buffer)
{
    // Checked before any file is touched, so an overlong read moves nothing.
    if (!FitsLength(length))
        return CErrorState(eQvtError_EndOfStream);
    if (CErrorState error = FileInfoSet().Read(Position(), length, buffer); error.IsError())
        return error;
    SetPosition(Position() + length);
    return {};
}

CErrorState CQvtFileSetStream::Write(uint32_t length, const void* buffer)
{
    if (CErrorState error = FileInfoSet().Write(Position(), length, buffer); error.IsError())
        return error;
    SetPosition(Position() + length);
    if (Position() > Length()) {
        SetLength(Position());
        FileInfoSet().SetTotalFileStreamSize(Position());
    }
    return {};
}

CErrorState CQvtFileSetStream::Flush()
{
    return FileInfoSet().Flush();
}

} // namespace Qvt
