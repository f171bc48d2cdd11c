// The Win32 calls the forms lean on: file attributes by name, resource tables
// of resource libraries and the shell's "open".
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/ResourceApi.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::RootFile;
using test::WindowsPath;
namespace fs = std::filesystem;

TEST(GetFileAttributes, TellsFoldersReadOnlyFilesAndMissingNames)
{
    std::ofstream(RootFile("plain")) << "x";
    // Mode 0444 removes every write bit, which reads as FILE_ATTRIBUTE_READONLY. The plain file
    // reads as FILE_ATTRIBUTE_NORMAL alone.
    std::ofstream(RootFile("locked")) << "x";
    ::chmod(RootFile("locked").c_str(), 0444);
    fs::create_directory(RootFile("folder"));
    EXPECT_EQ(GetFileAttributesA(WindowsPath(RootFile("plain")).c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(WindowsPath(RootFile("locked")).c_str()), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesA(WindowsPath(RootFile("folder")).c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // As with disk space, a missing last name and a missing parent folder give different errors.
    EXPECT_EQ(GetFileAttributesA(WindowsPath(RootFile("missing")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA(WindowsPath(RootFile("gone/missing")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A null name also answers INVALID_FILE_ATTRIBUTES.
    EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
}

TEST(Resources, AreFoundByTypeAndNumberInTheModulesTable)
{
    const BYTE bitmap[] = {1, 2, 3};
    const BYTE data[] = {4, 5};
    // Each entry is a type, a number, its data and its length. 2 and 10 are the values of
    // RT_BITMAP and RT_RCDATA, the types the lookups below ask for.
    const SResourceEntry entries[] = {{2, 30000, bitmap, 3}, {10, 20000, data, 2}};
    const SResourceModule table{kResourceModuleMagic, entries, 2};
    // Turns the table into an HMODULE that the resource calls accept.
    const HMODULE module = ResourceModuleHandle(table);

    const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(30000), RT_BITMAP);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(module, found), 3u);
    // LockResource hands back the entry's own pointer, so the data is not copied. The arrays must
    // therefore outlive every use of the resource.
    EXPECT_EQ(LockResource(LoadResource(module, found)), bitmap);

    const struct {
        HMODULE module;
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    } misses[] = {
        {module, MAKEINTRESOURCEA(30001), RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
        {module, MAKEINTRESOURCEA(30000), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {module, MAKEINTRESOURCEA(30000), MAKEINTRESOURCEA(3), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {module, "NAMED", RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
        {module, MAKEINTRESOURCEA(30000), "TYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {nullptr, MAKEINTRESOURCEA(30000), RT_BITMAP, ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& m : misses) {
        EXPECT_EQ(FindResourceA(m.module, m.name, m.type), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }
}

// A stand-in opener first on PATH: it writes its arguments to a file.
class ShellOpen : public ::testing::Test {
protected:
    // Saves PATH, or an empty string when it is unset, for the destructor to restore. It then
    // writes the opener script and puts its folder first on PATH.
    ShellOpen() : mPath(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "")
    {
        fs::create_directory(RootFile("bin"));
        const std::string opener = RootFile("bin/xdg-open");
        // The script writes each argument in brackets on its own line to a temporary file, then
        // renames it. This way Opened never reads a half-written file.
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " << RootFile("opened.tmp")
                              << "\nmv " << RootFile("opened.tmp") << " " << RootFile("opened") << "\n";
        ::chmod(opener.c_str(), 0755);
        ::setenv("PATH", (RootFile("bin") + ":" + mPath).c_str(), 1);
    }
    ~ShellOpen() override { ::setenv("PATH", mPath.c_str(), 1); }

    static std::string Opened()
    {
        // Polls up to 500 times at 10 ms, about 5 s. It then removes the file so that the next
        // call waits for a new one.
        for (int i = 0; i < 500 && !fs::exists(RootFile("opened")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(RootFile("opened"));
        std::stringstream text;
        text << in.rdbuf();
        fs::remove(RootFile("opened"));
        return text.str();
    }

    // ShellExecuteA reports success with a value above 32 and failure with an SE_ERR code.
    static uintptr_t Open(LPCSTR verb, LPCSTR file)
    {
        return reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, verb, file, nullptr, nullptr, SW_SHOWNORMAL));
    }

private:
    std::string mPath;
};

TEST_F(ShellOpen, HandsAnAddressOrAFileToTheOpenerAsOneArgument)
{
    // Spaces, ";" and "$(...)" reach the opener as one literal argument, so no shell splits or
    // expands them.
    EXPECT_GT(Open("open", "https://brennix.example/a b?x=1;y=$(true)"), 32u);
    EXPECT_EQ(Opened(), "[https://brennix.example/a b?x=1;y=$(true)]\n");
    // A null verb acts as "open", and the Windows path is turned back into the host path.
    EXPECT_GT(Open(nullptr, WindowsPath(RootFile("notes.txt")).c_str()), 32u);
    EXPECT_EQ(Opened(), "[" + RootFile("notes.txt") + "]\n");
}

TEST_F(ShellOpen, RefusesOtherVerbsAndNoFile)
{
    // The "print" verb, an empty file name and a null file name give SE_ERR_NOASSOC. An unmapped
    // drive gives SE_ERR_FNF.
    EXPECT_EQ(Open("print", "https://brennix.example/"), SE_ERR_NOASSOC);
    EXPECT_EQ(Open("open", ""), SE_ERR_NOASSOC);
    EXPECT_EQ(Open("open", nullptr), SE_ERR_NOASSOC);
    EXPECT_EQ(Open("open", "Q:\\unmapped\\file.txt"), SE_ERR_FNF);
    ::setenv("PATH", "/nonexistent", 1);
    // With no opener on PATH there is nothing to hand the file to. The fixture's destructor
    // restores PATH afterwards.
    EXPECT_EQ(Open("open", "https://brennix.example/"), SE_ERR_NOASSOC);
}

TEST_F(ShellOpen, ARecorderSeesTheCallAndNothingStarts)
{
    std::vector<SShellExecuteCall> calls;
    // While a recorder is set, each call goes to the recorder instead of starting anything. The
    // previous recorder is saved so it can be put back.
    const ShellExecuteRecorder previous =
        SetShellExecuteRecorder([&](const SShellExecuteCall& call) { calls.push_back(call); });
    EXPECT_GT(Open("open", "https://brennix.example/"), 32u);
    SetShellExecuteRecorder(previous);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "open");
    EXPECT_EQ(calls[0].file, "https://brennix.example/");
    EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
    // Waiting 50 ms gives any opener the chance to write its file. The missing file shows that
    // nothing ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(RootFile("opened")));
}

} // namespace
} // namespace Qvt::Win32
