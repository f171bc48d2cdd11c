#include "QvtDriver/QvtDriver98/PlatformFactory9x.h"

#include "QvtDriver/QvtDriver98/BufferMapper9x.h"
#include "QvtDriver/QvtDriver98/DriverParts98.h"
#include "QvtDriver/QvtDriver98/MountService9x.h"
#include "QvtDriver/QvtDriver98/ScsiAdapter9x.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/ControlHook.h"

namespace Qvt {

CErrorState CQvtPlatformFactory9x::CreateAdapter(CQvtScsiAdapter** adapter)
{
    return Make<CQvtScsiAdapter9x>(adapter);
}

CErrorState CQvtPlatformFactory9x::CreateMountService(CQvtMountService** service)
{
    CQvtMountService* (*make)() = DriverParts().newMountService;
    return MakeWith(make != nullptr ? make : &NewMountService9x, service);
}

CErrorState CQvtPlatformFactory9x::CreateControlHook(CQvtControlHook** hook)
{
    return MakeWith(Driver98PartsInForce().newControlHook, hook);
}

CErrorState CQvtPlatformFactory9x::CreateAspiLayer(CQvtAspiLayer** layer)
{
    return MakeWith(DriverParts().newAspiLayer, layer);
}

CErrorState CQvtPlatformFactory9x::CreateBufferMapper(CQvtBufferMapper** mapper)
{
    return Make<CQvtBufferMapper9x>(mapper);
}

CQvtPlatformFactory* NewPlatformFactory9x()
{
    return new CQvtPlatformFactory9x;
}

} // namespace Qvt
