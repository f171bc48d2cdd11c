// CQvtPlatformFactoryNT: the NT build's platform factory. It makes the NT
// adapter, control hook, buffer mapper, mount service and ASPI layer.
#pragma once

#include "QvtDriver/QvtDriverNT/PlatformFactory.h"

namespace Qvt {

class CQvtPlatformFactoryNT : public CQvtPlatformFactory {
public:
    CErrorState CreateAdapter(CQvtScsiAdapter** adapter) override;
    CErrorState CreateMountService(CQvtMountService** service) override;
    CErrorState CreateControlHook(CQvtControlHook** hook) override;
    CErrorState CreateAspiLayer(CQvtAspiLayer** layer) override;
    CErrorState CreateBufferMapper(CQvtBufferMapper** mapper) override;
};

// The maker a build names as its platform factory.
CQvtPlatformFactory* NewPlatformFactoryNT();

} // namespace Qvt
