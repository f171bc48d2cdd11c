// The SCSI port VxD's description block and DeviceIoControl calls to it,
// VWIN32's completions and event handles, the VxD loader and its
// module-free service with the hooks on it.
#include "Platform/Win9x/Vxd.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/VxdHost.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {

struct PE_MODULE {
    void* entryPoint;
};

namespace {

constexpr uint32_t kErrorNotSupported = 50;

// The control procedure may be replaced through the atomic DDB_Control_Proc. VxdLeftovers counts a
// replaced procedure as a hook, and ResetVxd puts this one back.
DDB gScsiPortDdb{SCSIPORT_DEVICE_ID, {'S', 'C', 'S', 'I', 'P', 'O', 'R', 'T'}, &Host::ScsiPortOwnControl};
// When false, Get_DDB answers null for both the ID and the name.
std::atomic<bool> gScsiPortPresent{true};

// Calls of the port's own procedure, and VWIN32's completion tokens.
struct SVwin32 {
    std::mutex mutex;
    std::condition_variable completed;
    std::vector<Host::SPortControlCall> portCalls;
    // Overlapped calls take increasing tokens from here, and a token is never issued twice.
    uintptr_t nextToken = 0x100;
    // Tokens handed out by SendDeviceIoControl that have not completed yet.
    std::set<uintptr_t> pending;
    // Tokens that completed but have not yet been consumed by AwaitCompletion.
    std::set<uintptr_t> done;
    // Completions of tokens that were not pending, such as a second completion or a token never
    // issued.
    uint32_t unknown = 0;
    // Each handle owns a duplicate of the host's eventfd, which is closed on handle close or
    // reset.
    std::map<VXDHANDLE, int> events;
    // Event handles start here, because OpenVxDHandle answers 0 on failure.
    VXDHANDLE nextEvent = 0x1000;
};

SVwin32& Vwin32()
{
    static SVwin32* state = new SVwin32; // lives as long as any worker may complete a call
    return *state;
}

// The module-free service: its hooks from the bottom up, and the handler
// at the top; guarded by the ring-0 lock.
struct SServiceHook {
    FREE_MODULE_HOOK hook;
    // Points at the hooker's own variable, which holds the handler below this hook;
    // Unhook_Device_Service rewrites it through this pointer.
    FREE_MODULE_HOOK* previous;
    bool installed;
};

struct SLoader {
    // Unhooked entries are only marked as not installed, and only ResetVxd erases them.
    std::deque<SServiceHook> hooks;
    // Null means the loader's own handler is at the top.
    FREE_MODULE_HOOK top = nullptr;
    // A deque keeps each module's address stable as more are added, since that address is the
    // module's handle.
    std::deque<PE_MODULE> modules;
    std::set<HPEMODULE> loaded;
    // One entry per call that reaches the loader's handler, with the hook counts installed at that
    // moment.
    std::vector<Host::SFreedModule> freed;
};

SLoader& Loader()
{
    static SLoader* loader = new SLoader;
    return *loader;
}

uint32_t InstalledServiceHooks()
{
    uint32_t count = 0;
    for (const SServiceHook& hook : Loader().hooks)
        count += hook.installed;
    return count;
}

// The loader's own handler, below every hook.
uint32_t LoaderFreeModule(HPEMODULE module, void*)
{
    SLoader& loader = Loader();
    loader.freed.push_back({module, InstalledServiceHooks(), detail::InstalledFileSystemHooks()});
    // Answers 0 when the module was loaded and is now removed, and 1 for an unknown module or one
    // already freed.
    return loader.loaded.erase(module) != 0 ? 0 : 1;
}

FREE_MODULE_HOOK Top()
{
    SLoader& loader = Loader();
    return loader.top != nullptr ? loader.top : &LoaderFreeModule;
}

} // namespace

DDB* Get_DDB(uint16_t deviceId, const char* name)
{
    RequireRing0("Get_DDB");
    detail::LogVmmCall("Get_DDB", deviceId);
    // A lookup by name happens only with ID 0, and it compares at most 8 characters.
    const bool named = deviceId == 0 && name != nullptr && std::strncmp(name, gScsiPortDdb.DDB_Name, 8) == 0;
    if ((deviceId == SCSIPORT_DEVICE_ID || named) && gScsiPortPresent)
        return &gScsiPortDdb;
    return nullptr;
}

uint32_t _PELDR_FreeModule(HPEMODULE module, void* reserved)
{
    RequireRing0("_PELDR_FreeModule");
    // The call enters at the topmost hook, which is expected to chain through its *previous down
    // to LoaderFreeModule.
    return Top()(module, reserved);
}

void* _PELDR_GetEntryPoint(HPEMODULE module)
{
    RequireRing0("_PELDR_GetEntryPoint");
    // A freed module answers null, although its record stays in the deque.
    return Loader().loaded.count(module) != 0 ? module->entryPoint : nullptr;
}

bool Hook_Device_Service(uint32_t service, FREE_MODULE_HOOK hook, FREE_MODULE_HOOK* previous)
{
    RequireRing0("Hook_Device_Service");
    detail::LogVmmCall("Hook_Device_Service", service);
    *previous = nullptr;
    SLoader& loader = Loader();
    if (service != kPELDR_FreeModule || detail::TakeVmmFault("Hook_Device_Service"))
        return false;
    for (const SServiceHook& installed : loader.hooks) {
        if (installed.installed && installed.hook == hook)
            return false;
    }
    *previous = Top();
    loader.hooks.push_back({hook, previous, true});
    loader.top = hook;
    return true;
}

bool Unhook_Device_Service(uint32_t service, FREE_MODULE_HOOK hook)
{
    RequireRing0("Unhook_Device_Service");
    detail::LogVmmCall("Unhook_Device_Service", service);
    SLoader& loader = Loader();
    for (SServiceHook& removed : loader.hooks) {
        if (!removed.installed || removed.hook != hook || service != kPELDR_FreeModule)
            continue;
        removed.installed = false;
        if (loader.top == hook) {
            // Unhooking B from the example above makes A the top again; unhooking the last hook
            // restores null.
            loader.top = *removed.previous == &LoaderFreeModule ? nullptr : *removed.previous;
            return true;
        }
        // Unhooking A while B stays rewrites B's *previous from A to LoaderFreeModule, so B's
        // chain skips A.
        for (SServiceHook& above : loader.hooks) {
            if (above.installed && *above.previous == hook)
                *above.previous = *removed.previous;
        }
        return true;
    }
    // False when the hook is not installed or the service is not the module-free one.
    return false;
}

void VWIN32_DIOCCompletionRoutine(uintptr_t token)
{
    RequireRing0("VWIN32_DIOCCompletionRoutine");
    detail::LogVmmCall("VWIN32_DIOCCompletionRoutine", token);
    SVwin32& state = Vwin32();
    std::lock_guard lock(state.mutex);
    if (state.pending.erase(token) == 0) {
        ++state.unknown;
        return;
    }
    state.done.insert(token);
    // Wakes every waiter, since waiters may be waiting for different tokens.
    state.completed.notify_all();
}

void _VWIN32_SetWin32Event(VXDHANDLE event)
{
    RequireRing0("_VWIN32_SetWin32Event");
    detail::LogVmmCall("_VWIN32_SetWin32Event", event);
    SVwin32& state = Vwin32();
    std::lock_guard lock(state.mutex);
    const auto found = state.events.find(event);
    if (found != state.events.end())
        static_cast<void>(::eventfd_write(found->second, 1));
}

void _VWIN32_CloseVxDHandle(VXDHANDLE event)
{
    RequireRing0("_VWIN32_CloseVxDHandle");
    detail::LogVmmCall("_VWIN32_CloseVxDHandle", event);
    SVwin32& state = Vwin32();
    std::lock_guard lock(state.mutex);
    const auto found = state.events.find(event);
    if (found == state.events.end())
        return;
    ::close(found->second);
    state.events.erase(found);
}

namespace detail {

void VxdLeftovers(std::string& text)
{
    // A replaced procedure counts as one hook, however many are chained behind it.
    if (gScsiPortDdb.DDB_Control_Proc.load() != &Host::ScsiPortOwnControl)
        AppendCount(text, 1, "control procedure hooks");
    AppendCount(text, InstalledServiceHooks(), "service hooks");
    SVwin32& state = Vwin32();
    std::lock_guard lock(state.mutex);
    AppendCount(text, state.events.size(), "VxD event handles");
}

void ResetVxd()
{
    gScsiPortDdb.DDB_Control_Proc = &Host::ScsiPortOwnControl;
    gScsiPortPresent = true;
    SLoader& loader = Loader();
    loader.hooks.clear();
    loader.top = nullptr;
    loader.loaded.clear();
    loader.freed.clear();
    SVwin32& state = Vwin32();
    std::lock_guard lock(state.mutex);
    state.portCalls.clear();
    state.pending.clear();
    state.done.clear();
    state.unknown = 0;
    for (const auto& [handle, fd] : state.events)
        ::close(fd);
    state.events.clear();
}

} // namespace detail

namespace Host {

void SetScsiPortVxdPresent(bool present)
{
    gScsiPortPresent = present;
}

// Records every call. Messages other than DeviceIoControl, and the open and close codes, answer
// {0, false}; every other code answers {50, true}.
CONTROL_RESULT ScsiPortOwnControl(uint32_t message, DIOCPARAMETERS* parameters)
{
    const uint32_t code = parameters != nullptr ? parameters->dwIoControlCode : 0;
    {
        SVwin32& state = Vwin32();
        std::lock_guard lock(state.mutex);
        state.portCalls.push_back({message, code});
    }
    if (message != W32_DEVICEIOCONTROL || code == DIOC_OPEN || code == DIOC_CLOSEHANDLE)
        return {0, false};
    return {kErrorNotSupported, true};
}

std::vector<SPortControlCall> PortControlCalls()
{
    SVwin32& state = Vwin32();
    std::lock_guard lock(state.mutex);
    return state.portCalls;
}

CONTROL_RESULT SendDeviceIoControl(DIOCPARAMETERS& parameters, Nt::Host::CUserBufferTable* buffers)
{
    Nt::Host::CUserBufferTable own;
    // Without a caller's table, the buffers are registered in a local one that lives only for this
    // call.
    Nt::Host::CUserBufferTable& table = buffers != nullptr ? *buffers : own;
    if (parameters.lpvInBuffer != nullptr && parameters.cbInBuffer != 0)
        table.Register(parameters.lpvInBuffer, parameters.cbInBuffer);
    // An output buffer that is the input buffer is not registered twice.
    if (parameters.lpvOutBuffer != nullptr && parameters.cbOutBuffer != 0 &&
        parameters.lpvOutBuffer != parameters.lpvInBuffer)
        table.Register(parameters.lpvOutBuffer, parameters.cbOutBuffer);
    if (parameters.lpoOverlapped != nullptr) {
        SVwin32& state = Vwin32();
        std::lock_guard lock(state.mutex);
        // The token goes into the overlapped block's Internal field, where WaitForCompletion and
        // AwaitCompletion can find it.
        parameters.lpoOverlapped->Internal = state.nextToken++;
        state.pending.insert(parameters.lpoOverlapped->Internal);
    }
    // Makes the table the current user buffers, so _LinPageLock finds them, and holds the ring-0
    // lock while the control procedure runs.
    Nt::Host::CUserBufferScope scope(&table);
    CRing0Scope ring0;
    return gScsiPortDdb.DDB_Control_Proc.load()(W32_DEVICEIOCONTROL, &parameters);
}

bool WaitForCompletion(uintptr_t token, uint32_t milliseconds)
{
    SVwin32& state = Vwin32();
    std::unique_lock lock(state.mutex);
    // Answers false on time-out and leaves the token in done, unlike AwaitCompletion.
    return state.completed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [&] { return state.done.count(token) != 0; });
}

void AwaitCompletion(uintptr_t token)
{
    SVwin32& state = Vwin32();
    std::unique_lock lock(state.mutex);
    // Waits without a time-out and removes the token, so done does not grow.
    state.completed.wait(lock, [&] { return state.done.count(token) != 0; });
    state.done.erase(token);
}

uint32_t UnknownCompletions()
{
    SVwin32& state = Vwin32();
    std::lock_guard lock(state.mutex);
    return state.unknown;
}

HPEMODULE LoadModule(void* entryPoint)
{
    // The loader's state is guarded by the ring-0 lock.
    CRing0Scope ring0;
    SLoader& loader = Loader();
    HPEMODULE module = &loader.modules.emplace_back(PE_MODULE{entryPoint});
    loader.loaded.insert(module);
    return module;
}

uint32_t FreeModule(HPEMODULE module)
{
    CRing0Scope ring0;
    return _PELDR_FreeModule(module, nullptr);
}

std::vector<SFreedModule> FreedModules()
{
    CRing0Scope ring0;
    return Loader().freed;
}

VXDHANDLE OpenVxDHandle(int eventFd)
{
    // Duplicates the fd with close-on-exec, so the caller keeps ownership of its own fd; a failed
    // duplicate answers handle 0.
    const int copy = ::fcntl(eventFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return 0;
    SVwin32& state = Vwin32();
    std::lock_guard lock(state.mutex);
    const VXDHANDLE handle = state.nextEvent++;
    state.events.emplace(handle, copy);
    return handle;
}

} // namespace Host
} // namespace W9x
