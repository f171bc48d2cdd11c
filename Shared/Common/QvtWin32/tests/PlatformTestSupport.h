// Fixture for the platform layer's tests: the Win32 factory exists for the
// length of each test, files live in the test's own state root, and every
// Win32 handle a test opened is closed again by its end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Platform/Win32/Handles.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

class PlatformTest : public testing::Test {
protected:
    void SetUp() override
    {
        mHandlesAtStart = Win32::OpenHandleCount();
        ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
    }
    void TearDown() override
    {
        CCommonImpFactoryWin32::DestroyInstance();
        EXPECT_EQ(Win32::OpenHandleCount(), mHandlesAtStart);
    }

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

private:
    size_t mHandlesAtStart = 0;
};

} // namespace Qvt::test
