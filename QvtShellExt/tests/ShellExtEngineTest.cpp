// The engine against a scripted helper registered in the test's process:
// completions at once, late or never, a helper that dies during a wait,
// stray completions, two threads waiting at once, and passphrases at and
// over the limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Com/Activation.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Messages/tests/PeerProcess.h"
#include "QvtCoreDLL/ImageDatabase/QvtImageDatabase.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtShellExt/ShellExtEngine.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "TestSupport/TickCount.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using Com::CComPtr;

// What the scripted helper does; the test sets it before the calls.
struct SScript {
    // A negative value posts no completion at all, so the engine's wait gets none; zero posts at
    // once from a new thread.
    int completeAfterMs = 0; // -1: never
    // Sent as the completion's WPARAM; -99930 travels as 0xFFFE79A6 and must be read back as
    // -99930 for the "late, failure" case.
    int32_t code = 0;        // the completion's result
    // Copied into the caller's pair by Start; an error there is returned with S_OK, and no
    // completion is queued or target recorded.
    CErrorState refuse;      // a non-zero pair: nothing starts
    // False makes every helper method except Unused answer RPC_E_DISCONNECTED; atomic because a
    // test thread clears it while the engine calls in.
    std::atomic<bool> alive{true};
    std::u16string passphrase;
    std::atomic<int> pings{0};
    // Guards targets and completions, which Start fills on whatever thread calls the helper while
    // test threads read targets.
    std::mutex lock;
    std::vector<std::thread> completions;
    std::vector<std::pair<DWORD, DWORD>> targets; // window and record of each accepted call

    // Joins every completion thread so none posts into a later test; a std::thread still joinable
    // when destroyed would end the program.
    void Finish()
    {
        for (std::thread& thread : completions)
            thread.join();
        completions.clear();
    }
};
// Shared by every helper object the factory makes and by the tests; SetUp resets the call
// behaviour but leaves passphrase and pings as the last test set them.
SScript gScript;

// Each method that starts work the engine waits on goes through Start; the archive steps, non-zero
// GetPassphrase and ShowWaitMessage modes and Ping answer at once with only the liveness result.
class CScriptedHelper final : public Com::CObject<Com::DispatchSlots<ICoExtHlpr>> {
public:
    explicit CScriptedHelper(IUnknown* outer) : CObject(outer) {}

    // A fixed type and a zero code, whatever image is named.
    HRESULT QueryImageType(BSTR, LONG* type, LONG* code) override
    {
        *type = 0x897AAFBC;
        *code = 0;
        return Alive();
    }
    HRESULT MountImage(DWORD, BSTR, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Start(pair, window, record);
    }
    HRESULT UnmountImage(DWORD, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Start(pair, window, record);
    }
    HRESULT EjectTray(DWORD, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Start(pair, window, record);
    }
    HRESULT InsertTray(DWORD, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Start(pair, window, record);
    }
    // Every archive gets handle 1 and an empty error pair; nothing is kept between the archive
    // calls.
    HRESULT CreateArchive(DWORD* handle, BSTR, CErrorState* pair) override
    {
        *handle = 1;
        *pair = {};
        return Alive();
    }
    HRESULT AddArchiveMember(DWORD, BSTR, BSTR, DWORD, DWORD, CErrorState* pair) override
    {
        *pair = {};
        return Alive();
    }
    HRESULT BuildArchive(DWORD, BSTR, BYTE, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Start(pair, window, record);
    }
    HRESULT FreeArchive(DWORD, CErrorState* pair) override
    {
        *pair = {};
        return Alive();
    }
    HRESULT WipeImage(BSTR, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Start(pair, window, record);
    }
    HRESULT RepairImage(BSTR, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Start(pair, window, record);
    }
    // Mode 0 starts a prompt like any asynchronous call; other modes free the string passed in and
    // return the scripted passphrase with its exact UTF-16 length, so surrogate units such as the
    // emoji case reach the engine unchanged.
    HRESULT GetPassphrase(LONG mode, BSTR* text, LONG, CErrorState* pair, DWORD window, DWORD record) override
    {
        if (mode == 0)
            return Start(pair, window, record);
        SysFreeString(*text);
        *text = SysAllocStringLen(gScript.passphrase.data(), static_cast<UINT>(gScript.passphrase.size()));
        *pair = {};
        return Alive();
    }
    HRESULT ShowWaitMessage(LONG mode, BSTR, CErrorState* pair, DWORD window, DWORD record) override
    {
        return mode == 0 ? Start(pair, window, record) : Alive();
    }
    HRESULT Unused() override { return E_NOTIMPL; }
    HRESULT Ping() override
    {
        ++gScript.pings;
        return Alive();
    }

private:
    static HRESULT Alive() { return gScript.alive ? S_OK : RPC_E_DISCONNECTED; }

    // A dead helper fails before the pair is touched, a refusal returns before anything is
    // recorded, and only an accepted call is added to targets, under the lock, before its
    // completion thread can post.
    static HRESULT Start(CErrorState* pair, DWORD window, DWORD record)
    {
        if (!gScript.alive)
            return RPC_E_DISCONNECTED;
        *pair = gScript.refuse;
        if (pair->IsError())
            return S_OK;
        std::lock_guard lock(gScript.lock);
        gScript.targets.emplace_back(window, record);
        if (gScript.completeAfterMs >= 0) {
            // Delay and code are copied now, so a test changing gScript later cannot alter a
            // completion already queued.
            const int delay = gScript.completeAfterMs;
            const int32_t code = gScript.code;
            gScript.completions.emplace_back([=] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                // The window handle travels as a DWORD and is widened back; the record goes as the
                // LPARAM, which the stray-completion test relies on to tell calls apart.
                PostMessageA(ULongToHwnd(window), WM_QVT_HELPER_DONE, static_cast<WPARAM>(static_cast<uint32_t>(code)),
                             static_cast<LPARAM>(record));
            });
        }
        return S_OK;
    }
};

class ShellExtEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gScript.completeAfterMs = 0;
        gScript.code = 0;
        gScript.refuse = {};
        gScript.alive = true;
        gScript.targets.clear();
        // A factory over CScriptedHelper, registered for CLSID_CoExtHlpr in this process for local
        // and in-process activation and many uses, so activations in these tests reach a scripted
        // helper.
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(Com::CreateObject<Com::CClassFactory<CScriptedHelper>>(nullptr, IID_IClassFactory,
                                                                          factory.OutVoid()),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_CoExtHlpr, factory.Get(), CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &mCookie),
                  S_OK);
    }
    void TearDown() override
    {
        // Completion threads are joined before the class is revoked, so no post from this test
        // outlives it.
        gScript.Finish();
        CoRevokeClassObject(mCookie);
    }

    DWORD mCookie = 0;
};

TEST_F(ShellExtEngineTest, AsynchronousCallsEndWithTheirCompletionsCode)
{
    CShellExtEngine engine;
    struct Case {
        const char* name;
        int completeAfterMs;
        int32_t code;
        CErrorState refuse;
        CErrorState expected;
    };
    // Each case runs three asynchronous calls; the late case waits about 300 ms per call, and the
    // refused case queues nothing, so its pair alone must end each call.
    const Case cases[] = {
        {"at once, success", 0, 0, {}, {}},
        {"late, failure", 300, -99930, {}, {-99930, 0}},
        {"refused: nothing started", -1, 0, {-99975, 0}, {-99975, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gScript.completeAfterMs = c.completeAfterMs;
        gScript.code = c.code;
        gScript.refuse = c.refuse;
        EXPECT_EQ(engine.MountImage(CUtf8Text("Z:\\tmp\\a.qvt"), 0x00010000), c.expected);
        EXPECT_EQ(engine.UnmountImage(0x00010000), c.expected);
        EXPECT_EQ(engine.WipeImage(CUtf8Text("Z:\\tmp\\a.qvt")), c.expected);
    }
}

TEST_F(ShellExtEngineTest, AHelperThatDiesDuringAWaitEndsItAtTheNextLivenessTest)
{
    CShellExtEngine engine;
    gScript.completeAfterMs = -1;
    // Each reading of the tick count advances 40 ms: the second reading
    // after the call is past the 101 ms period.
    test::ScopedTickCount ticks(1000, 40);
    // The helper dies 200 ms in real time while the engine waits for a completion that never
    // comes.
    std::thread killer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gScript.alive = false;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.EjectTray(0x00010000), CErrorState(eQvtError_ComObject, 0));
    killer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The next call connects again (the class is still registered).
    gScript.alive = true;
    gScript.completeAfterMs = 0;
    EXPECT_EQ(engine.InsertTray(0x00010000), CErrorState());
}

TEST_F(ShellExtEngineTest, StrayCompletionsAreIgnored)
{
    CShellExtEngine engine;
    gScript.completeAfterMs = -1;
    Messages::test::CPeerProcess third;
    std::thread interloper([&] {
        // Wait for the call, then complete it from the wrong places: an
        // unknown token from the helper's process, the right token from a
        // third process. Neither ends the wait; the real one does.
        DWORD window = 0, record = 0;
        // Polls every 10 ms, at most 500 times (about 5 s), for the engine's call to be recorded,
        // reading targets under the helper's lock.
        for (int i = 0; i < 500 && window == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard lock(gScript.lock);
            if (!gScript.targets.empty())
                std::tie(window, record) = gScript.targets.back();
        }
        // Right window and process, wrong record: code 5 must be ignored.
        PostMessageA(ULongToHwnd(window), WM_QVT_HELPER_DONE, 5, static_cast<LPARAM>(record + 1));
        // Right window and record, but from another process: code 6 must be ignored too; the
        // record is sent as signed text.
        third.Command("post " + Messages::test::HandleText(window) + " " + std::to_string(WM_QVT_HELPER_DONE) +
                      " 6 " + std::to_string(static_cast<int32_t>(record)));
        // Waiting for the acknowledgement keeps this post ahead of the real completion.
        third.Expect("posted");
        // Gives the engine time to act on a stray post before the real completion, code 7,
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PostMessageA(ULongToHwnd(window), WM_QVT_HELPER_DONE, 7, static_cast<LPARAM>(record));
    });
    // Code 7 comes only from the last post, so an engine that took either stray completion would
    // end with 5 or 6.
    EXPECT_EQ(engine.RepairImage(CUtf8Text("Z:\\tmp\\a.qvt")), CErrorState(7, 0));
    interloper.join();
}

TEST_F(ShellExtEngineTest, TwoThreadsWaitingAtOnceBothFinish)
{
    CShellExtEngine engine;
    // Both completions arrive 200 ms after their calls, so the two waits overlap.
    gScript.completeAfterMs = 200;
    gScript.code = 0;
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            if (engine.MountImage(CUtf8Text("Z:\\tmp\\a.qvt"), 0x00010000).IsntError())
                ++succeeded;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded, 2);
    // Each thread had its own window.
    ASSERT_EQ(gScript.targets.size(), 2u);
    EXPECT_NE(gScript.targets[0].first, gScript.targets[1].first);
}

TEST_F(ShellExtEngineTest, PassphrasesAtTheLimitPassAndLongerOnesAreRefused)
{
    CShellExtEngine engine;
    struct Case {
        const char* name;
        std::u16string text;
        CErrorState expected;
        std::string copied;
    };
    // The buffer is 255 bytes: 254 bytes of passphrase and a terminator fit, 255 do not, counted
    // in code page 936 bytes, where each Chinese character takes two.
    const Case cases[] = {
        {"254 bytes", std::u16string(254, u'a'), {}, std::string(254, 'a')},
        {"255 bytes", std::u16string(255, u'a'), {eQvtError_BufferTooSmall, 0}, ""},
        {"127 Chinese characters, 254 bytes", std::u16string(127, u'镜'), {}, ""},
        {"an emoji", u"ok \xD83D\xDD11", {eQvtError_StringOperation, 1113}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gScript.passphrase = c.text;
        char buffer[255];
        // The 0x55 fill shows whether the engine wrote anything; a refused passphrase must leave
        // the first byte as it was.
        std::memset(buffer, 0x55, sizeof buffer);
        EXPECT_EQ(engine.GetPassphrase(buffer, sizeof buffer), c.expected);
        // For the Chinese case only the length is checked; strlen and std::string both rely on the
        // engine ending the copy with a zero byte.
        if (c.expected.IsError())
            EXPECT_EQ(static_cast<uint8_t>(buffer[0]), 0x55) << "nothing copied";
        else if (!c.copied.empty())
            EXPECT_EQ(std::string(buffer), c.copied);
        else
            EXPECT_EQ(std::strlen(buffer), 254u);
    }
}

TEST_F(ShellExtEngineTest, AHiddenWindowDestroyedIsMadeAgainBeforeTheNextCall)
{
    CShellExtEngine engine;
    EXPECT_EQ(engine.MountImage(CUtf8Text("Z:\\tmp\\a.qvt"), 0x00010000), CErrorState());
    const DWORD first = gScript.targets.back().first;
    // Destroys the hidden window the last call used; the next call must post to a different, live
    // window.
    DestroyWindow(ULongToHwnd(first));
    EXPECT_EQ(engine.MountImage(CUtf8Text("Z:\\tmp\\a.qvt"), 0x00010000), CErrorState());
    EXPECT_NE(gScript.targets.back().first, first);
    EXPECT_TRUE(IsWindow(ULongToHwnd(gScript.targets.back().first)));
}

TEST_F(ShellExtEngineTest, WorkRunsBetweenShowingAndHidingTheWaitMessage)
{
    CShellExtEngine engine;
    // The work stores the value it was given in the context and reports a distinctive error, so
    // both the pass-through of 42 and the error's return can be seen.
    const auto work = [](CErrorState* error, void* context, uint32_t value) {
        *static_cast<uint32_t*>(context) = value;
        error->SetError(-99100, 3);
    };
    uint32_t seen = 0;
    EXPECT_EQ(engine.RunWithWaitMessage("请稍候", 42, work, &seen), CErrorState(-99100, 3));
    EXPECT_EQ(seen, 42u);
}

// The drive lists against a driver whose units answer as each case says: a
// unit whose query fails ends the walk, and the units listed before it stay
// in the menus.
struct SFakeUnit {
    QvtUnitAddress address;
    // True lists the unit with kind 1, false with kind 0.
    bool cd;
    char letter;
    const char* imagePath; // stored text; null: no image
    // An error here is what QueryDevice returns for this unit, with nothing filled in.
    CErrorState answer;
};

// Only ListDevices and QueryDevice act on the units; every other driver call succeeds and does
// nothing.
class CFakeDriver final : public IQvtDriverAPI {
public:
    explicit CFakeDriver(std::vector<SFakeUnit> units) : mUnits(std::move(units)) {}

    // The count is always the number of units, even past capacity, and only the first capacity
    // entries are filled, each zeroed before its address and kind are stored little-endian.
    CErrorState ListDevices(QvtDeviceListEntry* infoArray, uint32_t capacity, uint32_t* count) override
    {
        *count = static_cast<uint32_t>(mUnits.size());
        for (uint32_t i = 0; i < mUnits.size() && i < capacity; ++i) {
            std::memset(infoArray[i].bytes, 0, sizeof infoArray[i].bytes);
            StoreLE32(infoArray[i].bytes + QvtDeviceListEntry::kAddress, mUnits[i].address);
            StoreLE32(infoArray[i].bytes + QvtDeviceListEntry::kUnitKind, mUnits[i].cd ? 1 : 0);
        }
        return {};
    }
    // Looks the unit up by address; an unknown address gives eQvtError_InvalidArgument. The info
    // is not cleared here, so fields a unit leaves unset keep what the caller put there.
    CErrorState QueryDevice(QvtUnitAddress address, QvtDeviceInfo* info) override
    {
        for (const SFakeUnit& unit : mUnits) {
            if (unit.address != address)
                continue;
            if (unit.answer.IsError())
                return unit.answer;
            StoreLE32(info->bytes + QvtDeviceInfo::kAddress, address);
            info->bytes[QvtDeviceInfo::kDriveLetter] = static_cast<uint8_t>(unit.letter);
            if (unit.imagePath != nullptr) {
                info->bytes[QvtDeviceInfo::kImageAttached] = 1;
                // strncpy copies at most kImagePathSize - 1 bytes, padding with zeros up to there;
                // the last byte is not written.
                std::strncpy(reinterpret_cast<char*>(info->bytes + QvtDeviceInfo::kImagePath), unit.imagePath,
                             QvtDeviceInfo::kImagePathSize - 1);
            }
            return {};
        }
        return CErrorState(eQvtError_InvalidArgument);
    }
    CErrorState GetVersion(uint32_t*) override { return {}; }
    CErrorState Reserved() override { return {}; }
    CErrorState SetDeviceCount(uint32_t, uint32_t) override { return {}; }
    CErrorState DeleteSurplusUnits() override { return {}; }
    CErrorState Mount(QvtUnitAddress, const void*, uint32_t, const void*, uint32_t) override { return {}; }
    CErrorState Unmount(QvtUnitAddress, uint8_t) override { return {}; }
    CErrorState Eject(QvtUnitAddress, uint8_t) override { return {}; }
    CErrorState LoadMedium(QvtUnitAddress) override { return {}; }
    CErrorState UnmountAll() override { return {}; }
    CErrorState ReadCdSectors(QvtUnitAddress, uint8_t, void*, uint32_t, uint32_t, uint32_t) override { return {}; }
    CErrorState SetNotifyEvent(Win32::HANDLE) override { return {}; }
    CErrorState GetNotice(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return {}; }
    CErrorState PlayFinished(QvtUnitAddress, uint32_t) override { return {}; }
    CErrorState SendAspiCommand(void*) override { return {}; }

private:
    std::vector<SFakeUnit> mUnits;
};

using ShellExtDriveLists = ShellExtEngineTest;

TEST_F(ShellExtDriveLists, AUnitThatCannotBeQueriedKeepsTheDrivesListedBeforeIt)
{
    const CErrorState busy(eQvtError_DriverBusy, 0);
    // D: holds an image whose folder and name are Chinese (stored text).
    const std::string chinese = "D:\\\xD7\xCA\xC1\xCF\\\xB1\xA8\xB8\xE6.QVT"; // D:\资料\报告.QVT
    struct SCase {
        const char* name;
        std::vector<SFakeUnit> units;
        std::vector<std::string> disks;
        std::vector<std::string> cds;
    };
    // D comes before E in the expected disks though the driver lists E first; in the busy cases
    // the units after the failing one, G included, are absent, and a busy first unit leaves both
    // lists empty.
    const SCase cases[] = {
        {"every unit answers",
         {{0x100, false, 'E', nullptr, {}}, {0x101, true, 'F', nullptr, {}}, {0x102, false, 'D', chinese.c_str(), {}}},
         {"D=(D:) 报告.QVT", "E=(E:) (无碟片)"},
         {"F=(F:) (无碟片)"}},
        {"the third unit is busy",
         {{0x100, false, 'E', nullptr, {}}, {0x101, true, 'F', nullptr, {}}, {0x102, false, 'D', nullptr, busy},
          {0x103, true, 'G', nullptr, {}}},
         {"E=(E:) (无碟片)"},
         {"F=(F:) (无碟片)"}},
        {"the first unit is busy", {{0x100, false, 'E', nullptr, busy}, {0x101, true, 'F', nullptr, {}}}, {}, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SShellExtEngineSeams seams;
        // Each case gets a new fake built from its own units, and a named mutex handed back
        // through `mutex`.
        seams.createDriver = [&c](CErrorState* error, IQvtDriverAPI** driver, Win32::HANDLE* mutex) {
            QvtCreateNamedMutex(error, "QvtShellExtDriveListsTest", mutex);
            *driver = new CFakeDriver(c.units);
        };
        CShellExtEngine engine(seams);
        engine.RefreshDeviceLists();
        CNamedList disks, cds;
        // Both lists must still be obtainable when the walk stopped early.
        ASSERT_TRUE(engine.GetDriveList(disks, 0x897AAFBC));
        ASSERT_TRUE(engine.GetDriveList(cds, 0x236DC501));
        std::vector<std::string> diskTexts, cdTexts;
        for (const SNamedEntry& entry : disks.Entries())
            diskTexts.push_back(entry.text);
        for (const SNamedEntry& entry : cds.Entries())
            cdTexts.push_back(entry.text);
        EXPECT_EQ(diskTexts, c.disks);
        EXPECT_EQ(cdTexts, c.cds);
    }
}

// The recent images of the drive menus: every image the database lists
// under a name a Chinese user gives it, up to the longest stored path.
TEST_F(ShellExtDriveLists, RecentImagesListEveryDatabaseEntryUpToTheLongestStoredPath)
{
    std::string longest = "Z:\\";
    for (int i = 0; i < 126; ++i)
        longest += "报";
    longest += ".QVT"; // 259 bytes stored, 385 in UTF-8
    // Listed in the order added; the recent list must give them in the same order, each path's
    // stored text unchanged.
    const std::vector<std::string> paths = {"Z:\\a.QVT", "Z:\\资料\\报告.QVT", "Z:\\表\\表.QVT", longest};
    {
        CQvtImageDatabase database;
        ASSERT_EQ(database.Load(), CErrorState());
        for (const std::string& path : paths)
            ASSERT_EQ(database.Add(path), CErrorState());
        ASSERT_EQ(database.Save(), CErrorState());
    }
    CShellExtEngine engine;
    engine.RefreshRecentImages();
    CNamedList recent;
    ASSERT_TRUE(engine.GetRecentImages(recent, 0));
    std::vector<std::string> listed;
    for (const SNamedEntry& entry : recent.Entries())
        listed.emplace_back(entry.Value());
    EXPECT_EQ(listed, paths);
}

} // namespace
} // namespace Qvt
