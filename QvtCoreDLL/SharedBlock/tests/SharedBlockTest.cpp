// The named-mutex and shared-block exports in one process: the "Global\"
// rule, the block's layout as Python reads it, the skin setting, every
// failure code, the scope guards and the programming errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/MemoryApi.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/tests/NamedObjectTestSupport.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedMemoryApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using Win32::test::CScopedWindowsVersion;

// The mapping's backing file, relative to the test's global folder; the Python check opens
// GlobalFolder() plus this path.
const std::string kBlockFile = std::string("/") + kQvtSharedMemoryName;

class SharedBlock : public Win32::test::NamedObjectTest {};

// Owns what QvtOpenSharedMemory handed out, and closes it.
struct SOpenedBlock {
    // The open's result, which each test asserts on before it touches memory or mutex.
    CErrorState error;
    SharedMemory* memory = nullptr;
    HANDLE mutex = nullptr;

    SOpenedBlock() { QvtOpenSharedMemory(&error, &memory, &mutex); }
    ~SOpenedBlock()
    {
        // Only a successful open leaves memory non-null: the failure tests below show every
        // failing open writing nullptr.
        if (memory != nullptr)
            QvtCloseSharedMemory(memory, mutex);
    }
    // Only valid after a successful open. It reinterprets the attached view as the block's layout,
    // with no lock taken.
    QvtSharedBlock& Block() const { return *static_cast<QvtSharedBlock*>(memory->GetMemory()); }
};

// Creates or opens the per-user options key. With null data the key is made but holds no "Skin"
// value, which gives the "no Skin value" case.
void SetSkinOption(DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (data != nullptr) {
        EXPECT_EQ(RegSetValueExA(key, "Skin", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// Which versions get the "Global\" prefix: 9x and NT 4 get the bare name, and NT 5.0 and later get
// the prefixed one.
TEST_F(SharedBlock, TheGlobalPrefixFromWindows2000On)
{
    const struct {
        const char* version;
        const char* expected;
    } cases[] = {
        {"9x 4.10.1998", "__3C83BE708F479506BCB00EE4EA34F93A932A7DFF__"},
        {"NT 4.0.1381 Service Pack 6a", "__3C83BE708F479506BCB00EE4EA34F93A932A7DFF__"},
        {"NT 5.0.2195", "Global\\__3C83BE708F479506BCB00EE4EA34F93A932A7DFF__"},
        {"NT 5.1.2600 Service Pack 3", "Global\\__3C83BE708F479506BCB00EE4EA34F93A932A7DFF__"},
        {"NT 5.2.3790", "Global\\__3C83BE708F479506BCB00EE4EA34F93A932A7DFF__"},
        {"NT 6.0.6000", "Global\\__3C83BE708F479506BCB00EE4EA34F93A932A7DFF__"},
    };
    for (const auto& c : cases) {
        // The name is built inside this scope, so it is made while this case's emulated version is
        // in force.
        CScopedWindowsVersion version(c.version);
        EXPECT_STREQ(CQvtObjectName(kQvtConsoleInstanceMutexName).Text(), c.expected) << c.version;
    }
}

// The first open makes a zeroed block of version 2 (skin 20000, not loaded
// without an options key); Python reads the fields at their offsets in the
// mapping's file.
TEST_F(SharedBlock, TheFirstOpenMakesTheBlockAndPythonReadsItsFields)
{
    SOpenedBlock opened;
    ASSERT_EQ(opened.error, CErrorState());
    ASSERT_NE(opened.mutex, nullptr);
    QvtSharedBlock& block = opened.Block();
    EXPECT_EQ(block.Version, 2u);
    EXPECT_EQ(block.Flags, 0u);
    EXPECT_EQ(block.SkinId, 20000u);
    // Every reserved byte must come out zero; the script's last number sums them again from the
    // file.
    for (uint8_t byte : block.Reserved)
        ASSERT_EQ(byte, 0u);
    {
        // This guard reuses the open's memory and mutex. The writes happen under the mutex, which
        // is released when the block's scope ends.
        CQvtShareMemoryHelper helper(opened.memory, opened.mutex);
        ASSERT_EQ(helper, CErrorState());
        helper.Block()->SkinId = 20002;
        // 0x00010A2C is 68140 and 0x00020B3D is 133949, the values the script prints.
        helper.Block()->MainConsoleWindow = 0x00010A2C;
        helper.Block()->ServiceWindow = 0x00020B3D;
    }
    // The block starts 4096 bytes into the file. '<5I' reads five little-endian 32-bit fields at
    // offsets 0, 4, 8, 12 and 16: Version, Flags, SkinId, MainConsoleWindow and ServiceWindow.
    // Bytes from 20 on are the reserved area.
    const std::string script =
        "import mmap, struct, sys\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)\n"
        "    block = m[4096:]\n"
        "    print(len(block), *struct.unpack_from('<5I', block, 0), sum(block[20:]))\n";
    int exitCode = -1;
    const std::string output =
        Win32::test::RunPython(script, Win32::test::GlobalFolder() + kBlockFile, &exitCode);
    ASSERT_EQ(exitCode, 0) << output;
    // That is the length 4096, then version 2, flags 0, skin 20002, console 68140 and service
    // 133949, and a reserved sum of 0.
    EXPECT_EQ(output, "4096 2 0 20002 68140 133949 0\n");
}

// The skin setting: 20000 unless the options key holds an integer "Skin";
// loaded (Flags bit 0) once the key exists, tried again until it does.
TEST_F(SharedBlock, TheSkinIsLoadedFromTheUsersOptions)
{
    const DWORD skin = 20003;
    // A text "20003" is not an integer value, so the default 20000 stays, even though flag bit 0
    // says the options were loaded.
    const char text[] = "20003";
    const struct {
        const char* what;
        bool makeKey;
        DWORD type;
        const void* data;
        DWORD size;
        uint32_t skin, flags;
    } cases[] = {
        {"no options key", false, 0, nullptr, 0, 20000, 0},
        {"no Skin value", true, 0, nullptr, 0, 20000, 1},
        {"Skin 20003", true, REG_DWORD, &skin, 4, 20003, 1},
        {"Skin as text", true, REG_SZ, text, sizeof text, 20000, 1},
        {"Skin as bytes", true, REG_BINARY, &skin, 4, 20000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY root = HKEY_CURRENT_USER;
        // Each pass starts with no options key at all, so no earlier case's value can leak in.
        RegDeleteTreeA(root, "Software\\Brennix");
        if (c.makeKey)
            SetSkinOption(c.type, c.data, c.size);
        // This is the only holder, and it closes at the end of the pass, so each pass's open makes
        // the block afresh and reads the options again.
        SOpenedBlock opened;
        ASSERT_EQ(opened.error, CErrorState());
        EXPECT_EQ(opened.Block().SkinId, c.skin);
        EXPECT_EQ(opened.Block().Flags, c.flags);
    }

    // Not loaded yet: the next access loads it once the key exists, and
    // then never again.
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Brennix");
    // Opened before the key exists, so the block starts with Flags 0 and the default skin.
    SOpenedBlock opened;
    SetSkinOption(REG_DWORD, &skin, 4);
    QvtSharedBlock* block = nullptr;
    CErrorState error;
    // Flags bit 0 is still clear, so this access reads the now-present key: SkinId becomes 20003
    // and Flags becomes 1.
    QvtGetSharedBlock(&error, opened.memory, &block);
    ASSERT_EQ(error, CErrorState());
    EXPECT_EQ(block, &opened.Block());
    EXPECT_EQ(block->SkinId, 20003u);
    EXPECT_EQ(block->Flags, 1u);
    block->SkinId = 20005;
    // Flags bit 0 is now set, so no reload happens, and the 20005 written just above survives.
    QvtGetSharedBlock(&error, opened.memory, &block);
    EXPECT_EQ(block->SkinId, 20005u) << "the console's choice stands";
}

// A block of another version is refused and nothing stays open.
TEST_F(SharedBlock, ABlockOfAnotherVersionIsRefused)
{
    const size_t handles = OpenHandleCount();
    for (uint32_t version : {0u, 3u}) {
        SCOPED_TRACE(version);
        const CQvtObjectName name(kQvtSharedMemoryName);
        // The test makes the mapping itself under the block's name, so the open finds an existing
        // block whose version it controls.
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.Text());
        auto* view = static_cast<QvtSharedBlock*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        view->Version = version;

        CErrorState error;
        // The outputs start as non-null sentinels, to show that a refused open overwrites them
        // with nullptr.
        SharedMemory* memory = reinterpret_cast<SharedMemory*>(1);
        HANDLE mutex = reinterpret_cast<HANDLE>(1);
        QvtOpenSharedMemory(&error, &memory, &mutex);
        EXPECT_EQ(error, CErrorState(eQvtError_SharedVersion));
        EXPECT_EQ(memory, nullptr);
        EXPECT_EQ(mutex, nullptr);
        // The one extra handle is the test's own mapping; the handle count shows the open's mutex
        // did not stay open.
        EXPECT_EQ(OpenHandleCount(), handles + 1) << "the mutex was closed";

        // Set back to 2 so the open succeeds. The version is then broken again after the open, to
        // show QvtGetSharedBlock checks it on each access.
        view->Version = 2;
        SOpenedBlock opened;
        ASSERT_EQ(opened.error, CErrorState());
        view->Version = version;
        QvtSharedBlock* block = reinterpret_cast<QvtSharedBlock*>(1);
        QvtGetSharedBlock(&error, opened.memory, &block);
        EXPECT_EQ(error, CErrorState(eQvtError_SharedVersion));
        EXPECT_EQ(block, nullptr);
        view->Version = 2;
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
}

// Each failure of QvtOpenSharedMemory is its result; the object is gone and
// the mutex closed.
TEST_F(SharedBlock, EveryFailureOfTheOpenClosesWhatItOpened)
{
    const size_t handles = OpenHandleCount();
    const struct {
        EWin32Call call;
        DWORD systemError;
        CErrorState expected;
    } cases[] = {
        {EWin32Call::CreateMutexA, ERROR_ACCESS_DENIED, {eQvtError_CreateSyncObject, ERROR_ACCESS_DENIED}},
        {EWin32Call::WaitForSingleObject, ERROR_INVALID_HANDLE, {0, ERROR_INVALID_HANDLE}},
        {EWin32Call::CreateFileMappingA, ERROR_DISK_FULL, {eQvtError_SharedCreate, ERROR_DISK_FULL}},
        // The block exists: its open fails to map it, so the open tries to
        // create it and finds it there.
        {EWin32Call::MapViewOfFile, ERROR_NOT_ENOUGH_MEMORY, {eQvtError_SharedCreate, ERROR_ALREADY_EXISTS}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        // Only the MapViewOfFile case needs a block that already exists. The keeper holds it open
        // across the failing call and is deleted before the handle count is checked.
        const bool blockExists = c.call == EWin32Call::MapViewOfFile;
        SOpenedBlock* keeper = blockExists ? new SOpenedBlock : nullptr;
        // Only the next call to that function fails, with the given system error.
        FailNextCallForTesting(c.call, c.systemError);
        CErrorState error;
        SharedMemory* memory = nullptr;
        HANDLE mutex = nullptr;
        QvtOpenSharedMemory(&error, &memory, &mutex);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(memory, nullptr);
        EXPECT_EQ(mutex, nullptr);
        delete keeper;
        // Each failure, including the keeper's close, must bring the handle count back to the
        // starting figure.
        EXPECT_EQ(OpenHandleCount(), handles);
    }

    // Here an allocation fails instead of a system call; the open reports out of memory, with no
    // mutex handed out and no handle left open.
    Qvt::test::ScopedMemoryHook hook;
    hook.FailAllocation(1);
    CErrorState error;
    SharedMemory* memory = nullptr;
    HANDLE mutex = nullptr;
    QvtOpenSharedMemory(&error, &memory, &mutex);
    EXPECT_EQ(error, CErrorState(eQvtError_OutOfMemory));
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(OpenHandleCount(), handles);
}

// A mutex that exists is opened, and the last error still says so after the
// security records are freed. Each step of the security fails with -99924
// and its own error, and leaves the out handle alone.
TEST_F(SharedBlock, CreatingANamedMutex)
{
    CErrorState error;
    HANDLE first = nullptr;
    QvtCreateNamedMutex(&error, "Global\\Mutex", &first);
    EXPECT_EQ(error, CErrorState());
    // The first creation leaves last error at ERROR_SUCCESS; the second, which opens the same
    // mutex, leaves ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = nullptr;
    QvtCreateNamedMutex(&error, "Global\\Mutex", &second);
    EXPECT_EQ(error, CErrorState());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The Everyone descriptor shows up as mode 0666 on the object's file. Compare 0600 below for a
    // mutex made with no security.
    EXPECT_EQ(Win32::test::FileMode(Win32::test::GlobalFolder() + "/Mutex"), 0666u);

    const struct {
        EWin32Call call;
        DWORD systemError;
    } steps[] = {
        {EWin32Call::AllocateAndInitializeSid, ERROR_NOT_ENOUGH_MEMORY},
        {EWin32Call::SetEntriesInAclA, ERROR_INVALID_PARAMETER},
        {EWin32Call::LocalAlloc, ERROR_NOT_ENOUGH_MEMORY},
        {EWin32Call::InitializeSecurityDescriptor, ERROR_UNKNOWN_REVISION},
        {EWin32Call::SetSecurityDescriptorDacl, ERROR_INVALID_PARAMETER},
    };
    for (const auto& step : steps) {
        FailNextCallForTesting(step.call, step.systemError);
        // A sentinel, to show that a failing security step returns before the out handle is
        // written.
        HANDLE untouched = reinterpret_cast<HANDLE>(0x1234);
        QvtCreateNamedMutex(&error, "Global\\Mutex", &untouched);
        EXPECT_EQ(error, CErrorState(eQvtError_CreateSyncObject, step.systemError));
        EXPECT_EQ(untouched, reinterpret_cast<HANDLE>(0x1234));
    }
    HANDLE third = reinterpret_cast<HANDLE>(0x1234);
    // A 261-character name gets past the security steps and fails in the creation itself, which
    // writes nullptr to the out handle.
    QvtCreateNamedMutex(&error, std::string(261, 'n').c_str(), &third);
    EXPECT_EQ(error, CErrorState(eQvtError_CreateSyncObject, ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(third, nullptr) << "written by the creation";

    EXPECT_TRUE(QvtCloseSyncHandle(first));
    FailNextCallForTesting(EWin32Call::CloseHandle, ERROR_INVALID_HANDLE);
    // A failing close is reported as false.
    EXPECT_FALSE(QvtCloseSyncHandle(second));
}

TEST_F(SharedBlock, OnWindows9xTheMutexHasNoSecurity)
{
    CScopedWindowsVersion version("9x 4.10.1998");
    CErrorState error;
    HANDLE mutex = nullptr;
    // On 9x no prefix is added, and the mutex gets no descriptor, so its file has mode 0600.
    QvtCreateNamedMutex(&error, "Mutex", &mutex);
    ASSERT_EQ(error, CErrorState());
    EXPECT_EQ(Win32::test::FileMode(Win32::test::GlobalFolder() + "/Mutex"), 0600u);
    QvtCloseSyncHandle(mutex);
}

TEST_F(SharedBlock, WaitingAndReleasing)
{
    CErrorState error;
    HANDLE mutex = nullptr;
    QvtCreateNamedMutex(&error, "Global\\Wait", &mutex);
    QvtWaitNamedMutex(&error, mutex, kQvtMutexWaitMilliseconds);
    EXPECT_EQ(error, CErrorState());

    CErrorState other;
    // This thread owns the mutex, so another thread's wait of 50 ms times out, reported as code 0
    // with WAIT_TIMEOUT.
    std::thread([&] { QvtWaitNamedMutex(&other, mutex, 50); }).join();
    EXPECT_EQ(other, CErrorState(0, WAIT_TIMEOUT));
    // Only the owning thread may release: another thread gets ERROR_NOT_OWNER, and the mutex stays
    // owned here.
    std::thread([&] { QvtReleaseNamedMutex(&other, mutex); }).join();
    EXPECT_EQ(other, CErrorState(0, ERROR_NOT_OWNER));
    QvtReleaseNamedMutex(&error, mutex);
    EXPECT_EQ(error, CErrorState());

    // A failed wait carries no Qvt code, only the system error.
    FailNextCallForTesting(EWin32Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
    QvtWaitNamedMutex(&error, mutex, 0);
    EXPECT_EQ(error, CErrorState(0, ERROR_INVALID_HANDLE));

    // The thread ends while owning the mutex. The next wait here gets the abandoned mutex, which
    // counts as success.
    std::thread([&] { QvtWaitNamedMutex(&other, mutex, 0); }).join();
    QvtWaitNamedMutex(&error, mutex, kQvtMutexWaitMilliseconds);
    EXPECT_EQ(error, CErrorState()) << "abandoned by the thread: acquired";
    QvtReleaseNamedMutex(&error, mutex);
    EXPECT_TRUE(QvtCloseSyncHandle(mutex));
}

// Guards nest on one thread (the mutex is recursive) and leave the block
// and its mutex free at their end.
TEST_F(SharedBlock, TheGuardsNestAndLeaveTheBlockFree)
{
    SOpenedBlock opened;
    ASSERT_EQ(opened.error, CErrorState());
    {
        CQvtShareMemoryHelper outer(opened.memory, opened.mutex);
        ASSERT_EQ(outer, CErrorState());
        outer.Block()->ServiceWindow = 77;
        // With no arguments, the guard opens the block itself and waits on the same mutex again,
        // which succeeds because the owner is this thread.
        CQvtShareMemoryHelper inner;
        ASSERT_EQ(inner, CErrorState());
        EXPECT_EQ(inner.Block()->ServiceWindow, 77u);
        // A third acquisition on the same thread, which the recursive mutex allows.
        CSyncMutexHelper innermost(opened.mutex);
        EXPECT_EQ(innermost, CErrorState());
    }
    CErrorState other;
    // A zero wait from another thread succeeds only if all three guards released their holds.
    std::thread([&] {
        QvtWaitNamedMutex(&other, opened.mutex, 0);
        CErrorState released;
        QvtReleaseNamedMutex(&released, opened.mutex);
    }).join();
    EXPECT_EQ(other, CErrorState()) << "every guard released it";

    // A guard whose wait failed releases nothing: the mutex stays this
    // thread's.
    CErrorState error;
    // One hold taken directly, which the failing guards below must not release.
    QvtWaitNamedMutex(&error, opened.mutex, 0);
    {
        FailNextCallForTesting(EWin32Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
        // This guard's wait fails, so at its end it has nothing of its own to release.
        CSyncMutexHelper failed(opened.mutex);
        EXPECT_EQ(failed, CErrorState(0, ERROR_INVALID_HANDLE));
        FailNextCallForTesting(EWin32Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
        CQvtShareMemoryHelper failedBlock(opened.memory, opened.mutex);
        EXPECT_EQ(failedBlock, CErrorState(0, ERROR_INVALID_HANDLE));
        // A block guard whose wait failed hands out no block.
        EXPECT_EQ(failedBlock.Block(), nullptr);
    }
    // Still owned here: the single hold taken above outlives both failed guards.
    std::thread([&] { QvtWaitNamedMutex(&other, opened.mutex, 0); }).join();
    EXPECT_EQ(other, CErrorState(0, WAIT_TIMEOUT));
    QvtReleaseNamedMutex(&error, opened.mutex);
    EXPECT_EQ(error, CErrorState());
}

TEST_F(SharedBlock, ProgrammingErrorsAreAssertions)
{
    // Assertions now throw an AssertionFailure that carries the failed expression's text, instead
    // of stopping the test.
    Qvt::test::ScopedThrowingAsserts throwing;
    // Runs the call and returns the text of the assertion it raised, or "no assertion" if none
    // fired.
    const auto expression = [](auto call) {
        try {
            call();
        } catch (const Qvt::test::AssertionFailure& failure) {
            return failure.expression;
        }
        return std::string("no assertion");
    };
    CErrorState error;
    QvtSharedBlock* block = nullptr;
    // A default-constructed SharedMemory is not attached, which the asserts for attached memory
    // reject.
    SharedMemory detached;
    EXPECT_EQ(expression([&] { QvtWaitNamedMutex(&error, nullptr, 0); }), "NULL != handle");
    EXPECT_EQ(expression([&] { QvtReleaseNamedMutex(&error, nullptr); }), "NULL != handle");
    EXPECT_EQ(expression([&] { QvtCloseSyncHandle(nullptr); }), "NULL != handle");
    EXPECT_EQ(expression([&] { QvtGetSharedBlock(&error, nullptr, &block); }), "NULL != handle");
    EXPECT_EQ(expression([&] { QvtGetSharedBlock(&error, &detached, &block); }), "sharedMem->IsMemAttached()");
    EXPECT_EQ(expression([&] { QvtCloseSharedMemory(nullptr, nullptr); }), "handle");
    EXPECT_EQ(expression([&] { QvtCloseSharedMemory(&detached, nullptr); }), "sharedMem->IsMemAttached()");
}

} // namespace
} // namespace Qvt
