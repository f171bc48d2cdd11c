/*
 * Fills the miniport registration record for the Windows 9x port, then puts in the driver's
 * file-system hook and unload hook, and answers the first error met.
 */
#include "QvtDriver/QvtDriver98/ScsiAdapter9x.h"

#include "Platform/Win9x/ScsiPort9x.h"
#include "QvtDriver/QvtDriver98/DriverParts98.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext.h"

namespace Qvt {

CErrorState CQvtScsiAdapter9x::FillInitData(Nt::HW_INITIALIZATION_DATA& record)
{
    if (CErrorState error = CQvtScsiAdapter::FillInitData(record); error.IsError())
        return error;
    record.HwInitializationDataSize = sizeof(W9x::HW_INITIALIZATION_DATA);
    record.AdapterInterfaceType = Nt::Internal;
    record.HwAdapterControl = nullptr;

    if (CErrorState error = CQvtFileSystemHookContext::Instance()->InstallHook(); error.IsError())
        return error;
    // A build whose parts name no unload hook fails here, after the file-system hook is already
    // in.
    const auto installUnloadHook = Driver98PartsInForce().installUnloadHook;
    return installUnloadHook != nullptr ? installUnloadHook() : CErrorState(eQvtError_FeatureUnavailable);
}

} // namespace Qvt
