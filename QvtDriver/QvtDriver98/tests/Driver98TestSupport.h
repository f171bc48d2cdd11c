// Fixture for the Windows 9x build's tests of its own objects: the test
// thread holds the ring-0 lock, as driver code does, and the build's
// implementation factory exists for each test; a test leaves nothing of the
// stand-in's behind and no block of the driver's pool.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Kernel/Pool.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Win9xHost.h"
#include "QvtDriver/QvtDriver98/CommonImpFactory9x.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

class Driver98Test : public testing::Test {
protected:
    void SetUp() override
    {
        W9x::Host::Reset();
        mBlocks = DriverBlocks();
        mRing0.emplace();
        ASSERT_TRUE(CCommonImpFactory9x::CreateInstance().IsntError());
    }
    void TearDown() override
    {
        CCommonImpFactory9x::DestroyInstance();
        mRing0.reset();
        EXPECT_EQ(W9x::Host::Leftovers(), "");
        EXPECT_EQ(DriverBlocks(), mBlocks) << "driver pool blocks left allocated";
        W9x::Host::Reset();
    }

    static uint64_t DriverBlocks()
    {
        uint64_t blocks = 0;
        for (const Nt::POOL_TYPE pool : {Nt::NonPagedPool, Nt::PagedPool, Nt::NonPagedPoolSecret})
            blocks += Nt::Host::PoolUsage(kDriverPoolTag, pool).blocks;
        return blocks;
    }

    // A file in the test's state root: its Linux path and its stored
    // Windows form.
    static std::string HostPath(const std::string& name) { return StateRootPath() + "/" + name; }
    static std::string WindowsPath(const std::string& name)
    {
        std::string path = "Z:" + HostPath(name);
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        return path;
    }

private:
    std::optional<W9x::CRing0Scope> mRing0;
    uint64_t mBlocks = 0;
};

} // namespace Qvt::test
