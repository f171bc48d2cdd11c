// Devices that this process serves itself under a "\\.\NAME" path: a test
// puts a scripted device there (a VWIN32 service, a volume) and CreateFileA
// hands the object the factory makes to the caller, so DeviceIoControl
// reaches the script. Names compare without regard to case.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Base/Win32Types.h"
#include "Platform/Win32/Handles.h"

namespace Qvt::Win32 {

// Makes the object for one open of the device; null refuses the open with
// the last error the factory set (ERROR_FILE_NOT_FOUND when it set none).
using DeviceFactory = std::function<std::shared_ptr<CKernelObject>(DWORD desiredAccess, DWORD shareMode)>;

// Serves `path` (e.g. "\\.\vwin32") with `factory` until it is withdrawn;
// a second registration replaces the first.
void RegisterDevice(const std::string& path, DeviceFactory factory);
void WithdrawDevice(const std::string& path);

// CreateFileA's road: false when no device is registered under `path`;
// else true, and `handle` is the open device or INVALID_HANDLE_VALUE with
// the last error set.
bool OpenRegisteredDevice(LPCSTR path, DWORD desiredAccess, DWORD shareMode, HANDLE& handle);

} // namespace Qvt::Win32
