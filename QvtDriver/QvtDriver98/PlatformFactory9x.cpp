/*
 * Each Create method passes its out-pointer to Make with the Windows 9x class of that part and
 * answers Make's error state. NewPlatformFactory9x answers a new heap-allocated factory, through
 * which the common code gets these parts.
 */
#include "QvtDriver/QvtDriver98/PlatformFactory9x.h"

#include "QvtDriver/QvtDriver98/AspiLayer9x.h"
#include "QvtDriver/QvtDriver98/BufferMapper9x.h"
#include "QvtDriver/QvtDriver98/ControlHook9x.h"
#include "QvtDriver/QvtDriver98/MountService9x.h"
#include "QvtDriver/QvtDriver98/ScsiAdapter9x.h"

namespace Qvt {

CErrorState CQvtPlatformFactory9x::CreateAdapter(CQvtScsiAdapter** adapter)
{
    // The adapter made here installs the file-system hook and the unload hook when its record is
    // filled.
    return Make<CQvtScsiAdapter9x>(adapter);
}

CErrorState CQvtPlatformFactory9x::CreateMountService(CQvtMountService** service)
{
    return Make<CQvtMountService9x>(service);
}

CErrorState CQvtPlatformFactory9x::CreateControlHook(CQvtControlHook** hook)
{
    return Make<CQvtControlHook9x>(hook);
}

CErrorState CQvtPlatformFactory9x::CreateAspiLayer(CQvtAspiLayer** layer)
{
    return Make<CQvtAspiLayer9x>(layer);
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
