/*
 * Connects to an out-of-process helper server, reconnecting whenever it stops answering Ping, and
 * runs the shell extension's image, tray, passphrase and archive operations through it. A long
 * operation records a token under mLock, passes the helper the calling thread's hidden window and
 * that token, and pumps messages until the helper's completion message marks the record done. Each
 * thread has one hidden window, which serves one engine at a time and reaches it by id through a
 * process-wide map. The drive and recent-image lists are read under named mutexes into local lists
 * and swapped in under mLock, which also guards the held helper, its process id and the pending
 * calls.
 */
#include "QvtShellExt/ShellExtEngine.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Base/LastError.h"
#include "Base/LittleEndian.h"
#include "Platform/Com/Activation.h"
#include "Platform/Com/Marshal.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/FileDialog.h"
#include "Platform/Ui/TaskWindows.h"
#include "Platform/Win32/Win32Time.h"
#include "QvtCoreDLL/ImageDatabase/QvtImageDatabase.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt {

CShellExtEngine* gShellExtEngine = nullptr;

namespace {

using namespace Qvt::Win32;
using Com::CBstr;
using Com::CComPtr;

// The liveness test's period during a wait.
constexpr DWORD kPingPeriodMs = 101;
// Units the driver is asked for at most.
constexpr uint32_t kMaxUnits = 26;
// The buffer an image database entry is read into. The database keeps
// UTF-8: a path of 259 stored bytes takes up to half as much again (a
// two-byte character of code page 936 is three bytes of UTF-8).
constexpr uint32_t kDatabaseItemSize = 259 * 3 / 2 + 1;

// The pair for a helper that cannot be reached, a helper call that does not answer S_OK, or a
// helper that stops answering Ping during a wait; its system code is 0.
constexpr CErrorState kHelperFailure{eQvtError_ComObject, 0};

// Engines of this process by a number never reused, so that a hidden
// window's procedure never reaches an engine that has gone.
// Never destroyed: the module's engine goes in a static destructor of its
// own, which may run after this file's would have.
std::mutex& gEnginesLock = *new std::mutex;
std::map<uint64_t, CShellExtEngine*>& gEngines = *new std::map<uint64_t, CShellExtEngine*>;
// Starts at 1 so that an engine id of 0 in tWindow means no engine; it is only read and
// incremented under gEnginesLock.
uint64_t gNextEngineId = 1;

// The calling thread's hidden window and the engine it serves.
struct SThreadWindow {
    // The id of the engine the window serves; 0 while the thread has no window.
    uint64_t engine = 0;
    // The window as a 32-bit value from HandleToULong, the DWORD form the helper is given.
    DWORD handle = 0;
};
// One per thread, since a completion must reach a window of the thread that waits for it.
thread_local SThreadWindow tWindow;

// Falls back to an empty BSTR when the UTF-8 conversion gives null, so a failed conversion reaches
// the helper as empty text rather than null.
BSTR BstrOf(const std::string& utf8)
{
    BSTR text = Com::AllocBstrFromUtf8(utf8);
    return text ? text : SysAllocStringLen(nullptr, 0);
}

BSTR BstrOf(const CUtf8Text& utf8)
{
    return BstrOf(utf8.Bytes());
}

void Wipe(std::string& text)
{
    // Stores through a volatile pointer are observable behaviour, so they cannot be dropped as
    // dead stores; the size stays and the text reads as a row of "X" afterwards.
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = 'X';
}

// A drive entry: "E=(E:) data.qvt", or "(无碟片)" for a unit without an
// image.
std::string DriveEntryText(char letter, const QvtDeviceInfo& info)
{
    // Shown when no image is attached, the stored path is empty, or it does not convert from code
    // page 936.
    std::string shown = "(无碟片)";
    const char* path = reinterpret_cast<const char*>(info.bytes + QvtDeviceInfo::kImagePath);
    // strnlen bounds the read to the field, since the stored path need not end in a NUL.
    const size_t length = strnlen(path, QvtDeviceInfo::kImagePathSize);
    std::string utf8;
    if (info.bytes[QvtDeviceInfo::kImageAttached] != 0 && length != 0 &&
        Text::Utf8FromCp936({path, length}, utf8).IsntError()) {
        // Only the part after the last backslash is shown: "D:\img\data.qvt" gives "data.qvt".
        const size_t slash = utf8.find_last_of('\\');
        shown = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
    }
    // The bare letter before "=" is the entry's name, which FindDriveByLetter looks up; the caller
    // attaches the unit's address as its value.
    return std::string(1, letter) + "=(" + letter + ":) " + shown;
}

} // namespace

// Each step runs only while no error is set, so the first failure is the one kept and nothing
// after it is made; the destructor copes with whichever parts exist.
CShellExtEngine::CShellExtEngine(SShellExtEngineSeams seams) : mSeams(std::move(seams))
{
    RegisterCoExtHlprMarshaler();
    {
        // The engine is registered before its hidden window is made, so the window procedure finds
        // it from the first message.
        std::lock_guard lock(gEnginesLock);
        mId = gNextEngineId++;
        gEngines[mId] = this;
    }
    // Tokens start at a random place, so that a stale one of a former
    // engine is unlikely to name a call of this one.
    mNextToken = std::random_device()() | 1;
    // A failure to make the constructing thread's window sets an out-of-memory error with the
    // Win32 code.
    if (ThreadWindow() == 0)
        SetError(eQvtError_OutOfMemory, GetLastError());

    if (IsntError()) {
        mDatabase = new CQvtImageDatabase; // null when memory runs out (CHeapObject)
        if (!mDatabase)
            SetError(eQvtError_OutOfMemory);
    }
    // RefreshRecentImages holds this mutex around the database's Load and GetItem.
    if (IsntError())
        QvtCreateNamedMutex(this, CQvtObjectName(kQvtImageDatabaseMutexName).Text(), &mDatabaseMutex);
    // When the seam supplies a factory it is used; otherwise CreateDriverInterface fills mDriver
    // and mDriverMutex.
    if (IsntError())
        (mSeams.createDriver ? mSeams.createDriver : CreateDriverInterface)(this, &mDriver, &mDriverMutex);
    if (IsntError()) {
        CComPtr<ICoExtHlpr> helper;
        // Connecting at once makes a missing server the engine's error; the local pointer releases
        // its reference at the end of the block, while mHelper keeps its own.
        KeepFirstError(EnsureHelper(helper));
    }
}

CShellExtEngine::~CShellExtEngine()
{
    {
        // Erased first, under the lock, so that a message still reaching one of this engine's
        // windows falls to DefWindowProcA instead of a freed engine.
        std::lock_guard lock(gEnginesLock);
        gEngines.erase(mId);
    }
    // Only this thread's window is destroyed here; one this engine made on another thread stays,
    // and its procedure then finds no engine.
    if (tWindow.engine == mId) {
        DestroyWindow(ULongToHwnd(tWindow.handle));
        tWindow = {};
    }
    if (mDriver)
        DestroyDriverInterface(mDriver, mDriverMutex);
    if (mDatabaseMutex)
        QvtCloseSyncHandle(mDatabaseMutex);
    delete mDatabase;
}

// Returns this engine's hidden window for the calling thread, making a new one when the thread has
// none, its window is gone or it serves another engine; 0 when AllocateHWnd gives no window.
DWORD CShellExtEngine::ThreadWindow()
{
    if (tWindow.engine == mId && IsWindow(ULongToHwnd(tWindow.handle)))
        return tWindow.handle;
    if (tWindow.handle != 0)
        DestroyWindow(ULongToHwnd(tWindow.handle)); // another engine's, or gone
    const uint64_t id = mId;
    // The procedure captures only the id and looks the engine up on every message; gEnginesLock
    // stays held while HiddenWindowProc takes mLock, so code that holds mLock must never take
    // gEnginesLock.
    const HWND window = Messages::AllocateHWnd([id](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        std::lock_guard lock(gEnginesLock);
        const auto engine = gEngines.find(id);
        if (engine == gEngines.end())
            return DefWindowProcA(window, message, wParam, lParam);
        return engine->second->HiddenWindowProc(HandleToULong(window), message, wParam, lParam);
    });
    // On failure the handle is 0, and the next call tries again, since IsWindow(0) fails.
    tWindow = {id, HandleToULong(window)};
    return tWindow.handle;
}

// Marks a pending call done when its completion message arrives; every other message goes to
// DefWindowProcA.
LRESULT CShellExtEngine::HiddenWindowProc(DWORD window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_QVT_HELPER_DONE)
        return DefWindowProcA(ULongToHwnd(window), message, wParam, lParam);
    // Only the connected helper completes, and only a call of this window's
    // thread that is still waited for.
    const uint32_t token = static_cast<uint32_t>(lParam);
    std::lock_guard lock(mLock);
    // mHelperPid is 0 while no helper is connected, so a message then is always dropped.
    if (mHelperPid == 0 || GetMessageSenderProcessId() != mHelperPid)
        return 0;
    const auto pending = mPending.find(token);
    // The window check keeps a completion sent to one thread's window from finishing a call that
    // another thread waits for; the done flag makes a repeated message change nothing.
    if (pending == mPending.end() || pending->second.window != window || pending->second.done)
        return 0;
    pending->second.done = true;
    // The record's pair starts without an error in RunAsync, so the first completion's wParam
    // becomes its code, which Wait then copies into the result.
    if (pending->second.pair.IsntError())
        pending->second.pair.SetError(static_cast<int32_t>(wParam));
    return 0;
}

// The AddRef is taken under mLock, so DropHelper on another thread cannot release the helper
// between the read and the AddRef; Reset adopts that reference, and the result is empty when no
// helper is held.
CComPtr<ICoExtHlpr> CShellExtEngine::HeldHelper()
{
    std::lock_guard lock(mLock);
    CComPtr<ICoExtHlpr> helper;
    if (mHelper) {
        mHelper->AddRef();
        helper.Reset(mHelper.Get());
    }
    return helper;
}

// Forgets the helper only if it is still the one given, so a thread that found a dead helper
// cannot drop a newer one already connected by another thread; clearing mHelperPid makes
// HiddenWindowProc ignore later completions.
void CShellExtEngine::DropHelper(ICoExtHlpr* helper)
{
    std::lock_guard lock(mLock);
    if (mHelper.Get() == helper) {
        mHelper.Reset();
        mHelperPid = 0;
    }
}

// Gives a helper that has just answered Ping: the held one when it answers, else a newly made one
// that becomes the held one; if the new one cannot be made or pinged, helper is empty and the
// result is kHelperFailure.
CErrorState CShellExtEngine::EnsureHelper(CComPtr<ICoExtHlpr>& helper)
{
    // A hidden window destroyed meanwhile is made again first.
    if (ThreadWindow() == 0)
        return {eQvtError_OutOfMemory, GetLastError()};
    helper = HeldHelper();
    if (helper && helper->Ping() == S_OK)
        return {};
    // With no helper held this passes null, which matches only an empty mHelper, so nothing is
    // dropped.
    DropHelper(helper.Get());
    helper.Reset();
    // A seam may supply the helper; otherwise it is CLSID_CoExtHlpr made as a local server in its
    // own process.
    const HRESULT made = mSeams.createHelper
        ? mSeams.createHelper(helper.Out())
        : CoCreateInstance(CLSID_CoExtHlpr, nullptr, CLSCTX_LOCAL_SERVER, IID_ICoExtHlpr, helper.OutVoid());
    // A new helper must also answer Ping before it is kept.
    if (made != S_OK || !helper || helper->Ping() != S_OK) {
        helper.Reset();
        return kHelperFailure;
    }
    std::lock_guard lock(mLock);
    // mHelper gets its own reference; the caller's pointer keeps the other one.
    helper->AddRef();
    mHelper.Reset(helper.Get());
    // HiddenWindowProc accepts completions only from this process id.
    mHelperPid = static_cast<DWORD>(Com::ObjectProcessId(helper.Get()));
    return {};
}

// Starts one asynchronous helper operation and waits for its completion; testFirst connects or
// reconnects first, otherwise only an already held helper is used and none gives kHelperFailure.
CErrorState CShellExtEngine::RunAsync(uint32_t operation, bool testFirst, const StartFunction& start)
{
    CComPtr<ICoExtHlpr> helper;
    if (testFirst) {
        if (const CErrorState connected = EnsureHelper(helper); connected.IsError())
            return connected;
    } else {
        helper = HeldHelper();
        if (!helper || ThreadWindow() == 0)
            return kHelperFailure;
    }
    const DWORD window = ThreadWindow();
    uint32_t token;
    {
        std::lock_guard lock(mLock);
        // Counts up from the random start, skipping 0 and any token still pending, so that a
        // completion names exactly one call.
        do {
            token = mNextToken++;
        } while (token == 0 || mPending.contains(token));
        // Recorded before start so that a completion delivered while the start call is still
        // running finds its record.
        mPending[token] = {operation, window, false, {}};
    }
    // The task's windows stay disabled until the operation has ended.
    Ui::CTaskWindowList disabled = Ui::DisableTaskWindows();
    CErrorState result;
    // start writes its pair into result itself: an error written there skips the wait, and so does
    // an HRESULT other than S_OK.
    if (start(*helper.Get(), &result, window, token) != S_OK)
        result = kHelperFailure;
    if (result.IsntError())
        Wait(*helper.Get(), token, result);
    disabled.Enable();
    std::lock_guard lock(mLock);
    // The record is erased on every path once it was made, a failed start included, so a late
    // completion finds nothing.
    mPending.erase(token);
    return result;
}

// Loops until the record is marked done, testing with Ping at least every kPingPeriodMs between
// message pumps.
void CShellExtEngine::Wait(ICoExtHlpr& helper, uint32_t token, CErrorState& result)
{
    DWORD lastTest = GetTickCount();
    const bool qtThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    for (;;) {
        {
            std::lock_guard lock(mLock);
            // at() finds the record, since only RunAsync erases it, after Wait returns.
            const SPendingCall& call = mPending.at(token);
            if (call.done) {
                result = call.pair;
                return;
            }
        }
        // Unsigned subtraction keeps the elapsed time right across GetTickCount's wrap: a last
        // test at 0xFFFFFFF0 and a count of 0x10 now give 32.
        const DWORD since = GetTickCount() - lastTest;
        if (since >= kPingPeriodMs) {
            // A dead helper ends the wait and is dropped, so the next EnsureHelper makes a new
            // one.
            if (helper.Ping() != S_OK) {
                DropHelper(&helper);
                result = kHelperFailure;
                return;
            }
            lastTest = GetTickCount();
            // The record is read again before sleeping, so a completion that came during Ping is
            // seen at once.
            continue;
        }
        // Sleeps until a message comes or the next test is due.
        Messages::PumpMessages(kPingPeriodMs - since);
        // On the Qt application's thread, Qt's queued events are handled as well.
        if (qtThread)
            QCoreApplication::processEvents();
    }
}

// ---- Lists -------------------------------------------------------------

void CShellExtEngine::RefreshDeviceLists()
{
    // Both lists are built locally and swapped in under mLock at the end, so readers see either
    // the old pair or the new one; when there is no mutex or its wait fails, both lists become
    // empty.
    CNamedList disks, cds;
    CErrorState waited;
    if (mDriverMutex)
        QvtWaitNamedMutex(&waited, mDriverMutex, mSeams.mutexWaitMs);
    if (mDriverMutex && waited.IsntError()) {
        QvtDeviceListEntry units[kMaxUnits];
        uint32_t count = 0;
        CErrorState error = mDriver->ListDevices(units, kMaxUnits, &count);
        // i < kMaxUnits holds even if the driver reports more units than the array it was given.
        for (uint32_t i = 0; error.IsntError() && i < count && i < kMaxUnits; ++i) {
            QvtDeviceInfo info{};
            // The entries are raw little-endian records; the address at kAddress names the unit
            // for QueryDevice.
            const QvtUnitAddress address = LoadLE32(units[i].bytes + QvtDeviceListEntry::kAddress);
            error = mDriver->QueryDevice(address, &info);
            const char letter = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
            // A unit without a letter has no place in a drive menu. The
            // first unit that cannot be queried (a busy one) ends the walk;
            // the units listed before it stay in the menus.
            if (error.IsError() || letter < 'A' || letter > 'Z')
                continue;
            // Every unit kind other than kQvtUnitKindDisk goes in the CD list.
            const bool cd = LoadLE32(units[i].bytes + QvtDeviceListEntry::kUnitKind) != kQvtUnitKindDisk;
            (cd ? cds : disks).Add(DriveEntryText(letter, info), LoadLE32(info.bytes + QvtDeviceInfo::kAddress));
        }
        // With the letter first, sorting by text puts the menus in drive-letter order: "D=..."
        // comes before "E=...".
        disks.Sort();
        cds.Sort();
        CErrorState released;
        // Released whatever the walk gave; the release's own result is not looked at.
        QvtReleaseNamedMutex(&released, mDriverMutex);
    }
    std::lock_guard lock(mLock);
    mDiskDrives = std::move(disks);
    mCdDrives = std::move(cds);
}

void CShellExtEngine::RefreshRecentImages()
{
    // Paths are copied out under the database mutex and classified after it is released, so the
    // helper calls of QueryImageType never run while it is held.
    std::vector<std::string> paths;
    CErrorState waited;
    if (mDatabaseMutex)
        QvtWaitNamedMutex(&waited, mDatabaseMutex, mSeams.mutexWaitMs);
    if (mDatabaseMutex && waited.IsntError()) {
        if (mDatabase->Load().IsntError()) {
            for (uint32_t i = 0; i < mDatabase->Count(); ++i) {
                // 259 * 3 / 2 + 1 = 389 bytes.
                char item[kDatabaseItemSize];
                // An item whose read fails is skipped, and the others stay.
                if (mDatabase->GetItem(i, item, sizeof item).IsntError())
                    paths.emplace_back(item);
            }
        }
        CErrorState released;
        QvtReleaseNamedMutex(&released, mDatabaseMutex);
    }
    CNamedList disks, cds;
    for (const std::string& path : paths) {
        uint32_t type = 0;
        // A path that the helper cannot classify, or any path while no helper can be reached, is
        // left out of both lists.
        if (QueryImageType(CUtf8Text(path), type).IsError()) // the database keeps UTF-8
            continue;
        const size_t slash = path.find_last_of('\\');
        // "D:\img\a.qvt" gives "a.qvt=D:\img\a.qvt", so Value() yields the full path; the attached
        // value is 0, and the lists keep the database's order unsorted.
        std::string text = (slash == std::string::npos ? path : path.substr(slash + 1)) + "=" + path;
        // Memory and file disk images share the disk list; any other type is dropped.
        if (type == MEM_DISK_IMAGE_TYPE || type == FILE_DISK_IMAGE_TYPE)
            disks.Add(std::move(text), 0);
        else if (type == FILE_CDROM_IMAGE_TYPE)
            cds.Add(std::move(text), 0);
    }
    std::lock_guard lock(mLock);
    mRecentDisks = std::move(disks);
    mRecentCds = std::move(cds);
}

// Folds a lower-case letter to upper case and looks it up by name, disks before CDs; a hit sets
// cdFlag to 0 or 1 and address to the entry's value, and a miss leaves both unchanged and returns
// false.
bool CShellExtEngine::FindDriveByLetter(char letter, uint32_t& cdFlag, QvtUnitAddress& address)
{
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    const std::string_view name(&upper, 1);
    std::lock_guard lock(mLock);
    for (const uint32_t cd : {0u, 1u}) {
        if (const std::optional<SNamedEntry> entry = (cd ? mCdDrives : mDiskDrives).Find(name)) {
            cdFlag = cd;
            address = entry->value;
            return true;
        }
    }
    return false;
}

bool CShellExtEngine::GetDriveList(CNamedList& target, uint32_t imageType)
{
    // Copied under mLock, so a refresh on another thread cannot replace the list midway; an
    // unknown type returns false with target untouched.
    std::lock_guard lock(mLock);
    if (imageType == MEM_DISK_IMAGE_TYPE || imageType == FILE_DISK_IMAGE_TYPE)
        target = mDiskDrives;
    else if (imageType == FILE_CDROM_IMAGE_TYPE)
        target = mCdDrives;
    else
        return false;
    return true;
}

bool CShellExtEngine::GetRecentImages(CNamedList& target, uint32_t kind)
{
    std::lock_guard lock(mLock);
    // Kind 0 is the recent disks and 1 the recent CDs; any higher kind returns false and leaves
    // target as it was.
    if (kind > 1)
        return false;
    target = kind == 0 ? mRecentDisks : mRecentCds;
    return true;
}

// ---- Dialogs -----------------------------------------------------------

CErrorState CShellExtEngine::ShowFileDialog(bool save, const std::string& defaultExt, const std::string& filter,
                                            std::string& fileName)
{
    Ui::TFileDialog dialog(nullptr, save ? "SaveDialog" : "OpenDialog",
                           save ? Ui::TFileDialog::EKind::Save : Ui::TFileDialog::EKind::Open);
    // Save asks before overwriting and open requires an existing file; both require an existing
    // folder.
    dialog.SetOptions(Ui::ofHideReadOnly | Ui::ofEnableSizing | Ui::ofPathMustExist |
                      (save ? Ui::ofOverwritePrompt : Ui::ofFileMustExist));
    dialog.SetDefaultExt(QString::fromStdString(defaultExt));
    // fileName goes in as the proposed name and comes back as the chosen path; a cancelled dialog
    // leaves it unchanged.
    dialog.SetFileName(QString::fromStdString(fileName));
    dialog.SetFilter(QString::fromStdString(filter));
    // Cancel gives eQvtError_Cancelled, which callers tell apart from a failure (IsCancelError).
    if (!dialog.Execute())
        return {eQvtError_Cancelled, 0};
    fileName = dialog.FileName().toStdString();
    return {};
}

CErrorState CShellExtEngine::ShowOpenDialog(const std::string& defaultExt, const std::string& filter,
                                            std::string& fileName)
{
    return ShowFileDialog(false, defaultExt, filter, fileName);
}

CErrorState CShellExtEngine::ShowSaveDialog(const std::string& defaultExt, const std::string& filter,
                                            std::string& fileName)
{
    return ShowFileDialog(true, defaultExt, filter, fileName);
}

// ---- Helper calls ------------------------------------------------------

CErrorState CShellExtEngine::QueryImageType(const CUtf8Text& path, uint32_t& imageType)
{
    CComPtr<ICoExtHlpr> helper;
    if (const CErrorState connected = EnsureHelper(helper); connected.IsError())
        return connected;
    const CBstr text(BstrOf(path));
    LONG type = 0;
    LONG code = 0;
    if (helper->QueryImageType(text.Get(), &type, &code) != S_OK)
        return kHelperFailure;
    imageType = static_cast<uint32_t>(type);
    // The helper's code becomes the pair's code with system code 0; imageType is set even when
    // that code is an error.
    return {code, 0};
}

CErrorState CShellExtEngine::MountImage(const CUtf8Text& path, QvtUnitAddress address)
{
    // The BSTR outlives RunAsync, which calls the lambda that captures it by reference.
    const CBstr text(BstrOf(path));
    return RunAsync(eOp_Mount, true, [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
        return helper.MountImage(address, text.Get(), pair, window, token);
    });
}

CErrorState CShellExtEngine::UnmountImage(QvtUnitAddress address)
{
    return RunAsync(eOp_Unmount, true, [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
        return helper.UnmountImage(address, pair, window, token);
    });
}

CErrorState CShellExtEngine::EjectTray(QvtUnitAddress address)
{
    return RunAsync(eOp_Eject, true, [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
        return helper.EjectTray(address, pair, window, token);
    });
}

CErrorState CShellExtEngine::InsertTray(QvtUnitAddress address)
{
    return RunAsync(eOp_Insert, true, [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
        return helper.InsertTray(address, pair, window, token);
    });
}

CErrorState CShellExtEngine::WipeImage(const CUtf8Text& path)
{
    const CBstr text(BstrOf(path));
    return RunAsync(eOp_Wipe, true, [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
        return helper.WipeImage(text.Get(), pair, window, token);
    });
}

CErrorState CShellExtEngine::RepairImage(const CUtf8Text& path)
{
    const CBstr text(BstrOf(path));
    return RunAsync(eOp_Repair, true, [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
        return helper.RepairImage(text.Get(), pair, window, token);
    });
}

CErrorState CShellExtEngine::GetPassphrase(char* buffer, uint32_t maximumLength)
{
    CBstr text(SysAllocStringLen(nullptr, 0));
    DWORD callWindow = 0;
    DWORD callToken = 0;
    CComPtr<ICoExtHlpr> asked;
    CErrorState result =
        RunAsync(eOp_Passphrase, true, [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
            callWindow = window;
            callToken = token;
            // The helper of step 0 is kept, so step 1 goes to the same instance even if another
            // thread replaces the held helper in between.
            helper.AddRef();
            asked.Reset(&helper);
            // Detach and Reset pass the BSTR in and out: the helper may replace it, and whatever
            // comes back is owned by text again.
            BSTR slot = text.Detach();
            const HRESULT answer = helper.GetPassphrase(0, &slot, static_cast<LONG>(maximumLength), pair, window,
                                                        token);
            text.Reset(slot);
            return answer;
        });
    if (result.IsntError()) {
        // The text entered, fetched with the same window and record.
        text.Reset(SysAllocStringLen(nullptr, 0));
        BSTR slot = text.Detach();
        // Step 1 writes into result directly and awaits no completion, because RunAsync has
        // already erased the token's record.
        if (asked->GetPassphrase(1, &slot, static_cast<LONG>(maximumLength), &result, callWindow, callToken) != S_OK)
            result = kHelperFailure;
        text.Reset(slot);
    }
    if (result.IsntError()) {
        std::string utf8, cp936;
        if (!Com::Utf8FromUtf16(text.View(), utf8))
            result = {eQvtError_StringOperation, 1113};
        else
            result = Text::Cp936FromUtf8(utf8, cp936);
        // An over-long passphrase is refused, never cut: a cut one would
        // lock the archive under a passphrase nobody typed.
        if (result.IsntError() && cp936.size() >= maximumLength)
            result = {eQvtError_BufferTooSmall, 0};
        if (result.IsntError()) {
            std::memcpy(buffer, cp936.data(), cp936.size());
            buffer[cp936.size()] = '\0';
        }
        Wipe(utf8);
        Wipe(cp936);
    }
    return result; // the BSTR is wiped as it is freed
}

// Synchronous: the helper answers the handle and the pair directly, and handle is set whenever the
// call returns S_OK, even if the pair holds an error.
CErrorState CShellExtEngine::CreateArchive(uint32_t& handle, const std::string& passphrase)
{
    CComPtr<ICoExtHlpr> helper;
    if (const CErrorState connected = EnsureHelper(helper); connected.IsError())
        return connected;
    const CBstr text(BstrOf(passphrase));
    CErrorState pair;
    DWORD made = 0;
    if (helper->CreateArchive(&made, text.Get(), &pair) != S_OK)
        return kHelperFailure;
    handle = made;
    return pair;
}

CErrorState CShellExtEngine::AddArchiveMember(uint32_t handle, const CUtf8Text& nameInArchive,
                                              const CUtf8Text& sourcePath, uint32_t dosDateTime,
                                              uint32_t attributes)
{
    // Only the held helper is used, with no Ping or reconnect; the tree walk calls this once per
    // member.
    const CComPtr<ICoExtHlpr> helper = HeldHelper();
    if (!helper)
        return kHelperFailure;
    const CBstr name(BstrOf(nameInArchive)), source(BstrOf(sourcePath));
    CErrorState pair;
    if (helper->AddArchiveMember(handle, name.Get(), source.Get(), dosDateTime, attributes, &pair) != S_OK)
        return kHelperFailure;
    return pair;
}

CErrorState CShellExtEngine::BuildArchive(uint32_t handle, const CUtf8Text& targetPath, bool append)
{
    const CBstr target(BstrOf(targetPath));
    // false: no connect or reconnect, so only the helper already held can build, as with
    // AddArchiveMember and FreeArchive.
    return RunAsync(eOp_BuildArchive, false,
                    [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
                        return helper.BuildArchive(handle, target.Get(), append ? 1 : 0, pair, window, token);
                    });
}

CErrorState CShellExtEngine::FreeArchive(uint32_t handle)
{
    const CComPtr<ICoExtHlpr> helper = HeldHelper();
    if (!helper)
        return kHelperFailure;
    CErrorState pair;
    if (helper->FreeArchive(handle, &pair) != S_OK)
        return kHelperFailure;
    return pair;
}

// Shows the helper's wait message (step 0, through RunAsync), runs work on this thread with the
// task's windows disabled, then closes the message (step 1) on the same helper instance.
CErrorState CShellExtEngine::RunWithWaitMessage(const std::string& text, uint32_t value, WorkFunction work,
                                                void* context)
{
    const CBstr message(BstrOf(text));
    CComPtr<ICoExtHlpr> shown;
    CErrorState result =
        RunAsync(eOp_WaitMessage, true, [&](ICoExtHlpr& helper, CErrorState* pair, DWORD window, DWORD token) {
            helper.AddRef();
            shown.Reset(&helper);
            return helper.ShowWaitMessage(0, message.Get(), pair, window, token);
        });
    if (result.IsError())
        return result;
    {
        Ui::CTaskWindowList disabled = Ui::DisableTaskWindows();
        // work writes its pair into result, and the closing call then gets result's address, so it
        // can still write the final pair.
        work(&result, context, value);
    }
    // Window and token are 0, since the closing call awaits no completion; a call that does not
    // return S_OK replaces work's result with kHelperFailure.
    if (shown->ShowWaitMessage(1, message.Get(), &result, 0, 0) != S_OK)
        return kHelperFailure;
    return result;
}

} // namespace Qvt
