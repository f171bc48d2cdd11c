#include "QvtMainUI/SingleInstance.h"

#include "Platform/Messages/WindowApi.h"
#include "Platform/Win32/SyncApi.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtMainUI/ConsoleCore.h"

namespace Qvt {
namespace {

using namespace Win32;

constexpr char kTrueIfSingleInstance[] = "TrueIfSingleInstance";

// The option, read without making the key: only a DWORD 0 turns it off.
bool SingleInstanceWanted()
{
    uint32_t value = 1;
    return ReadOptionDword(kTrueIfSingleInstance, value) != EOptionRead::Read || value != 0;
}

// The running console's window as the shared block names it; null when the
// block cannot be reached or no console published one.
HWND RunningConsoleWindow(IConsoleCore& core)
{
    CQvtShareMemoryHelper access(core);
    return access.IsntError() ? ULongToHwnd(access.Block()->MainConsoleWindow) : nullptr;
}

void WakeRunningConsole(IConsoleCore& core)
{
    const HWND console = RunningConsoleWindow(core);
    if (console == nullptr)
        return;
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(console, WM_QVT_RESTORE, 0, 0, SMTO_NORMAL, kWakeUpTimeoutMilliseconds, &answer) == 0)
        return;
    Sleep(kWakeUpPauseMilliseconds);
    SetForegroundWindow(console);
}

} // namespace

bool CheckSingleInstance(IConsoleCore& core, HANDLE& instanceMutex)
{
    instanceMutex = nullptr;
    if (!SingleInstanceWanted())
        return true;

    // A wait that finds the mutex abandoned (the last console was killed)
    // takes it; only a time-out means that another console runs.
    const CQvtObjectName name(kQvtConsoleInstanceMutexName);
    HANDLE mutex = nullptr;
    if (core.QvtCreateNamedMutex(name.Text(), &mutex).IsntError()) {
        if (core.QvtWaitNamedMutex(mutex, kQvtInstanceWaitMilliseconds).IsntError()) {
            instanceMutex = mutex;
            return true;
        }
        core.QvtCloseSyncHandle(mutex);
    }
    WakeRunningConsole(core);
    return false;
}

void ReleaseSingleInstance(IConsoleCore& core, HANDLE instanceMutex)
{
    if (instanceMutex == nullptr)
        return;
    IgnoreError(core.QvtReleaseNamedMutex(instanceMutex),
                "the console is ending; the handle is closed next all the same");
    core.QvtCloseSyncHandle(instanceMutex);
}

} // namespace Qvt
