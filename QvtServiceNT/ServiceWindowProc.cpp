/*
 * Implements the hidden window's procedure: operator() routes session-end and power messages to
 * handlers. Each handler opens a driver session of its own (CDriverSession), which is closed on
 * every return. It flushes the disk units' volumes through FlushVirtualDisks, then releases or
 * unmounts units under the driver mutex (CDriverLock). Driver calls are made only while that lock
 * is held; volume flushes are made outside it. mSuspendHandled keeps a repeated suspend query from
 * being handled twice before the suspend happens or fails.
 */
#include "QvtServiceNT/ServiceWindowProc.h"

#include <algorithm>
#include <array>
#include <string>

#include "Platform/Messages/WindowApi.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtServiceNT/ServiceLog.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {
namespace {

using namespace Win32;

// The units a list holds at most: one for each drive letter.
constexpr uint32_t kListCapacity = 26;
using CUnitList = std::array<QvtDeviceListEntry, kListCapacity>;

// A driver interface of one handling's own, destroyed with it.
class CDriverSession {
public:
    // On failure the pointer is cleared, so operator bool reports false and the destructor skips
    // QvtDestroyDriverAPI. The failure is logged here, so callers just return.
    explicit CDriverSession(const SQvtServiceSeams& seams)
    {
        CErrorState error;
        seams.createDriverAPI(&error, &mDriver, &mMutex);
        if (error.IsError()) {
            mDriver = nullptr;
            LogServiceFailure("opening the driver interface", error);
        }
    }
    ~CDriverSession()
    {
        if (mDriver != nullptr)
            Core::QvtDestroyDriverAPI(mDriver, mMutex);
    }
    CDriverSession(const CDriverSession&) = delete;
    CDriverSession& operator=(const CDriverSession&) = delete;

    explicit operator bool() const { return mDriver != nullptr; }
    IQvtDriverAPI* Driver() const { return mDriver; }
    HANDLE Mutex() const { return mMutex; }

private:
    IQvtDriverAPI* mDriver = nullptr;
    HANDLE mMutex = nullptr;
};

// The driver mutex held for a scope, waited on for at most 10000 ms.
class CDriverLock {
public:
    // Held is set only when the wait succeeds, so the destructor releases only a mutex it owns;
    // Waited keeps the wait's error for the caller's log.
    explicit CDriverLock(HANDLE mutex) : mMutex(mutex)
    {
        mWaited = Core::QvtWaitNamedMutex(mutex, kQvtMutexWaitMilliseconds);
        mHeld = mWaited.IsntError();
    }
    ~CDriverLock()
    {
        if (mHeld)
            IgnoreError(Core::QvtReleaseNamedMutex(mMutex), "a scope's end has nobody to tell");
    }
    CDriverLock(const CDriverLock&) = delete;
    CDriverLock& operator=(const CDriverLock&) = delete;

    bool Held() const { return mHeld; }
    const CErrorState& Waited() const { return mWaited; }

private:
    HANDLE mMutex;
    CErrorState mWaited;
    bool mHeld = false;
};

QvtUnitAddress AddressOf(const QvtDeviceListEntry& entry)
{
    return LoadLE32(entry.bytes + QvtDeviceListEntry::kAddress);
}

// Lists the units into a fresh list. A driver that claims more units than
// the list holds is taken at the list's length.
CErrorState ListUnits(IQvtDriverAPI* driver, CUnitList& units, uint32_t& count)
{
    // The list is zeroed first, so entries past the count are empty. On error the count is 0 and
    // callers' loops run no times; a claim of 40 units is cut to 26.
    units = {};
    count = 0;
    const CErrorState error = driver->ListDevices(units.data(), kListCapacity, &count);
    count = error.IsntError() ? std::min(count, kListCapacity) : 0;
    return error;
}

} // namespace

LRESULT CQvtServiceWindowProc::operator()(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The nonzero test keeps message 0 (WM_NULL) from matching while no id has been registered;
    // such a message then reaches the default procedure.
    if (mRegisteredMessage != 0 && message == mRegisteredMessage)
        return 0;
    switch (message) {
    case WM_ENDSESSION:
        // wParam 0: the session goes on after all (a window refused its end).
        if (wParam != 0)
            HandleEndSession();
        return 0;
    case WM_POWERBROADCAST:
        HandlePowerBroadcast(wParam);
        // TRUE grants the request, even when flushing or unmounting failed.
        return 1;
    case WM_HOTKEY:
        return 0;
    case WM_QVT_PING:
        return 1;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void CQvtServiceWindowProc::HandleEndSession()
{
    LogServiceAction("the session ends: the virtual disks are flushed and every unit's medium released");
    CDriverSession driver(mSeams);
    if (!driver)
        return;
    mSeams.sleep(kQvtEndSessionPause);
    FlushVirtualDisks(driver.Driver(), driver.Mutex());
    // The lock is taken only after the flush, because FlushVirtualDisks takes the mutex around
    // each driver call itself and flushes volumes without it.
    CDriverLock lock(driver.Mutex());
    if (!lock.Held()) {
        LogServiceFailure("waiting for the driver mutex", lock.Waited());
        return;
    }
    // The session ends either way; the log says why a medium stayed.
    if (const CErrorState released = driver.Driver()->UnmountAll(); released.IsError())
        LogServiceFailure("releasing every unit's medium", released);
}

void CQvtServiceWindowProc::HandlePowerBroadcast(WPARAM event)
{
    switch (event) {
    case PBT_APMQUERYSUSPEND:
        // Only the first query is handled: a query, a repeated query, then PBT_APMSUSPEND unmounts
        // once. The flag is set even when UnmountForSuspend gave up early.
        if (!mSuspendHandled) {
            UnmountForSuspend(ReadSuspendAction());
            mSuspendHandled = true;
        }
        break;
    case PBT_APMQUERYSUSPENDFAILED:
    case PBT_APMSUSPEND:
        mSuspendHandled = false;
        break;
    default:
        break;
    }
}

void CQvtServiceWindowProc::UnmountForSuspend(uint32_t action)
{
    LogServiceAction(action == eQvtSuspend_UnmountAll         ? "suspend: every unit is flushed and unmounted"
                     : action == eQvtSuspend_UnmountEncrypted ? "suspend: the units are flushed and encrypted ones unmounted"
                                                              : "suspend: the units are flushed");
    CDriverSession driver(mSeams);
    if (!driver)
        return;
    IQvtDriverAPI* api = driver.Driver();
    // What was written just before the suspend is on disk before the
    // machine sleeps (and may lose its power), whatever the option says of
    // unmounting.
    FlushVirtualDisks(api, driver.Mutex());
    // Any value other than 1 or 2, for example 0, stops after the flush.
    if (action != eQvtSuspend_UnmountEncrypted && action != eQvtSuspend_UnmountAll)
        return;

    CDriverLock lock(driver.Mutex());
    CUnitList units;
    uint32_t count = 0;
    // One lock covers the list, every query and every unmount. A failed wait or list leaves every
    // unit mounted.
    if (!lock.Held() || ListUnits(api, units, count).IsError())
        return;
    for (uint32_t i = 0; i < count; ++i) {
        // Units without a medium are skipped. A unit whose query fails is also left mounted.
        if (units[i].bytes[QvtDeviceListEntry::kMediumInDrive] == 0)
            continue;
        QvtDeviceInfo info{};
        if (api->QueryDevice(AddressOf(units[i]), &info).IsntError() &&
            (action == eQvtSuspend_UnmountAll || info.bytes[QvtDeviceInfo::kEncrypted] != 0))
        {
            // The suspend goes on either way; each unit is tried.
            if (const CErrorState unmounted = api->Unmount(AddressOf(units[i]), 0); unmounted.IsError()) {
                const std::string what = "unmounting unit " + std::to_string(AddressOf(units[i])) + " for the suspend";
                LogServiceFailure(what.c_str(), unmounted);
            }
        }
    }
}

void CQvtServiceWindowProc::FlushVirtualDisks(IQvtDriverAPI* driver, HANDLE mutex)
{
    CUnitList units;
    uint32_t count = 0;
    {
        CDriverLock lock(mutex);
        // The lock is scoped to the list call and released before the loop, so the volume flushes,
        // which block until the disk writes finish, never hold the driver mutex.
        if (!lock.Held() || WithBusyRetry([&] { return ListUnits(driver, units, count); }).IsError())
            return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (LoadLE32(units[i].bytes + QvtDeviceListEntry::kUnitKind) != kQvtUnitKindDisk)
            continue;
        QvtDeviceInfo info{};
        {
            CDriverLock lock(mutex);
            // A failed wait or query skips only this unit; the next unit is tried under a fresh
            // lock.
            if (!lock.Held() || WithBusyRetry([&] { return driver->QueryDevice(AddressOf(units[i]), &info); }).IsError())
                continue;
        }
        FlushDrive(static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]));
    }
}

void CQvtServiceWindowProc::FlushDrive(char letter)
{
    // A letter byte outside 'A'..'Z', such as 0, skips the flush.
    if (letter < 'A' || letter > 'Z')
        return;
    // For 'E' this gives \\?\E:, the volume itself rather than its root folder. FlushFileBuffers
    // on a volume needs the write access asked for here.
    const std::string volume = std::string("\\\\?\\") + letter + ":";
    const HANDLE handle = CreateFileA(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(handle);
    CloseHandle(handle);
}

CErrorState CQvtServiceWindowProc::WithBusyRetry(const std::function<CErrorState()>& command)
{
    CErrorState result = command();
    // A busy answer is retried at most kQvtBusyRetries times. With 3, a driver busy every time is
    // called 4 times with 3 pauses of 100 ms, and the busy error is returned. Any other result,
    // success or failure, ends the loop at once.
    for (int retry = 0; retry < kQvtBusyRetries && result.ErrorCode() == eQvtError_DriverBusy; ++retry) {
        mSeams.sleep(kQvtBusyRetryPause);
        result = command();
    }
    return result;
}

} // namespace Qvt
