// The service's CD-audio player thread. The driver's CD units play nothing
// themselves: each audio command (play, pause, resume, stop) becomes a
// notice the driver posts and signals through the thread's driver event.
// The thread collects the notice, reads the playing unit's audio sectors
// from the driver one second (75 sectors) at a time straight into a looping
// sound buffer of four one-second quarters, three seconds ahead of the play
// position, and tells the driver when a track has been played to its end.
//
// It waits on six handles: the notifications of quarters 0 to 3 (each
// signalled as the play position reaches the quarter's start), the driver
// event and the service's stop event (not owned). It ends when its terminate
// flag is set and the stop event signalled.
#pragma once

#include <cstdint>
#include <functional>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "Platform/Audio/DirectSound.h"
#include "Platform/Service/Thread.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class IQvtDriverAPI;

// Where the thread reaches beyond itself at the points tests take over.
struct SAudioPlayerSeams {
    std::function<void(Win32::DWORD milliseconds)> sleep;
    // QvtCreateDriverAPI's and QvtDestroyDriverAPI's forms; the mutex is
    // taken with this module's QvtWaitNamedMutex.
    std::function<void(CErrorState* error, IQvtDriverAPI** driver, Win32::HANDLE* mutex)> createDriverAPI;
    std::function<void(IQvtDriverAPI* driver, Win32::HANDLE mutex)> destroyDriverAPI;
    std::function<Audio::HRESULT(const Audio::GUID* device, Audio::IDirectSound** directSound, void* outer)>
        directSoundCreate;
};

// The driver interface of this module, the system's sleep and the audio
// stand-in.
SAudioPlayerSeams DefaultAudioPlayerSeams();

class CQvtAudioPlayerThread : public Service::TThread, public CErrorState {
public:
    enum EPlayState : uint8_t { kStopped = 0, kPlaying = 1, kPaused = 2 };

    static constexpr uint32_t kSectorBytes = 2352;
    static constexpr uint32_t kQuarterSectors = 75;
    static constexpr uint32_t kQuarterBytes = kQuarterSectors * kSectorBytes; // one second
    static constexpr uint32_t kBufferBytes = 4 * kQuarterBytes;

    // Always made suspended; resumes itself when its construction succeeded
    // and `createSuspended` is false. Its error: -99924 when an event could
    // not be made.
    CQvtAudioPlayerThread(Win32::HANDLE stopEvent, bool createSuspended,
                          SAudioPlayerSeams seams = DefaultAudioPlayerSeams());
    ~CQvtAudioPlayerThread() override;

    virtual CErrorState InitDirectSound();
    virtual void ReleaseDirectSound();
    virtual CErrorState ConnectDriver(Win32::HANDLE event);
    virtual CErrorState DisconnectDriver();

    // One turn of the thread's wait, at most `milliseconds`: handles the
    // first signalled of the six handles; false when none was.
    bool HandleNextEvent(Win32::DWORD milliseconds);

    EPlayState PlayState() const { return mPlayState; }
    QvtUnitAddress PlayingUnit() const { return mPlayingUnit; }
    bool DriverConnected() const { return mDriverConnected; }
    bool DirectSoundReady() const { return mDirectSoundReady; }
    Win32::HANDLE DriverEvent() const { return mWaitHandles[kDriverEventIndex]; }

protected:
    void Execute() override;

private:
    static constexpr int kDriverEventIndex = 4;
    static constexpr int kStopEventIndex = 5;
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    void HandleDriverAudioRequest();
    CErrorState StartAudioPlay(uint32_t start, uint32_t length, QvtUnitAddress address);
    CErrorState FillAudioQuarter(uint32_t quarter);
    void HandleBufferNotification(uint32_t quarter);
    CErrorState StopAudioPlay(QvtUnitAddress address, bool report, bool release);
    CErrorState PauseAudioPlay(QvtUnitAddress address);
    CErrorState ResumeAudioPlay(QvtUnitAddress address);

    // Runs `command` under the driver mutex; the wait's error, else the
    // command's.
    CErrorState UnderDriverMutex(const std::function<CErrorState()>& command);
    // The event the driver signals: on the Windows 9x family the handle
    // OpenVxDHandle makes of `event`, elsewhere `event` itself.
    CErrorState DriverSideEvent(Win32::HANDLE event, Win32::HANDLE& converted);
    void ClearCounters();

    SAudioPlayerSeams mSeams;
    // The quarters' events, the driver event, then the stop event.
    Win32::HANDLE mWaitHandles[6] = {};

    bool mDirectSoundReady = false;
    Audio::IDirectSound* mDirectSound = nullptr;
    Audio::IDirectSoundBuffer* mBuffer = nullptr;
    Audio::IDirectSoundNotify* mNotify = nullptr;
    Audio::DSBPOSITIONNOTIFY mPositions[4] = {};
    Audio::WAVEFORMATEX mFormat{};

    EPlayState mPlayState = kStopped;
    QvtUnitAddress mPlayingUnit = kNone;
    uint32_t mStartSector = kNone;
    uint32_t mNextSector = kNone;
    uint32_t mEndSector = kNone;
    uint32_t mLastNotifiedQuarter = kNone;
    uint32_t mEndQuarter = kNone;
    uint32_t mOwedQuarter = kNone; // reached as a pause took effect, answered on resuming

    Win32::HANDLE mDriverMutex = nullptr;
    IQvtDriverAPI* mDriver = nullptr;
    bool mDriverConnected = false;
};

} // namespace Qvt
