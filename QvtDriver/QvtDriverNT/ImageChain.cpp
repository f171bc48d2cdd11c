#include "QvtDriver/QvtDriverNT/ImageChain.h"

#include "QvtDriver/QvtDriverNT/DriverImageFactory.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/Medium.h"

namespace Qvt {

CErrorState CreateDriverImageFactory()
{
    const CErrorState error = CQvtDriverImageFactory::CreateInstance();
    if (error.IsntError())
        CQvtLogicalUnit::SetDeferredOpenStep(&OpenChainFiles);
    return error;
}

void DestroyDriverImageFactory()
{
    CQvtLogicalUnit::SetDeferredOpenStep(nullptr);
    CQvtDriverImageFactory::DestroyInstance();
}

CErrorState OpenChainFiles(CQvtMedium& medium, uint32_t requesterProcessId)
{
    return OpenImageFilesAs(medium.MountInfo(), medium.ImageOwner(), requesterProcessId);
}

} // namespace Qvt
