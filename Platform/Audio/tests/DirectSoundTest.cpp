// The sound object and its buffer on the test sink: what a buffer is made
// of, the ring's locks, the play position and the notifications it
// reaches, stop and resume, and a lost output taken back.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "Platform/Audio/AudioSink.h"
#include "Platform/Audio/DirectSound.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"

namespace Qvt::Audio {
namespace {

using Bytes = std::vector<uint8_t>;

WAVEFORMATEX CdFormat()
{
    return {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
}

// Each test gets a new CTestAudioSink. The sink maker hands the same shared sink to the sound
// object, so the test can step the play position with Advance and read back Played.
class DirectSoundTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetSinkMakerForTesting([sink = mSink] { return sink; });
        // The maker must be in place before DirectSoundCreate, which asks it for the sink.
        ASSERT_EQ(DirectSoundCreate(nullptr, &mSound, nullptr), DS_OK);
        // Four auto-reset events, unsignalled, one for each possible notification offset.
        for (Win32::HANDLE& event : mEvents)
            event = Win32::CreateEventA(nullptr, Win32::FALSE, Win32::FALSE, nullptr);
    }
    void TearDown() override
    {
        // The buffer is released before the sound object, and the maker is cleared last.
        if (mBuffer != nullptr)
            mBuffer->Release();
        mSound->Release();
        for (Win32::HANDLE event : mEvents)
            Win32::CloseHandle(event);
        SetSinkMakerForTesting(nullptr);
    }

    // A looping-capable buffer of `bytes` with notifications at `offsets`
    // (events 0, 1, ...), its memory filled with the bytes' own offsets.
    void MakeBuffer(DWORD bytes, const std::vector<DWORD>& offsets)
    {
        WAVEFORMATEX format = CdFormat();
        DSBUFFERDESC d{kDsBufferDescSize, DSBCAPS_CTRLPOSITIONNOTIFY, bytes, 0, &format, {}};
        ASSERT_EQ(mSound->CreateSoundBuffer(&d, &mBuffer, nullptr), DS_OK);
        IDirectSoundNotify* notify = nullptr;
        ASSERT_EQ(mBuffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
        std::vector<DSBPOSITIONNOTIFY> positions;
        // Offset i is paired with event i, so at most four offsets can be passed.
        for (size_t i = 0; i < offsets.size(); ++i)
            positions.push_back({offsets[i], mEvents[i]});
        ASSERT_EQ(notify->SetNotificationPositions(static_cast<DWORD>(positions.size()), positions.data()), DS_OK);
        notify->Release();
        mContent.resize(bytes);
        // Byte i holds i mod 256, so a played byte shows where in the ring it came from.
        std::iota(mContent.begin(), mContent.end(), uint8_t{0});
        void* part = nullptr;
        DWORD size = 0;
        ASSERT_EQ(mBuffer->Lock(0, 0, &part, &size, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        std::copy(mContent.begin(), mContent.end(), static_cast<uint8_t*>(part));
        ASSERT_EQ(mBuffer->Unlock(part, size, nullptr, 0), DS_OK);
    }

    // Which events are signalled (each then reset).
    std::vector<int> Signalled()
    {
        std::vector<int> signalled;
        for (int i = 0; i < 4; ++i) {
            // A zero timeout only polls; on an auto-reset event a wait that succeeds also clears
            // it.
            if (Win32::WaitForSingleObject(mEvents[i], 0) == Win32::WAIT_OBJECT_0)
                signalled.push_back(i);
        }
        return signalled;
    }

    DWORD Position()
    {
        DWORD play = 0;
        // The write position is not needed, so null is passed for it.
        EXPECT_EQ(mBuffer->GetCurrentPosition(&play, nullptr), DS_OK);
        return play;
    }

    std::shared_ptr<CTestAudioSink> mSink = std::make_shared<CTestAudioSink>();
    IDirectSound* mSound = nullptr;
    IDirectSoundBuffer* mBuffer = nullptr;
    Win32::HANDLE mEvents[4] = {};
    Bytes mContent;
};

TEST_F(DirectSoundTest, ABufferIsMadeOnlyOfAPlayablePcmRecord)
{
    struct SCase {
        const char* name;
        DWORD size;
        DWORD flags;
        WAVEFORMATEX format;
        DWORD bytes;
        HRESULT expected;
    };
    const WAVEFORMATEX cd = CdFormat();
    const SCase cases[] = {
        {"the CD format", 36, 0x18140, cd, 705600, DS_OK},
        {"the 64-bit record's size", sizeof(DSBUFFERDESC), 0, cd, 4096, DSERR_INVALIDPARAM},
        {"a primary buffer", 36, DSBCAPS_PRIMARYBUFFER, cd, 4096, DSERR_INVALIDCALL},
        {"not PCM", 36, 0, {3, 2, 44100, 352800, 8, 32, 0}, 4096, DSERR_BADFORMAT},
        {"a block of the wrong size", 36, 0, {1, 2, 44100, 176400, 2, 16, 0}, 4096, DSERR_BADFORMAT},
        {"half a block", 36, 0, cd, 4098, DSERR_INVALIDPARAM},
        {"empty", 36, 0, cd, 0, DSERR_INVALIDPARAM},
        {"over 16 MiB", 36, 0, cd, (16u << 20) + 4, DSERR_INVALIDPARAM},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX format = c.format;
        DSBUFFERDESC d{c.size, c.flags, c.bytes, 0, &format, {}};
        IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(1);
        EXPECT_EQ(mSound->CreateSoundBuffer(&d, &buffer, nullptr), c.expected);
        if (c.expected != DS_OK) {
            EXPECT_EQ(buffer, nullptr);
            continue;
        }
        void* notify = nullptr;
        EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, &notify), DS_OK);
        // Releasing the notify reference leaves a count of 1, and releasing the buffer then gives
        // 0: the two interfaces share one count.
        EXPECT_EQ(static_cast<IDirectSoundNotify*>(notify)->Release(), 1u);
        GUID other = IID_IDirectSoundNotify;
        // Flipping one bit gives an iid other than IID_IDirectSoundNotify, which must be refused
        // with null written.
        other.Data1 ^= 1;
        EXPECT_EQ(buffer->QueryInterface(other, &notify), DSERR_NOINTERFACE);
        EXPECT_EQ(notify, nullptr);
        EXPECT_EQ(buffer->Release(), 0u);
    }
    GUID device{};
    IDirectSound* sound = nullptr;
    // Any non-null device is refused with DSERR_NODRIVER.
    EXPECT_EQ(DirectSoundCreate(&device, &sound, nullptr), DSERR_NODRIVER);
}

TEST_F(DirectSoundTest, ALockThatWrapsComesInTwoParts)
{
    MakeBuffer(4000, {});
    void* one = nullptr;
    void* two = nullptr;
    DWORD oneBytes = 0, twoBytes = 0;
    // In a 4000-byte ring, 1600 bytes from 3000 are the 1000 bytes up to the end plus 600 bytes
    // from the start.
    ASSERT_EQ(mBuffer->Lock(3000, 1600, &one, &oneBytes, &two, &twoBytes, 0), DS_OK);
    EXPECT_EQ(oneBytes, 1000u);
    EXPECT_EQ(twoBytes, 600u);
    // Both parts are the same memory: the second part starts at the ring's start, the first 3000
    // bytes into it.
    EXPECT_EQ(static_cast<uint8_t*>(two) + 3000, static_cast<uint8_t*>(one));
    EXPECT_EQ(mBuffer->Unlock(one, oneBytes, two, twoBytes), DS_OK);
    // A lock that wraps must be given out-pointers for its second part.
    EXPECT_EQ(mBuffer->Lock(3000, 1600, &one, &oneBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(mBuffer->Lock(4000, 4, &one, &oneBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // 3999 + 4 runs past the end of the 4000-byte ring.
    EXPECT_EQ(mBuffer->Unlock(static_cast<uint8_t*>(one) + 3999, 4, nullptr, 0), DSERR_INVALIDPARAM);
}

// Each offset fires when the position reaches it while playing, once; Play
// at an offset reaches it at once, but not again where it stopped.
TEST_F(DirectSoundTest, TheBufferPlaysItsRingAndReachesEachOffsetOnce)
{
    MakeBuffer(4000, {0, 1000, 2000, 3000});
    // Advance returns how many bytes it played.
    EXPECT_EQ(mSink->Advance(100), 0u) << "a stopped buffer plays nothing";
    ASSERT_EQ(mBuffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(Signalled(), std::vector<int>{0});
    // Asked for 2500 bytes, the step stops at the offset 1000 and plays only 1000.
    EXPECT_EQ(mSink->Advance(2500), 1000u) << "a step ends at the next offset";
    EXPECT_EQ(Signalled(), std::vector<int>{1});
    EXPECT_EQ(mSink->Advance(500), 500u);
    EXPECT_EQ(Signalled(), std::vector<int>{});
    EXPECT_EQ(mSink->Advance(500), 500u);
    EXPECT_EQ(Signalled(), std::vector<int>{2});
    ASSERT_EQ(mBuffer->Stop(), DS_OK);
    // Stop keeps the position at the offset 2000 just reached.
    EXPECT_EQ(Position(), 2000u);
    EXPECT_EQ(mBuffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(Signalled(), std::vector<int>{}) << "offset 2000 was reached before the stop";
    EXPECT_EQ(mSink->Advance(1000), 1000u);
    EXPECT_EQ(mSink->Advance(1000), 1000u);
    // From 2000, one step reaches 3000 (event 3) and the next wraps to 0 (event 0).
    EXPECT_EQ(Signalled(), (std::vector<int>{0, 3}));
    EXPECT_EQ(Position(), 0u);
    // The bytes 0 to 2000 before the stop plus 2000 to 4000 after it make the ring exactly once.
    EXPECT_TRUE(mSink->Played() == mContent) << "the ring once, across the stop";

    DSBPOSITIONNOTIFY position{0, mEvents[0]};
    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(mBuffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
    EXPECT_EQ(notify->SetNotificationPositions(1, &position), DSERR_INVALIDCALL) << "while playing";
    notify->Release();

    // Played once, the buffer stops at its end.
    ASSERT_EQ(mBuffer->Stop(), DS_OK);
    // 3600 is a multiple of the 4-byte block; 3601 is not.
    ASSERT_EQ(mBuffer->SetCurrentPosition(3600), DS_OK);
    EXPECT_EQ(mBuffer->SetCurrentPosition(3601), DSERR_INVALIDPARAM);
    mSink->ClearPlayed();
    ASSERT_EQ(mBuffer->Play(0, 0, 0), DS_OK);
    // Played once from 3600, only the 400 bytes up to the end play, and then nothing.
    EXPECT_EQ(mSink->Advance(1000), 400u);
    EXPECT_EQ(mSink->Advance(1000), 0u);
    EXPECT_TRUE(mSink->Played() == Bytes(mContent.begin() + 3600, mContent.end()));
}

TEST_F(DirectSoundTest, ALostOutputRefusesLocksAndPlaysUntilItIsRestored)
{
    MakeBuffer(4000, {});
    ASSERT_EQ(mBuffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    mSink->Lose();
    EXPECT_EQ(mSink->Advance(400), 400u);
    EXPECT_TRUE(mSink->Played().empty());
    void* part = nullptr;
    DWORD bytes = 0;
    EXPECT_EQ(mBuffer->Lock(0, 4, &part, &bytes, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(mBuffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    EXPECT_EQ(mSink->Advance(400), 0u) << "nothing plays while lost";
    // Queues DSERR_NODRIVER as the answer for the next Restore; the Restore after it succeeds.
    mSink->AddRecoverAnswer(DSERR_NODRIVER);
    EXPECT_EQ(mBuffer->Restore(), DSERR_NODRIVER);
    EXPECT_EQ(mBuffer->Restore(), DS_OK);
    EXPECT_EQ(mBuffer->Restore(), DS_OK) << "nothing to restore";
    EXPECT_EQ(mBuffer->Lock(0, 4, &part, &bytes, nullptr, nullptr, 0), DS_OK);
    // No new Play was needed: the buffer was still playing when the output was restored.
    EXPECT_EQ(mSink->Advance(400), 400u) << "still playing where it stood";
    EXPECT_TRUE(mSink->Played() == Bytes(mContent.begin() + 400, mContent.begin() + 800));
}

} // namespace
} // namespace Qvt::Audio
