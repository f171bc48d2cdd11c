#include "Platform/Audio/DirectSound.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioSink.h"
#include "Platform/Win32/EventApi.h"

namespace Qvt::Audio {
namespace {

constexpr DWORD kMaxBufferBytes = 16u << 20;
constexpr DWORD kNowhere = 0xFFFFFFFF;
// A clocked output plays at most this share of a second per step.
constexpr int kStepsPerSecond = 50;
// How long a clocked output waits, after reaching a notification offset,
// for the buffer's owner to take the notification, and then for its answer
// (its next call), before it plays on.
constexpr auto kTakeWait = std::chrono::seconds(10);
constexpr auto kAnswerWait = std::chrono::milliseconds(250);

using Clock = std::chrono::steady_clock;

// The platform's reference count over one or more interfaces of one object.
template <class... Interfaces>
class TRefCounted : public Interfaces... {
public:
    DWORD AddRef() override { return ++mReferences; }
    DWORD Release() override
    {
        const DWORD left = --mReferences;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    std::atomic<DWORD> mReferences{1};
};

bool IsPlayablePcm(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 1000 &&
           f.nSamplesPerSec <= 192000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// The secondary buffer: a ring the owner fills through Lock and Unlock and
// an output that plays it from the play position. A test sink moves the
// position itself (Consume); any other output is moved by a thread of the
// buffer's own, which never plays bytes the owner has not filled since the
// position passed them, and which after reaching a notification offset
// waits until the owner has taken the notification and answered it (its
// next call) before it plays on. So a file output holds what a real device
// would play, whatever the machine's load.
class CSoundBuffer final : public TRefCounted<IDirectSoundBuffer, IDirectSoundNotify>, public IAudioSource {
public:
    CSoundBuffer(std::shared_ptr<IAudioSink> sink, const WAVEFORMATEX& format, DWORD bytes, DWORD flags)
        : mSink(std::move(sink)), mFormat(format), mFlags(flags), mRing(bytes, format.wBitsPerSample == 8 ? 0x80 : 0)
    {
        mSink->Attach(this);
        if (mSink->Pace() != IAudioSink::EPace::Test)
            mPump = std::thread([this] { Pump(); });
    }

    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (object == nullptr)
            return DSERR_INVALIDPARAM;
        *object = nullptr;
        if (iid != IID_IDirectSoundNotify || (mFlags & DSBCAPS_CTRLPOSITIONNOTIFY) == 0)
            return DSERR_NOINTERFACE;
        AddRef();
        *object = static_cast<IDirectSoundNotify*>(this);
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, DWORD* bytes1, LPVOID* part2, DWORD* bytes2,
                 DWORD flags) override
    {
        const auto size = static_cast<DWORD>(mRing.size());
        if ((flags & DSBLOCK_ENTIREBUFFER) != 0)
            bytes = size;
        if (part1 == nullptr || bytes1 == nullptr || offset >= size || bytes == 0 || bytes > size)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mMutex);
        Touch();
        if (mLost)
            return DSERR_BUFFERLOST;
        const DWORD first = std::min(bytes, size - offset);
        *part1 = mRing.data() + offset;
        *bytes1 = first;
        if (first < bytes && (part2 == nullptr || bytes2 == nullptr))
            return DSERR_INVALIDPARAM;
        if (part2 != nullptr)
            *part2 = first < bytes ? mRing.data() : nullptr;
        if (bytes2 != nullptr)
            *bytes2 = bytes - first;
        return DS_OK;
    }

    HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) override
    {
        if (!Inside(part1, bytes1) || (part2 != nullptr && !Inside(part2, bytes2)))
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mMutex);
        const size_t written = size_t{bytes1} + (part2 != nullptr ? bytes2 : 0);
        mPending = std::min(mRing.size(), mPending + written);
        mWrittenSinceStop = std::min(mRing.size(), mWrittenSinceStop + written);
        Touch();
        return DS_OK;
    }

    HRESULT Play(DWORD, DWORD, DWORD flags) override
    {
        std::lock_guard lock(mMutex);
        Touch();
        if (mLost)
            return DSERR_BUFFERLOST;
        mLooping = (flags & DSBPLAY_LOOPING) != 0;
        mPlaying = true;
        mOwed = 0;
        mLastTick = Clock::now();
        mSignalledAtPlay = mFiredAt != mPosition ? Reach(mPosition) : std::vector<HANDLE>{};
        // Signalled under the lock: the output looks at these events as soon
        // as it sees the buffer playing, and would take an event not yet set
        // for one already taken and play on.
        Signal(mSignalledAtPlay);
        return DS_OK;
    }

    HRESULT Stop() override
    {
        {
            std::lock_guard lock(mMutex);
            Touch();
            mPlaying = false;
            mWrittenSinceStop = 0;
        }
        std::lock_guard output(mOutputMutex);
        mSink->Stopped();
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override
    {
        if (position >= mRing.size() || position % mFormat.nBlockAlign != 0)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mMutex);
        Touch();
        mPosition = position;
        mFiredAt = kNowhere;
        // What was filled before the last stop lies anywhere now.
        mPending = std::min(mPending, mWrittenSinceStop);
        return DS_OK;
    }

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override
    {
        std::lock_guard lock(mMutex);
        const auto size = static_cast<DWORD>(mRing.size());
        // The write cursor stands one step ahead of the play cursor.
        const DWORD lead = std::min<DWORD>(size - mFormat.nBlockAlign, StepBytes());
        if (play != nullptr)
            *play = mPosition;
        if (write != nullptr)
            *write = mPlaying ? (mPosition + lead) % size : mPosition;
        return DS_OK;
    }

    HRESULT Restore() override
    {
        {
            std::lock_guard lock(mMutex);
            Touch();
            if (!mLost)
                return DS_OK;
        }
        HRESULT answer;
        {
            std::lock_guard output(mOutputMutex);
            answer = mSink->Recover();
        }
        if (answer == DS_OK) {
            std::lock_guard lock(mMutex);
            mLost = false;
            mOwed = 0;
            mLastTick = Clock::now();
            mChanged.notify_all();
        }
        return answer;
    }

    HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) override
    {
        if (count != 0 && positions == nullptr)
            return DSERR_INVALIDPARAM;
        std::vector<DSBPOSITIONNOTIFY> list(positions, positions + count);
        for (const DSBPOSITIONNOTIFY& entry : list) {
            if (entry.dwOffset >= mRing.size() || entry.hEventNotify == nullptr)
                return DSERR_INVALIDPARAM;
        }
        std::lock_guard lock(mMutex);
        Touch();
        if (mPlaying)
            return DSERR_INVALIDCALL;
        mNotifications = std::move(list);
        return DS_OK;
    }

    size_t Consume(size_t bytes) override
    {
        size_t played = 0;
        std::vector<HANDLE> reached;
        PlayStep(bytes, false, played, reached);
        return played;
    }

private:
    ~CSoundBuffer()
    {
        {
            std::lock_guard lock(mMutex);
            mEnding = true;
            mChanged.notify_all();
        }
        if (mPump.joinable())
            mPump.join();
        mSink->Attach(nullptr);
        std::lock_guard output(mOutputMutex);
        mSink->Stopped();
    }

    bool Inside(const void* part, DWORD bytes) const
    {
        const auto* p = static_cast<const uint8_t*>(part);
        return p >= mRing.data() && p + bytes <= mRing.data() + mRing.size();
    }

    // Under the lock: wakes a clocked output that waits for the owner.
    void Touch()
    {
        ++mTouches;
        mChanged.notify_all();
    }

    DWORD StepBytes() const
    {
        const DWORD step = std::max<DWORD>(mFormat.nAvgBytesPerSec / kStepsPerSecond, mFormat.nBlockAlign);
        return step - step % mFormat.nBlockAlign;
    }

    // Under the lock: the events of the offsets at `position`.
    std::vector<HANDLE> Reach(DWORD position)
    {
        std::vector<HANDLE> events;
        for (const DSBPOSITIONNOTIFY& entry : mNotifications) {
            if (entry.dwOffset == position)
                events.push_back(entry.hEventNotify);
        }
        mFiredAt = position;
        return events;
    }

    static void Signal(const std::vector<HANDLE>& events)
    {
        for (HANDLE event : events)
            Win32::SetEvent(event);
    }

    // Plays up to `limit` bytes from the play position, never past the
    // ring's end or the next notification offset, which is reached when the
    // step ends on it (`reached`: the events signalled); `paced` keeps to
    // the filled bytes.
    void PlayStep(size_t limit, bool paced, size_t& played, std::vector<HANDLE>& reached)
    {
        std::vector<uint8_t> chunk;
        {
            std::lock_guard lock(mMutex);
            if (!mPlaying || mLost)
                return;
            const auto size = static_cast<DWORD>(mRing.size());
            size_t n = std::min<size_t>(limit, size - mPosition);
            for (const DSBPOSITIONNOTIFY& entry : mNotifications) {
                if (entry.dwOffset > mPosition)
                    n = std::min<size_t>(n, entry.dwOffset - mPosition);
            }
            if (paced)
                n = std::min(n, mPending);
            n -= n % mFormat.nBlockAlign;
            if (n == 0)
                return;
            chunk.assign(mRing.begin() + mPosition, mRing.begin() + mPosition + static_cast<ptrdiff_t>(n));
            mPending -= std::min(mPending, n);
            mPosition = static_cast<DWORD>((mPosition + n) % size);
            mFiredAt = kNowhere;
            if (mPosition == 0 && !mLooping)
                mPlaying = false;
            reached = Reach(mPosition);
            played = n;
        }
        HRESULT answer;
        {
            std::lock_guard output(mOutputMutex);
            answer = mSink->Write(chunk.data(), chunk.size());
        }
        if (answer == DSERR_BUFFERLOST) {
            std::lock_guard lock(mMutex);
            mLost = true;
        }
        Signal(reached);
    }

    // Whether one of the events is still signalled, that is not yet taken
    // by a wait.
    static bool AnySignalled(const std::vector<HANDLE>& events)
    {
        for (HANDLE event : events) {
            pollfd descriptor{Win32::EventDescriptor(event), POLLIN, 0};
            if (descriptor.fd >= 0 && ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & POLLIN) != 0)
                return true;
        }
        return false;
    }

    // Under the lock: waits (at most kTakeWait) until the owner has taken
    // every one of `events`, or the buffer stopped or ends.
    void WaitUntilTaken(std::unique_lock<std::mutex>& lock, const std::vector<HANDLE>& events)
    {
        const Clock::time_point deadline = Clock::now() + kTakeWait;
        while (!mEnding && mPlaying && AnySignalled(events) && Clock::now() < deadline)
            mChanged.wait_for(lock, std::chrono::milliseconds(1));
    }

    // The clock of an output other than the test sink's.
    void Pump()
    {
        const IAudioSink::EPace pace = mSink->Pace();
        const double rate = pace == IAudioSink::EPace::Clock ? mSink->BytesPerSecond(mFormat) : 0.0;
        std::unique_lock lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [&] { return mEnding || (mPlaying && !mLost && mPending != 0); });
            if (mEnding)
                return;
            // The offsets signalled as playing started are taken before the
            // first step, so that a fast output reaching the same offset
            // again cannot fold both notifications into one.
            if (!mSignalledAtPlay.empty()) {
                WaitUntilTaken(lock, std::exchange(mSignalledAtPlay, {}));
                continue;
            }
            size_t allowance = StepBytes();
            if (rate > 0) {
                const Clock::time_point now = Clock::now();
                const double elapsed = std::chrono::duration<double>(now - mLastTick).count();
                mLastTick = now;
                // A stall is not made up for in one burst.
                mOwed = std::min(mOwed + elapsed * rate, rate / 5);
                if (mOwed < mFormat.nBlockAlign) {
                    const auto wait = std::chrono::duration<double>((mFormat.nBlockAlign - mOwed) / rate);
                    mChanged.wait_for(lock, std::max<std::chrono::duration<double>>(wait, std::chrono::milliseconds(1)));
                    continue;
                }
                allowance = std::min(allowance, static_cast<size_t>(mOwed));
            }
            lock.unlock();
            size_t played = 0;
            std::vector<HANDLE> reached;
            PlayStep(allowance, true, played, reached);
            lock.lock();
            if (rate > 0)
                mOwed -= static_cast<double>(played);
            if (!reached.empty()) {
                WaitUntilTaken(lock, reached);
                const uint64_t touches = mTouches;
                mChanged.wait_for(lock, kAnswerWait, [&] { return mEnding || !mPlaying || mTouches != touches; });
                mLastTick = Clock::now();
            } else if (mPending == 0) {
                // Waiting for the owner's fill is no time played.
                mLastTick = Clock::now();
                mOwed = 0;
            }
        }
    }

    const std::shared_ptr<IAudioSink> mSink;
    const WAVEFORMATEX mFormat;
    const DWORD mFlags;
    std::vector<uint8_t> mRing;

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<DSBPOSITIONNOTIFY> mNotifications;
    DWORD mPosition = 0;
    DWORD mFiredAt = kNowhere; // the position whose offsets were signalled last
    bool mPlaying = false;
    bool mLooping = false;
    bool mLost = false;
    bool mEnding = false;
    size_t mPending = 0;          // filled bytes ahead of the play position
    size_t mWrittenSinceStop = 0; // filled since the last stop
    uint64_t mTouches = 0;        // the owner's calls so far
    std::vector<HANDLE> mSignalledAtPlay; // the events Play signalled, until the output takes them in
    double mOwed = 0;             // bytes the clock allows and that were not played
    Clock::time_point mLastTick = Clock::now();

    std::mutex mOutputMutex; // one sink call at a time
    std::thread mPump;
};

class CDirectSound final : public TRefCounted<IDirectSound> {
public:
    explicit CDirectSound(std::shared_ptr<IAudioSink> sink) : mSink(std::move(sink)) {}

    HRESULT SetCooperativeLevel(HWND, DWORD level) override
    {
        return level >= DSSCL_NORMAL && level <= DSSCL_WRITEPRIMARY ? DS_OK : DSERR_INVALIDPARAM;
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* d, IDirectSoundBuffer** buffer, void* outer) override
    {
        if (buffer == nullptr)
            return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (outer != nullptr || d == nullptr || d->dwSize != kDsBufferDescSize)
            return DSERR_INVALIDPARAM;
        if ((d->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0)
            return DSERR_INVALIDCALL;
        if (d->lpwfxFormat == nullptr)
            return DSERR_INVALIDPARAM;
        const WAVEFORMATEX& format = *d->lpwfxFormat;
        if (!IsPlayablePcm(format))
            return DSERR_BADFORMAT;
        if (d->dwBufferBytes < 4 || d->dwBufferBytes > kMaxBufferBytes || d->dwBufferBytes % format.nBlockAlign != 0)
            return DSERR_INVALIDPARAM;
        if (const HRESULT answer = mSink->Configure(format); answer != DS_OK)
            return answer;
        auto* made = new (std::nothrow) CSoundBuffer(mSink, format, d->dwBufferBytes, d->dwFlags);
        if (made == nullptr)
            return DSERR_OUTOFMEMORY;
        *buffer = made;
        return DS_OK;
    }

private:
    const std::shared_ptr<IAudioSink> mSink;
};

std::mutex sMakerMutex;
SinkMaker sTestMaker;

} // namespace

void SetSinkMakerForTesting(SinkMaker maker)
{
    std::lock_guard lock(sMakerMutex);
    sTestMaker = std::move(maker);
}

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** directSound, void* outer)
{
    if (directSound == nullptr || outer != nullptr)
        return DSERR_INVALIDPARAM;
    *directSound = nullptr;
    if (device != nullptr)
        return DSERR_NODRIVER;
    SinkMaker maker;
    {
        std::lock_guard lock(sMakerMutex);
        maker = sTestMaker;
    }
    if (!maker)
        maker = ConfiguredSinkMaker();
    std::shared_ptr<IAudioSink> sink = maker();
    if (!sink)
        return DSERR_NODRIVER;
    if (const HRESULT answer = sink->Open(); answer != DS_OK)
        return answer;
    auto* made = new (std::nothrow) CDirectSound(std::move(sink));
    if (made == nullptr)
        return DSERR_OUTOFMEMORY;
    *directSound = made;
    return DS_OK;
}

} // namespace Qvt::Audio
