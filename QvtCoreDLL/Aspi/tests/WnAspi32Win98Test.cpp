// The ASPI access on Windows 9x: the manager library found in the program's
// or the installation folder, its entry points, the interface's make and
// end with the ASPI mutex, and an execute request that the manager answers
// pending and finishes later through the request's event.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Base/Win32Error.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/VersionApi.h"
#include "QvtCoreDLL/Aspi/AspiRequests.h"
#include "QvtCoreDLL/Aspi/WnAspi32Access.h"
#include "QvtCoreDLL/Aspi/WnAspi32Win98.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Aspi;
namespace fs = std::filesystem;

using ScriptFn = void (*)(uint32_t (*)(), uint32_t (*)(void*));

// What the scripted manager answers.
std::atomic<uint32_t> gSupport{0};
// The finisher thread writes this status into the request before it signals the request's event.
std::atomic<uint8_t> gFinalStatus{SS_COMP};
std::thread gFinisher;
// Set before the event fires, so a test can tell that the waiter did not return early.
std::atomic<bool> gFinished{false};

uint32_t Support() { return gSupport; }

// Answers pending and finishes the request on another thread a little
// later, as a manager working in the background does.
uint32_t SendPending(void* request)
{
    auto* exec = static_cast<SRB_ExecSCSICmd*>(request);
    // Only an execute request with event notification can be finished later, so every request sent
    // here must ask for it.
    EXPECT_TRUE(exec->SRB_Flags & SRB_EVENT_NOTIFY);
    gFinished = false;
    // Assigning to a std::thread that is still joinable calls std::terminate, so each pending
    // request must be joined before the next one is sent.
    gFinisher = std::thread([exec] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        exec->SRB_Status = gFinalStatus;
        gFinished = true;
        // The status is written before SetEvent, so the waiter reads the final status and not the
        // pending one.
        Win32::SetEvent(reinterpret_cast<Win32::HANDLE>(uintptr_t{exec->SRB_PostProc}));
    });
    return SS_PENDING;
}

class WnAspi32Win98Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        Win32::OSVERSIONINFOA win98{};
        win98.dwPlatformId = Win32::VER_PLATFORM_WIN32_WINDOWS;
        win98.dwMajorVersion = 4;
        win98.dwMinorVersion = 10;
        win98.dwBuildNumber = 2222;
        Win32::SetWindowsVersionForTesting(&win98);
        // The install folder is written under the product key in its Windows form, which is where
        // the library looks for the manager. The size includes the terminating NUL.
        mFolder = fs::path(test::StateRootPath()) / "install";
        fs::create_directories(mFolder);
        std::string windowsFolder;
        ASSERT_EQ(Text::WindowsPathFromHost(mFolder.string(), windowsFolder), CErrorState());
        Win32::HKEY key = nullptr;
        ASSERT_EQ(Win32::RegCreateKeyExA(Win32::HKEY_LOCAL_MACHINE, kQvtProductKey, 0, nullptr, 0, Win32::KEY_WRITE,
                                         nullptr, &key, nullptr),
                  Win32::ERROR_SUCCESS);
        ASSERT_EQ(Win32::RegSetValueExA(key, kQvtRootValue, 0, Win32::REG_SZ,
                                        reinterpret_cast<const Win32::BYTE*>(windowsFolder.c_str()),
                                        static_cast<Win32::DWORD>(windowsFolder.size() + 1)),
                  Win32::ERROR_SUCCESS);
        Win32::RegCloseKey(key);
        // TearDown compares against this count to catch handles that were left open.
        mHandles = Win32::OpenHandleCount();
    }

    void TearDown() override
    {
        // The finisher is joined first, so no background thread is still touching a request when
        // the handle count is checked.
        if (gFinisher.joinable())
            gFinisher.join();
        Win32::SetWindowsVersionForTesting(nullptr);
        EXPECT_EQ(Win32::OpenHandleCount(), mHandles);
    }

    // Puts the scripted manager into the installation folder and scripts it.
    void InstallManager(const char* library, uint32_t (*send)(void*))
    {
        const fs::path target = mFolder / kWnAspi32LibraryName;
        fs::copy_file(library, target, fs::copy_options::overwrite_existing);
        // The copy is the library the manager loads; open it here too to
        // reach its script.
        mLibrary = ::dlopen(target.c_str(), RTLD_NOW);
        ASSERT_NE(mLibrary, nullptr) << ::dlerror();
        auto script = reinterpret_cast<ScriptFn>(::dlsym(mLibrary, "ScriptWnAspi32"));
        ASSERT_NE(script, nullptr);
        // send may be null. The scripted library then answers SendASPI32Command with 0.
        script(&Support, send);
    }

    ~WnAspi32Win98Test() override
    {
        // This runs after TearDown, so the copy stays loaded for the whole test.
        if (mLibrary != nullptr)
            ::dlclose(mLibrary);
    }

    fs::path mFolder;
    void* mLibrary = nullptr;
    size_t mHandles = 0;
};

TEST_F(WnAspi32Win98Test, TheManagerFromTheInstallationFolderAnswers)
{
    InstallManager(QVT_SCRIPTED_WNASPI32, &SendPending);
    // The last 21 characters are "\install\wnaspi32.dll", which shows that the copy in the
    // installation folder is the one found.
    EXPECT_EQ(WnAspi32LibraryPath().substr(WnAspi32LibraryPath().size() - 21), "\\install\\wnaspi32.dll");

    IWnAspi32* aspi = nullptr;
    Win32::HANDLE mutex = nullptr;
    ASSERT_EQ(QvtCreateWnAspi32(&aspi, &mutex), CErrorState());
    ASSERT_NE(aspi, nullptr);
    ASSERT_NE(mutex, nullptr);

    // The high byte of the support info is the status and the low byte is the count. 0x0103 gives
    // 3 adapters, while 0xE800 has a failing status byte.
    gSupport = 0x0103;
    uint8_t count = 0;
    EXPECT_EQ(QvtAspiGetAdapterCount(aspi, &count), CErrorState());
    EXPECT_EQ(count, 3);
    gSupport = 0xE800;
    EXPECT_EQ(QvtAspiGetAdapterCount(aspi, &count), CErrorState(eQvtError_AspiCommand));

    // A pending request is waited for until its event fires.
    gFinalStatus = SS_COMP;
    // The call returns only after the event fires, so gFinished must already be true.
    EXPECT_EQ(QvtCdLoadEject(aspi, 0x00000100, 0), CErrorState());
    EXPECT_TRUE(gFinished);
    gFinisher.join();
    gFinalStatus = SS_ERR;
    EXPECT_EQ(QvtCdLoadEject(aspi, 0x00000100, 1), CErrorState(eQvtError_AspiCommand));
    EXPECT_TRUE(gFinished);
    gFinisher.join();

    QvtDestroyWnAspi32(aspi, mutex);
}

TEST_F(WnAspi32Win98Test, AMissingManagerLeavesNothingOpen)
{
    // The outputs are preset to non-null values to show that a failure clears both of them.
    IWnAspi32* aspi = reinterpret_cast<IWnAspi32*>(1);
    Win32::HANDLE mutex = reinterpret_cast<Win32::HANDLE>(1);
    EXPECT_EQ(QvtCreateWnAspi32(&aspi, &mutex).ErrorCode(), eQvtError_AspiLoad);
    EXPECT_EQ(aspi, nullptr);
    EXPECT_EQ(mutex, nullptr);

    WnAspi32Win98 missing(WnAspi32LibraryPath().c_str());
    // With no library in either folder, the loader reports LibraryMissing with
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(static_cast<CErrorState>(missing), CErrorState(eQvtError_LibraryMissing, Win32::ERROR_MOD_NOT_FOUND));
}

TEST_F(WnAspi32Win98Test, AManagerWithoutItsEntryPointIsRefused)
{
    InstallManager(QVT_SCRIPTED_WNASPI32_WITHOUT_SEND, nullptr);
    WnAspi32Win98 partial(WnAspi32LibraryPath().c_str());
    // The library loads, but the missing entry point leaves error code 0 with only the system
    // error set. QvtCreateWnAspi32 turns that into AspiLoad.
    EXPECT_EQ(static_cast<CErrorState>(partial), CErrorState(0, Win32::ERROR_PROC_NOT_FOUND));

    IWnAspi32* aspi = nullptr;
    Win32::HANDLE mutex = nullptr;
    EXPECT_EQ(QvtCreateWnAspi32(&aspi, &mutex), CErrorState(eQvtError_AspiLoad, Win32::ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(aspi, nullptr);
}

TEST_F(WnAspi32Win98Test, DestroyingNothingIsRefused)
{
    // The assertion on a null interface is turned into an exception that the test can catch.
    test::ScopedThrowingAsserts asserts;
    EXPECT_THROW(QvtDestroyWnAspi32(nullptr, nullptr), test::AssertionFailure);
}

TEST(WnAspi32NT, WithoutTheDriverTheAccessFails)
{
    // No version is set here and no driver is running, so the NT path fails to open the driver.
    IWnAspi32* aspi = nullptr;
    Win32::HANDLE mutex = nullptr;
    EXPECT_EQ(QvtCreateWnAspi32(&aspi, &mutex).ErrorCode(), eQvtError_DriverOpen);
    EXPECT_EQ(aspi, nullptr);
    EXPECT_EQ(mutex, nullptr);
}

} // namespace
} // namespace Qvt
