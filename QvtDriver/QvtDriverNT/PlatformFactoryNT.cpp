/*
 * Implements the NT platform factory. Each Create method passes its out-pointer to Make with the
 * NT class for that role and returns the error pair Make answers, so callers reach platform
 * objects only through the CQvtPlatformFactory interface.
 */
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"

#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"
#include "QvtDriver/QvtDriverNT/BufferMapperNT.h"
#include "QvtDriver/QvtDriverNT/ControlHookNT.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "QvtDriver/QvtDriverNT/MountServiceNT.h"
#include "QvtDriver/QvtDriverNT/ScsiAdapterNT.h"

namespace Qvt {

CErrorState CQvtPlatformFactoryNT::CreateAdapter(CQvtScsiAdapter** adapter)
{
    return Make<CQvtScsiAdapterNT>(adapter);
}

CErrorState CQvtPlatformFactoryNT::CreateMountService(CQvtMountService** service)
{
    return Make<CQvtMountServiceNT>(service);
}

CErrorState CQvtPlatformFactoryNT::CreateControlHook(CQvtControlHook** hook)
{
    return Make<CQvtControlHookNT>(hook);
}

CErrorState CQvtPlatformFactoryNT::CreateAspiLayer(CQvtAspiLayer** layer)
{
    return Make<CQvtAspiLayerNT>(layer);
}

CErrorState CQvtPlatformFactoryNT::CreateBufferMapper(CQvtBufferMapper** mapper)
{
    return Make<CQvtBufferMapperNT>(mapper);
}

// Returns the factory as its base interface, so code outside the NT build never names
// CQvtPlatformFactoryNT.
CQvtPlatformFactory* NewPlatformFactoryNT()
{
    return new CQvtPlatformFactoryNT;
}

} // namespace Qvt
