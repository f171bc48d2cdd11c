// The hidden window's procedure over the recording driver and volumes of
// the test's own: the answer to every message, what the end of a session
// and a suspend do to the units and in which order, the suspend option and
// the flag that lets one query through, a busy driver, and drivers that
// answer badly. Every driver command came under the driver mutex and no
// flush did (checked after each test).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtServiceNT/ServiceWindowProc.h"
#include "QvtServiceNT/tests/ServiceTestSupport.h"

namespace Qvt::test {
namespace {

using namespace Win32;
using Log = std::vector<std::string>;

const CErrorState kBusy(eQvtError_DriverBusy);

Log Joined(std::initializer_list<Log> parts)
{
    Log all;
    for (const Log& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class ServiceWindowProcTest : public testing::Test {
protected:
    ServiceWindowProcTest() : mProcedure(RecordingSeams(mScript)), mVolumes(mScript, "DEFGH")
    {
        // D an encrypted disk, E an encrypted CD, F a plain disk (as a
        // memory disk is), G a disk without a medium, H an encrypted disk
        // whose query fails.
        mScript.units = {
            {kQvtUnitKindDisk, true, true, 'D'},
            {kQvtUnitKindCd, true, true, 'E'},
            {kQvtUnitKindDisk, true, false, 'F'},
            {kQvtUnitKindDisk, false, false, 'G'},
            {kQvtUnitKindDisk, true, true, 'H', /*queryFails=*/true},
        };
        mProcedure.SetRegisteredMessage(RegisterWindowMessageA(kQvtRegisteredMessageName));
    }
    void TearDown() override { EXPECT_EQ(mScript.outsideTheRules, Log()); }

    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return mProcedure(nullptr, message, wParam, lParam);
    }

    // The option as the options dialog would store it (any type).
    void SetOption(DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kQvtOptionsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, kActionWhenSysSuspend, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void SetOption(DWORD value) { SetOption(REG_DWORD, &value, sizeof value); }

    // The flush pass over the standard units: every disk queried, and
    // flushed when the query worked; the CD left alone.
    static Log FlushPass()
    {
        return {"list", "query D", "flush D", "query F", "flush F", "query G", "flush G", "query H"};
    }

    SDriverScript mScript;
    CQvtServiceWindowProc mProcedure;
    CRecordedVolumes mVolumes;
};

TEST_F(ServiceWindowProcTest, EveryMessageGetsItsAnswer)
{
    const UINT registered = RegisterWindowMessageA(kQvtRegisteredMessageName);
    const struct {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
    } rows[] = {
        {"the registered message", registered, 0, 0, 0},
        {"the registered message for any wParam", registered, QVT_NOTIFY_SKIN_CHANGED, 20001, 0},
        {"a log-off called off", WM_ENDSESSION, 0, ENDSESSION_LOGOFF, 0},
        {"a shutdown called off", WM_ENDSESSION, 0, 0, 0},
        {"a resume", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, 1},
        {"a suspend", WM_POWERBROADCAST, PBT_APMSUSPEND, 0, 1},
        {"a failed suspend query", WM_POWERBROADCAST, PBT_APMQUERYSUSPENDFAILED, 0, 1},
        {"a hot key", WM_HOTKEY, 1, 0, 0},
        {"the ping", WM_QVT_PING, 0, 0, 1},
        {"the question before the end of a session: the default", WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, 1},
        {"any other message: the default", 0x0400, 5, 6, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Send(row.message, row.wParam, row.lParam), row.answer);
    }
    EXPECT_EQ(mScript.log, Log()) << "none of them reaches the driver";
}

TEST_F(ServiceWindowProcTest, TheEndOfASessionFlushesEveryDiskThenReleasesEveryUnit)
{
    for (const LPARAM reason : {ENDSESSION_LOGOFF, LPARAM{0}}) {
        SCOPED_TRACE(reason == 0 ? "shutdown" : "log-off");
        mScript.log.clear();
        EXPECT_EQ(Send(WM_ENDSESSION, 1, reason), 0);
        EXPECT_EQ(mScript.log, Joined({{"driver", "sleep 3000"}, FlushPass(), {"unmount-all", "closed"}}));
    }
}

TEST_F(ServiceWindowProcTest, ASuspendUnmountsWhatTheOptionSelects)
{
    const Log encrypted = {"list", "query D", "unmount D", "query E", "unmount E", "query F", "query H"};
    const Log everything = {"list",    "query D", "unmount D", "query E", "unmount E",
                            "query F", "unmount F", "query H"};
    const char* twoAsText = "2";
    const uint8_t twoAsBytes[8] = {2};
    const struct {
        const char* name;
        std::function<void()> option;
        Log unmounts; // empty: the flush alone
    } rows[] = {
        {"no option: the encrypted units", [] {}, encrypted},
        {"1: the encrypted units", [&] { SetOption(1); }, encrypted},
        {"2: every unit with a medium", [&] { SetOption(2); }, everything},
        {"0: no unmount, but the flush", [&] { SetOption(0); }, {}},
        {"3: no unmount, but the flush", [&] { SetOption(3); }, {}},
        {"a text: as no option", [&] { SetOption(REG_SZ, twoAsText, 2); }, encrypted},
        {"eight bytes: as no option", [&] { SetOption(REG_BINARY, twoAsBytes, sizeof twoAsBytes); }, encrypted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.option();
        mScript.log.clear();
        EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), 1);
        EXPECT_EQ(mScript.log, Joined({{"driver"}, FlushPass(), row.unmounts, {"closed"}}));
        EXPECT_TRUE(mProcedure.SuspendHandled());
        Send(WM_POWERBROADCAST, PBT_APMSUSPEND);
    }
}

TEST_F(ServiceWindowProcTest, OneSuspendQueryIsHandledUntilTheSuspendOrAFailure)
{
    const struct {
        const char* name;
        std::vector<WPARAM> events;
        size_t handled; // queries that reached the driver
        bool flag;      // the flag at the end
    } rows[] = {
        {"one query", {PBT_APMQUERYSUSPEND}, 1, true},
        {"two queries in a row", {PBT_APMQUERYSUSPEND, PBT_APMQUERYSUSPEND}, 1, true},
        {"a query, a failure, a query",
         {PBT_APMQUERYSUSPEND, PBT_APMQUERYSUSPENDFAILED, PBT_APMQUERYSUSPEND},
         2,
         true},
        {"a query, the suspend, a query", {PBT_APMQUERYSUSPEND, PBT_APMSUSPEND, PBT_APMQUERYSUSPEND}, 2, true},
        {"a query, a resume, a query", {PBT_APMQUERYSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMQUERYSUSPEND}, 1, true},
        {"a query, then the suspend", {PBT_APMQUERYSUSPEND, PBT_APMSUSPEND}, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Send(WM_POWERBROADCAST, PBT_APMSUSPEND); // a fresh start
        mScript.log.clear();
        for (const WPARAM event : row.events)
            EXPECT_EQ(Send(WM_POWERBROADCAST, event), 1);
        EXPECT_EQ(static_cast<size_t>(std::count(mScript.log.begin(), mScript.log.end(), "driver")), row.handled);
        EXPECT_EQ(mProcedure.SuspendHandled(), row.flag);
    }

    // An option that selects nothing still sets the flag.
    SetOption(0);
    Send(WM_POWERBROADCAST, PBT_APMSUSPEND);
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), 1);
    EXPECT_TRUE(mProcedure.SuspendHandled());
}

TEST_F(ServiceWindowProcTest, WithoutADriverNothingHappens)
{
    mScript.driverMissing = true;
    EXPECT_EQ(Send(WM_ENDSESSION, 1, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), 1);
    EXPECT_EQ(mScript.log, Log()) << "not even the pause";
    EXPECT_TRUE(mProcedure.SuspendHandled());
}

// A driver busy with another program's request is asked again up to three
// times, 100 ms apart, before the flush pass passes a disk over.
TEST_F(ServiceWindowProcTest, ABusyDriverIsAskedAgainBeforeADiskIsPassedOver)
{
    mScript.answers["list"] = {kBusy, kBusy, kBusy};
    mScript.answers["query D"] = {kBusy, kBusy};
    mScript.answers["query F"] = {kBusy, kBusy, kBusy, kBusy};
    EXPECT_EQ(Send(WM_ENDSESSION, 1, 0), 0);
    const Log busyFour = {"query F", "sleep 100", "query F", "sleep 100", "query F", "sleep 100", "query F"};
    EXPECT_EQ(mScript.log,
              Joined({{"driver", "sleep 3000"},
                      {"list", "sleep 100", "list", "sleep 100", "list", "sleep 100", "list"},
                      {"query D", "sleep 100", "query D", "sleep 100", "query D", "flush D"},
                      busyFour,
                      {"query G", "flush G", "query H", "unmount-all", "closed"}}));
}

TEST_F(ServiceWindowProcTest, BadAnswersOfTheDriverAreSurvived)
{
    // A list that fails: nothing is flushed, the release still goes out.
    mScript.answers["list"] = {CErrorState(eQvtError_DriverObject)};
    EXPECT_EQ(Send(WM_ENDSESSION, 1, 0), 0);
    EXPECT_EQ(mScript.log, (Log{"driver", "sleep 3000", "list", "unmount-all", "closed"}));

    // A driver that claims 40 units: the 26 the list holds are taken; a
    // letter that is none is not opened.
    mScript.units.assign(26, SScriptedUnit{});
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        mScript.units[static_cast<size_t>(letter - 'A')].letter = letter;
    mScript.units[3].letter = 0;
    mScript.claimedCount = 40;
    mScript.log.clear();
    EXPECT_EQ(Send(WM_ENDSESSION, 1, 0), 0);
    EXPECT_EQ(std::count_if(mScript.log.begin(), mScript.log.end(),
                            [](const std::string& entry) { return entry.rfind("query ", 0) == 0; }),
              26);
    EXPECT_EQ(std::count(mScript.log.begin(), mScript.log.end(), "query #3"), 1);
    // Of the registered volumes only D lost its letter.
    EXPECT_EQ(std::count_if(mScript.log.begin(), mScript.log.end(),
                            [](const std::string& entry) { return entry.rfind("flush ", 0) == 0; }),
              4);
}

} // namespace
} // namespace Qvt::test
