// logind's signals through the bridge into the service's window procedure,
// over the recording driver: a sleep unmounts the encrypted units and the
// delay lock closes only after that, a resume takes a new lock, a shutdown
// releases every unit before the lock closes, and a stranger's signals
// change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Messages/Logind/LogindBridge.h"
#include "Platform/Messages/Logind/tests/LogindTestSupport.h"
#include "Platform/Messages/MessageWindow.h"
#include "QvtServiceNT/ServiceWindowProc.h"
#include "QvtServiceNT/tests/ServiceTestSupport.h"

namespace Qvt::test {
namespace {

using namespace Win32;
using Messages::test::CFakeLogind;
using Messages::test::CPrivateBus;
using Strings = std::vector<std::string>;

// Runs the service's window procedure on a message window that a bridge feeds from a fake logind
// on a private bus. It records the power and session messages the window gets, and whether the
// delay lock was held at each unmount.
class ServiceLogindTest : public testing::Test {
protected:
    // mScript is declared before mProcedure and mVolumes, so it is constructed before they are
    // handed a reference to it.
    ServiceLogindTest() : mProcedure(RecordingSeams(mScript)), mVolumes(mScript, "DEF")
    {
        // D an encrypted disk, E an encrypted CD, F a plain disk.
        mScript.units = {{kQvtUnitKindDisk, true, true, 'D'},
                         {kQvtUnitKindCd, true, true, 'E'},
                         {kQvtUnitKindDisk, true, false, 'F'}};
        // Whether the lock was held as each unit went.
        mScript.onEntry = [this](const std::string& entry) {
            // A prefix test matches both "unmount D" and "unmount-all". A lock of 0 means none has
            // been taken yet and counts as unlocked.
            if (entry.rfind("unmount", 0) == 0)
                mUnmounts.push_back(entry + (mLock != 0 && Messages::test::HoldsPipe(mLock) ? " locked" : " unlocked"));
        };
    }

    void SetUp() override
    {
        // An empty address means the private daemon never came up, so nothing later could connect.
        ASSERT_FALSE(mBus.Address().empty()) << "dbus-daemon did not start";
        mBus.Export();
        mLogind = std::make_unique<CFakeLogind>();
        ASSERT_TRUE(mLogind->Ready());
        mWindow = Messages::AllocateHWnd([this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            // Only these two messages are recorded, as "message wParam" to match the k-constants
            // below; every message still reaches the procedure.
            if (message == WM_POWERBROADCAST || message == WM_ENDSESSION)
                mGot.push_back(std::to_string(message) + " " + std::to_string(wParam));
            return mProcedure(window, message, wParam, lParam);
        });
        ASSERT_NE(mWindow, nullptr);
        // The bridge is made last, once the window it delivers to exists, and ExpectLockTaken
        // waits for the delay lock it takes on start.
        mBridge = std::make_unique<Messages::CLogindBridge>();
        ExpectLockTaken();
    }
    void TearDown() override
    {
        // The bridge goes before the window, so it is gone while the window it delivers to still
        // exists.
        mBridge.reset();
        Messages::DeallocateHWnd(mWindow);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    std::string Ask(const std::string& command, const std::string& answer) { return mLogind->Ask(command, answer); }
    void ExpectLockTaken()
    {
        mLock = mLogind->WaitForLock();
        ASSERT_NE(mLock, 0u) << "no lock taken";
    }

    SDriverScript mScript;
    CQvtServiceWindowProc mProcedure;
    CRecordedVolumes mVolumes;
    CPrivateBus mBus;
    std::unique_ptr<CFakeLogind> mLogind;
    HWND mWindow = nullptr;
    std::unique_ptr<Messages::CLogindBridge> mBridge;
    uint64_t mLock = 0;
    Strings mGot;
    Strings mUnmounts;
};

const std::string kQuerySuspend = std::to_string(WM_POWERBROADCAST) + " " + std::to_string(PBT_APMQUERYSUSPEND);
const std::string kSuspend = std::to_string(WM_POWERBROADCAST) + " " + std::to_string(PBT_APMSUSPEND);
const std::string kResume = std::to_string(WM_POWERBROADCAST) + " " + std::to_string(PBT_APMRESUMESUSPEND);

TEST_F(ServiceLogindTest, ASleepUnmountsTheEncryptedUnitsBeforeTheLockCloses)
{
    ASSERT_EQ(Ask("sleep 1", "emitted"), "ok");
    // Waits until no delay lock remains, so every check below sees the finished sleep handling.
    EXPECT_EQ(Ask("wait-locks 0", "locks"), "0");
    EXPECT_EQ(mGot, (Strings{kQuerySuspend, kSuspend}));
    // F is a plain disk, so only D and E unmount, each while the lock is still held.
    EXPECT_EQ(mUnmounts, (Strings{"unmount D locked", "unmount E locked"}));
    EXPECT_EQ(std::count(mScript.log.begin(), mScript.log.end(), "flush D"), 1);

    mGot.clear();
    ASSERT_EQ(Ask("sleep 0", "emitted"), "ok");
    ExpectLockTaken();
    // Two inhibit calls in all: the one from SetUp and the new one after resume.
    EXPECT_EQ(Ask("inhibits", "inhibits"), "2");
    EXPECT_EQ(mGot, Strings{kResume});
}

TEST_F(ServiceLogindTest, AShutdownReleasesEveryUnitBeforeTheLockCloses)
{
    ASSERT_EQ(Ask("shutdown 1", "emitted"), "ok");
    EXPECT_EQ(Ask("wait-locks 0", "locks"), "0");
    EXPECT_EQ(mGot, Strings{std::to_string(WM_ENDSESSION) + " 1"});
    EXPECT_EQ(mUnmounts, Strings{"unmount-all locked"});
    // The whole driver log in order: D and F are each queried and flushed, then one unmount-all
    // runs before "closed".
    EXPECT_EQ(mScript.log, (Strings{"driver", "sleep 3000", "list", "query D", "flush D", "query F", "flush F",
                                    "unmount-all", "closed"}));
}

TEST_F(ServiceLogindTest, AStrangersSignalsChangeNothing)
{
    // Signals from a sender other than the fake logind.
    ASSERT_EQ(Ask("stranger sleep 1", "emitted"), "ok");
    ASSERT_EQ(Ask("stranger shutdown 1", "emitted"), "ok");
    ASSERT_EQ(Ask("sleep 0", "emitted"), "ok");
    // The genuine resume is the marker; pumping stops once something arrives or after 200 rounds
    // of 50 ms.
    for (int i = 0; i < 200 && mGot.empty(); ++i)
        Messages::PumpMessages(50);
    EXPECT_EQ(mGot, Strings{kResume});
    // An empty log means no driver call at all, so nothing was flushed or unmounted.
    EXPECT_EQ(mScript.log, Strings());
    // Still only the lock taken in SetUp.
    EXPECT_EQ(Ask("locks", "locks"), "1");
}

} // namespace
} // namespace Qvt::test
