/*
 * Keeps a memory disk's bytes in one pool block sized to the image's data size, and moves data
 * with plain copies at the stream position. Each transfer first passes CheckTransfer.
 * FormatMemDisk lays a file system over such a stream, either at construction or when called
 * directly.
 */
#include "QvtDriver/QvtDriverNT/MemDiskStream.h"

#include <cstring>

#include "Base/QvtAssert.h"
#include "Platform/Kernel/Irql.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtDiskFormatter.h"

namespace Qvt {

CQvtMemDiskStream::CQvtMemDiskStream(CQvtMemDiskMountInfo* mountInfo)
    : CQvtStream(mountInfo, mountInfo->TotalOrigionDataSize()), mPaged(mountInfo->PageableMemory())
{
    QVT_ASSERT(mountInfo->IsMemDiskImageType());
    const uint64_t size = mountInfo->TotalOrigionDataSize();
    // The size is checked before allocating, so the size_t cast below never truncates; the error
    // becomes the stream's construction state.
    if (size > UINT32_MAX) {
        SetErrorState(CErrorState(eQvtError_OutOfMemory));
        return;
    }
    mMemory = static_cast<uint8_t*>(AllocatePool(static_cast<size_t>(size), mPaged ? Nt::PagedPool : Nt::NonPagedPool));
    if (mMemory == nullptr) {
        SetErrorState(CErrorState(eQvtError_OutOfMemory));
        return;
    }
    // A new disk shows no memory that someone else used before.
    std::memset(mMemory, 0, static_cast<size_t>(size));
    // Formatting comes after the zeroing, so sectors the format does not write still read as
    // zeros.
    if (mountInfo->FormatWhenMounted())
        SetErrorState(FormatMemDisk(this, mountInfo->FileSystemChoice()));
}

CQvtMemDiskStream::~CQvtMemDiskStream()
{
    FreePool(mMemory);
}

CErrorState CQvtMemDiskStream::CheckTransfer(uint32_t length) const
{
#ifndef QVT_DRIVER_WIN9X
    // On Windows 9x the transfer always runs in the calling context, where
    // paged memory is always there.
    if (mPaged && Nt::KeGetCurrentIrql() > Nt::APC_LEVEL)
        return CErrorState(eQvtError_InvalidIrql);
#endif
    if (!FitsLength(length))
        return CErrorState(eQvtError_EndOfStream);
    return {};
}

CErrorState CQvtMemDiskStream::Read(uint32_t length, void* buffer)
{
    if (CErrorState error = CheckTransfer(length); error.IsError())
        return error;
    // The position moves only after a passed check; a refused transfer leaves it unchanged.
    // Reading 512 bytes at position 1024 leaves the position at 1536.
    std::memcpy(buffer, mMemory + Position(), length);
    SetPosition(Position() + length);
    return {};
}

CErrorState CQvtMemDiskStream::Write(uint32_t length, const void* buffer)
{
    if (CErrorState error = CheckTransfer(length); error.IsError())
        return error;
    std::memcpy(mMemory + Position(), buffer, length);
    SetPosition(Position() + length);
    return {};
}

CErrorState FormatMemDisk(CQvtStream* stream, uint32_t fileSystemChoice)
{
    QVT_ASSERT(stream && stream->DeviceMountInfo());
    CQvtDeviceMountInfo* const mountInfo = stream->DeviceMountInfo();
    if (!mountInfo->IsMemDiskImageType())
        return CErrorState(eQvtError_InvalidArgument);
    // Maps the caller's choice to the formatter's kind; an unknown choice fails here, before
    // anything is written.
    uint8_t kind = 0;
    if (CErrorState error = CQvtDiskFormatter::MapFileSystemChoice(fileSystemChoice, kind); error.IsError())
        return error;
    // Formats the mount info's whole sector count, using the formatter's fixed volume name.
    return CQvtDiskFormatter::Format(stream, kind, mountInfo->GetSectorCount(), CQvtDiskFormatter::kVolumeName);
}

} // namespace Qvt
