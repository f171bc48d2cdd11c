// CQvtPlatformFactory: the one factory of a driver build, and the driver's
// one seam for tests. It makes the system-dependent objects behind the
// driver's façades (adapter, mount service, control hook, ASPI layer,
// buffer mapper), so that every other class is the same in each build, and
// hands out the unit table, its units and the image chain, which are the
// driver's own in every build. The driver entry makes it through the
// build's parts (DriverParts.h); each façade asks it for its inner object
// and gives the object back to it.
#pragma once

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CQvtScsiAdapter;
class CQvtMountService;
class CQvtControlHook;
class CQvtAspiLayer;
class CQvtBufferMapper;
class CQvtUnitTable;
class CQvtLogicalUnit;
class CQvtImageChain;

class CQvtPlatformFactory : public CErrorState, public CHeapObject {
public:
    // Create-once through the build's maker: -99998 without memory, -99995
    // when the build names none, else the factory's construction error.
    static CErrorState CreateInstance();
    static CQvtPlatformFactory* Instance() { return sInstance; }
    static void DestroyInstance();

    virtual ~CQvtPlatformFactory() = default;
    CQvtPlatformFactory(const CQvtPlatformFactory&) = delete;
    CQvtPlatformFactory& operator=(const CQvtPlatformFactory&) = delete;

    // Each create allocates and constructs its object: -99998 without
    // memory; an object whose construction failed is deleted and its error
    // answered; on failure *object is null. DestroyObject deletes the object
    // (when there is one) and clears the pointer.
    virtual CErrorState CreateAdapter(CQvtScsiAdapter** adapter) = 0;
    virtual void DestroyObject(CQvtScsiAdapter** adapter);
    virtual CErrorState CreateMountService(CQvtMountService** service) = 0;
    virtual void DestroyObject(CQvtMountService** service);
    virtual CErrorState CreateControlHook(CQvtControlHook** hook) = 0;
    virtual void DestroyObject(CQvtControlHook** hook);
    virtual CErrorState CreateAspiLayer(CQvtAspiLayer** layer) = 0;
    virtual void DestroyObject(CQvtAspiLayer** layer);
    virtual CErrorState CreateBufferMapper(CQvtBufferMapper** mapper) = 0;
    virtual void DestroyObject(CQvtBufferMapper** mapper);
    // The driver's own unit table, and a disk unit or a CD unit of its own
    // classes, not yet on the bus, by the rule above; the caller deletes
    // what it was given.
    virtual CErrorState CreateUnitTable(CQvtUnitTable** table);
    virtual CErrorState CreateUnit(bool isDisk, CQvtLogicalUnit** unit);
    // The image chain a mount opens and a restored unit reopens.
    virtual CQvtImageChain& ImageChain();

protected:
    CQvtPlatformFactory() = default;

    // A create operation's work, by the rule above.
    template <class Made, class Base>
    static CErrorState Make(Base** object) { return Keep<Base>(new Made, object); }
    // The same through a maker the build names: -99995 without one.
    template <class Base>
    static CErrorState MakeWith(Base* (*make)(), Base** object)
    {
        *object = nullptr;
        return make != nullptr ? Keep(make(), object) : CErrorState(eQvtError_FeatureUnavailable);
    }
    // Hands out what was made (null: no memory), unless its construction
    // failed.
    template <class Base>
    static CErrorState Keep(Base* made, Base** object);

private:
    static CQvtPlatformFactory* sInstance;
};

template <class Base>
CErrorState CQvtPlatformFactory::Keep(Base* made, Base** object)
{
    *object = nullptr;
    if (made == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    if (made->IsError()) {
        const CErrorState error = made->ErrorState();
        delete made;
        return error;
    }
    *object = made;
    return {};
}

} // namespace Qvt
