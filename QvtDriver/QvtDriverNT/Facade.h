// A façade: a driver singleton over an inner object that the platform
// factory makes for the build. Construction asks the factory for the inner
// object (its outcome is the façade's construction error); destruction gives
// it back. Initialize and Uninitialize forward to the inner object; every
// other operation of a façade is a plain member that forwards to it.
#pragma once

#include "Base/QvtAssert.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"

namespace Qvt {

template <class Inner, CErrorState (CQvtPlatformFactory::*kCreate)(Inner**)>
class CQvtFacade : public CQvtDriverComponent {
public:
    ~CQvtFacade() override
    {
        if (mInner != nullptr)
            CQvtPlatformFactory::Instance()->DestroyObject(&mInner);
    }

    CErrorState Initialize() override { return mInner->Initialize(); }
    void Uninitialize() override { mInner->Uninitialize(); }

    Inner* InnerObject() const { return mInner; }

protected:
    CQvtFacade()
    {
        QVT_ASSERT(CQvtPlatformFactory::Instance() != nullptr);
        SetErrorState((CQvtPlatformFactory::Instance()->*kCreate)(&mInner));
    }

    Inner* mInner = nullptr;
};

} // namespace Qvt
