// The platform layer's implementation objects and the factory that makes
// them. The portable code reaches files, locks and threads only through the
// façades (QvtFile.h, QvtSync.h) and CThreadImp; one factory singleton per
// build makes their implementations: the Win32 factory in user mode, a kernel
// factory in each driver build. Every platform keeps the slots in this order.
#pragma once

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CFileImp;
class CMutexImp;
class CThreadImp;
class CSpinLockImp;
class CSemaphoreImp;

// Base of every implementation object; its pair holds the construction error.
class CImp : public CErrorState, public CHeapObject {
public:
    virtual ~CImp() = default;

protected:
    CImp() = default;
};

class CImpFactory : public CErrorState, public CHeapObject {
public:
    virtual ~CImpFactory() = default;

    // Each create makes and constructs an object: -99998 when memory runs
    // out; an object whose construction failed is deleted and its error
    // returned. On failure the out pointer is null. Each destroy deletes the
    // object and sets the pointer to null.
    virtual CErrorState CreateFileImp(CFileImp** imp) = 0;
    virtual void DestroyFileImp(CFileImp** imp) = 0;
    virtual CErrorState CreateMutexImp(CMutexImp** imp) = 0;
    virtual void DestroyMutexImp(CMutexImp** imp) = 0;
    virtual CErrorState CreateThreadImp(CThreadImp** imp) = 0;
    virtual void DestroyThreadImp(CThreadImp** imp) = 0;
    virtual CErrorState CreateSpinLockImp(CSpinLockImp** imp) = 0;
    virtual void DestroySpinLockImp(CSpinLockImp** imp) = 0;
    virtual CErrorState CreateSemaphoreImp(CSemaphoreImp** imp) = 0;
    virtual void DestroySemaphoreImp(CSemaphoreImp** imp) = 0;

protected:
    CImpFactory() = default;
};

// The factory the façades ask: the one a platform's CreateInstance installed.
// It exists from the module's start to its end, before and after every façade.
class CCommonImpFactory : public CImpFactory {
public:
    static CCommonImpFactory* Instance() { return sInstance; }

    void DestroyFileImp(CFileImp** imp) override;
    void DestroyMutexImp(CMutexImp** imp) override;
    void DestroyThreadImp(CThreadImp** imp) override;
    void DestroySpinLockImp(CSpinLockImp** imp) override;
    void DestroySemaphoreImp(CSemaphoreImp** imp) override;

protected:
    CCommonImpFactory() = default;

    static void Install(CCommonImpFactory* factory) { sInstance = factory; }

    // A platform's CreateInstance and DestroyInstance: make the platform's
    // factory once and install it; delete the installed one.
    template <class Factory>
    static CErrorState InstallNew();
    static void DestroyInstalled()
    {
        delete sInstance;
        sInstance = nullptr;
    }

    // Makes an Imp for a create slot, by the rule above.
    template <class Imp, class Base>
    static CErrorState Make(Base** imp);

private:
    static CCommonImpFactory* sInstance;
};

template <class Imp, class Base>
CErrorState CCommonImpFactory::Make(Base** imp)
{
    *imp = nullptr;
    Imp* made = new Imp;
    if (made == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    if (made->IsError()) {
        const CErrorState error = made->ErrorState();
        delete made;
        return error;
    }
    *imp = made;
    return {};
}

template <class Factory>
CErrorState CCommonImpFactory::InstallNew()
{
    if (sInstance != nullptr)
        return {};
    Factory* factory = nullptr;
    const CErrorState error = Make<Factory>(&factory);
    if (error.IsntError())
        Install(factory);
    return error;
}

} // namespace Qvt
