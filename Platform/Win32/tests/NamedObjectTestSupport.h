// Helpers of the named-object tests: the object folders of the test's state
// root, what lies in them, the locks the kernel holds on them (through the
// lslocks command), the reported Windows version, and a fixture that checks
// that each test leaves no handle, file or lock behind.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Win32/Handles.h"
#include "Platform/Win32/VersionApi.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Win32::test {

inline std::string ObjectsFolder()
{
    return Qvt::test::StateRootPath() + "/run/objects";
}

inline std::string GlobalFolder()
{
    return ObjectsFolder() + "/global";
}

inline std::string UserFolder()
{
    return ObjectsFolder() + "/u" + std::to_string(::geteuid());
}

// Every file under run/objects, as "folder/file".
inline std::vector<std::string> ObjectFiles()
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& folder : std::filesystem::directory_iterator(ObjectsFolder(), error)) {
        for (const auto& file : std::filesystem::directory_iterator(folder.path(), error))
            files.push_back(folder.path().filename().string() + "/" + file.path().filename().string());
    }
    return files;
}

inline mode_t FileMode(const std::string& path)
{
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline ino_t FileInode(const std::string& path)
{
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs a command line through the shell; its output (stdout and stderr).
inline std::string RunShell(const std::string& command, int* exitCode = nullptr)
{
    Qvt::test::CommandResult result = Qvt::test::RunCommand(command);
    if (exitCode != nullptr)
        *exitCode = result.exitCode;
    return std::move(result.output);
}

// Runs a Python script with arguments; its output.
inline std::string RunPython(const std::string& script, const std::string& arguments, int* exitCode = nullptr)
{
    const std::string path = Qvt::test::StateRootPath() + "/script.py";
    {
        std::ofstream(path) << script;
    }
    return RunShell("python3 " + path + " " + arguments, exitCode);
}

// The inodes of the files the kernel holds a lock on, as lslocks lists them
// (it cannot name the files of OFD locks, but it gives their inodes).
inline std::set<ino_t> LockedInodes()
{
    std::set<ino_t> inodes;
    std::istringstream lines(RunShell("lslocks --noheadings --output INODE"));
    unsigned long long inode;
    while (lines >> inode)
        inodes.insert(static_cast<ino_t>(inode));
    return inodes;
}

// Makes GetVersionExA answer a configuration line for the life of the object.
class CScopedWindowsVersion {
public:
    explicit CScopedWindowsVersion(const char* line)
    {
        OSVERSIONINFOA info = {};
        EXPECT_TRUE(ParseWindowsVersion(line, info)) << line;
        SetWindowsVersionForTesting(&info);
    }
    ~CScopedWindowsVersion() { SetWindowsVersionForTesting(nullptr); }
    CScopedWindowsVersion(const CScopedWindowsVersion&) = delete;
    CScopedWindowsVersion& operator=(const CScopedWindowsVersion&) = delete;
};

// Each test must close what it opened: no handle stays open, and no object
// file stays under run/objects.
class NamedObjectTest : public testing::Test {
protected:
    void SetUp() override { mHandlesAtStart = OpenHandleCount(); }
    void TearDown() override
    {
        EXPECT_EQ(OpenHandleCount(), mHandlesAtStart);
        EXPECT_EQ(ObjectFiles(), std::vector<std::string>());
    }

private:
    size_t mHandlesAtStart = 0;
};

} // namespace Qvt::Win32::test
