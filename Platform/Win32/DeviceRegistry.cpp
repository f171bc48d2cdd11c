/*
 * Keeps a process-wide table from device path to factory, guarded by a mutex, with keys compared
 * without regard to ASCII case. OpenRegisteredDevice looks the path up, copies the factory under
 * the lock, calls it outside the lock, and turns the object it makes into a handle.
 */
#include "Platform/Win32/DeviceRegistry.h"

#include <map>
#include <mutex>
#include <strings.h>

#include "Base/LastError.h"
#include "Base/Win32Error.h"

namespace Qvt::Win32 {
namespace {

struct NoCaseLess {
    // "\\.\VWIN32" and "\\.\vwin32" compare equal, so they are one key.
    bool operator()(const std::string& a, const std::string& b) const { return ::strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct DeviceTable {
    std::mutex lock;
    std::map<std::string, DeviceFactory, NoCaseLess> devices;
};

DeviceTable& Devices()
{
    static DeviceTable table;
    return table;
}

} // namespace

void RegisterDevice(const std::string& path, DeviceFactory factory)
{
    DeviceTable& table = Devices();
    std::lock_guard guard(table.lock);
    // Registering a path again replaces its factory.
    table.devices[path] = std::move(factory);
}

void WithdrawDevice(const std::string& path)
{
    DeviceTable& table = Devices();
    std::lock_guard guard(table.lock);
    table.devices.erase(path);
}

bool OpenRegisteredDevice(LPCSTR path, DWORD desiredAccess, DWORD shareMode, HANDLE& handle)
{
    if (path == nullptr)
        return false;
    DeviceFactory factory;
    {
        DeviceTable& table = Devices();
        std::lock_guard guard(table.lock);
        if (table.devices.empty())
            return false;
        const auto found = table.devices.find(path);
        if (found == table.devices.end())
            return false;
        // The copy lets the factory run without the lock, and a withdrawal during the call leaves
        // the copy intact.
        factory = found->second;
    }
    // Set in advance, so a factory that refuses without setting an error leaves
    // ERROR_FILE_NOT_FOUND.
    SetLastError(ERROR_FILE_NOT_FOUND);
    std::shared_ptr<CKernelObject> object = factory(desiredAccess, shareMode);
    handle = object ? InsertHandle(std::move(object)) : nullptr;
    if (handle == nullptr)
        handle = INVALID_HANDLE_VALUE;
    else
        SetLastError(ERROR_SUCCESS);
    // True even when the open failed: the path is served here, and the failure is reported through
    // the handle and the last error.
    return true;
}

} // namespace Qvt::Win32
