/*
 * Checks that GetModuleFileNameA answers only for the running program, reports that program's path
 * in Windows form, and cuts the path to fit a short buffer.
 */
#include "Platform/Win32/ModuleApi.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/WindowsPath.h"

namespace Qvt::Win32 {
namespace {

// The expected path is the executable behind /proc/self/exe, turned into its Windows form.
std::string ProgramWindowsPath()
{
    std::string path;
    EXPECT_EQ(Text::WindowsPathFromHost(std::filesystem::read_symlink("/proc/self/exe").string(), path),
              CErrorState());
    return path;
}

TEST(GetModuleFileNameA, TheRunningProgramsPathInItsWindowsForm)
{
    const std::string expected = ProgramWindowsPath();
    char path[4096];
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), expected.size());
    EXPECT_EQ(path, expected);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // A buffer one byte short gets the path cut, with its NUL.
    const DWORD shortSize = static_cast<DWORD>(expected.size());
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, shortSize), shortSize);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(path, expected.substr(0, shortSize - 1));
}

TEST(GetModuleFileNameA, OnlyTheRunningProgramIsKnown)
{
    char path[16];
    int module = 0;
    // A handle other than the running program's, here a local's address, fails with
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetModuleFileNameA(&module, path, sizeof path), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

} // namespace
} // namespace Qvt::Win32
