/*
 * Imports a mount-info blob into a holder, makes a medium of the image's kind, and has the image
 * factory build its stream. It captures the image owner when the files are opened, then attaches
 * the mount info and stream to the medium. The factory's create and destroy also install and clear
 * the logical unit's deferred open step.
 */
#include "QvtDriver/QvtDriverNT/ImageChain.h"

#include "Base/QvtAssert.h"
#include "QvtDriver/QvtDriverNT/CdromMedium.h"
#include "QvtDriver/QvtDriverNT/DiskMedium.h"
#include "QvtDriver/QvtDriverNT/DriverImageFactory.h"
#include "QvtDriver/QvtDriverNT/ImageOwner.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

// The medium of the image's kind; its construction error stays in it.
CErrorState NewMedium(const CQvtDeviceMountInfo* mountInfo, CQvtMedium** medium)
{
    // Any kind other than the two disk kinds gets a CD medium; CreateImageStream rejects such a
    // kind with -99975.
    if (mountInfo->IsMemDiskImageType() || mountInfo->IsFileDiskImageType())
        *medium = new CQvtDiskMedium;
    else
        *medium = new CQvtCdromMedium;
    return *medium != nullptr ? CErrorState() : CErrorState(eQvtError_OutOfMemory);
}

} // namespace

CErrorState OpenImageChain(const uint8_t* key, uint32_t keyLength, const uint8_t* blob, uint32_t blobLength,
                           CQvtMedium** medium, bool skipOpen)
{
    QVT_ASSERT(NULL != medium);
    *medium = nullptr;
    CQvtMountInfo holder;
    uint32_t used = 0;
    const uint8_t none = 0;
    // A missing blob is imported as zero bytes from a readable byte, so Import never receives a
    // null pointer.
    if (CErrorState error = holder.Import(blob != nullptr ? blob : &none, blob != nullptr ? blobLength : 0, used);
        error.IsError())
        return error;
    CQvtDeviceMountInfo* const mountInfo = holder.DeviceMountInfo();

    CQvtMedium* made = nullptr;
    CErrorState error = NewMedium(mountInfo, &made);
    if (error.IsntError())
        error = made->ErrorState();
    CQvtStream* stream = nullptr;
    if (error.IsntError())
        error = CQvtDriverImageFactory::Instance()->CreateImageStream(key, keyLength, mountInfo, skipOpen, &stream);
    SQvtImageOwner owner;
    // With skipOpen no owner is captured, and the medium keeps a default one.
    if (error.IsntError() && !skipOpen)
        error = CaptureImageOwner(owner);
    if (error.IsntError()) {
        // A successful Attach takes the stream, so it is nulled to keep the failure path below
        // from deleting it.
        error = made->Attach(mountInfo, stream);
        if (error.IsntError())
            stream = nullptr;
    }
    if (error.IsError()) {
        // The holder still owns the mount info, and closes its files.
        delete stream;
        delete made;
        return error;
    }
    made->SetImageOwner(owner);
    // Releasing the mount info from the holder leaves it with the medium it was attached to.
    holder.DetachMountInfo();
    *medium = made;
    return {};
}

namespace {

class CDriverImageChain final : public CQvtImageChain {
public:
    CErrorState Open(const uint8_t* key, uint32_t keyLength, const uint8_t* blob, uint32_t blobLength,
                     CQvtMedium** medium, bool skipOpen) override
    {
        return OpenImageChain(key, keyLength, blob, blobLength, medium, skipOpen);
    }
    CErrorState Restore(CQvtLogicalUnit& unit) override { return unit.RestoreImageInfo(); }
};

CDriverImageChain gDriverImageChain;

} // namespace

CQvtImageChain& DriverImageChain()
{
    return gDriverImageChain;
}

CErrorState CreateDriverImageFactory()
{
    const CErrorState error = CQvtDriverImageFactory::CreateInstance();
    if (error.IsntError())
        CQvtLogicalUnit::SetDeferredOpenStep(&OpenChainFiles);
    return error;
}

void DestroyDriverImageFactory()
{
    // The step is cleared before the factory goes, so the deferred open step never outlives the
    // factory it uses.
    CQvtLogicalUnit::SetDeferredOpenStep(nullptr);
    CQvtDriverImageFactory::DestroyInstance();
}

CErrorState OpenChainFiles(CQvtMedium& medium, uint32_t requesterProcessId)
{
    return OpenImageFilesAs(medium.MountInfo(), medium.ImageOwner(), requesterProcessId);
}

} // namespace Qvt
