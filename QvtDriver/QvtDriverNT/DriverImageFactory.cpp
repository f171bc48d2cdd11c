/*
 * Builds the stream stack an image is read through and opens the image's files. A memory disk gets
 * a single memory-disk stream. A file disk or file CD gets a file-set stream at the bottom, a
 * cipher stream above it when a cipher algorithm is set, and, on a compressed CD, a read-only
 * compress stream on top. Each new stream takes the previous top as its lower stream.
 * OpenImageFiles opens the control and data files and loads a CD's compress index, and
 * OpenImageFilesAs does this under the requester's or the owner's identity. Any failure deletes
 * the partial stack or closes what this open opened.
 */
#include "QvtDriver/QvtDriverNT/DriverImageFactory.h"

#include "Base/QvtArray.h"
#include "Base/QvtAssert.h"
#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/Process.h"
#include "QvtDriver/QvtDriverNT/DriverCdromMountInfo.h"
#include "QvtDriver/QvtDriverNT/ImageOwner.h"
#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"
#include "QvtDriver/QvtDriverNT/MemDiskStream.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/QvCipherStream.h"
#include "Shared/Image/QvCompressStream.h"
#include "Shared/Image/QvtFileSetStream.h"

namespace Qvt {
namespace {

// Compressed CD images are read-only in the driver: the stack's top
// refuses writes instead of storing blocks.
class CQvReadOnlyCompressStream final : public CQvCompressStream {
public:
    using CQvCompressStream::CQvCompressStream;

    // Every write fails, whatever its length, so data is never stored through a compressed image.
    CErrorState Write(uint32_t, const void*) override { return CErrorState(eQvtError_NotImplemented); }
};

// Puts a newly made stream on top of the stack: null is -99998, a failed
// construction is deleted and its error returned.
CErrorState PutOnTop(CQvtStream*& top, CQvtStream* upper)
{
    // Ownership of `upper` passes here: a failed stream is deleted, while a good one becomes the
    // top. On failure `top` itself is left for the caller to delete.
    if (upper == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    if (upper->IsError()) {
        const CErrorState error = upper->ErrorState();
        delete upper;
        return error;
    }
    if (top != nullptr)
        upper->AttachLowerStream(top);
    top = upper;
    return {};
}

CErrorState BuildFileStack(const uint8_t* key, uint32_t keyLength, CQvtFileDeviceMountInfo* mountInfo,
                           CQvtStream*& top)
{
    CErrorState error =
        PutOnTop(top, new CQvtFileSetStream(mountInfo, mountInfo->FileInfoSet().TotalFileStreamSize()));
    if (error.IsntError() && mountInfo->CipherAlgorithm() != 0) {
        // A cipher needs a key at least kCipherKeyExportSize long; without one the stack built so
        // far stays in `top` for the caller to delete.
        if (key == nullptr || keyLength < kCipherKeyExportSize)
            return CErrorState(eQvtError_BufferTooSmall);
        error = PutOnTop(top, new CQvCipherStream(mountInfo, key, keyLength));
    }
    if (error.IsntError() && mountInfo->IsFileCdromImageType()) {
        auto* cdrom = static_cast<CQvtFileCdromMountInfo*>(mountInfo);
        if (cdrom->CompressAlgorithm() != 0)
            error = PutOnTop(top, new CQvReadOnlyCompressStream(cdrom));
    }
    return error;
}

} // namespace

CErrorState CQvtDriverImageFactory::CreateImageStream(const uint8_t* key, uint32_t keyLength,
                                                      CQvtDeviceMountInfo* mountInfo, bool skipOpen,
                                                      CQvtStream** stream)
{
    QVT_ASSERT(NULL != mountInfo);
    QVT_ASSERT(NULL != stream);
    *stream = nullptr;
    CQvtStream* top = nullptr;
    CErrorState error;
    if (mountInfo->IsMemDiskImageType())
        error = PutOnTop(top, new CQvtMemDiskStream(static_cast<CQvtMemDiskMountInfo*>(mountInfo)));
    else if (mountInfo->IsFileDiskImageType() || mountInfo->IsFileCdromImageType())
        error = BuildFileStack(key, keyLength, static_cast<CQvtFileDeviceMountInfo*>(mountInfo), top);
    else
        error = CErrorState(eQvtError_InvalidArgument);
    // With skipOpen the stack is built but no file is opened.
    if (error.IsntError() && !skipOpen)
        error = OpenImageFiles(mountInfo, ImageFilesMode(mountInfo));
    if (error.IsError()) {
        delete top;
        return error;
    }
    *stream = top;
    return {};
}

uint32_t ImageFilesMode(const CQvtDeviceMountInfo* mountInfo)
{
    // Only a file disk not marked read-only opens its files writable; memory disks and CDs always
    // get read-only mode.
    if (mountInfo->IsFileDiskImageType() && !static_cast<const CQvtFileDiskMountInfo*>(mountInfo)->ReadOnly())
        return 0;
    return kImageFilesReadOnly;
}

CErrorState OpenImageFiles(CQvtDeviceMountInfo* mountInfo, uint32_t mode)
{
    const uint32_t openFlags = (mode & kImageFilesReadOnly) != 0 ? uint32_t{CFILE_READ_ONLY} : 0u;
    CFile& controlFile = mountInfo->FileObject();
    // A control file that is already open is reused, and on failure only a control file this call
    // opened is closed.
    const bool openControlFile = !controlFile.IsOpened();
    if (openControlFile) {
        if (CErrorState error = controlFile.Open(mountInfo->ControlFilePath(), openFlags); error.IsError())
            return error;
    }
    CErrorState error;
    CQvtFileInfoSet* fileInfoSet = nullptr;
    if (mountInfo->IsFileDiskImageType() || mountInfo->IsFileCdromImageType()) {
        fileInfoSet = &static_cast<CQvtFileDeviceMountInfo*>(mountInfo)->FileInfoSet();
        error = fileInfoSet->OpenFiles(openFlags);
    }
    if (error.IsntError() && mountInfo->IsFileCdromImageType()) {
        auto* cdrom = static_cast<CQvtDriverCdromMountInfo*>(mountInfo);
        // The index is loaded only when the image has an index set that is not yet loaded, so a
        // load that failed is tried again at the next open.
        if (cdrom->CompressIndexInfoSet() != nullptr && !cdrom->CompressIndexLoaded())
            error = LoadCompressIndex(cdrom);
    }
    if (error.IsError()) {
        // An image that failed to open keeps no file open, so that the next
        // try starts afresh and no file stays open under a failed identity.
        if (fileInfoSet != nullptr)
            static_cast<void>(fileInfoSet->CloseFiles());
        if (openControlFile)
            static_cast<void>(controlFile.Close());
    }
    return error;
}

CErrorState OpenImageFilesAs(CQvtDeviceMountInfo* mountInfo, const SQvtImageOwner& owner,
                             uint32_t requesterProcessId)
{
    auto open = [mountInfo] { return OpenImageFiles(mountInfo, ImageFilesMode(mountInfo)); };
#ifdef QVT_DRIVER_WIN9X
    // Windows 9x has no identities to take: the driver opens the files
    // itself, which is why its host serves one user only.
    static_cast<void>(owner);
    static_cast<void>(requesterProcessId);
    return open();
#endif
    // A requester other than 0 or the system process opens the files under its own identity;
    // otherwise the recorded owner's identity is needed.
    if (requesterProcessId != 0 && requesterProcessId != Nt::kSystemProcessId) {
        CQvtImpersonationContext requester;
        return requester.RunImpersonated(requesterProcessId, open);
    }
    if (!owner.known)
        return CErrorState(eQvtError_FileOpen, static_cast<uint32_t>(Nt::STATUS_ACCESS_DENIED));
    CQvtOwnerImpersonation asOwner;
    if (CErrorState error = asOwner.Impersonate(owner); error.IsError())
        return error;
    const CErrorState error = open();
    // The owner's identity is dropped whatever the open returned.
    asOwner.Revert();
    return error;
}

CErrorState LoadCompressIndex(CQvtDriverCdromMountInfo* mountInfo)
{
    CQvCompressIndexInfoSet* const indexSet = mountInfo->CompressIndexInfoSet();
    QVT_ASSERT(NULL != indexSet);
    CFile& controlFile = mountInfo->FileObject();
    QVT_ASSERT(controlFile.IsOpened());
    // Marked unloaded first, so every early return below leaves the set unloaded.
    mountInfo->SetCompressIndexLoaded(false);
    // A set that failed to load earlier may hold part of what it read.
    indexSet->Clear();

    const uint32_t offset = mountInfo->CompressIndexSetOffset();
    const uint32_t size = mountInfo->CompressIndexSetSize();
    uint64_t fileSize = 0;
    if (CErrorState error = controlFile.GetSize(&fileSize); error.IsError())
        return error;
    // The sum is formed in 64 bits so it cannot wrap. An offset of 4000000000 with a size of
    // 400000000, for example, gives 4400000000 and is compared in full.
    if (size == 0 || uint64_t{offset} + size > fileSize)
        return CErrorState(eQvtError_ImageCorrupt);

    CArray<uint8_t, 1> buffer;
    if (CErrorState error = buffer.SetSize(size); error.IsError())
        return error;
    uint32_t moved = 0;
    if (CErrorState error = controlFile.Read(buffer.Data(), offset, size, &moved); error.IsError())
        return error;
    // A short read means the file holds less than the record claims.
    if (moved != size)
        return CErrorState(eQvtError_ImageCorrupt);
    uint32_t used = 0;
    CErrorState error = indexSet->Import(buffer.Data(), size, used);
    // The import must consume exactly `size` bytes; leftover bytes count as corruption.
    if (error.IsntError() && used != size)
        error = CErrorState(eQvtError_ImageCorrupt);
    if (error.IsError()) {
        indexSet->Clear();
        // The set is emptied again, and every failure other than out of memory is reported as a
        // corrupt image.
        return error.ErrorCode() == eQvtError_OutOfMemory ? error : CErrorState(eQvtError_ImageCorrupt);
    }
    mountInfo->SetCompressIndexLoaded(true);
    return {};
}

} // namespace Qvt
