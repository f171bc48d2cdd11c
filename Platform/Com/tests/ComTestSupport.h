// Registers the test class's servers in the current test's state root.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Platform/Com/Guid.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/RegistryApi.h"

namespace Qvt::Com::test {

// Sets HKEY_CLASSES_ROOT "CLSID\{clsid}\<server>" to the Windows form of
// `program`.
inline void RegisterServer(const CLSID& clsid, const char* server, const std::string& program)
{
    std::string windowsPath;
    ASSERT_FALSE(Text::WindowsPathFromHost(program, windowsPath).IsError());
    Win32::HKEY key = nullptr;
    const std::string name = "CLSID\\" + GuidToString(clsid) + "\\" + server;
    ASSERT_EQ(Win32::RegCreateKeyExA(Win32::HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, Win32::KEY_WRITE,
                                     nullptr, &key, nullptr),
              0);
    ASSERT_EQ(Win32::RegSetValueExA(key, nullptr, 0, Win32::REG_SZ,
                                    reinterpret_cast<const Win32::BYTE*>(windowsPath.c_str()),
                                    static_cast<Win32::DWORD>(windowsPath.size() + 1)),
              0);
    Win32::RegCloseKey(key);
}

} // namespace Qvt::Com::test
