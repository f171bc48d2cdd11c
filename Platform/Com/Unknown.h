// The base interfaces (IUnknown, IClassFactory, IDispatch) and the
// implementation that every object of ours shares: an atomic reference
// count, QueryInterface over the interfaces a class lists, aggregation by a
// controlling outer object, and the module's lock count that keeps a server
// loaded (or running) while objects or locks exist.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "Platform/Com/ComTypes.h"

namespace Qvt::Win32 {

struct IUnknown {
    static constexpr const IID& kIid = IID_IUnknown;
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    static constexpr const IID& kIid = IID_IClassFactory;
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Late binding: its slots are here so that the interfaces derived from it
// keep their method order; nothing of ours binds late, so every object
// answers E_NOTIMPL in them (DispatchSlots below).
struct IDispatch : IUnknown {
    static constexpr const IID& kIid = IID_IDispatch;
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, DWORD locale, void** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, void* names, UINT count, DWORD locale, LONG* ids) = 0;
    virtual HRESULT Invoke(LONG id, REFIID iid, DWORD locale, WORD flags, void* parameters, void* result,
                           void* exception, UINT* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

} // namespace Qvt::Win32

namespace Qvt::Com {

using namespace Qvt::Win32;

// The module's lock count: living objects, class factories handed out and
// LockServer calls. A library may unload, and a local server end, at 0.
void ModuleLock();
void ModuleUnlock();
ULONG ModuleLockCount();

// IDispatch's slots answering E_NOTIMPL, for an interface `I` derived from
// it.
template <class I>
struct DispatchSlots : I {
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(UINT, DWORD, void** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, void*, UINT, DWORD, LONG*) override { return E_NOTIMPL; }
    HRESULT Invoke(LONG, REFIID, DWORD, WORD, void*, void*, void*, UINT*) override { return E_NOTIMPL; }

protected:
    ~DispatchSlots() = default;
};

// The identity and count of one object. Without an outer, the object's own
// (non-delegating) IUnknown controls it; aggregated, every interface's
// IUnknown methods go to the outer, which holds the inner IUnknown.
class CObjectRoot {
public:
    CObjectRoot(const CObjectRoot&) = delete;
    CObjectRoot& operator=(const CObjectRoot&) = delete;

    // The IUnknown that counts this object: what an outer keeps.
    IUnknown* InnerUnknown() { return &mInner; }

protected:
    explicit CObjectRoot(IUnknown* outer);
    virtual ~CObjectRoot();

    // The interface of this object that `iid` names, IUnknown excepted, or
    // null.
    virtual void* FindInterface(REFIID iid) = 0;

    HRESULT ControllingQueryInterface(REFIID iid, void** object) { return mControlling->QueryInterface(iid, object); }
    ULONG ControllingAddRef() { return mControlling->AddRef(); }
    ULONG ControllingRelease() { return mControlling->Release(); }

private:
    struct CInner final : IUnknown {
        explicit CInner(CObjectRoot* owner) : root(owner) {}
        HRESULT QueryInterface(REFIID iid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        CObjectRoot* root;
    };

    CInner mInner{this};
    IUnknown* mControlling;
    std::atomic<ULONG> mCount{0};
};

// An object implementing `Interfaces...`: QueryInterface answers each of
// them by its kIid (and IDispatch, when one of them derives from it).
template <class... Interfaces>
class CObject : public CObjectRoot, public Interfaces... {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override { return ControllingQueryInterface(iid, object); }
    ULONG AddRef() override { return ControllingAddRef(); }
    ULONG Release() override { return ControllingRelease(); }

protected:
    explicit CObject(IUnknown* outer = nullptr) : CObjectRoot(outer) {}

    void* FindInterface(REFIID iid) override
    {
        void* found = nullptr;
        ((found = found ? found : Match<Interfaces>(iid)), ...);
        return found;
    }

private:
    template <class I>
    void* Match(REFIID iid)
    {
        if (iid == I::kIid)
            return static_cast<I*>(this);
        if constexpr (std::is_base_of_v<IDispatch, I>) {
            if (iid == IID_IDispatch)
                return static_cast<IDispatch*>(static_cast<I*>(this));
        }
        return nullptr;
    }
};

// Makes an object of class `T` (constructed from the outer and `arguments`)
// and asks it for `iid`. An outer may only ask for IUnknown (the inner one
// is handed out); the object is freed again when the answer fails.
template <class T, class... Arguments>
HRESULT CreateObject(IUnknown* outer, REFIID iid, void** object, Arguments&&... arguments)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer && !(iid == IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    T* made = new (std::nothrow) T(outer, std::forward<Arguments>(arguments)...);
    if (!made)
        return E_OUTOFMEMORY;
    IUnknown* inner = made->InnerUnknown();
    inner->AddRef();
    const HRESULT result = outer ? (*object = inner, inner->AddRef(), S_OK) : inner->QueryInterface(iid, object);
    inner->Release();
    return result;
}

// A class factory for class `T`, whose constructor takes the outer.
template <class T>
class CClassFactory final : public CObject<IClassFactory> {
public:
    explicit CClassFactory(IUnknown* outer) : CObject(outer) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        return CreateObject<T>(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override
    {
        lock ? ModuleLock() : ModuleUnlock();
        return S_OK;
    }
};

// Releases an interface pointer it holds.
template <class I>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(const CComPtr&) = delete;
    CComPtr& operator=(const CComPtr&) = delete;
    CComPtr(CComPtr&& other) noexcept : mPointer(other.Detach()) {}
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        Reset(other.Detach());
        return *this;
    }
    ~CComPtr() { Reset(); }

    I* Get() const { return mPointer; }
    I* operator->() const { return mPointer; }
    explicit operator bool() const { return mPointer != nullptr; }
    // The slot an out argument fills; whatever was held is released first.
    I** Out()
    {
        Reset();
        return &mPointer;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    I* Detach()
    {
        I* held = mPointer;
        mPointer = nullptr;
        return held;
    }
    void Reset(I* pointer = nullptr)
    {
        if (mPointer)
            mPointer->Release();
        mPointer = pointer;
    }

private:
    I* mPointer = nullptr;
};

} // namespace Qvt::Com
