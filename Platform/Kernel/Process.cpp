/*
 * Keeps the processes the host has entered in one mutex-guarded table, each with its credentials
 * and its own map from handle values to shared kernel objects. A thread-local id says which
 * process the calling thread acts for: CProcessScope sets and restores it, and
 * PsGetCurrentProcessId and ReferenceProcessHandle read it. The handles hold shared references, so
 * closing a handle or exiting a process drops the table's reference, and the objects are destroyed
 * only after the lock is given up. ZwOpenProcess copies a running process's credentials into a new
 * process object and puts it under a kernel handle.
 */
#include "Platform/Kernel/Process.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "Platform/Kernel/KernelThread.h"
#include "Platform/Kernel/ProcessInternal.h"

namespace Nt {
namespace {

// Each thread starts out acting for the System process until a CProcessScope changes it.
thread_local ULONG tProcessId = kSystemProcessId;

// Ids of entered processes; multiples of four, as the platform hands out,
// and far from the ids tests use for processes they never enter.
constexpr ULONG kFirstProcessId = 0x10000;

// lastHandle only grows, so a closed handle value is not handed out again by Insert in the same
// process.
struct SProcess {
    Host::SCredentials credentials;
    std::map<HANDLE, std::shared_ptr<CKernelObject>> handles;
    uintptr_t lastHandle = 0;
};

// Holds its own copy of the credentials, so the object stays usable after the process exits and
// its entry leaves the table.
class CProcessObjectImp : public detail::CProcessObject {
public:
    explicit CProcessObjectImp(Host::SCredentials credentials) : mCredentials(std::move(credentials)) {}
    const Host::SCredentials& Credentials() const override { return mCredentials; }

private:
    Host::SCredentials mCredentials;
};

class CProcessTable {
public:
    static CProcessTable& Instance()
    {
        static CProcessTable* table = new CProcessTable; // lives as long as any thread may ask
        return *table;
    }

    ULONG Create(const Host::SCredentials& credentials)
    {
        std::lock_guard lock(mMutex);
        // Ids run 0x10000, 0x10004, 0x10008 and so on. mLastId never goes down and Exit leaves it
        // alone, so no id is repeated.
        mLastId = mLastId == 0 ? kFirstProcessId : mLastId + 4;
        mProcesses[mLastId].credentials = credentials;
        return mLastId;
    }

    void Exit(ULONG id)
    {
        // Declared before the lock_guard, so it is destroyed after the mutex is released; the
        // objects' destructors then run unlocked.
        std::map<HANDLE, std::shared_ptr<CKernelObject>> handles; // released outside the lock
        std::lock_guard lock(mMutex);
        const auto found = mProcesses.find(id);
        // An unknown id, or one that has already exited, is ignored.
        if (found == mProcesses.end())
            return;
        handles = std::move(found->second.handles);
        mProcesses.erase(found);
    }

    bool Credentials(ULONG id, Host::SCredentials& credentials)
    {
        std::lock_guard lock(mMutex);
        const auto found = mProcesses.find(id);
        if (found == mProcesses.end())
            return false;
        credentials = found->second.credentials;
        return true;
    }

    HANDLE Insert(ULONG id, std::shared_ptr<CKernelObject> object)
    {
        std::lock_guard lock(mMutex);
        const auto found = mProcesses.find(id);
        if (found == mProcesses.end())
            return nullptr;
        SProcess& process = found->second;
        // Handle values are 4, 8, 12 and so on, never 0, so null stays free to mean failure.
        process.lastHandle += 4;
        const HANDLE handle = reinterpret_cast<HANDLE>(process.lastHandle);
        process.handles.emplace(handle, std::move(object));
        return handle;
    }

    bool InsertAs(ULONG id, HANDLE handle, std::shared_ptr<CKernelObject> object)
    {
        std::lock_guard lock(mMutex);
        const auto found = mProcesses.find(id);
        // emplace refuses a value already in use and leaves the object that holds it in place.
        return found != mProcesses.end() && found->second.handles.emplace(handle, std::move(object)).second;
    }

    std::shared_ptr<CKernelObject> Remove(ULONG id, HANDLE handle)
    {
        std::lock_guard lock(mMutex);
        const auto found = mProcesses.find(id);
        if (found == mProcesses.end())
            return nullptr;
        const auto object = found->second.handles.find(handle);
        if (object == found->second.handles.end())
            return nullptr;
        // Moved out before the erase and returned, so the last reference is dropped by the caller
        // after the lock is gone.
        std::shared_ptr<CKernelObject> removed = std::move(object->second);
        found->second.handles.erase(object);
        return removed;
    }

    std::shared_ptr<CKernelObject> Reference(ULONG id, HANDLE handle)
    {
        std::lock_guard lock(mMutex);
        const auto found = mProcesses.find(id);
        if (found == mProcesses.end())
            return nullptr;
        const auto object = found->second.handles.find(handle);
        // Returns a copy of the shared pointer, which keeps the object alive even if the handle is
        // closed meanwhile.
        return object == found->second.handles.end() ? nullptr : object->second;
    }

private:
    std::mutex mMutex;
    std::unordered_map<ULONG, SProcess> mProcesses;
    ULONG mLastId = 0;
};

} // namespace

HANDLE PsGetCurrentProcessId()
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(tProcessId));
}

NTSTATUS ZwOpenProcess(PHANDLE processHandle, ACCESS_MASK, POBJECT_ATTRIBUTES, PCLIENT_ID clientId)
{
    RequireBelowDispatch("ZwOpenProcess");
    *processHandle = nullptr;
    // The System process (id 4) has no entry in the table, so opening it also gives
    // STATUS_INVALID_CID.
    const ULONG id = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(clientId->UniqueProcess));
    Host::SCredentials credentials;
    if (!CProcessTable::Instance().Credentials(id, credentials))
        return STATUS_INVALID_CID;
    std::shared_ptr<CKernelObject> process;
    try {
        // make_shared reports running out of memory by throwing; that is turned into a status
        // here.
        process = std::make_shared<CProcessObjectImp>(std::move(credentials));
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *processHandle = InsertHandle(std::move(process));
    // A null handle from InsertHandle is reported as a lack of resources.
    return *processHandle != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace Nt

namespace Nt::Host {

ULONG CreateProcess(const SCredentials& credentials)
{
    return CProcessTable::Instance().Create(credentials);
}

void ExitProcess(ULONG processId)
{
    CProcessTable::Instance().Exit(processId);
}

bool ProcessCredentials(ULONG processId, SCredentials& credentials)
{
    return CProcessTable::Instance().Credentials(processId, credentials);
}

uint32_t MachineUid()
{
    // The machine's uid is the host's effective uid.
    return ::geteuid();
}

HANDLE InsertProcessHandle(ULONG processId, std::shared_ptr<CKernelObject> object)
{
    return CProcessTable::Instance().Insert(processId, std::move(object));
}

bool InsertProcessHandleAs(ULONG processId, HANDLE handle, std::shared_ptr<CKernelObject> object)
{
    return CProcessTable::Instance().InsertAs(processId, handle, std::move(object));
}

// For an unknown process or handle, Remove answers null and nothing is released.
void CloseProcessHandle(ULONG processId, HANDLE handle)
{
    // Released outside the table's lock.
    const std::shared_ptr<CKernelObject> object = CProcessTable::Instance().Remove(processId, handle);
}

// The previous id is read before it is overwritten, so nested scopes unwind in reverse order.
CProcessScope::CProcessScope(ULONG processId) : mPrevious(CurrentProcessId())
{
    tProcessId = processId;
}

CProcessScope::~CProcessScope()
{
    tProcessId = mPrevious;
}

} // namespace Nt::Host

namespace Nt::detail {

// Looks only in the table of the process the thread acts for; for the System process this always
// answers null.
std::shared_ptr<CKernelObject> ReferenceProcessHandle(HANDLE handle)
{
    return CProcessTable::Instance().Reference(Host::CurrentProcessId(), handle);
}

} // namespace Nt::detail
