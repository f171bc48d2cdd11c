// The mount road and the unmount road over a scripted driver: images the
// image-format code makes (an encrypted file disk with two data files, an
// ISO that xorriso composes), the passphrase prompt, error boxes and retry
// dialogs answered by the dialog driver, and a driver interface that logs
// every command, answers as scripted and checks that each one arrives while
// the driver mutex is held, and that the mutex is free during the pause and
// the dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/VersionApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Mount/MountDialogs.h"
#include "QvtCoreDLL/Mount/MountRoad.h"
#include "QvtCoreDLL/Mount/tests/MountImages.h"
#include "QvtCoreDLL/Mount/tests/MutexProbe.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt::Core {
namespace {

using test::Bytes;
using test::kDataFile2Size;
using test::kImageSize;
using test::kPassphrase;
using test::MutexIsFree;
using Ui::test::CDialogDriver;

// The single unit most cases mount on; Hex renders it as "00010000", the form every expected log
// uses.
constexpr QvtUnitAddress kUnit = MakeUnitAddress(0, 1, 0);
// The system error the failed mutex wait reports; the retry dialog shows it as "未知错误 (258)", and
// the mount road returns it as CErrorState(0, 258) with no program code.
constexpr uint32_t kWaitTimeout = 258;

// A unit as the scripted driver keeps it.
struct SUnit {
    // Set by a successful Mount and cleared by Unmount, never by Eject; QueryDevice and
    // ListDevices report it, and the road reads it to tell an occupied unit from an empty one.
    bool imageAttached = false;
    char driveLetter = 0; // 0: the query answers -99989
};

// Stands in for the driver interface: each command the roads may send is logged, answered from a
// per-name queue and applied to the unit map only when the answer is a success; commands the roads
// must never send fail the test.
class CScriptedDriver final : public IQvtDriverAPI {
public:
    // `mutex`: the driver mutex every command must arrive under; null
    // checks nothing.
    explicit CScriptedDriver(Win32::HANDLE mutex) : mMutex(mutex) {}

    // Ordered by address, so ListDevices reports units in ascending order, e.g. 00010000 before
    // 00020000, and the road visits them in that order.
    std::map<QvtUnitAddress, SUnit> units;
    // Reported by GetVersion; it starts at the expected version so the check passes unless a case
    // sets another one.
    uint32_t version = kExpectedDriverVersion;
    // Answers for the next calls of a command, by its name in the log.
    std::map<std::string, std::deque<CErrorState>> answers;
    // Commands in arrival order, together with the pause and volume entries CRecordingHost adds
    // and the "shell X:\" entries from the fixture's recorder, so one list shows the whole road.
    std::vector<std::string> log;
    // Copies of the last successful Mount's buffers; they outlive the road's own buffers, which
    // the wipe test expects to be zero once freed.
    Bytes mountedInfo;
    Bytes mountedKey;

    // The version is written only on success, so a queued failure leaves the caller's value as it
    // was, as the 0xDEAD cases check.
    CErrorState GetVersion(uint32_t* answer) override
    {
        return Answer("version", [&] { *answer = version; });
    }
    // Both buffers are copied byte for byte and the unit becomes occupied only if the answer for
    // "mount <address>" is a success.
    CErrorState Mount(QvtUnitAddress address, const void* key, uint32_t keyLength, const void* mountInfo,
                      uint32_t mountInfoLength) override
    {
        return Answer("mount " + Hex(address), [&] {
            const auto* k = static_cast<const uint8_t*>(key);
            const auto* m = static_cast<const uint8_t*>(mountInfo);
            mountedKey.assign(k, k + keyLength);
            mountedInfo.assign(m, m + mountInfoLength);
            units[address].imageAttached = true;
        });
    }
    // kQvtAllUnits clears every unit in the map; any other address clears only a matching unit, so
    // an unknown one changes nothing.
    CErrorState Unmount(QvtUnitAddress address, uint8_t force) override
    {
        return Answer("unmount " + Hex(address) + " " + std::to_string(force), [&] {
            for (auto& [unit, state] : units)
                if (address == kQvtAllUnits || unit == address)
                    state.imageAttached = false;
        });
    }
    // Only logged: the unit keeps its image until an unmount, which is why later passes can still
    // find it attached.
    CErrorState Eject(QvtUnitAddress address, uint8_t force) override
    {
        return Answer("eject " + Hex(address) + " " + std::to_string(force), [] {});
    }
    // Reports the unit's image flag and drive letter in a zeroed record; for a unit the map holds
    // without a letter, it answers with an error but still fills the record.
    CErrorState QueryDevice(QvtUnitAddress address, QvtDeviceInfo* info) override
    {
        const std::string name = "query " + Hex(address);
        const auto fill = [&] {
            std::memset(info->bytes, 0, sizeof info->bytes);
            info->bytes[QvtDeviceInfo::kImageAttached] = units[address].imageAttached ? 1 : 0;
            info->bytes[QvtDeviceInfo::kDriveLetter] = static_cast<uint8_t>(units[address].driveLetter);
        };
        // As the driver does, a unit without a drive letter answers -99989
        // with its record filled in.
        const bool letterless = units.count(address) != 0 && units[address].driveLetter == 0;
        // The error is injected only when the test queued nothing for this query, so a scripted
        // answer takes precedence; Answer pops the injected entry again, leaving the queue empty.
        if (letterless && answers[name].empty())
            answers[name].push_back(CErrorState(eQvtError_DriverObject));
        const CErrorState answer = Answer(name, fill);
        // Answer runs the fill only on success, so the letterless error needs this second fill to
        // hand back the record the driver would.
        if (letterless && answer.ErrorCode() == eQvtError_DriverObject)
            fill();
        return answer;
    }
    // The capacity the road offers is part of the name, so the logs read "list 26"; every unit in
    // the map gets an entry with its address and image flag.
    CErrorState ListDevices(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t* count) override
    {
        return Answer("list " + std::to_string(capacity), [&] {
            uint32_t i = 0;
            for (const auto& [unit, state] : units) {
                // Each entry is zeroed first so bytes the test does not set read as zero.
                std::memset(entries[i].bytes, 0, QvtDeviceListEntry::kSize);
                StoreLE32(entries[i].bytes + QvtDeviceListEntry::kAddress, unit);
                entries[i].bytes[QvtDeviceListEntry::kImageAttached] = state.imageAttached ? 1 : 0;
                ++i;
            }
            *count = i;
        });
    }

    // Commands the mount and unmount roads must not send: each records a test failure and answers
    // NotImplemented so the road's reaction stays bounded.
    CErrorState Reserved() override { return Unexpected("reserved"); }
    CErrorState SetDeviceCount(uint32_t, uint32_t) override { return Unexpected("device count"); }
    CErrorState DeleteSurplusUnits() override { return Unexpected("delete surplus"); }
    CErrorState LoadMedium(QvtUnitAddress) override { return Unexpected("load"); }
    CErrorState UnmountAll() override { return Unexpected("unmount all"); }
    CErrorState ReadCdSectors(QvtUnitAddress, uint8_t, void*, uint32_t, uint32_t, uint32_t) override
    {
        return Unexpected("read cd");
    }
    CErrorState SetNotifyEvent(Win32::HANDLE) override { return Unexpected("notify event"); }
    CErrorState GetNotice(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return Unexpected("notice"); }
    CErrorState PlayFinished(QvtUnitAddress, uint32_t) override { return Unexpected("play finished"); }
    CErrorState SendAspiCommand(void*) override { return Unexpected("aspi"); }

    // Eight upper-case hex digits, so kQvtAllUnits logs as "FFFFFFFF" and MakeUnitAddress(0, 2, 0)
    // as "00020000".
    static std::string Hex(QvtUnitAddress address)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", address);
        return text;
    }

private:
    // Checks the mutex is held, logs the name, then takes the front queued answer if any (default
    // success) and applies the effect only on success.
    template <typename Effect>
    CErrorState Answer(const std::string& name, Effect effect)
    {
        // A null mutex skips the check; the export case at the end of the version test builds its
        // driver this way.
        if (mMutex != nullptr) {
            EXPECT_FALSE(MutexIsFree(mMutex)) << name << " sent without holding the driver mutex";
        }
        log.push_back(name);
        CErrorState answer;
        // One queued answer is used per call, so two queued failures fail exactly the next two
        // calls and later calls succeed.
        if (auto& queued = answers[name]; !queued.empty()) {
            answer = queued.front();
            queued.pop_front();
        }
        // A failed command changes no unit state, so, for instance, a refused mount leaves the
        // unit empty.
        if (answer.IsntError())
            effect();
        return answer;
    }
    // Flags the call as a test failure rather than aborting, then returns an error the road must
    // pass on.
    CErrorState Unexpected(const std::string& name)
    {
        ADD_FAILURE() << "the road sent " << name;
        return CErrorState(eQvtError_NotImplemented);
    }

    // Null when no check is wanted; otherwise the handle the road must hold at every command.
    Win32::HANDLE mMutex;
};

// The machine beside the driver as the test keeps it: the pause and the
// volume eject go into the scripted driver's log (the eject answers as
// scripted there), each checking that the driver mutex is free; the shell is
// the platform's, whose notices the test records.
class CRecordingHost final : public IMountHost {
public:
    // Holds references, not values: the fixture builds its host before SetUp creates the mutex and
    // the driver, and cases replace mDriver, so the host must see the current ones each time.
    CRecordingHost(const std::unique_ptr<CScriptedDriver>& driver, const Win32::HANDLE& mutex)
        : mDriver(driver), mMutex(mutex) {}

    // Logged as "pause <ms>", e.g. "pause 3000" after the unmount of an occupied unit; the mutex
    // must be free while the road waits.
    void Pause(uint32_t milliseconds) override
    {
        EXPECT_TRUE(MutexIsFree(mMutex)) << "the pause holds the driver mutex";
        mDriver->log.push_back("pause " + std::to_string(milliseconds));
    }
    // Logged as "volume <letter> <0|1>" and answered from the driver's queue under that name,
    // default success; the mutex must be free so the volume work does not block other driver
    // users.
    CErrorState EjectDrive(char letter, bool force) override
    {
        EXPECT_TRUE(MutexIsFree(mMutex)) << "the volume eject holds the driver mutex";
        // For example letter 'E' without force gives "volume E 0", the key tests use to queue
        // failures.
        const std::string name = std::string("volume ") + letter + " " + (force ? "1" : "0");
        mDriver->log.push_back(name);
        auto& queued = mDriver->answers[name];
        if (queued.empty())
            return CErrorState();
        const CErrorState answer = queued.front();
        queued.pop_front();
        return answer;
    }
    // Forwards to the platform's shell refresh, whose notices reach the recorder SetUp installs;
    // that is how "shell E:\" entries appear only on Windows versions that are told.
    void RefreshDrive(char letter, EShellDriveEvent event) override { RefreshDriveInShell(letter, event); }

private:
    // A reference to the fixture member, so a case that swaps in a fresh driver is seen here too.
    const std::unique_ptr<CScriptedDriver>& mDriver;
    const Win32::HANDLE& mMutex;
};

// Gives each case a file-image area from MountImageTest, a named driver mutex, a scripted driver
// that checks it, the dialog-backed questions and the recording host.
class MountRoad : public test::MountImageTest {
protected:
    // The base SetUp runs first so the image area exists before any case creates images; the test
    // application must exist before any dialog opens.
    void SetUp() override
    {
        MountImageTest::SetUp();
        Ui::test::TestApplication();
        CErrorState error;
        // The mutex the road must hold while it talks to the driver; the scripted driver and the
        // recording host check it from opposite sides.
        Qvt::QvtCreateNamedMutex(&error, "mount-road-driver", &mMutex);
        ASSERT_EQ(error, CErrorState());
        mDriver = std::make_unique<CScriptedDriver>(mMutex);
        // Every shell notice must be a directory update whose two items are the same path; it is
        // logged as "shell <path>" so it lands in order with the commands.
        Win32::SetShellChangeRecorder([this](const Win32::SShellChangeNotice& notice) {
            EXPECT_EQ(notice.eventId, Win32::SHCNE_UPDATEDIR);
            EXPECT_EQ(notice.flags, Win32::SHCNF_PATHA);
            EXPECT_EQ(notice.item1, notice.item2);
            mDriver->log.push_back("shell " + notice.item1);
        });
    }
    // Undoes the seams the cases may set (shell recorder, Windows version, compressed-file marks)
    // before the mutex is closed and the base removes the images.
    void TearDown() override
    {
        Win32::SetShellChangeRecorder({});
        Win32::SetWindowsVersionForTesting(nullptr);
        Win32::ForgetCompressedFilesForTesting();
        Qvt::QvtCloseSyncHandle(mMutex);
        MountImageTest::TearDown();
    }

    // The road on the scripted driver, asking through the forms.
    CMountRoad Road() { return CMountRoad(mDriver.get(), mMutex, mQuestions, mHost); }

    // Mounts on kUnit with no explicit user, so passphrase prompts decide the key; StoredPath
    // gives the image path as the road sees it.
    CErrorState Mount(const std::string& image, CQvtUser* user = nullptr)
    {
        const QvtUnitAddress unit = kUnit;
        return Road().Mount(&unit, StoredPath(image).c_str(), nullptr, user);
    }

    // The mount info the driver was sent.
    std::unique_ptr<CQvtMountInfo> SentMountInfo() const
    {
        // Decodes the info bytes the driver received; `used` must equal the whole buffer, so
        // trailing bytes would fail the check.
        auto holder = std::make_unique<CQvtMountInfo>();
        uint32_t used = 0;
        EXPECT_EQ(holder->Import(mDriver->mountedInfo.data(), static_cast<uint32_t>(mDriver->mountedInfo.size()), used),
                  CErrorState());
        EXPECT_EQ(used, mDriver->mountedInfo.size());
        return holder;
    }
    // Casts to the file-disk record, so it is only called after a file-disk mount.
    bool SentReadOnly() const
    {
        const auto holder = SentMountInfo();
        return static_cast<const CQvtFileDiskMountInfo&>(*holder->DeviceMountInfo()).ReadOnly();
    }

    // Fixes build 2195 on the NT platform with the given major and minor, e.g. (5, 0) for the
    // Windows 2000 cases that expect shell notices.
    static void SetWindowsVersion(uint32_t major, uint32_t minor)
    {
        Win32::OSVERSIONINFOA info{};
        info.dwMajorVersion = major;
        info.dwMinorVersion = minor;
        info.dwBuildNumber = 2195;
        info.dwPlatformId = Win32::VER_PLATFORM_WIN32_NT;
        Win32::SetWindowsVersionForTesting(&info);
    }

    using Log = std::vector<std::string>;

    // Created in SetUp; null until then, which is why the host holds it by reference.
    Win32::HANDLE mMutex = nullptr;
    std::unique_ptr<CScriptedDriver> mDriver;
    // The questions that open the real forms, answered here by the dialog driver.
    CDialogMountQuestions mQuestions;
    // Declared after mMutex and mDriver, so the references it takes are bound to already
    // constructed members.
    CRecordingHost mHost{mDriver, mMutex};
};

// Types the passphrase and confirms; checks that the mutex is free while
// the prompt shows.
CDialogDriver::Handler Answer(const char* passphrase, Win32::HANDLE mutex, bool tickReadOnly = false)
{
    // Runs inside the open form: optionally ticks the read-only box before typing, then confirms;
    // the mutex check shows the prompt is never shown under the driver lock.
    return [=](QWidget& w) {
        EXPECT_TRUE(MutexIsFree(mutex)) << "the prompt holds the driver mutex";
        if (tickReadOnly)
            CDialogDriver::Click(w, "ckbIsReadOnly");
        CDialogDriver::Type(w, "edtPassphrase", QString::fromUtf8(passphrase));
        CDialogDriver::Click(w, "btnOK");
    };
}

// One to three prompts per mount: each wrong passphrase shows an error box before the next prompt,
// except the third, which ends the mount with WrongPassphrase.
TEST_F(MountRoad, AWrongPassphraseIsShownAndAskedAgainUpToThreeTimes)
{
    CreateFileDisk("disk", kPassphrase);
    // An empty unit is only queried before the mount, so no eject or unmount precedes it.
    const Log mounted = {"query 00010000", "mount 00010000"};
    const struct {
        const char* name;
        std::vector<const char*> typed; // null: cancel the prompt
        int32_t result;
        size_t errorBoxes;
    } cases[] = {
        {"right at once", {kPassphrase}, 0, 0},
        {"wrong, then right", {"wrong", kPassphrase}, 0, 1},
        {"wrong twice, then right", {"wrong", "wrong", kPassphrase}, 0, 2},
        {"wrong three times", {"wrong", "wrong", "wrong"}, eQvtError_WrongPassphrase, 2},
        {"cancelled", {nullptr}, eQvtError_Cancelled, 0},
        {"wrong, then cancelled", {"wrong", nullptr}, eQvtError_Cancelled, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver per case, so its log and queues start empty; the fixture's host sees it
        // through its reference.
        mDriver = std::make_unique<CScriptedDriver>(mMutex);
        mDriver->units[kUnit] = SUnit{false, 'E'};
        CDialogDriver driver;
        for (size_t i = 0; i < c.typed.size(); ++i) {
            if (c.typed[i] == nullptr)
                driver.Expect("frmPassphrase", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
            else
                driver.Expect("frmPassphrase", Answer(c.typed[i], mMutex));
            // Only the first two wrong answers are followed by an error box; the third wrong one
            // returns without a box, as the "wrong three times" row's count of 2 shows.
            if (c.typed[i] != nullptr && std::string(c.typed[i]) == "wrong" && i < 2)
                driver.Expect("MessageBox", [](QWidget& w) {
                    EXPECT_TRUE(w.findChildren<QLabel*>().size() > 0);
                    CDialogDriver::Click(w, "btnOK");
                });
        }
        // The prompts and boxes must appear exactly as expected; the count below confirms how many
        // boxes were seen.
        EXPECT_EQ(Mount("disk.qvt").ErrorCode(), c.result);
        EXPECT_EQ(std::count(driver.Seen().begin(), driver.Seen().end(), "MessageBox"),
                  static_cast<std::ptrdiff_t>(c.errorBoxes));
        if (c.result == 0) {
            EXPECT_EQ(mDriver->log, mounted);
            EXPECT_EQ(mDriver->mountedKey.size(), 144u);
            const auto sent = SentMountInfo();
            ASSERT_TRUE(sent->DeviceMountInfo()->IsFileDiskImageType());
            EXPECT_STREQ(sent->DeviceMountInfo()->ControlFilePath(), StoredPath("disk.qvt").c_str());
            // No read-only box was ticked and the file is writable, so the record goes out
            // writable.
            EXPECT_FALSE(SentReadOnly());
        } else {
            // A cancelled or thrice-wrong passphrase stops before the first query, so the driver
            // sees nothing at all.
            EXPECT_EQ(mDriver->log, Log{}) << "nothing reaches the driver";
        }
    }
}

// The memory hook records every block freed during the mount; no freed block may contain the
// passphrase and each buffer of 255 or 256 bytes must be zero, whatever way the mount ends.
TEST_F(MountRoad, ThePassphraseAndKeyBuffersAreWipedOnEveryWayOut)
{
    CreateFileDisk("disk", kPassphrase);
    // The driver is kept across cases, so after the first mount the unit is occupied and later
    // cases also pass through the eject and unmount steps.
    mDriver->units[kUnit] = SUnit{false, 'E'};
    const std::string passphrase = kPassphrase;
    const auto holdsPassphrase = [&](const test::ScopedMemoryHook::FreedBlock& block) {
        return std::search(block.bytes.begin(), block.bytes.end(), passphrase.begin(), passphrase.end()) !=
               block.bytes.end();
    };
    const struct {
        const char* name;
        std::vector<const char*> typed; // null: cancel
        int32_t result;
    } cases[] = {
        {"mounted", {kPassphrase}, 0},
        {"refused by the driver", {kPassphrase}, eQvtError_DriverBusy},
        {"cancelled after a wrong passphrase", {kPassphrase, nullptr}, eQvtError_Cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal is queued for the mount command itself, so the passphrase is checked and the
        // key built before the driver turns it down.
        if (c.result == eQvtError_DriverBusy)
            mDriver->answers["mount 00010000"].push_back(CErrorState(eQvtError_DriverBusy));
        CDialogDriver driver;
        for (const char* typed : c.typed) {
            if (typed == nullptr) {
                driver.Expect("frmPassphrase", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
            } else if (c.result == eQvtError_Cancelled) {
                // The passphrase in another case, so that it is wrong.
                driver.Expect("frmPassphrase", Answer("tR0UB4DOR&3", mMutex));
                driver.Expect("MessageBox", [](QWidget& w) { CDialogDriver::Click(w, "btnOK"); });
            } else {
                driver.Expect("frmPassphrase", Answer(typed, mMutex));
            }
        }
        size_t buffers = 0;
        {
            test::ScopedMemoryHook hook;
            EXPECT_EQ(Mount("disk.qvt").ErrorCode(), c.result);
            for (const auto& block : hook.Freed()) {
                EXPECT_FALSE(holdsPassphrase(block)) << "a freed block of " << block.size << " bytes";
                // The sizes the road's passphrase and key buffers are expected to have; at least
                // two such blocks must be freed in each case.
                if (block.size == 255 || block.size == 256) {
                    ++buffers;
                    EXPECT_TRUE(block.IsZero()) << "a buffer of " << block.size << " bytes";
                }
            }
        }
        EXPECT_GE(buffers, 2u);
    }

    // Out of memory for the first buffer: nothing is asked or sent.
    test::ScopedMemoryHook hook;
    // The first allocation under the hook fails, so the road returns before asking or sending
    // anything.
    hook.FailAllocation(1);
    CDialogDriver driver;
    // Earlier cases left their commands in the shared log; clearing it lets the check below see
    // only this mount.
    mDriver->log.clear();
    EXPECT_EQ(Mount("disk.qvt"), CErrorState(eQvtError_OutOfMemory));
    EXPECT_EQ(mDriver->log, Log{});
}

// Where the box shows, whether it is ticked or enabled, which hint appears, and the read-only flag
// sent, for a writable image, a tick, a read-only control or data file, and a read-only user.
TEST_F(MountRoad, TheReadOnlyRulesDecideThePromptAndTheRecord)
{
    CreateFileDisk("disk", kPassphrase);
    CQvtUser reader;
    ASSERT_EQ(reader.CreatePassphraseUser(mCipher, "reader", kPassphrase, true), CErrorState());
    const struct {
        const char* name;
        const char* readOnlyFile; // given the read-only attribute
        bool readOnlyUser;
        bool tick;
        bool boxVisible;
        bool boxChecked; // as the prompt shows, before any tick
        bool boxEnabled;
        const char* hint;
        bool readOnly;
    } cases[] = {
        {"plain", nullptr, false, false, true, false, true, "", false},
        {"ticked", nullptr, false, true, true, false, true, "", true},
        {"read-only control file", "disk.qvt", false, false, true, true, false, kReadOnlyFileHint, true},
        {"read-only second data file", "disk.002", false, false, true, true, false, kReadOnlyFileHint, true},
        {"read-only user", nullptr, true, false, false, true, false, kReadOnlyUserHint, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDriver = std::make_unique<CScriptedDriver>(mMutex);
        mDriver->units[kUnit] = SUnit{false, 'E'};
        // Removing the owner's write bit on one file of the chain, the control file or the second
        // data file, is enough to force a read-only mount.
        if (c.readOnlyFile != nullptr)
            std::filesystem::permissions(HostPath(c.readOnlyFile), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [&](QWidget& w) {
            auto* box = qobject_cast<QCheckBox*>(CDialogDriver::Find(w, "ckbIsReadOnly"));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->isVisible(), c.boxVisible);
            EXPECT_EQ(box->isChecked(), c.boxChecked);
            EXPECT_EQ(box->isEnabled(), c.boxEnabled);
            EXPECT_EQ(CDialogDriver::LabelText(w, "lblHintMessage"), QString::fromUtf8(c.hint));
            // The shared handler types the passphrase and ticks the box when the case asks, after
            // the box's state has been checked as first shown.
            Answer(kPassphrase, mMutex, c.tick)(w);
        });
        EXPECT_EQ(Mount("disk.qvt", c.readOnlyUser ? &reader : nullptr), CErrorState());
        EXPECT_EQ(SentReadOnly(), c.readOnly);
        // Write permission is given back so the next case, and the fixture's clean-up, find the
        // file writable.
        if (c.readOnlyFile != nullptr)
            std::filesystem::permissions(HostPath(c.readOnlyFile), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
    }
}

// The empty dialog driver means any form that opened would be unexpected; with no cipher, the
// mount goes out with an empty key.
TEST_F(MountRoad, AnImageWithoutCipherMountsWithoutAPromptAndNoKey)
{
    CDialogDriver noDialogs;
    CreateFileDisk("plain", nullptr);
    mDriver->units[kUnit] = SUnit{false, 'E'};
    EXPECT_EQ(Mount("plain.qvt"), CErrorState());
    EXPECT_EQ(mDriver->mountedKey.size(), 0u);
    EXPECT_FALSE(SentReadOnly());
}

// The image is marked compressed with no failure, so the road switches compression off and the
// attribute is clear after the mount; the record is a file CD-ROM whose data size equals the ISO
// file's size.
TEST_F(MountRoad, AnIsoMountsReadOnlyWithoutAPromptAfterItsCompressionIsSwitchedOff)
{
    CDialogDriver noDialogs;
    const std::string iso = (std::filesystem::path(test::StateRootPath()) / "disc.iso").string();
    test::MakeCookedIso((std::filesystem::path(test::StateRootPath()) / "iso-work").string(), iso);
    mDriver->units[kUnit] = SUnit{false, 'F'};
    ASSERT_TRUE(Win32::MarkCompressedForTesting(StoredPath("disc.iso").c_str(), 0));
    EXPECT_EQ(Mount("disc.iso"), CErrorState());
    EXPECT_EQ(Win32::GetFileAttributesA(StoredPath("disc.iso").c_str()) & Win32::FILE_ATTRIBUTE_COMPRESSED, 0u);
    EXPECT_EQ(mDriver->mountedKey.size(), 0u);
    const auto sent = SentMountInfo();
    ASSERT_TRUE(sent->DeviceMountInfo()->IsFileCdromImageType());
    EXPECT_EQ(sent->DeviceMountInfo()->TotalOrigionDataSize(), std::filesystem::file_size(iso));

    // A compression that cannot be switched off stops the mount before the
    // driver hears of it.
    mDriver->log.clear();
    // The mark now fails with 112, which the road returns as the system error of FileCompression,
    // before the first query.
    ASSERT_TRUE(Win32::MarkCompressedForTesting(StoredPath("disc.iso").c_str(), 112));
    EXPECT_EQ(Mount("disc.iso"), CErrorState(eQvtError_FileCompression, 112));
    EXPECT_EQ(mDriver->log, Log{});

    // Windows 9x has no compression to switch off.
    Win32::OSVERSIONINFOA windows98{};
    // On Windows 9x the road skips the compression step, so the still-failing mark set above is
    // never met and the attribute stays set.
    ASSERT_TRUE(Win32::ParseWindowsVersion("9x 4.10.1998", windows98));
    Win32::SetWindowsVersionForTesting(&windows98);
    EXPECT_EQ(Mount("disc.iso"), CErrorState());
    EXPECT_NE(Win32::GetFileAttributesA(StoredPath("disc.iso").c_str()) & Win32::FILE_ATTRIBUTE_COMPRESSED, 0u);
}

// Each bad image is refused before any command, with an error that names the fault: an unknown
// extension, a missing control file, a moved or short data file, a malformed header, and two
// mismatches between header and mount info.
TEST_F(MountRoad, BadImagesNeverReachTheDriver)
{
    CreateFileDisk("disk", kPassphrase);
    CreateFileDisk("moved", kPassphrase);
    // The second data file is renamed, so the chain no longer finds it under its own name.
    std::filesystem::rename(HostPath("moved.002"), HostPath("elsewhere.002"));
    CreateFileDisk("short", kPassphrase);
    // The first data file is 512 bytes shorter than the image needs, which the road treats like a
    // missing file.
    std::filesystem::resize_file(HostPath("short.001"), kImageSize - 512);
    std::ofstream(HostPath("image.img")) << "x";
    // 300 bytes of filler with the control file's extension, so format detection accepts it and
    // the header parse fails.
    WriteHostFile("damaged.qvt", Bytes(300, 0x5A));

    // A control file whose main header names a cipher while its mount info
    // names none: the road unlocks with the empty passphrase, which a
    // passphrase user refuses. And the other way round: a cipher without a
    // user.
    CQvControlFile control;
    ASSERT_EQ(ReadChain(control, "disk.qvt"), CErrorState());
    {
        CQvtMountInfo holder;
        ASSERT_EQ(control.GetMountInfo(holder), CErrorState());
        // Only the mount info's cipher is cleared; the header still names one, so the road tries
        // the empty passphrase and gets WrongPassphrase.
        static_cast<CQvtFileDeviceMountInfo&>(*holder.DeviceMountInfo()).SetCipherAlgorithm(0);
        ASSERT_EQ(control.SetMountInfo(holder, false), CErrorState());
        WriteChain(control, "crafted.qvt");
        // The crafted control file needs its own data files under its own name, or it would fail
        // as a missing data file instead.
        std::filesystem::copy_file(HostPath("disk.001"), HostPath("crafted.001"));
        std::filesystem::copy_file(HostPath("disk.002"), HostPath("crafted.002"));
    }
    CreateFileDisk("nocipher", nullptr);
    {
        CQvControlFile plain;
        ASSERT_EQ(ReadChain(plain, "nocipher.qvt"), CErrorState());
        CQvtMountInfo holder;
        ASSERT_EQ(plain.GetMountInfo(holder), CErrorState());
        // A cipher named in the mount info of an image built without one is reported as a corrupt
        // image.
        static_cast<CQvtFileDeviceMountInfo&>(*holder.DeviceMountInfo()).SetCipherAlgorithm(AES_ALGORITHM);
        ASSERT_EQ(plain.SetMountInfo(holder, false), CErrorState());
        WriteChain(plain, "nocipher.qvt");
    }

    const struct {
        const char* image;
        int32_t error;
    } cases[] = {
        {"image.img", eQvtError_UnknownFormat},
        {"missing.qvt", eQvtError_FileOpen},
        {"moved.qvt", eQvtError_DataFileMissing},
        {"short.qvt", eQvtError_DataFileMissing},
        {"damaged.qvt", eQvtError_HeaderMalformed},
        {"crafted.qvt", eQvtError_WrongPassphrase},
        {"nocipher.qvt", eQvtError_ImageCorrupt},
    };
    mDriver->units[kUnit] = SUnit{false, 'E'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        CDialogDriver driver; // no prompt expected
        EXPECT_EQ(Mount(c.image).ErrorCode(), c.error);
        EXPECT_EQ(mDriver->log, Log{});
    }
}

// A data file the mount cannot use is told apart by the system's reason,
// which the pair carries for the error box, and the log names the file
// and the reason: one that is gone, one that cannot be opened (a folder in
// its place; a file the user may not read), one of the wrong size.
using MountFailureReasons = MountRoad;

// The log file is read after each mount and must hold the path of the failing data file, the fixed
// message, and the system's text for the reason carried in the error.
TEST_F(MountFailureReasons, ADataFileThatCannotBeUsedIsLoggedWithItsPathAndTheSystemsReason)
{
    ::setenv("QVT_LOG", "file", 1);
    // The environment variable is set first, so the log opened here writes to the file that is
    // read below.
    Qvt::Log::OpenSystemLog("QvtMainUI", test::StateRootPath());
    CreateFileDisk("moved", kPassphrase);
    std::filesystem::rename(HostPath("moved.002"), HostPath("gone.002"));
    CreateFileDisk("folder", kPassphrase);
    std::filesystem::remove(HostPath("folder.001"));
    // A directory in the place of the first data file cannot be opened as a file and reports
    // access denied.
    std::filesystem::create_directory(HostPath("folder.001"));
    CreateFileDisk("short", kPassphrase);
    std::filesystem::resize_file(HostPath("short.001"), kImageSize - 512);
    CreateFileDisk("unreadable", kPassphrase);
    ::chmod(HostPath("unreadable.002").c_str(), 0);

    const struct {
        const char* image;
        const char* file;
        uint32_t reason;
        const char* text;
    } cases[] = {
        {"moved.qvt", "moved.002", Win32::ERROR_FILE_NOT_FOUND, "系统找不到指定的文件。"},
        {"folder.qvt", "folder.001", Win32::ERROR_ACCESS_DENIED, "拒绝访问。"},
        {"short.qvt", "short.001", Win32::ERROR_INVALID_DATA, "数据无效。"},
        // Root reads every file: the row is a user's.
        {::geteuid() != 0 ? "unreadable.qvt" : nullptr, "unreadable.002", Win32::ERROR_ACCESS_DENIED, "拒绝访问。"},
    };
    // The unit is empty with letter E; none of these mounts reaches the driver, since each fails
    // on its data files.
    mDriver->units[kUnit] = SUnit{false, 'E'};
    for (const auto& c : cases) {
        // The unreadable row is nulled when running as root, because root can still open the file.
        if (c.image == nullptr)
            continue;
        SCOPED_TRACE(c.image);
        CDialogDriver driver; // no prompt expected
        EXPECT_EQ(Mount(c.image), CErrorState(eQvtError_DataFileMissing, c.reason));
        // Opened afresh for each case, so the text includes every line logged so far; the search
        // only needs this case's line to be present.
        std::ifstream logFile(std::filesystem::path(test::StateRootPath()) / "log" / "QvtMainUI.log");
        const std::string log{std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>()};
        EXPECT_NE(log.find("mounting: data file " + HostPath(c.file).string() +
                           ": 镜像文件的数据文件定位失败，请使用镜像医生修复此镜像: " + c.text),
                  std::string::npos)
            << log;
    }
    Qvt::Log::CloseSystemLog();
}

// An occupied unit is queried twice, its volume and the driver's unit are ejected, the image is
// unmounted, the road pauses 3000 ms, and only then is the new image sent.
TEST_F(MountRoad, AnOccupiedUnitIsEjectedUnmountedAndPausedForBeforeTheMount)
{
    CreateFileDisk("plain", nullptr);
    mDriver->units[kUnit] = SUnit{true, 'E'};
    CDialogDriver driver;
    EXPECT_EQ(Mount("plain.qvt"), CErrorState());
    EXPECT_EQ(mDriver->log, (Log{"query 00010000", "query 00010000", "volume E 0", "eject 00010000 0",
                                 "unmount 00010000 0", "pause 3000", "mount 00010000"}));

    // A failing eject asks first; the retry with force goes on.
    mDriver->log.clear();
    // Only the unforced driver eject fails; the forced retry uses another name and succeeds by
    // default.
    mDriver->answers["eject 00010000 0"].push_back(CErrorState(-99961, 5));
    driver.Expect("frmTryAgainWithForce", [&](QWidget& w) {
        EXPECT_TRUE(MutexIsFree(mMutex)) << "the retry dialog holds the driver mutex";
        EXPECT_EQ(CDialogDriver::LabelText(w, "lblMessage"),
                  QString::fromUtf8(TryAgainMessage(CErrorState(-99961, 5))));
        // Ticking force makes the next pass send "volume E 1" and "eject 00010000 1"; the unmount
        // itself stays unforced.
        CDialogDriver::Click(w, "ckbTryAgainWithForce");
        CDialogDriver::Click(w, "btnTryAgain");
    });
    EXPECT_EQ(Mount("plain.qvt"), CErrorState());
    EXPECT_EQ(mDriver->log,
              (Log{"query 00010000", "query 00010000", "volume E 0", "eject 00010000 0", "query 00010000",
                   "volume E 1", "eject 00010000 1", "unmount 00010000 0", "pause 3000", "mount 00010000"}));

    // Cancelled: the old image stays and the new one is not sent.
    mDriver->log.clear();
    // This time the volume step fails first, so the cancel leaves the log ending at "volume E 0"
    // with no driver eject.
    mDriver->answers["volume E 0"].push_back(CErrorState(eQvtError_EjectFailed, 32));
    driver.Expect("frmTryAgainWithForce", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
    EXPECT_EQ(Mount("plain.qvt"), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(mDriver->log, (Log{"query 00010000", "query 00010000", "volume E 0"}));
}

// The list drives the pass; each unit is queried, lettered ones get a volume eject, a driver eject
// and a shell notice, and one unmount of all units ends it.
TEST_F(MountRoad, UnmountingEveryUnitVisitsEachListedUnitAlsoOnesWithoutALetter)
{
    CDialogDriver noDialogs;
    // Windows 2000 is set so that each ejected letter produces a shell notice in the log.
    SetWindowsVersion(5, 0); // Windows 2000: the shell is told
    const QvtUnitAddress cd = MakeUnitAddress(0, 2, 0);
    const QvtUnitAddress loose = MakeUnitAddress(0, 3, 0);
    const QvtUnitAddress looseEmpty = MakeUnitAddress(0, 4, 0);
    mDriver->units[kUnit] = SUnit{true, 'E'};
    mDriver->units[cd] = SUnit{false, 'F'};
    mDriver->units[loose] = SUnit{true, 0};
    mDriver->units[looseEmpty] = SUnit{false, 0};
    const QvtUnitAddress all = kQvtAllUnits;
    // The letterless units answer their query with an error, which the road must pass over rather
    // than stop at.
    EXPECT_EQ(Road().Unmount(&all), CErrorState());
    // Without a letter there is no volume; the driver's eject, which needs
    // the system's drive, goes only to the unit that holds an image.
    EXPECT_EQ(mDriver->log, (Log{"list 26", "query 00010000", "volume E 0", "eject 00010000 0", "shell E:\\",
                                 "query 00020000", "volume F 0", "eject 00020000 0", "shell F:\\",
                                 "query 00030000", "eject 00030000 0", "query 00040000", "unmount FFFFFFFF 0"}));
    // The single unmount of kQvtAllUnits clears every unit, including the one that was never
    // ejected.
    for (const auto& [unit, state] : mDriver->units)
        EXPECT_FALSE(state.imageAttached);
}

// A failing step ends the pass and opens the retry dialog; trying again restarts the whole pass
// from the list, and cancelling returns Cancelled without unmounting.
TEST_F(MountRoad, TheRetryDialogStartsThePassAgainOrCancelsIt)
{
    const QvtUnitAddress second = MakeUnitAddress(0, 2, 0);
    mDriver->units[kUnit] = SUnit{true, 'E'};
    mDriver->units[second] = SUnit{true, 'F'};
    const QvtUnitAddress all = kQvtAllUnits;

    // A second handle holds the volume of F: until forced, its lock fails.
    mDriver->answers["volume F 0"].push_back(CErrorState(eQvtError_EjectFailed, 32));
    // Two failures in a row: the unforced retry meets the second one, so only the forced third
    // pass gets through.
    mDriver->answers["volume F 0"].push_back(CErrorState(eQvtError_EjectFailed, 32));
    CDialogDriver driver;
    driver.Expect("frmTryAgainWithForce", [](QWidget& w) {
        EXPECT_EQ(CDialogDriver::LabelText(w, "lblMessage"),
                  QString::fromUtf8(TryAgainMessage(CErrorState(-99968, 32))));
        CDialogDriver::Click(w, "btnTryAgain");
    });
    driver.Expect("frmTryAgainWithForce", [](QWidget& w) {
        CDialogDriver::Click(w, "ckbTryAgainWithForce");
        CDialogDriver::Click(w, "btnTryAgain");
    });
    // Three passes: two identical unforced ones stopping at "volume F 0", then a forced one that
    // ejects both units and unmounts all.
    EXPECT_EQ(Road().Unmount(&all), CErrorState());
    const Log pass0 = {"list 26", "query 00010000", "volume E 0", "eject 00010000 0", "query 00020000",
                       "volume F 0"};
    Log expected = pass0;
    // The second pass repeats the first, E included, showing that a retry does not resume where
    // the failure occurred.
    expected.insert(expected.end(), pass0.begin(), pass0.end());
    expected.insert(expected.end(), {"list 26", "query 00010000", "volume E 1", "eject 00010000 1",
                                     "query 00020000", "volume F 1", "eject 00020000 1", "unmount FFFFFFFF 0"});
    EXPECT_EQ(mDriver->log, expected);

    // Cancelled: what was ejected stays ejected, no unmount is sent.
    mDriver->log.clear();
    // The volume of F now succeeds, so the failure moves to the driver's eject of the second unit.
    mDriver->answers["eject 00020000 0"].push_back(CErrorState(eQvtError_DriverBusy));
    driver.Expect("frmTryAgainWithForce", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
    EXPECT_EQ(Road().Unmount(&all), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(mDriver->log, (Log{"list 26", "query 00010000", "volume E 0", "eject 00010000 0", "query 00020000",
                                 "volume F 0", "eject 00020000 0"}));
}

// The mutex wait fails before any command is sent; on the eject road that error opens the retry
// dialog, on the mount road it is returned unchanged.
TEST_F(MountRoad, AFailureWithoutProgramCodeIsShownAndCanBeRetried)
{
    mDriver->units[kUnit] = SUnit{true, 'E'};
    const QvtUnitAddress unit = kUnit;
    // The mutex wait fails once (as a time-out does, after 10000 ms).
    Win32::FailNextCallForTesting(Win32::EWin32Call::WaitForSingleObject, kWaitTimeout);
    CDialogDriver driver;
    driver.Expect("frmTryAgainWithForce", [](QWidget& w) {
        EXPECT_EQ(CDialogDriver::LabelText(w, "lblMessage"), QStringLiteral("未知错误 (258)"));
        CDialogDriver::Click(w, "btnTryAgain");
    });
    // The dialog's try-again leads to a full eject of E, so the call ends in success.
    EXPECT_EQ(Road().Eject(&unit), CErrorState());
    EXPECT_EQ(mDriver->log, (Log{"query 00010000", "volume E 0", "eject 00010000 0"}));

    // On the mount road the same failure is returned.
    CreateFileDisk("plain", nullptr);
    mDriver->log.clear();
    Win32::FailNextCallForTesting(Win32::EWin32Call::WaitForSingleObject, kWaitTimeout);
    // No dialog opens here; the failed wait is returned with error code 0 and the system error
    // 258, and the driver hears nothing.
    EXPECT_EQ(Mount("plain.qvt"), CErrorState(0, kWaitTimeout));
    EXPECT_EQ(mDriver->log, Log{});
}

// Only the expected version passes; a wrong one still reaches the caller, while a failed command
// leaves the caller's value untouched; a null out pointer is allowed.
TEST_F(MountRoad, TheVersionCheckAcceptsOnlyTheInterfaceVersion)
{
    CDialogDriver noDialogs;
    const struct {
        uint32_t answer;
        CErrorState failure;
        CErrorState result;
        uint32_t stored;
    } cases[] = {
        {0x01000000, {}, {}, 0x01000000},
        {0x01000001, {}, CErrorState(eQvtError_DriverVersion), 0x01000001},
        {0x00000000, {}, CErrorState(eQvtError_DriverVersion), 0},
        {0x01000000, CErrorState(eQvtError_DriverBusy), CErrorState(eQvtError_DriverBusy), 0xDEAD},
        {0x01000000, CErrorState(0, 6), CErrorState(0, 6), 0xDEAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        mDriver->version = c.answer;
        // A queued failure makes GetVersion fail, so its effect never writes the version.
        if (c.failure.IsError())
            mDriver->answers["version"].push_back(c.failure);
        uint32_t version = 0xDEAD;
        EXPECT_EQ(CheckDriverVersion(mDriver.get(), mMutex, &version), c.result);
        EXPECT_EQ(version, c.stored);
    }
    mDriver->version = 0x02000000;
    EXPECT_EQ(CheckDriverVersion(mDriver.get(), mMutex, nullptr), CErrorState(eQvtError_DriverVersion));

    // The export, as the console calls it, with a mutex of the library's.
    CErrorState error(1, 1);
    Win32::HANDLE exportMutex = nullptr;
    ASSERT_EQ(*Core::QvtCreateNamedMutex(&error, "mount-road-export", &exportMutex), CErrorState());
    // The export uses the library's own mutex, which this driver does not know, so its mutex check
    // is switched off with null.
    CScriptedDriver driver(nullptr);
    driver.version = 0x01000000;
    uint32_t version = 0;
    EXPECT_EQ(QvtCheckDriverVersion(&error, &driver, exportMutex, &version), &error);
    EXPECT_EQ(error, CErrorState());
    EXPECT_EQ(version, 0x01000000u);
    driver.version = 0x01000002;
    EXPECT_EQ(*QvtCheckDriverVersion(&error, &driver, exportMutex, nullptr), CErrorState(eQvtError_DriverVersion));
    Core::QvtCloseSyncHandle(exportMutex);
}

// On Windows XP, the default here, the call still reports success but no notice reaches the
// recorder; on Windows 2000 a mounted or ejected drive sends one, and any other event value
// returns false.
TEST_F(MountRoad, TheShellIsToldOfDrivesOnlyBeforeWindowsXP)
{
    CDialogDriver noDialogs;
    std::vector<std::string> notices;
    Win32::SetShellChangeRecorder([&](const Win32::SShellChangeNotice& n) { notices.push_back(n.item1); });
    // Without a version override the platform reports Windows XP, so only the later calls add
    // notices.
    EXPECT_TRUE(RefreshDriveInShell('E', eShellDriveEvent_Mounted)); // Windows XP
    SetWindowsVersion(5, 0);
    EXPECT_TRUE(RefreshDriveInShell('E', eShellDriveEvent_Mounted));
    EXPECT_TRUE(RefreshDriveInShell('F', eShellDriveEvent_Ejected));
    EXPECT_FALSE(RefreshDriveInShell('G', 2));
    EXPECT_EQ(notices, (std::vector<std::string>{"E:\\", "F:\\"}));

    // After a mount on Windows 2000.
    CreateFileDisk("plain", nullptr);
    mDriver->units[kUnit] = SUnit{false, 'H'};
    Win32::SetShellChangeRecorder([&](const Win32::SShellChangeNotice& n) { notices.push_back(n.item1); });
    // The mount on the empty unit H is followed by the shell notice for "H:\", the last one
    // recorded.
    EXPECT_EQ(Mount("plain.qvt"), CErrorState());
    EXPECT_EQ(notices.back(), "H:\\");
}

// Questions answered as scripted, each recorded with what it was asked.
class CScriptedQuestions final : public IMountQuestions {
public:
    // Taken in order per prompt; an empty queue or a null entry cancels the prompt.
    std::deque<const char*> passphrases; // null: cancel
    // Given back with every answered prompt as the user's read-only choice.
    bool readOnly = false;
    // Taken in order per retry dialog; an empty queue cancels.
    std::deque<int> retries; // -1: cancel; else try again, forced when 1
    std::vector<std::string> asked;

    // Records each prompt and whether the read-only box would show, then copies the next answer
    // into the road's buffer, which must be large enough.
    CErrorState AskPassphrase(const SReadOnlyRules& rules, char* passphrase, uint32_t capacity, uint32_t& length,
                              bool& readOnlyChoice) override
    {
        asked.push_back(std::string("passphrase") + (rules.showReadOnlyBox ? " with the box" : ""));
        const char* answer = passphrases.empty() ? nullptr : passphrases.front();
        if (!passphrases.empty())
            passphrases.pop_front();
        if (answer == nullptr)
            return CErrorState(eQvtError_Cancelled);
        length = static_cast<uint32_t>(std::strlen(answer));
        EXPECT_LE(length, capacity);
        std::memcpy(passphrase, answer, length);
        readOnlyChoice = readOnly;
        return {};
    }
    void TellWrongPassphrase(const CErrorState& error) override
    {
        asked.push_back("told " + std::to_string(error.ErrorCode()));
    }
    // Records the error the dialog would show, then cancels or sets force from the next scripted
    // answer.
    CErrorState AskTryAgainWithForce(const CErrorState& lastError, bool& force) override
    {
        asked.push_back("retry after " + std::to_string(lastError.ErrorCode()));
        const int answer = retries.empty() ? -1 : retries.front();
        if (!retries.empty())
            retries.pop_front();
        if (answer < 0)
            return CErrorState(eQvtError_Cancelled);
        force = answer == 1;
        return {};
    }
};

// The road without forms: its questions in the order it asks them, with
// what it passes them, and the answers taken as given.
TEST_F(MountRoad, TheRoadAsksItsQuestionsAndTakesTheirAnswers)
{
    // No form may open: every question goes to the scripted questions instead.
    CDialogDriver noDialogs;
    CreateFileDisk("disk", kPassphrase);
    mDriver->units[kUnit] = SUnit{true, 'E'};
    CScriptedQuestions questions;
    // Two wrong answers, each told back, then the right one; the read-only choice makes the record
    // read-only.
    questions.passphrases = {"wrong", "wrong", kPassphrase};
    questions.readOnly = true;
    // One forced retry answers the failed volume eject of the occupied unit; the mount then goes
    // through.
    questions.retries = {1};
    mDriver->answers["volume E 0"].push_back(CErrorState(eQvtError_EjectFailed, 32));
    const QvtUnitAddress unit = kUnit;
    CMountRoad road(mDriver.get(), mMutex, questions, mHost);
    EXPECT_EQ(road.Mount(&unit, StoredPath("disk.qvt").c_str(), nullptr, nullptr), CErrorState());
    EXPECT_EQ(questions.asked,
              (Log{"passphrase with the box", "told " + std::to_string(eQvtError_WrongPassphrase),
                   "passphrase with the box", "told " + std::to_string(eQvtError_WrongPassphrase),
                   "passphrase with the box", "retry after " + std::to_string(eQvtError_EjectFailed)}));
    EXPECT_TRUE(SentReadOnly());
    EXPECT_EQ(mDriver->log.back(), "mount 00010000");

    // A cancelled retry cancels the unmount.
    questions.asked.clear();
    mDriver->answers["volume E 0"].push_back(CErrorState(eQvtError_EjectFailed, 32));
    // The retry queue is now empty, so the one retry dialog cancels and the unmount returns
    // Cancelled.
    EXPECT_EQ(road.Unmount(&unit), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(questions.asked, (Log{"retry after " + std::to_string(eQvtError_EjectFailed)}));
}

TEST_F(MountRoad, ProgrammingErrorsAssert)
{
    // Turns the library's assertions into thrown exceptions, so each bad call can be checked
    // without ending the test.
    test::ScopedThrowingAsserts asserts;
    const QvtUnitAddress unit = kUnit;
    EXPECT_THROW(CMountRoad(nullptr, mMutex, mQuestions, mHost), test::AssertionFailure);
    EXPECT_THROW(CMountRoad(mDriver.get(), nullptr, mQuestions, mHost), test::AssertionFailure);
    EXPECT_THROW((void)Road().Mount(&unit, nullptr, nullptr, nullptr), test::AssertionFailure);
    EXPECT_THROW((void)CheckDriverVersion(nullptr, mMutex, nullptr), test::AssertionFailure);
    EXPECT_THROW((void)CheckDataFiles(nullptr, nullptr), test::AssertionFailure);
    EXPECT_THROW((void)Road().MountOnDevice(unit, nullptr, 0, nullptr, 0), test::AssertionFailure);
    bool force = false;
    // The retry dialog asserts when asked to show a Cancelled error.
    EXPECT_THROW((void)mQuestions.AskTryAgainWithForce(CErrorState(eQvtError_Cancelled), force),
                 test::AssertionFailure);
}

} // namespace
} // namespace Qvt::Core
