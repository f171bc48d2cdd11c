// CQvtPlatformFactory9x: the Windows 9x build's platform factory. It makes
// the Windows 9x miniport glue, mount service, control hook, ASPI layer and
// buffer mapper.
#pragma once

#include "QvtDriver/QvtDriverNT/PlatformFactory.h"

namespace Qvt {

class CQvtPlatformFactory9x : public CQvtPlatformFactory {
public:
    CErrorState CreateAdapter(CQvtScsiAdapter** adapter) override;
    CErrorState CreateMountService(CQvtMountService** service) override;
    CErrorState CreateControlHook(CQvtControlHook** hook) override;
    CErrorState CreateAspiLayer(CQvtAspiLayer** layer) override;
    CErrorState CreateBufferMapper(CQvtBufferMapper** mapper) override;
};

// The maker a build names as its platform factory.
CQvtPlatformFactory* NewPlatformFactory9x();

} // namespace Qvt
