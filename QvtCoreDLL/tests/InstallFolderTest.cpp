// Where the system's own files are found: the folder of "QVTROOT", or the
// running program's own folder when setup recorded none.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>

#include "Base/Win32Error.h"
#include "Platform/Win32/ModuleApi.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"

namespace {

using namespace Qvt;
using namespace Qvt::Win32;

// 乗 in code page 936: its second byte is a backslash.
#define JOU "\x81\x5C"

void SetRoot(DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kQvtProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, kQvtRootValue, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetRootText(const char* folder)
{
    SetRoot(REG_SZ, folder, static_cast<DWORD>(std::strlen(folder) + 1));
}

std::string Lookup()
{
    std::string path;
    EXPECT_EQ(InstallFolderFilePath("Halvorn.dll", kQvtProductKey, kQvtRootValue, HKEY_LOCAL_MACHINE, path),
              CErrorState());
    return path;
}

std::string ProgramFolderFile()
{
    char program[4096];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    const std::string path(program, length);
    return path.substr(0, path.rfind('\\') + 1) + "Halvorn.dll";
}

TEST(InstallFolderFilePath, TheFileInTheRecordedFolder)
{
    const struct {
        const char* folder;
        const char* path;
    } cases[] = {
        {"C:\\Program Files\\Qvtarken", "C:\\Program Files\\Qvtarken\\Halvorn.dll"},
        {"C:\\Program Files\\Qvtarken\\", "C:\\Program Files\\Qvtarken\\Halvorn.dll"},
        // The last byte is 0x5C, yet no backslash: one is put in.
        {"C:\\" JOU, "C:\\" JOU "\\Halvorn.dll"},
    };
    for (const auto& c : cases) {
        SetRootText(c.folder);
        EXPECT_EQ(Lookup(), c.path) << c.folder;
    }
}

TEST(InstallFolderFilePath, WithoutAFolderTheFileInTheProgramsFolder)
{
    EXPECT_EQ(Lookup(), ProgramFolderFile()); // no key
    SetRootText("");
    EXPECT_EQ(Lookup(), ProgramFolderFile());
    const DWORD number = 7;
    SetRoot(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(Lookup(), ProgramFolderFile());
    EXPECT_NE(ProgramFolderFile(), "Halvorn.dll"); // never a bare name
}

// A library loaded into another program finds its files beside itself: the
// C++ library's folder for an address of its code, unless a folder is
// recorded.
TEST(InstallFolderFilePath, BesideALibraryTheFileInThatLibrarysFolder)
{
    const void* inLibrary = reinterpret_cast<const void*>(&std::get_terminate);
    std::string path;
    EXPECT_EQ(InstallFolderFilePath("QvtFsStub.SFX", kQvtProductKey, kQvtRootValue, HKEY_LOCAL_MACHINE, path,
                                    inLibrary),
              CErrorState());
    EXPECT_NE(path.find("\\lib"), std::string::npos) << path;
    EXPECT_EQ(path.substr(path.rfind('\\')), "\\QvtFsStub.SFX");
    EXPECT_NE(path.substr(0, path.rfind('\\')), ProgramFolderFile().substr(0, ProgramFolderFile().rfind('\\')));

    SetRootText("C:\\Qvtarken");
    EXPECT_EQ(InstallFolderFilePath("QvtFsStub.SFX", kQvtProductKey, kQvtRootValue, HKEY_LOCAL_MACHINE, path,
                                    inLibrary),
              CErrorState());
    EXPECT_EQ(path, "C:\\Qvtarken\\QvtFsStub.SFX");
}

} // namespace
