/*
 * Keeps the process-wide module lock count and the counting behind every object. Each CObjectRoot
 * holds one module lock from construction to destruction, and its inner IUnknown keeps the
 * object's reference count.
 */
#include "Platform/Com/Unknown.h"

namespace Qvt::Com {
namespace {

std::atomic<ULONG> gModuleLocks{0};

} // namespace

void ModuleLock()
{
    gModuleLocks.fetch_add(1, std::memory_order_relaxed);
}

void ModuleUnlock()
{
    gModuleLocks.fetch_sub(1, std::memory_order_acq_rel);
}

ULONG ModuleLockCount()
{
    return gModuleLocks.load(std::memory_order_acquire);
}

// Unaggregated, the object's own inner IUnknown controls it.
CObjectRoot::CObjectRoot(IUnknown* outer) : mControlling(outer ? outer : &mInner)
{
    ModuleLock();
}

CObjectRoot::~CObjectRoot()
{
    ModuleUnlock();
}

HRESULT CObjectRoot::CInner::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = iid == IID_IUnknown ? static_cast<IUnknown*>(this) : root->FindInterface(iid);
    if (!*object)
        return E_NOINTERFACE;
    // The interface's own AddRef: the outer's count when aggregated.
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

ULONG CObjectRoot::CInner::AddRef()
{
    return root->mCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

// At zero the object is deleted through the virtual destructor, which releases its module lock.
ULONG CObjectRoot::CInner::Release()
{
    const ULONG left = root->mCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete root;
    return left;
}

} // namespace Qvt::Com
