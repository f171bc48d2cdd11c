#include "QvtCoreDLL/SharedBlock/SharedBlockCalls.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedMemoryApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"

namespace Qvt {
namespace {

class CCoreSharedBlockCalls final : public ISharedBlockCalls {
public:
    CErrorState QvtWaitNamedMutex(Win32::HANDLE mutex, uint32_t milliseconds) override
    {
        CErrorState error;
        Qvt::QvtWaitNamedMutex(&error, mutex, milliseconds);
        return error;
    }

    CErrorState QvtReleaseNamedMutex(Win32::HANDLE mutex) override
    {
        CErrorState error;
        Qvt::QvtReleaseNamedMutex(&error, mutex);
        return error;
    }

    CErrorState QvtOpenSharedMemory(SharedMemory** sharedMemory, Win32::HANDLE* mutex) override
    {
        CErrorState error;
        Qvt::QvtOpenSharedMemory(&error, sharedMemory, mutex);
        return error;
    }

    CErrorState QvtGetSharedBlock(SharedMemory* sharedMemory, QvtSharedBlock** block) override
    {
        CErrorState error;
        Qvt::QvtGetSharedBlock(&error, sharedMemory, block);
        return error;
    }

    void QvtCloseSharedMemory(SharedMemory* sharedMemory, Win32::HANDLE mutex) override
    {
        Qvt::QvtCloseSharedMemory(sharedMemory, mutex);
    }
};

} // namespace

ISharedBlockCalls& CoreSharedBlockCalls()
{
    // Never destroyed: guards may still run while static objects go.
    static CCoreSharedBlockCalls& calls = *new CCoreSharedBlockCalls;
    return calls;
}

// The guards' forms on the core's own calls live here, so that a module that
// reaches the core through its exports links none of its internals.
CSyncMutexHelper::CSyncMutexHelper(Win32::HANDLE mutex) : CSyncMutexHelper(CoreSharedBlockCalls(), mutex) {}

CQvtShareMemoryHelper::CQvtShareMemoryHelper() : CQvtShareMemoryHelper(CoreSharedBlockCalls()) {}

CQvtShareMemoryHelper::CQvtShareMemoryHelper(SharedMemory* sharedMem, Win32::HANDLE mutex)
    : CQvtShareMemoryHelper(CoreSharedBlockCalls(), sharedMem, mutex)
{
}

} // namespace Qvt
