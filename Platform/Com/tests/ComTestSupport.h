// Registers a test class's servers in the current test's state root, and
// waits for a server process to end.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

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

// Whether the process has ended within ten seconds (a client's reaper
// collects a server it started).
inline bool WaitForProcessEnd(pid_t pid)
{
    for (int i = 0; i < 1000; ++i) {
        if (::kill(pid, 0) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace Qvt::Com::test
