#include "QvtDriver/QvtDriverNT/DriverSingletons.h"

#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt {
namespace {

CErrorState CreateImageFactory()
{
    const auto create = DriverParts().createImageFactory;
    return create != nullptr ? create() : CErrorState(eQvtError_FeatureUnavailable);
}

void DestroyImageFactory()
{
    if (const auto destroy = DriverParts().destroyImageFactory)
        destroy();
}

using CreateStep = CErrorState (*)();
using DestroyStep = void (*)();

struct SSingletonStep {
    CreateStep create;
    DestroyStep destroy;
};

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

// The factories and the set, in the order the entry makes them.
constexpr SSingletonStep kFactories[] = {
    {&CCommonImpFactoryNT::CreateInstance, &CCommonImpFactoryNT::DestroyInstance},
    {&CCipherFactory::CreateInstance, &CCipherFactory::DestroyInstance},
    {&CCompressFactory::CreateInstance, &CCompressFactory::DestroyInstance},
    {&CreateImageFactory, &DestroyImageFactory},
    {&CQvtPlatformFactory::CreateInstance, &CQvtPlatformFactory::DestroyInstance},
    {&CQvtDriverSingletons::CreateInstance, &CQvtDriverSingletons::DestroyInstance},
};

template <size_t N>
CErrorState CreateInOrder(const SSingletonStep (&steps)[N])
{
    for (const SSingletonStep& step : steps) {
        const CErrorState error = step.create();
        if (error.IsError())
            return error;
    }
    return {};
}

// Destroying an absent singleton does nothing, so every step may be undone
// whatever was made.
template <size_t N>
void DestroyInReverse(const SSingletonStep (&steps)[N])
{
    for (size_t i = N; i-- > 0;)
        steps[i].destroy();
}

} // namespace

CQvtUnitTable* CQvtUnitTable::sInstance = nullptr;

CErrorState CQvtUnitTable::CreateInstance()
{
    // The driver's own table unless the parts name another (tests do).
    return CreateSingleton<true>(sInstance, DriverParts().newUnitTable);
}

void CQvtUnitTable::DestroyInstance()
{
    DestroySingleton<true>(sInstance);
}

CErrorState CQvtDriverSingletons::CreateAll()
{
    const CErrorState error = CreateInOrder(kSingletons);
    if (error.IsError())
        DestroyAll();
    return error;
}

void CQvtDriverSingletons::DestroyAll()
{
    DestroyInReverse(kSingletons);
}

CErrorState CreateDriverFactories()
{
    return CreateInOrder(kFactories);
}

void DestroyDriverFactories()
{
    DestroyInReverse(kFactories);
}

} // namespace Qvt
