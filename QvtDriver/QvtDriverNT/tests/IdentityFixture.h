// Image files of uid 12345, mode 0600, in a folder others may only pass:
// `Base`'s fixture (one with HostPath, as the stream tests have) with a
// process of the files' owner and one of a stranger. Taking other
// identities needs root; without it the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>

#include "Platform/Kernel/Process.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

template <class Base>
class TIdentityTest : public Base {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to take other identities";
        Base::SetUp();
        ASSERT_EQ(::chmod(StateRootPath().c_str(), 0711), 0);
        mOwner = Nt::Host::CreateProcess({kOwner, kOwner, {kOwner}});
        mStranger = Nt::Host::CreateProcess({kStranger, kStranger, {}});
    }
    void TearDown() override
    {
        if (::geteuid() != 0)
            return;
        Nt::Host::ExitProcess(mOwner);
        Nt::Host::ExitProcess(mStranger);
        Base::TearDown();
    }

    // Gives the files of these names to the owner alone.
    static void OwnFiles(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            EXPECT_EQ(::chown(Base::HostPath(name).c_str(), kOwner, kOwner), 0);
            EXPECT_EQ(::chmod(Base::HostPath(name).c_str(), 0600), 0);
        }
    }

    static constexpr uint32_t kOwner = 12345;
    static constexpr uint32_t kStranger = 23456;
    Nt::ULONG mOwner = 0;
    Nt::ULONG mStranger = 0;
};

} // namespace Qvt::test
