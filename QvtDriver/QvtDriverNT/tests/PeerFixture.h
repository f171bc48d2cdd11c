// A driver fixture with the storage stack over the driver's port and the
// peer endpoint the sg shim talks to, up for each test: the device notices
// the stack sends are kept, and Tool runs a Linux tool with the shim
// preloaded on the test's state root.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Kernel/Storage/PeerEndpoint.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/Storage/tests/ShimTool.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

struct SDeviceNotice {
    bool arrival;
    Nt::ULONG mask;
    Nt::USHORT flags;
    bool operator==(const SDeviceNotice&) const = default;
};

template <class Fixture>
class TPeerFixture : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Nt::Host::SetDeviceNoticeSink([this](bool arrival, Nt::ULONG mask, Nt::USHORT flags) {
            std::lock_guard lock(mNoticeMutex);
            mNotices.push_back({arrival, mask, flags});
        });
        ASSERT_EQ(Nt::Host::StartStorageStack(false), Nt::STATUS_SUCCESS);
        ASSERT_EQ(Nt::Host::StartPeerEndpoint(), Nt::STATUS_SUCCESS);
    }

    void TearDown() override
    {
        Nt::Host::StopPeerEndpoint();
        Nt::Host::StopStorageStack();
        Nt::Host::SetDeviceNoticeSink({});
        Fixture::TearDown();
    }

    static CommandResult Tool(const std::string& command)
    {
        return Nt::test::RunThroughShim(command, StateRootPath());
    }

    std::vector<SDeviceNotice> Notices()
    {
        std::lock_guard lock(mNoticeMutex);
        return mNotices;
    }

private:
    std::mutex mNoticeMutex;
    std::vector<SDeviceNotice> mNotices;
};

} // namespace Qvt::test
