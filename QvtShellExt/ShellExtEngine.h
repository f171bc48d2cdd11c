// The shell extension's engine: the one object per process through which
// the menus reach everything outside the extension. It asks the helper
// server (ICoExtHlpr) for every action, lists the driver's units and the
// image database's images for the menus, and runs the modal wait of an
// asynchronous helper call: the calling thread's windows disabled, its
// messages pumped, the helper's liveness tested at least every 101 ms, until
// the helper's WM_QVT_HELPER_DONE reaches the thread's hidden window.
//
// Any thread may call. The lists, the database, the driver and the helper
// pointer sit under one lock that no wait or helper call holds; each calling
// thread has a hidden window of its own. A call being waited for is a 32-bit
// token in a table of pending calls, and a completion acts only when it
// comes from the connected helper's process to the window of the token's
// thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Messages/MessageTypes.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtShellExt/NamedList.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"

class CQvtImageDatabase;

namespace Qvt {

// Seams of the tests: how the engine reaches the helper, the driver and the
// image database, and its tick count.
struct SShellExtEngineSeams {
    // Makes the helper object (default: the local server's class).
    std::function<HRESULT(ICoExtHlpr** helper)> createHelper;
    // Opens the driver interface and its mutex (default: the driver's port,
    // CreateDriverInterface); the engine destroys them with
    // DestroyDriverInterface.
    std::function<void(CErrorState* error, IQvtDriverAPI** driver, Win32::HANDLE* mutex)> createDriver;
    // How long the driver and database mutexes are waited for.
    Win32::DWORD mutexWaitMs = 10000;
};

class CShellExtEngine : public CErrorState {
public:
    // Asynchronous operations, as the call records name them.
    enum EOperation : uint32_t {
        eOp_Mount = 1,
        eOp_Unmount,
        eOp_Eject,
        eOp_Insert,
        eOp_Wipe,
        eOp_Repair,
        eOp_BuildArchive,
        eOp_Passphrase,
        eOp_WaitMessage,
    };

    // The work RunWithWaitMessage runs while the wait message stays up.
    using WorkFunction = void (*)(CErrorState* error, void* context, uint32_t value);

    explicit CShellExtEngine(SShellExtEngineSeams seams = {});
    ~CShellExtEngine();
    CShellExtEngine(const CShellExtEngine&) = delete;
    CShellExtEngine& operator=(const CShellExtEngine&) = delete;

    void RefreshDeviceLists();
    void RefreshRecentImages();
    bool FindDriveByLetter(char letter, uint32_t& cdFlag, QvtUnitAddress& address);
    // Copies the disk-drive list (memory and file disks) or the CD-drive
    // list; false for another type.
    bool GetDriveList(CNamedList& target, uint32_t imageType);
    // Copies the recent disk images (0) or CD images (1); false otherwise.
    bool GetRecentImages(CNamedList& target, uint32_t kind);

    // The file dialogs; -99987 when cancelled. Names are host paths.
    CErrorState ShowOpenDialog(const std::string& defaultExt, const std::string& filter, std::string& fileName);
    CErrorState ShowSaveDialog(const std::string& defaultExt, const std::string& filter, std::string& fileName);

    // Paths and member names are UTF-8, as the helper takes them; callers
    // holding stored text convert it first (Text::ToUtf8).
    CErrorState QueryImageType(const CUtf8Text& path, uint32_t& imageType);
    CErrorState MountImage(const CUtf8Text& path, QvtUnitAddress address);
    CErrorState UnmountImage(QvtUnitAddress address);
    CErrorState EjectTray(QvtUnitAddress address);
    CErrorState InsertTray(QvtUnitAddress address);
    CErrorState WipeImage(const CUtf8Text& path);
    CErrorState RepairImage(const CUtf8Text& path);
    // Asks the helper for a passphrase and copies its code page 936 form
    // with a NUL into `buffer`. A text whose form takes `maximumLength`
    // bytes or more is refused with -99980 and nothing copied; a character
    // outside the code page gives {-99994, 1113}.
    CErrorState GetPassphrase(char* buffer, uint32_t maximumLength);
    CErrorState CreateArchive(uint32_t& handle, const std::string& passphrase);
    CErrorState AddArchiveMember(uint32_t handle, const CUtf8Text& nameInArchive, const CUtf8Text& sourcePath,
                                 uint32_t dosDateTime, uint32_t attributes);
    CErrorState BuildArchive(uint32_t handle, const CUtf8Text& targetPath, bool append);
    CErrorState FreeArchive(uint32_t handle);
    CErrorState RunWithWaitMessage(const std::string& text, uint32_t value, WorkFunction work, void* context);

private:
    struct SPendingCall {
        uint32_t operation = 0;
        Win32::DWORD window = 0; // the calling thread's hidden window
        bool done = false;
        CErrorState pair;
    };

    // The helper pointer, counted, after a liveness test that connects
    // again when needed; -99909 when there is none.
    CErrorState EnsureHelper(Com::CComPtr<ICoExtHlpr>& helper);
    // The helper held, counted, without a test.
    Com::CComPtr<ICoExtHlpr> HeldHelper();
    void DropHelper(ICoExtHlpr* helper);
    // The calling thread's hidden window, made when missing or destroyed.
    Win32::DWORD ThreadWindow();
    Win32::LRESULT HiddenWindowProc(Win32::DWORD window, Win32::UINT message, Win32::WPARAM wParam,
                                    Win32::LPARAM lParam);

    // Runs one asynchronous call: `start` calls the helper with the window
    // and the token; then the wait.
    using StartFunction = std::function<HRESULT(ICoExtHlpr& helper, CErrorState* pair, Win32::DWORD window,
                                                Win32::DWORD token)>;
    CErrorState RunAsync(uint32_t operation, bool testFirst, const StartFunction& start);
    // Pumps until the call is done or the helper fails a liveness test.
    void Wait(ICoExtHlpr& helper, uint32_t token, CErrorState& result);

    CErrorState ShowFileDialog(bool save, const std::string& defaultExt, const std::string& filter,
                               std::string& fileName);

    SShellExtEngineSeams mSeams;
    uint64_t mId = 0; // never reused: what the hidden windows name

    std::mutex mLock; // everything below
    CQvtImageDatabase* mDatabase = nullptr;
    Win32::HANDLE mDatabaseMutex = nullptr;
    IQvtDriverAPI* mDriver = nullptr;
    Win32::HANDLE mDriverMutex = nullptr;
    CNamedList mDiskDrives;
    CNamedList mCdDrives;
    CNamedList mRecentDisks;
    CNamedList mRecentCds;
    Com::CComPtr<ICoExtHlpr> mHelper;
    Win32::DWORD mHelperPid = 0; // the connected helper's process
    std::map<uint32_t, SPendingCall> mPending;
    uint32_t mNextToken;
};

// The one engine of the process: null until the first menu builds it.
extern CShellExtEngine* gShellExtEngine;

} // namespace Qvt
