// Fixture for the platform layer's tests: the Win32 factory exists for the
// length of each test, and files live in the test's own state root.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

class PlatformTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError()); }
    void TearDown() override { CCommonImpFactoryWin32::DestroyInstance(); }

    // A Linux path in the test's state root, and its Windows form.
    static std::string HostPath(const std::string& name) { return StateRootPath() + "/" + name; }
    static std::string WindowsPath(const std::string& hostPath)
    {
        std::string path = "Z:" + hostPath;
        for (char& c : path) {
            if (c == '/')
                c = '\\';
        }
        return path;
    }
};

} // namespace Qvt::test
