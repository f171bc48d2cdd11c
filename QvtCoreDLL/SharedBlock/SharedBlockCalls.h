// The calls through which a module reaches the named mutexes and the shared
// block: the core's own implementation inside the core library, its exports
// everywhere else (the console reaches them through its core interface).
// The scope guards of QvtSyncHelpers.h take one, so every module holds the
// block and the mutexes the same way whichever side of the library it is on.
#pragma once

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedBlock.h"

namespace Qvt {

class SharedMemory;

// Each call answers the pair the export of the same name fills.
class ISharedBlockCalls {
public:
    virtual ~ISharedBlockCalls() = default;
    virtual CErrorState QvtWaitNamedMutex(Win32::HANDLE mutex, uint32_t milliseconds) = 0;
    virtual CErrorState QvtReleaseNamedMutex(Win32::HANDLE mutex) = 0;
    virtual CErrorState QvtOpenSharedMemory(SharedMemory** sharedMemory, Win32::HANDLE* mutex) = 0;
    virtual CErrorState QvtGetSharedBlock(SharedMemory* sharedMemory, QvtSharedBlock** block) = 0;
    virtual void QvtCloseSharedMemory(SharedMemory* sharedMemory, Win32::HANDLE mutex) = 0;
};

// The core's own calls (QvtNamedMutexApi.h, QvtSharedMemoryApi.h), for code
// inside the core library and the modules that carry their own build of it.
ISharedBlockCalls& CoreSharedBlockCalls();

} // namespace Qvt
