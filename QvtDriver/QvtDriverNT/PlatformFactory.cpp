/*
 * Holds the factory's single instance and the parts every build shares. The instance is made
 * through the maker the build's parts name. The build's subclass does the system-dependent
 * creates; here each façade object is deleted when given back. The unit table, its disk and CD
 * units and the image chain come from the driver's own classes.
 */
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DiskUnit.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "QvtDriver/QvtDriverNT/ScsiAdapter.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"

namespace Qvt {
namespace {

template <class T>
void DeleteObject(T** object)
{
    // Deleting a null pointer does nothing, and the pointer is cleared afterwards, so giving an
    // object back twice deletes it once.
    delete *object;
    *object = nullptr;
}

} // namespace

CQvtPlatformFactory* CQvtPlatformFactory::sInstance = nullptr;

CErrorState CQvtPlatformFactory::CreateInstance()
{
    // Without a maker the answer is -99995, and the singleton is left unset.
    if (DriverParts().newPlatformFactory == nullptr)
        return CErrorState(eQvtError_FeatureUnavailable);
    return CreateSingleton<false>(sInstance, DriverParts().newPlatformFactory);
}

void CQvtPlatformFactory::DestroyInstance()
{
    DestroySingleton<false>(sInstance);
}

void CQvtPlatformFactory::DestroyObject(CQvtScsiAdapter** adapter)
{
    DeleteObject(adapter);
}

void CQvtPlatformFactory::DestroyObject(CQvtMountService** service)
{
    DeleteObject(service);
}

void CQvtPlatformFactory::DestroyObject(CQvtControlHook** hook)
{
    DeleteObject(hook);
}

void CQvtPlatformFactory::DestroyObject(CQvtAspiLayer** layer)
{
    DeleteObject(layer);
}

void CQvtPlatformFactory::DestroyObject(CQvtBufferMapper** mapper)
{
    DeleteObject(mapper);
}

CErrorState CQvtPlatformFactory::CreateUnitTable(CQvtUnitTable** table)
{
    return Make<CQvtUnitTable>(table);
}

CErrorState CQvtPlatformFactory::CreateUnit(bool isDisk, CQvtLogicalUnit** unit)
{
    // Make clears *unit before it allocates, so on any failure the caller holds null. A true
    // isDisk gives a disk unit, false a CD unit.
    return isDisk ? Make<CQvtDiskUnit>(unit) : Make<CQvtCdromUnit>(unit);
}

CQvtImageChain& CQvtPlatformFactory::ImageChain()
{
    // Every call returns the same driver-wide chain. Mounting and restoring both open images
    // through it.
    return DriverImageChain();
}

} // namespace Qvt
