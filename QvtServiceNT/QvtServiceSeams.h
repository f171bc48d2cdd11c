// Where the service reaches beyond itself at the points tests must take
// over: the pause before the log-off work, the driver interface each
// handling makes, the shared block, and the maker of the audio thread. The
// defaults call the core library and the system.
#pragma once

#include <functional>
#include <memory>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "Platform/Service/Thread.h"

namespace Qvt {

class IQvtDriverAPI;
class SharedMemory;

struct SQvtServiceSeams {
    std::function<void(Win32::DWORD milliseconds)> sleep;
    // QvtCreateDriverAPI's form; what it makes is destroyed with
    // QvtDestroyDriverAPI, so its mutex is one of the core's.
    std::function<void(CErrorState* error, IQvtDriverAPI** driver, Win32::HANDLE* mutex)> createDriverAPI;
    // QvtOpenSharedMemory's form.
    std::function<void(CErrorState* error, SharedMemory** sharedMemory, Win32::HANDLE* mutex)> openSharedMemory;
    // Makes the audio player thread, suspended, over the stop event;
    // `error` receives its construction error.
    std::function<std::unique_ptr<Service::TThread>(Win32::HANDLE stopEvent, CErrorState& error)> makeAudioThread;
};

// The core's exports, the system's sleep and the audio player thread.
SQvtServiceSeams DefaultServiceSeams();

} // namespace Qvt
