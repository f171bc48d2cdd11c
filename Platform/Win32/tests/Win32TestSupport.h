// Helpers for the Platform/Win32 tests: Windows paths into the test's state
// root, whole Linux files, and a handle that closes itself.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "Base/Win32Types.h"
#include "Platform/Win32/Handles.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Win32::test {

// The Windows form of a Linux path (Z: is mapped to /).
inline std::string WindowsPath(const std::string& hostPath)
{
    std::string path = "Z:" + hostPath;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

// A file's Linux path in the test's state root.
inline std::string RootFile(const std::string& name)
{
    return Qvt::test::StateRootPath() + "/" + name;
}

// A Linux file's whole contents, written or read.
inline void WriteHostFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class CScopedHandle {
public:
    explicit CScopedHandle(HANDLE handle = nullptr) : mHandle(handle) {}
    ~CScopedHandle() { Reset(); }
    CScopedHandle(const CScopedHandle&) = delete;
    CScopedHandle& operator=(const CScopedHandle&) = delete;

    HANDLE Get() const { return mHandle; }
    bool Valid() const { return mHandle != nullptr && mHandle != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle = nullptr)
    {
        if (Valid())
            CloseHandle(mHandle);
        mHandle = handle;
    }

private:
    HANDLE mHandle;
};

} // namespace Qvt::Win32::test
