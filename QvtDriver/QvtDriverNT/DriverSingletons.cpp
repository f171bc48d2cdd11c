/*
 * Makes and unmakes the seven driver singletons in a fixed order through the step table. It gives
 * the unit table its create-once through the platform factory, and reaches the build's image
 * factory through the parts the build named.
 */
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"

#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"

namespace Qvt {
namespace {

// The seven, in the order they are made.
constexpr SSingletonStep kSingletons[] = {
    {&CQvtAdapterFacade::CreateInstance, &CQvtAdapterFacade::DestroyInstance},
    {&CQvtMapperFacade::CreateInstance, &CQvtMapperFacade::DestroyInstance},
    {&CQvtTimerList::CreateInstance, &CQvtTimerList::DestroyInstance},
    {&CQvtAspiFacade::CreateInstance, &CQvtAspiFacade::DestroyInstance},
    {&CQvtControlFacade::CreateInstance, &CQvtControlFacade::DestroyInstance},
    {&CQvtMountFacade::CreateInstance, &CQvtMountFacade::DestroyInstance},
    {&CQvtUnitTable::CreateInstance, &CQvtUnitTable::DestroyInstance},
};

} // namespace

CQvtUnitTable* CQvtUnitTable::sInstance = nullptr;

CErrorState CQvtUnitTable::CreateInstance()
{
    if (sInstance != nullptr)
        return {};
    CQvtUnitTable* table = nullptr;
    // The platform factory must exist before this runs, since its instance is used without a
    // check. The table it hands back is then kept, and initialised, by the create-once rule.
    const CErrorState error = CQvtPlatformFactory::Instance()->CreateUnitTable(&table);
    return error.IsError() ? error : KeepSingleton<true>(sInstance, table);
}

void CQvtUnitTable::DestroyInstance()
{
    DestroySingleton<true>(sInstance);
}

CErrorState CQvtDriverSingletons::CreateAll()
{
    // On a failure the singletons made before it stay made, so DestroyAll undoes them; those not
    // reached are absent and their destroy does nothing.
    const CErrorState error = CreateInOrder(kSingletons);
    if (error.IsError())
        DestroyAll();
    return error;
}

void CQvtDriverSingletons::DestroyAll()
{
    DestroyInReverse(kSingletons);
}

CErrorState CreatePartsImageFactory()
{
    const auto create = DriverParts().createImageFactory;
    // A build that names no image factory gets eQvtError_FeatureUnavailable instead of a call
    // through a null pointer.
    return create != nullptr ? create() : CErrorState(eQvtError_FeatureUnavailable);
}

void DestroyPartsImageFactory()
{
    if (const auto destroy = DriverParts().destroyImageFactory)
        destroy();
}

} // namespace Qvt
