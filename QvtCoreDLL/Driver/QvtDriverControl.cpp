/*
 * Opens the driver's port device for overlapped I/O and sends command blocks through it, each
 * wrapped in an SRB_IO_CONTROL header, with every request waiting on the one event the object
 * owns. CQvtSrbIoControl copies the caller's block behind a filled header at construction. It
 * sends that single buffer as both input and output through CQvtDriverControl::Send and copies the
 * answer back on success. Detach wipes and frees the buffer and must run before destruction. Send
 * must follow a successful Open; a lost connection leads to one reopen and one resend.
 */
#include "QvtCoreDLL/Driver/QvtDriverControl.h"

#include <cstring>
#include <new>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/DriverDevice.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "Shared/Common/WindowsVersion.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt {
using namespace Win32;

CQvtDriverControl::~CQvtDriverControl()
{
    if (IsInitialized())
        Close();
}

CErrorState CQvtDriverControl::Open(const std::string& path)
{
    QVT_ASSERT(!IsInitialized());
    // Write access is asked for only on the NT family, and share mode 0 asks for exclusive use of
    // the device.
    const DWORD access = GENERIC_READ | (IsWindowsNT() ? GENERIC_WRITE : 0);
    mDriverHandle = CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (mDriverHandle == INVALID_HANDLE_VALUE)
        return CErrorState(eQvtError_NoErr, GetLastError());
    mEventHandle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (mEventHandle == nullptr) {
        // The error is taken before CloseHandle can change the last error, and the device is
        // closed so that a failed Open leaves the object as it was before the call.
        const CErrorState failed(eQvtError_NoErr, GetLastError());
        CloseHandle(mDriverHandle);
        mDriverHandle = INVALID_HANDLE_VALUE;
        return failed;
    }
    mInitialized = true;
    return {};
}

void CQvtDriverControl::Close()
{
    QVT_ASSERT(IsInitialized());
    mInitialized = false;
    CloseHandle(mDriverHandle);
    mDriverHandle = INVALID_HANDLE_VALUE;
    CloseHandle(mEventHandle);
    mEventHandle = nullptr;
}

CErrorState CQvtDriverControl::Send(void* input, uint32_t inputSize, void* output, uint32_t outputSize)
{
    const CErrorState sent = SendOnce(input, inputSize, output, outputSize);
    // Only ERROR_DEVICE_NOT_CONNECTED is retried, and only when Reopen succeeded. Otherwise the
    // first result is returned, and a failure of the second attempt is returned as it is.
    if (sent.SystemError() != ERROR_DEVICE_NOT_CONNECTED || !Reopen())
        return sent;
    return SendOnce(input, inputSize, output, outputSize);
}

bool CQvtDriverControl::Reopen()
{
    const std::string path = FindDriverDevicePath();
    if (path.empty())
        return false;
    const DWORD access = GENERIC_READ | (IsWindowsNT() ? GENERIC_WRITE : 0);
    const HANDLE device = CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return false;
    // The old handle is closed only once the new one is open, so a failed Reopen leaves the object
    // as it was; the event handle is kept.
    CloseHandle(mDriverHandle);
    mDriverHandle = device;
    return true;
}

CErrorState CQvtDriverControl::SendOnce(void* input, uint32_t inputSize, void* output, uint32_t outputSize)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(NULL != mDriverHandle);
    QVT_ASSERT(NULL != mEventHandle);
    OVERLAPPED overlapped{};
    overlapped.hEvent = mEventHandle;
    DWORD returned = 0;
    if (DeviceIoControl(mDriverHandle, kIoctlScsiMiniport, input, inputSize, output, outputSize, &returned,
                        &overlapped))
        return {};
    DWORD error = GetLastError();
    // A pending request is waited for without limit, and its final status comes from
    // GetOverlappedResult. Because the event is shared, only one request may be in flight at a
    // time.
    if (error == ERROR_IO_PENDING) {
        if (GetOverlappedResult(mDriverHandle, &overlapped, &returned, TRUE))
            return {};
        error = GetLastError();
    }
    return CErrorState(eQvtError_NoErr, error);
}

CQvtSrbIoControl::CQvtSrbIoControl(void* commandBlock, uint32_t size)
{
    static_cast<CErrorState&>(*this) = Attach(commandBlock, size);
}

CQvtSrbIoControl::~CQvtSrbIoControl()
{
    QVT_ASSERT(!IsCommandAttached());
}

CErrorState CQvtSrbIoControl::Attach(void* commandBlock, uint32_t size)
{
    QVT_ASSERT(!IsCommandAttached());
    // The request is SrbIoControl::kSize header bytes followed by a copy of the block. The nothrow
    // new turns a failed allocation into eQvtError_OutOfMemory instead of an exception.
    mRequest = new (std::nothrow) uint8_t[size + SrbIoControl::kSize];
    if (mRequest == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    SrbIoControl::Fill(mRequest, size);
    std::memcpy(mRequest + SrbIoControl::kSize, commandBlock, size);
    mAttached = true;
    mCommandBlock = static_cast<uint8_t*>(commandBlock);
    mSize = size;
    return {};
}

CErrorState CQvtSrbIoControl::Send(CQvtDriverControl& driverControl)
{
    QVT_ASSERT(IsCommandAttached());
    QVT_ASSERT(driverControl.IsInitialized());
    const uint32_t length = mSize + SrbIoControl::kSize;
    const CErrorState sent = driverControl.Send(mRequest, length, mRequest, length);
    if (sent.IsntError())
        std::memcpy(mCommandBlock, mRequest + SrbIoControl::kSize, mSize);
    return sent;
}

void CQvtSrbIoControl::Detach(void*& commandBlock, uint32_t& size)
{
    QVT_ASSERT(IsCommandAttached());
    commandBlock = mCommandBlock;
    size = mSize;
    // The block may carry a key's token and lengths, never a key; wiped
    // all the same, as every request buffer is.
    ::explicit_bzero(mRequest, mSize + SrbIoControl::kSize);
    delete[] mRequest;
    mRequest = nullptr;
    mAttached = false;
}

} // namespace Qvt
