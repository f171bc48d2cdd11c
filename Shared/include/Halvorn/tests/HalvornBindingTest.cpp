/*
 * Exercises the public-key library's glue from the program's side: how each library answer maps to
 * an error pair, a binding made from a path with no library, a binding to the stub library
 * (HalvornStub.cpp), which exports only some ordinals, the holder closing its session when it
 * dies, and how LoadLibraryA fails. Every path handed to the loader first goes through
 * WindowsPath, because the loader takes Windows syntax.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/WindowsPath.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "Shared/include/Halvorn/MapHalvornResult.h"
#include "TestSupport/TestSupport.h"

namespace {

using Qvt::CErrorState;
namespace Win32 = Qvt::Win32;

// A failed conversion fails the current test, yet the function still returns whatever `path`
// holds, so the test goes on.
std::string WindowsPath(const std::string& hostPath)
{
    std::string path;
    EXPECT_EQ(Qvt::Text::WindowsPathFromHost(hostPath, path), CErrorState());
    return path;
}

using StubCloseCount = uint32_t (*)(uint32_t*);

// Only 0, 1, the wrong-PIN answer and the too-small answer get pairs of their own. Any other
// answer becomes -99500 with the answer's bits as the system word; for example, -499987 is carried
// as static_cast<uint32_t>(-499987).
TEST(MapHalvornResult, EveryAnswerHasOnePair)
{
    const struct {
        int32_t answer;
        CErrorState pair;
    } cases[] = {
        {0, {}},
        {1, CErrorState(-99987, 0)},
        {-499989, CErrorState(-99940, 0)},
        {-499995, CErrorState(-99980, 0)},
        {-499987, CErrorState(-99500, static_cast<uint32_t>(-499987))},
        {-499971, CErrorState(-99500, static_cast<uint32_t>(-499971))},
        {2, CErrorState(-99500, 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapHalvornResult(c.answer), c.pair) << c.answer;
}

// The state root is a fresh, empty folder for each test, so no Halvorn.dll is found there. Calling
// through a null entry answers kHalvornMissingEntry instead of calling anything.
TEST(CDynHalvorn, AMissingLibraryLeavesEveryEntryNullAndEveryCallMissing)
{
    CDynHalvorn binding(WindowsPath(Qvt::test::StateRootPath() + "/Halvorn.dll").c_str());
    EXPECT_EQ(binding.Module(), nullptr);
    EXPECT_EQ(binding.HalvornOpenSession, nullptr);
    EXPECT_EQ(binding.HalvornGetErrorText, nullptr);
    uint32_t session = 0;
    const int32_t answer = CDynHalvorn::Call(binding.HalvornOpenSession, &session, "x");
    EXPECT_EQ(answer, kHalvornMissingEntry);
    EXPECT_EQ(MapHalvornResult(answer), CErrorState(-99500, static_cast<uint32_t>(-499987)));
}

// The stub exports ordinals 3, 6, 12, 33 and 37, so the entries bound to those ordinals are
// non-null and the rest stay null. A call through the bound entry 33 reaches the stub, while a
// call through the unbound entry 15 answers missing.
TEST(CDynHalvorn, OnlyTheOrdinalsTheLibraryHasAreBound)
{
    CDynHalvorn binding(WindowsPath(HALVORN_STUB).c_str());
    ASSERT_NE(binding.Module(), nullptr);
    EXPECT_NE(binding.HalvornOpenSession, nullptr);
    EXPECT_NE(binding.HalvornCloseSession, nullptr);
    EXPECT_NE(binding.HalvornGetKeyInfo, nullptr);
    EXPECT_EQ(binding.HalvornRefreshSession, nullptr);
    EXPECT_EQ(binding.HalvornPrivateDecrypt, nullptr);
    EXPECT_EQ(binding.HalvornGetErrorText, nullptr);
    EXPECT_EQ(binding.Ordinal1, nullptr);
    uint32_t flag = 0;
    EXPECT_EQ(CDynHalvorn::Call(binding.HalvornQuerySession, 41u, 3u, &flag, 0u), kHalvornOk);
    uint32_t count = 0;
    EXPECT_EQ(CDynHalvorn::Call(binding.HalvornEnumKeys, 41u, nullptr, &count, 8u, 1u, 7u), kHalvornMissingEntry);
}

TEST(CDynHalvornHelper, DestructionClosesAnOpenSessionOnce)
{
    // The stub stays loaded while this handle lives, so its count survives
    // the holder's binding.
    const Win32::HMODULE stub = Win32::LoadLibraryA(WindowsPath(HALVORN_STUB).c_str());
    ASSERT_NE(stub, nullptr);
    const auto closeCount = reinterpret_cast<StubCloseCount>(Win32::GetProcAddress(stub, "StubCloseCount"));
    ASSERT_NE(closeCount, nullptr);
    uint32_t lastClosed = 0;
    // The stub's counter lives as long as the module stays loaded, so only the change from
    // `before` is checked.
    const uint32_t before = closeCount(&lastClosed);
    {
        CDynHalvornHelper holder;
        holder.SetLibraryPath(WindowsPath(HALVORN_STUB));
        // With no callback set, GetSession runs no search and leaves the session at 0.
        EXPECT_EQ(holder.GetSession(), 0u) << "no callback, no session";
        CDynHalvorn* binding = holder.GetBinding();
        ASSERT_NE(binding, nullptr);
        // The binding is made only once; a second call returns the same object.
        EXPECT_EQ(holder.GetBinding(), binding);
        // The stub writes 41 through the holder's slot, which is how the holder comes to own the
        // session.
        ASSERT_EQ(CDynHalvorn::Call(binding->HalvornOpenSession, holder.SessionSlot(), "module"), 0);
        EXPECT_EQ(holder.GetSession(), 41u);
    }
    // The destructor closed session 41 exactly once. It ignores the stub's -1 answer to the close.
    EXPECT_EQ(closeCount(&lastClosed), before + 1);
    EXPECT_EQ(lastClosed, 41u);
    {
        CDynHalvornHelper unused; // no session: nothing to close
        unused.SetLibraryPath(WindowsPath(HALVORN_STUB));
    }
    // A holder that never had a session never calls the close entry.
    EXPECT_EQ(closeCount(&lastClosed), before + 1);
    Win32::FreeLibrary(stub);
}

// A bare name is not found, a missing file gives ERROR_MOD_NOT_FOUND, and a file that is no
// library gives ERROR_BAD_EXE_FORMAT.
TEST(LoadLibraryA, LoadsOnlyByAPathThatNamesItsFolder)
{
    EXPECT_EQ(Win32::LoadLibraryA("Halvorn.dll"), nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(Win32::LoadLibraryA(WindowsPath(Qvt::test::StateRootPath() + "/none.dll").c_str()), nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_MOD_NOT_FOUND);
    const std::string text = Qvt::test::StateRootPath() + "/text.dll";
    std::ofstream(text) << "not a library";
    EXPECT_EQ(Win32::LoadLibraryA(WindowsPath(text).c_str()), nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_BAD_EXE_FORMAT);

    const Win32::HMODULE stub = Win32::LoadLibraryA(WindowsPath(HALVORN_STUB).c_str());
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(Win32::GetProcAddress(stub, "Halvorn_Ordinal_99"), nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_PROC_NOT_FOUND);
    // An ordinal passed as the name pointer resolves to the same entry as its "Halvorn_Ordinal_N"
    // export, which is the form CDynLoadDllBase::Resolve uses.
    EXPECT_EQ(reinterpret_cast<void*>(Win32::GetProcAddress(stub, reinterpret_cast<const char*>(uintptr_t{3}))),
              reinterpret_cast<void*>(Win32::GetProcAddress(stub, "Halvorn_Ordinal_3")));
    EXPECT_EQ(Win32::FreeLibrary(stub), Win32::TRUE);
}

} // namespace
