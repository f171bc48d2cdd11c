/*
 * Forwards each console core call to the core library's function of the same name with the same
 * arguments, returning its result unchanged. The five shared-block calls are written out; the rest
 * are generated from QVT_CONSOLE_CORE_CALLS, the same list the header declares from.
 */
#include "QvtMainUI/ConsoleCore.h"

#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt {

CErrorState CConsoleCore::QvtWaitNamedMutex(HANDLE mutex, uint32_t milliseconds)
{
    return Core::QvtWaitNamedMutex(mutex, milliseconds);
}

CErrorState CConsoleCore::QvtReleaseNamedMutex(HANDLE mutex)
{
    return Core::QvtReleaseNamedMutex(mutex);
}

CErrorState CConsoleCore::QvtOpenSharedMemory(SharedMemory** sharedMemory, HANDLE* mutex)
{
    return Core::QvtOpenSharedMemory(sharedMemory, mutex);
}

CErrorState CConsoleCore::QvtGetSharedBlock(SharedMemory* sharedMemory, QvtSharedBlock** block)
{
    return Core::QvtGetSharedBlock(sharedMemory, block);
}

void CConsoleCore::QvtCloseSharedMemory(SharedMemory* sharedMemory, HANDLE mutex)
{
    Core::QvtCloseSharedMemory(sharedMemory, mutex);
}

// For X(bool, QvtCloseSyncHandle, (HANDLE handle), (handle)) this yields bool
// CConsoleCore::QvtCloseSyncHandle(HANDLE handle) { return Core::QvtCloseSyncHandle(handle); };
// for void results, returning a void call is valid C++.
#define QVT_FORWARD_CONSOLE_CORE_CALL(result, name, parameters, arguments) \
    result CConsoleCore::name parameters                                  \
    {                                                                     \
        return Core::name arguments;                                      \
    }
// One definition per list entry, each matching an override declared in the header.
QVT_CONSOLE_CORE_CALLS(QVT_FORWARD_CONSOLE_CORE_CALL)
#undef QVT_FORWARD_CONSOLE_CORE_CALL

} // namespace Qvt
