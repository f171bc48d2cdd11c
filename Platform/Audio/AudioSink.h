// Where a sound buffer's played bytes go, and what moves its play position:
// one sink interface and four sinks.
//
// - the test sink: its clock moves only when the test advances it by bytes;
//   it keeps what was played;
// - the WAV-file sink: a RIFF/WAVE PCM file, played at the format's byte rate
//   of the monotonic clock times a speed factor (0: as fast as the buffer is
//   filled);
// - the ALSA sink: a PCM device, played at the device's pace;
// - the null sink: plays nothing at the format's byte rate.
//
// The process's sink maker is chosen by the state root's
// "config/audio-output" (docs/state-root.md) unless a test sets its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Audio/DirectSound.h"

namespace Qvt::Audio {

// A buffer's side of a sink: the test sink's clock calls it.
class IAudioSource {
public:
    // Plays up to `bytes` from the play position, as far as the buffer plays,
    // and answers how many were played.
    virtual size_t Consume(size_t bytes) = 0;

protected:
    ~IAudioSource() = default;
};

class IAudioSink {
public:
    enum class EPace {
        Test,   // moved by the test only
        Clock,  // BytesPerSecond() of the monotonic clock; 0: as filled
        Device, // Write blocks at the device's pace
    };

    virtual ~IAudioSink() = default;

    // Takes the output: DS_OK, DSERR_ALLOCATED when another holds it,
    // DSERR_NODRIVER when there is none.
    virtual HRESULT Open() = 0;
    // Sets the PCM format of what follows; DSERR_BADFORMAT when the output
    // cannot play it.
    virtual HRESULT Configure(const WAVEFORMATEX& format) = 0;
    // Plays bytes of whole blocks; DSERR_BUFFERLOST when the output was lost
    // (suspended or gone) until Recover.
    virtual HRESULT Write(const uint8_t* data, size_t bytes) = 0;
    // The buffer stopped: what was written is final for now.
    virtual void Stopped() {}
    // Takes a lost output back.
    virtual HRESULT Recover() { return DS_OK; }
    // A buffer plays into the sink while it lives (null: no longer).
    virtual void Attach(IAudioSource*) {}

    virtual EPace Pace() const = 0;
    // For EPace::Clock: bytes per second of `format`'s rate; 0: no limit.
    virtual double BytesPerSecond(const WAVEFORMATEX& format) const
    {
        return format.nAvgBytesPerSec;
    }
};

// ---- The sinks --------------------------------------------------------------

// Moves when Advance is called, keeps every byte played. Open answers come
// from OpenAnswers first (DS_OK when none is left); Lose makes the next
// writes answer DSERR_BUFFERLOST until a Recover, which answers from
// RecoverAnswers first.
class CTestAudioSink : public IAudioSink {
public:
    HRESULT Open() override;
    HRESULT Configure(const WAVEFORMATEX& format) override;
    HRESULT Write(const uint8_t* data, size_t bytes) override;
    HRESULT Recover() override;
    void Attach(IAudioSource* source) override;
    EPace Pace() const override { return EPace::Test; }

    // Plays up to `bytes` of the attached buffer; how many were played.
    size_t Advance(size_t bytes);
    void Lose();

    std::vector<uint8_t> Played() const;
    void ClearPlayed();
    int Opens() const;

    void AddOpenAnswer(HRESULT answer);
    void AddRecoverAnswer(HRESULT answer);

private:
    mutable std::mutex mMutex;
    std::recursive_mutex mAdvance;
    IAudioSource* mSource = nullptr;
    std::vector<uint8_t> mPlayed;
    std::deque<HRESULT> mOpenAnswers;
    std::deque<HRESULT> mRecoverAnswers;
    bool mLost = false;
    int mOpens = 0;
};

// Plays nothing, at the format's byte rate.
std::shared_ptr<IAudioSink> MakeNullSink();

// Writes a RIFF/WAVE PCM file at `path`: a file that holds such a file of the
// same format is continued, anything else replaced. The header's sizes are
// written at every stop and when the sink goes. `speed` multiplies the
// format's byte rate; 0 plays as fast as the buffer is filled. A file that
// cannot be opened: DSERR_NODRIVER.
std::shared_ptr<IAudioSink> MakeWavSink(const std::string& path, double speed);

// An ALSA PCM device ("default", "hw:0", or any name of the configuration).
// Busy: DSERR_ALLOCATED; missing: DSERR_NODRIVER; suspended or gone while
// playing: DSERR_BUFFERLOST until Recover.
std::shared_ptr<IAudioSink> MakeAlsaSink(const std::string& device);

// ---- The process's choice ---------------------------------------------------

using SinkMaker = std::function<std::shared_ptr<IAudioSink>()>;

// The maker of "config/audio-output": `auto` (also without the file): ALSA's
// "default" when it opens, else the null sink; `alsa:<device>`;
// `wav:<path>` with an optional ` speed=<factor>` (a relative path lies in
// the state root; speed 1 without it); `null`. An unreadable line: the null
// sink. Read at each call.
SinkMaker ConfiguredSinkMaker();

// Makes DirectSoundCreate use `maker` in this process (null: the
// configuration again).
void SetSinkMakerForTesting(SinkMaker maker);

} // namespace Qvt::Audio
