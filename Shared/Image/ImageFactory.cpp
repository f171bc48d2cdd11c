/*
 * Builds an image's stream stack from the bottom up and then opens its files, and manages the one
 * factory instance. Each new stream goes through PutOnTop, which checks it and attaches the
 * current top beneath it, so the order of calls in CreateImageStream is the order of layers. The
 * caller receives only the top stream. On any failure that top is deleted and *stream stays null.
 */
#include "Shared/Image/ImageFactory.h"

#include "Base/QvtAssert.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/QvCipherStream.h"
#include "Shared/Image/QvCompressStream.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtFileSetStream.h"

namespace Qvt {
namespace {

// Puts a newly made stream on top of the stack: null is -99998, a failed
// construction is deleted and its error returned.
CErrorState PutOnTop(CQvtStream*& top, CQvtStream* upper)
{
    if (upper == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    // Streams report a failed construction through their own error state, not by throwing, so each
    // is checked before it joins the stack. The error is copied out before the delete because it
    // belongs to the object.
    if (upper->IsError()) {
        const CErrorState error = upper->ErrorState();
        delete upper;
        return error;
    }
    // The first stream has nothing below it; each later one takes the current top as its lower
    // stream.
    if (top != nullptr)
        upper->AttachLowerStream(top);
    top = upper;
    return {};
}

} // namespace

CImageFactory* CImageFactory::sInstance = nullptr;

CErrorState CImageFactory::CreateInstance()
{
    if (sInstance != nullptr)
        return {};
    sInstance = new CImageFactory;
    if (sInstance == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    return {};
}

void CImageFactory::DestroyInstance()
{
    // Deleting null does nothing, so DestroyInstance may run before CreateInstance or twice.
    delete sInstance;
    sInstance = nullptr;
}

CErrorState CImageFactory::CreateImageStream(const uint8_t* exportedContext, uint32_t sizeContext,
                                             CQvtDeviceMountInfo* deviceMountInfo, CQvtStream** stream,
                                             uint32_t openFlags, bool skipOpen)
{
    QVT_ASSERT(NULL != deviceMountInfo);
    QVT_ASSERT(NULL != stream);
    *stream = nullptr;
    // A memory disk lives in the driver's memory and has no stack here.
    if (!deviceMountInfo->IsFileDiskImageType() && !deviceMountInfo->IsFileCdromImageType())
        return CErrorState(eQvtError_InvalidArgument);
    // This cast relies on the check above, which lets only the two file kinds through.
    auto* fileDevice = static_cast<CQvtFileDeviceMountInfo*>(deviceMountInfo);

    // A stack that creates the data files writes a new image from nothing;
    // any other stack serves the data the files already hold.
    const uint64_t dataLength =
        (openFlags & CFILE_CREATE_ALWAYS) != 0 ? 0 : fileDevice->FileInfoSet().TotalFileStreamSize();
    CQvtStream* top = nullptr;
    CErrorState error = PutOnTop(top, new CQvtFileSetStream(fileDevice, dataLength));
    // A CipherAlgorithm of 0 leaves the file-set stream uncovered; any other value needs the
    // exported context, and only an assertion checks for it.
    if (error.IsntError() && fileDevice->CipherAlgorithm() != 0) {
        QVT_ASSERT(exportedContext && sizeContext);
        error = PutOnTop(top, new CQvCipherStream(fileDevice, exportedContext, sizeContext));
    }
    // Only CD images are checked for compression. An encrypted, compressed CD stacks file set,
    // cipher and compress streams, bottom to top.
    if (error.IsntError() && deviceMountInfo->IsFileCdromImageType()) {
        auto* cdrom = static_cast<CQvtFileCdromMountInfo*>(deviceMountInfo);
        if (cdrom->CompressAlgorithm() != 0)
            error = PutOnTop(top, new CQvCompressStream(cdrom));
    }
    // The files are opened only after the whole stack is built, so a failed stream construction
    // never leaves a file open.
    if (error.IsntError() && !skipOpen)
        error = OpenImageFiles(fileDevice, openFlags);
    if (error.IsError()) {
        delete top;
        return error;
    }
    *stream = top;
    return {};
}

CErrorState CImageFactory::OpenImageFiles(CQvtFileDeviceMountInfo* mountInfo, uint32_t openFlags)
{
    // A file disk's read-only setting overrides whatever CFILE_READ_ONLY the caller passed; CD
    // images keep the flags they were given.
    if (mountInfo->IsFileDiskImageType()) {
        if (static_cast<CQvtFileDiskMountInfo*>(mountInfo)->ReadOnly())
            openFlags |= CFILE_READ_ONLY;
        else
            openFlags &= ~uint32_t{CFILE_READ_ONLY};
    }
    CFile& controlFile = mountInfo->FileObject();
    // A control file that was already open is left as found, and the failure path below does not
    // close it, so only what this call opened is undone.
    const bool openControlFile = !controlFile.IsOpened();
    if (openControlFile) {
        if (CErrorState error = controlFile.Open(mountInfo->ControlFilePath(), openFlags); error.IsError())
            return error;
    }
    CQvtFileInfoSet& fileInfoSet = mountInfo->FileInfoSet();
    const CErrorState error = fileInfoSet.OpenFiles(openFlags);
    if (error.IsError()) {
        // Nothing stays open for a stack that was never made.
        static_cast<void>(fileInfoSet.CloseFiles());
        if (openControlFile)
            static_cast<void>(controlFile.Close());
    }
    return error;
}

} // namespace Qvt
