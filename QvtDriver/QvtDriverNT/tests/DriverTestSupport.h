// Fixture for the driver's tests: the driver's implementation factory exists
// for the length of each test, and a test leaves no kernel handle open and no
// block of the driver's pool allocated.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Pool.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

// A status as the unsigned value the driver's results carry.
constexpr uint32_t Status(Nt::NTSTATUS status)
{
    return static_cast<uint32_t>(status);
}

// UTF-8 text in code page 936, by glibc's converter (an independent oracle).
inline std::string Cp936(const std::string& utf8)
{
    iconv_t cd = ::iconv_open("CP936", "UTF-8");
    std::string out(utf8.size() * 2 + 1, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    const bool converted = ::iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1);
    ::iconv_close(cd);
    EXPECT_TRUE(converted) << utf8;
    out.resize(out.size() - outLeft);
    return out;
}

class DriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        mHandles = Nt::Host::OpenHandleCount();
        mBlocks = DriverBlocks();
        ASSERT_TRUE(CCommonImpFactoryNT::CreateInstance().IsntError());
    }
    void TearDown() override
    {
        CCommonImpFactoryNT::DestroyInstance();
        EXPECT_EQ(Nt::Host::OpenHandleCount(), mHandles) << "kernel handles left open";
        EXPECT_EQ(DriverBlocks(), mBlocks) << "driver pool blocks left allocated";
    }

    static uint64_t DriverBlocks()
    {
        return Nt::Host::PoolUsage(kDriverPoolTag, Nt::NonPagedPool).blocks +
               Nt::Host::PoolUsage(kDriverPoolTag, Nt::PagedPool).blocks;
    }

    // A Linux path in the test's state root, and its stored Windows form.
    static std::string HostPath(const std::string& name) { return StateRootPath() + "/" + name; }
    static std::string WindowsPath(const std::string& hostPath)
    {
        std::string path = "Z:" + hostPath;
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        return path;
    }

private:
    size_t mHandles = 0;
    uint64_t mBlocks = 0;
};

} // namespace Qvt::test
