// The CD-audio player thread over a driver of the test's own, which serves
// patterned audio sectors (each sector's bytes carry its unit and number)
// and records every command, and over the test sink, whose clock the test
// moves. The test turns the thread's wait itself (HandleNextEvent), so every
// step is exact: what was played is compared byte for byte with the served
// sectors and the silence that must follow them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Audio/AudioSink.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ModuleApi.h"
#include "Platform/Win32/SystemLibrary.h"
#include "Platform/Win32/VersionApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtServiceNT/QvtAudioPlayerThread.h"

namespace Qvt::test {
namespace {

using namespace Win32;
using Audio::CTestAudioSink;
using Bytes = std::vector<uint8_t>;
using Log = std::vector<std::string>;

constexpr uint32_t kSector = CQvtAudioPlayerThread::kSectorBytes;
constexpr uint32_t kQuarter = CQvtAudioPlayerThread::kQuarterBytes;
constexpr QvtUnitAddress kUnitA = MakeUnitAddress(0, 1, 0);
constexpr QvtUnitAddress kUnitB = MakeUnitAddress(0, 2, 0);

// Whether a thread other than a new one holds the mutex (one of this
// module's).
bool MutexIsHeld(HANDLE mutex)
{
    return std::async(std::launch::async, [mutex] {
               CErrorState waited;
               QvtWaitNamedMutex(&waited, mutex, 0);
               if (waited.IsntError()) {
                   CErrorState released;
                   QvtReleaseNamedMutex(&released, mutex);
               }
               return waited.IsError();
           })
        .get();
}

// A sector as the test's driver serves it: its unit and number, over and
// over.
void FillSector(QvtUnitAddress unit, uint32_t sector, uint8_t* out)
{
    for (uint32_t i = 0; i < kSector; i += 8) {
        StoreLE32(out + i, unit);
        StoreLE32(out + i + 4, sector);
    }
}

Bytes Sectors(QvtUnitAddress unit, uint32_t first, uint32_t count)
{
    Bytes bytes(size_t{count} * kSector);
    for (uint32_t i = 0; i < count; ++i)
        FillSector(unit, first + i, bytes.data() + size_t{i} * kSector);
    return bytes;
}

// Sectors followed by silence up to `quarters` seconds in all.
Bytes TrackThenSilence(QvtUnitAddress unit, uint32_t first, uint32_t count, uint32_t quarters)
{
    Bytes bytes = Sectors(unit, first, count);
    bytes.resize(size_t{quarters} * kQuarter, 0);
    return bytes;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

struct SNotice {
    QvtUnitAddress address;
    uint32_t kind;
    uint32_t start;
    uint32_t length;
};

// What the test's driver serves and what it was asked, in order: "notify
// <event>", "notice", "read <unit> <start> <count>", "finished <unit>
// <kind>", "closed". Audio sectors lie in [first, end) of each unit.
struct SAudioDriver {
    std::map<QvtUnitAddress, std::pair<uint32_t, uint32_t>> tracks;
    std::deque<SNotice> notices;
    std::map<std::string, std::deque<CErrorState>> answers; // by the entry's first word
    std::function<void()> onNotice;
    std::atomic<bool> missing{false};

    std::mutex logMutex;
    Log log;
    Log outsideTheMutex;
    HANDLE mutex = nullptr;
    HANDLE lastEvent = nullptr;

    Log Entries()
    {
        std::lock_guard lock(logMutex);
        return log;
    }
    CErrorState Note(const std::string& entry)
    {
        const bool held = MutexIsHeld(mutex);
        std::lock_guard lock(logMutex);
        log.push_back(entry);
        if (!held)
            outsideTheMutex.push_back(entry);
        std::deque<CErrorState>& queued = answers[entry.substr(0, entry.find(' '))];
        if (queued.empty())
            return {};
        const CErrorState answer = queued.front();
        queued.pop_front();
        return answer;
    }
};

class CAudioDriver final : public IQvtDriverAPI {
public:
    explicit CAudioDriver(SAudioDriver& script) : mScript(script) {}
    ~CAudioDriver() override
    {
        std::lock_guard lock(mScript.logMutex);
        mScript.log.push_back("closed");
    }

    CErrorState ReadCdSectors(QvtUnitAddress address, uint8_t mode, void* buffer, uint32_t start, uint32_t count,
                              uint32_t bytesPerSector) override
    {
        if (const CErrorState answer =
                mScript.Note("read " + Hex(address) + " " + std::to_string(start) + " " + std::to_string(count));
            answer.IsError())
            return answer;
        const auto track = mScript.tracks.find(address);
        if (mode != 1 || bytesPerSector != kSector || track == mScript.tracks.end() ||
            start < track->second.first || uint64_t{start} + count > track->second.second)
            return CErrorState(eQvtError_FileRead);
        for (uint32_t i = 0; i < count; ++i)
            FillSector(address, start + i, static_cast<uint8_t*>(buffer) + size_t{i} * kSector);
        return {};
    }
    CErrorState SetNotifyEvent(HANDLE event) override
    {
        mScript.lastEvent = event;
        return mScript.Note("notify " + Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event))));
    }
    CErrorState GetNotice(uint32_t* address, uint32_t* kind, uint32_t* start, uint32_t* length) override
    {
        if (mScript.onNotice)
            mScript.onNotice();
        if (const CErrorState answer = mScript.Note("notice"); answer.IsError())
            return answer;
        SNotice notice{0, 0, 0, 0};
        if (!mScript.notices.empty()) {
            notice = mScript.notices.front();
            mScript.notices.pop_front();
        }
        *address = notice.address;
        *kind = notice.kind;
        *start = notice.start;
        *length = notice.length;
        return {};
    }
    CErrorState PlayFinished(QvtUnitAddress address, uint32_t kind) override
    {
        return mScript.Note("finished " + Hex(address) + " " + std::to_string(kind));
    }

    CErrorState GetVersion(uint32_t*) override { return mScript.Note("other"); }
    CErrorState Reserved() override { return mScript.Note("other"); }
    CErrorState SetDeviceCount(uint32_t, uint32_t) override { return mScript.Note("other"); }
    CErrorState DeleteSurplusUnits() override { return mScript.Note("other"); }
    CErrorState Mount(QvtUnitAddress, const void*, uint32_t, const void*, uint32_t) override
    {
        return mScript.Note("other");
    }
    CErrorState Unmount(QvtUnitAddress, uint8_t) override { return mScript.Note("other"); }
    CErrorState Eject(QvtUnitAddress, uint8_t) override { return mScript.Note("other"); }
    CErrorState LoadMedium(QvtUnitAddress) override { return mScript.Note("other"); }
    CErrorState UnmountAll() override { return mScript.Note("other"); }
    CErrorState QueryDevice(QvtUnitAddress, QvtDeviceInfo*) override { return mScript.Note("other"); }
    CErrorState ListDevices(QvtDeviceListEntry*, uint32_t, uint32_t*) override { return mScript.Note("other"); }
    CErrorState SendAspiCommand(void*) override { return mScript.Note("other"); }

private:
    SAudioDriver& mScript;
};

class AudioPlayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        mStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        mDriver.tracks[kUnitA] = {100, 100 + 600};
        mDriver.tracks[kUnitB] = {5000, 5000 + 40};
        Audio::SetSinkMakerForTesting([sink = mSink] { return sink; });
    }
    void TearDown() override
    {
        mPlayer.reset();
        Audio::SetSinkMakerForTesting(nullptr);
        SetOpenVxDHandleForTesting(nullptr);
        SetWindowsVersionForTesting(nullptr);
        CloseHandle(mStopEvent);
        EXPECT_EQ(mDriver.outsideTheMutex, Log{}) << "driver commands sent without the driver mutex";
    }

    SAudioPlayerSeams Seams()
    {
        SAudioPlayerSeams seams = DefaultAudioPlayerSeams();
        seams.sleep = [this](DWORD milliseconds) {
            std::lock_guard lock(mDriver.logMutex);
            mDriver.log.push_back("sleep " + std::to_string(milliseconds));
        };
        seams.createDriverAPI = [this](CErrorState* error, IQvtDriverAPI** driver, HANDLE* mutex) {
            if (mDriver.missing) {
                *error = CErrorState(eQvtError_DriverOpen);
                return;
            }
            QvtCreateNamedMutex(error, CQvtObjectName(kQvtDriverMutexName).Text(), mutex);
            if (error->IsError())
                return;
            mDriver.mutex = *mutex;
            *driver = new CAudioDriver(mDriver);
        };
        return seams;
    }

    // A player whose wait the test turns, connected to the test's driver.
    void MakeConnectedPlayer()
    {
        // The last player's end signalled the stop event.
        mPlayer.reset();
        ResetEvent(mStopEvent);
        mPlayer = std::make_unique<CQvtAudioPlayerThread>(mStopEvent, true, Seams());
        ASSERT_EQ(*mPlayer, CErrorState());
        ASSERT_EQ(mPlayer->ConnectDriver(mPlayer->DriverEvent()), CErrorState());
        ClearLog();
    }

    void ClearLog()
    {
        std::lock_guard lock(mDriver.logMutex);
        mDriver.log.clear();
    }

    // Handles whatever was signalled.
    void Settle()
    {
        while (mPlayer->HandleNextEvent(0)) {
        }
    }

    void Notice(QvtUnitAddress unit, uint32_t kind, uint32_t start = 0, uint32_t length = 0)
    {
        mDriver.notices.push_back({unit, kind, start, length});
        SetEvent(mPlayer->DriverEvent());
        Settle();
    }

    // Moves the sink's clock by up to `bytes`, letting the player answer
    // each notification as it is reached; the bytes played.
    size_t Play(size_t bytes)
    {
        size_t played = 0;
        while (played < bytes) {
            const size_t step = mSink->Advance(bytes - played);
            if (step == 0)
                break;
            played += step;
            Settle();
        }
        return played;
    }

    Log Reads(QvtUnitAddress unit, uint32_t first, uint32_t count)
    {
        Log reads;
        for (uint32_t at = first; at < first + count; at += 75)
            reads.push_back("read " + Hex(unit) + " " + std::to_string(at) + " " +
                            std::to_string(std::min(75u, first + count - at)));
        return reads;
    }

    HANDLE mStopEvent = nullptr;
    SAudioDriver mDriver;
    std::shared_ptr<CTestAudioSink> mSink = std::make_shared<CTestAudioSink>();
    std::unique_ptr<CQvtAudioPlayerThread> mPlayer;
};

// A track played to its end: the sectors, then silence until the buffer has
// turned once more after the notification at which the last sector had been
// read (never less than four seconds in all), then one report.
TEST_F(AudioPlayerTest, ATrackPlaysItsSectorsThenThePredictedSilenceThenOneReport)
{
    struct SCase {
        const char* name;
        uint32_t start;
        uint32_t length;
        uint32_t seconds; // played in all
    };
    const SCase cases[] = {
        {"length 0", 300, 0, 4},
        {"shorter than a quarter", 100, 10, 4},
        {"under three quarters", 120, 200, 4},
        {"three quarters and a bit", 120, 230, 5},
        {"four whole quarters", 100, 300, 5},
        {"the whole track of eight quarters", 100, 600, 9},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeConnectedPlayer();
        mSink->ClearPlayed();
        Notice(kUnitA, 1, c.start, c.length);
        EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kPlaying);
        EXPECT_EQ(Play(100 * kQuarter), size_t{c.seconds} * kQuarter);
        EXPECT_TRUE(mSink->Played() == TrackThenSilence(kUnitA, c.start, c.length, c.seconds));
        Log expected = {"notice"};
        for (const std::string& read : Reads(kUnitA, c.start, c.length))
            expected.push_back(read);
        expected.push_back("finished " + Hex(kUnitA) + " 4");
        EXPECT_EQ(mDriver.Entries(), expected);
        EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kStopped);
        EXPECT_FALSE(mPlayer->DirectSoundReady());
        EXPECT_EQ(mPlayer->PlayingUnit(), 0xFFFFFFFFu);
    }
}

// The notices while a track plays, each against what an uninterrupted
// playback would have given.
TEST_F(AudioPlayerTest, NoticesWhilePlayingRestartPauseAndStopAsTheUnitsAsk)
{
    MakeConnectedPlayer();

    // Unit B while A plays: A is reported finished, B plays from its start.
    Notice(kUnitA, 1, 100, 600);
    Play(kQuarter + kQuarter / 2);
    Notice(kUnitB, 1, 5000, 40);
    Play(100 * kQuarter);
    Bytes expected = Sectors(kUnitA, 100, 113);
    expected.resize(kQuarter + kQuarter / 2);
    const Bytes b = TrackThenSilence(kUnitB, 5000, 40, 4);
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_TRUE(mSink->Played() == expected);
    Log finished;
    for (const std::string& entry : mDriver.Entries()) {
        if (entry.rfind("finished", 0) == 0)
            finished.push_back(entry);
    }
    EXPECT_EQ(finished, (Log{"finished " + Hex(kUnitA) + " 4", "finished " + Hex(kUnitB) + " 4"}));

    // The same unit again: it restarts at the new sector without a report.
    mSink->ClearPlayed();
    Notice(kUnitA, 1, 100, 600);
    Play(2 * kQuarter);
    ClearLog();
    Notice(kUnitA, 1, 400, 75);
    EXPECT_EQ(mDriver.Entries(), (Log{"notice", "read " + Hex(kUnitA) + " 400 75"}));
    Play(100 * kQuarter);
    expected = Sectors(kUnitA, 100, 150);
    const Bytes again = TrackThenSilence(kUnitA, 400, 75, 4);
    expected.insert(expected.end(), again.begin(), again.end());
    EXPECT_TRUE(mSink->Played() == expected);

    // Pause and resume of another unit change nothing; the playing unit's
    // pause holds the clock, its resume goes on where it stood.
    mSink->ClearPlayed();
    Notice(kUnitA, 1, 100, 600);
    Play(kQuarter / 3);
    Notice(kUnitB, 2);
    Notice(kUnitB, 4);
    EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kPlaying);
    Notice(kUnitA, 2);
    EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kPaused);
    EXPECT_EQ(Play(kQuarter), 0u);
    Notice(kUnitB, 3);
    EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kPaused);
    Notice(kUnitA, 3);
    Notice(kUnitA, 77); // no such kind
    Play(100 * kQuarter);
    EXPECT_TRUE(mSink->Played() == TrackThenSilence(kUnitA, 100, 600, 9));

    // A stop for the playing unit: stopped and released, no report.
    Notice(kUnitA, 1, 100, 600);
    Play(kQuarter);
    ClearLog();
    Notice(kUnitA, 4);
    EXPECT_EQ(mDriver.Entries(), Log{"notice"});
    EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kStopped);
    EXPECT_FALSE(mPlayer->DirectSoundReady());
    EXPECT_EQ(Play(kQuarter), 0u);
}

// A quarter's notification reached just before a restart is no notice for
// the new playback: no quarter of it is refilled before it was played.
TEST_F(AudioPlayerTest, AQuarterReachedJustBeforeARestartChangesNothing)
{
    MakeConnectedPlayer();
    Notice(kUnitA, 1, 100, 600);
    Play(kQuarter - 4);
    // The position reaches quarter 1 while the player reads the next notice.
    mDriver.onNotice = [this] {
        mDriver.onNotice = nullptr;
        mSink->Advance(4);
    };
    mSink->ClearPlayed();
    Notice(kUnitA, 1, 200, 400);
    Play(100 * kQuarter);
    Bytes expected(4);
    for (int i = 0; i < 4; ++i)
        expected[i] = Sectors(kUnitA, 174, 1)[kSector - 4 + i];
    const Bytes track = TrackThenSilence(kUnitA, 200, 400, 7);
    expected.insert(expected.end(), track.begin(), track.end());
    EXPECT_TRUE(mSink->Played() == expected);
}

// A quarter reached while the player handles a pause is answered as the
// playback resumes: the quarter before it is refilled (no audio of the last
// turn plays again), or, when it was the end quarter, the playback ends
// there and is reported.
TEST_F(AudioPlayerTest, AQuarterReachedAsAPauseTakesEffectIsAnsweredOnResuming)
{
    struct SCase {
        const char* name;
        uint32_t length;
        uint32_t quarterReached; // as the pause is read, in quarters played
        uint32_t seconds;        // played in all
    };
    const SCase cases[] = {
        {"a quarter in the track", 600, 1, 9},
        {"the end quarter", 10, 4, 4},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeConnectedPlayer();
        mSink->ClearPlayed();
        Notice(kUnitA, 1, 100, c.length);
        Play(size_t{c.quarterReached} * kQuarter - 4);
        mDriver.onNotice = [this] {
            mDriver.onNotice = nullptr;
            mSink->Advance(4);
        };
        Notice(kUnitA, 2);
        EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kPaused);
        EXPECT_EQ(Play(kQuarter), 0u);
        Notice(kUnitA, 3);
        Play(100 * kQuarter);
        EXPECT_TRUE(mSink->Played() == TrackThenSilence(kUnitA, 100, c.length, c.seconds));
        const Log log = mDriver.Entries();
        EXPECT_EQ(std::count(log.begin(), log.end(), "finished " + Hex(kUnitA) + " 4"), 1);
        EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kStopped);
    }
}

// Failures: the playback ends, reported finished, unless it never started.
TEST_F(AudioPlayerTest, FailuresEndThePlaybackAndAreReportedOnceItStarted)
{
    MakeConnectedPlayer();

    // A read over a data track, or past the track, fails at the first fill.
    Notice(kUnitB, 1, 4990, 30);
    EXPECT_EQ(mDriver.Entries(),
              (Log{"notice", "read " + Hex(kUnitB) + " 4990 30", "finished " + Hex(kUnitB) + " 4"}));
    EXPECT_EQ(mPlayer->PlayState(), CQvtAudioPlayerThread::kStopped);
    EXPECT_EQ(Play(kQuarter), 0u);
    EXPECT_TRUE(mSink->Played().empty());

    // A read that fails halfway.
    ClearLog();
    mDriver.answers["read"] = {{}, {}, {}, {}, CErrorState(eQvtError_FileRead)};
    Notice(kUnitA, 1, 100, 600);
    Play(100 * kQuarter);
    const Log entries = mDriver.Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries.back(), "finished " + Hex(kUnitA) + " 4");
    EXPECT_EQ(mSink->Played().size(), size_t{kQuarter}) << "played up to the notification whose fill failed";

    // The device held by another program: ten tries 500 ms apart, then no
    // playback and no report; held nine times, it plays.
    for (const int busy : {10, 9}) {
        SCOPED_TRACE(busy);
        ClearLog();
        mSink->ClearPlayed();
        for (int i = 0; i < busy; ++i)
            mSink->AddOpenAnswer(i % 2 == 0 ? Audio::DSERR_ALLOCATED : Audio::DSERR_NODRIVER);
        const int opens = mSink->Opens();
        Notice(kUnitA, 1, 100, 10);
        EXPECT_EQ(mSink->Opens() - opens, 10);
        Log expected = {"notice"};
        expected.insert(expected.end(), 9, "sleep 500");
        if (busy == 9)
            expected.push_back("read " + Hex(kUnitA) + " 100 10");
        EXPECT_EQ(mDriver.Entries(), expected);
        EXPECT_EQ(mPlayer->PlayState(), busy == 10 ? CQvtAudioPlayerThread::kStopped : CQvtAudioPlayerThread::kPlaying);
        Play(100 * kQuarter);
        EXPECT_EQ(mSink->Played().size(), busy == 10 ? 0u : 4u * kQuarter);
    }

    // A buffer lost once is restored and the playback goes on; lost for
    // good, it ends reported.
    for (const bool restored : {true, false}) {
        SCOPED_TRACE(restored ? "restored" : "lost for good");
        ClearLog();
        mSink->ClearPlayed();
        Notice(kUnitA, 1, 100, 600);
        Play(kQuarter / 2);
        mSink->Lose();
        if (!restored)
            mSink->AddRecoverAnswer(Audio::DSERR_NODRIVER);
        EXPECT_EQ(mSink->Advance(kQuarter), kQuarter / 2) << "written while lost";
        Settle();
        EXPECT_EQ(mPlayer->PlayState(), restored ? CQvtAudioPlayerThread::kPlaying : CQvtAudioPlayerThread::kStopped);
        Play(100 * kQuarter);
        Bytes expected = TrackThenSilence(kUnitA, 100, 600, 9);
        expected.resize(restored ? expected.size() : kQuarter / 2);
        if (restored)
            expected.erase(expected.begin() + kQuarter / 2, expected.begin() + kQuarter);
        EXPECT_TRUE(mSink->Played() == expected);
        EXPECT_EQ(mDriver.Entries().back(), "finished " + Hex(kUnitA) + " 4");
    }
}

// The connect loop: tries every 200 ms until the driver is there, and a stop
// request ends it within one pass.
TEST_F(AudioPlayerTest, TheThreadConnectsOnceTheDriverIsThereAndEndsOnAStopRequest)
{
    mDriver.missing = true;
    std::atomic<int> tries{0};
    SAudioPlayerSeams seams = Seams();
    seams.sleep = [&](DWORD milliseconds) {
        EXPECT_EQ(milliseconds, 200u);
        if (++tries == 3)
            mDriver.missing = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    {
        CQvtAudioPlayerThread player(mStopEvent, false, seams);
        ASSERT_EQ(player, CErrorState());
        for (int i = 0; i < 5000 && mDriver.Entries().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(mDriver.Entries(), Log{"notify " + Hex(static_cast<uint32_t>(
                                                          reinterpret_cast<uintptr_t>(player.DriverEvent())))});
        EXPECT_EQ(tries, 3);
        player.Terminate();
        SetEvent(mStopEvent);
        player.WaitFor();
    }
    EXPECT_EQ(mDriver.Entries().back(), "closed") << "the destruction hands the event back and closes the driver";

    // No driver ever: the loop turns until the stop.
    ResetEvent(mStopEvent);
    mDriver.missing = true;
    tries = 0;
    seams.sleep = [&](DWORD) { ++tries; };
    CQvtAudioPlayerThread player(mStopEvent, false, seams);
    while (tries < 5)
        std::this_thread::yield();
    player.Terminate();
    const int atStop = tries;
    player.WaitFor();
    EXPECT_LE(tries - atStop, 1);
}

// On the Windows 9x family the driver gets the handle OpenVxDHandle made of
// the event, from the system folder's kernel32.dll; no function, or a 0
// answer, is -99923.
TEST_F(AudioPlayerTest, TheWindows9xFamilyHandsTheDriverTheVxdHandleOfTheEvent)
{
    const auto version = [](const char* line) {
        OSVERSIONINFOA info{};
        ASSERT_TRUE(ParseWindowsVersion(line, info));
        SetWindowsVersionForTesting(&info);
    };
    char folder[260];
    ASSERT_GT(GetSystemDirectoryA(folder, sizeof folder), 0u);
    const std::string kernel32 = std::string(folder) + "\\KERNEL32.DLL";

    version("NT 5.1.2600 Service Pack 3");
    HMODULE module = LoadLibraryA(kernel32.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "OpenVxDHandle"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    MakeConnectedPlayer();
    EXPECT_EQ(mDriver.lastEvent, mPlayer->DriverEvent());

    version("9x 4.10.1998");
    SetOpenVxDHandleForTesting([](HANDLE) { return DWORD{0}; });
    mPlayer = std::make_unique<CQvtAudioPlayerThread>(mStopEvent, true, Seams());
    EXPECT_EQ(mPlayer->ConnectDriver(mPlayer->DriverEvent()), CErrorState(eQvtError_DirectSound));
    EXPECT_FALSE(mPlayer->DriverConnected());

    HANDLE converted = nullptr;
    SetOpenVxDHandleForTesting([&](HANDLE event) {
        converted = event;
        return DWORD{0xC1A0};
    });
    EXPECT_EQ(mPlayer->ConnectDriver(mPlayer->DriverEvent()), CErrorState());
    EXPECT_EQ(converted, mPlayer->DriverEvent());
    EXPECT_EQ(mDriver.lastEvent, reinterpret_cast<HANDLE>(uintptr_t{0xC1A0}));
    EXPECT_TRUE(mPlayer->DriverConnected());
}

} // namespace
} // namespace Qvt::test
