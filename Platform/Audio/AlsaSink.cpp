#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "Platform/Audio/AudioSink.h"

namespace Qvt::Audio {
namespace {

// The library writes its complaints (no card, an unknown name) to stderr;
// the answers say enough.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(Quiet); });
}

// Reached about 100 ms after a write, as the device plays.
constexpr unsigned kLatencyMicroseconds = 100000;

class CAlsaSink final : public IAudioSink {
public:
    explicit CAlsaSink(std::string device) : mDevice(std::move(device)) { SilenceAlsaOnce(); }
    ~CAlsaSink() override { Close(); }

    HRESULT Open() override
    {
        if (mPcm != nullptr)
            return DS_OK;
        // Opened without blocking, so that a busy device answers at once.
        const int error = snd_pcm_open(&mPcm, mDevice.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (error < 0) {
            mPcm = nullptr;
            return error == -EBUSY || error == -EAGAIN ? DSERR_ALLOCATED : DSERR_NODRIVER;
        }
        snd_pcm_nonblock(mPcm, 0);
        return DS_OK;
    }

    HRESULT Configure(const WAVEFORMATEX& format) override
    {
        mFormat = format;
        mConfigured = true;
        return SetParameters() < 0 ? DSERR_BADFORMAT : DS_OK;
    }

    HRESULT Write(const uint8_t* data, size_t bytes) override
    {
        if (mPcm == nullptr || mLost)
            return DSERR_BUFFERLOST;
        auto frames = static_cast<snd_pcm_uframes_t>(bytes / mFormat.nBlockAlign);
        while (frames != 0) {
            const snd_pcm_sframes_t written = snd_pcm_writei(mPcm, data, frames);
            if (written >= 0) {
                data += static_cast<size_t>(written) * mFormat.nBlockAlign;
                frames -= static_cast<snd_pcm_uframes_t>(written);
                continue;
            }
            // An underrun is taken up where it happened; a suspended or
            // vanished device is lost until Recover.
            if (written == -EPIPE && snd_pcm_prepare(mPcm) == 0)
                continue;
            if (written == -EINTR || written == -EAGAIN)
                continue;
            mLost = true;
            return DSERR_BUFFERLOST;
        }
        return DS_OK;
    }

    // What the device holds is played out; the next write starts anew.
    void Stopped() override
    {
        if (mPcm == nullptr || mLost)
            return;
        snd_pcm_drain(mPcm);
        snd_pcm_prepare(mPcm);
    }

    HRESULT Recover() override
    {
        if (mPcm != nullptr && !mLost)
            return DS_OK;
        if (mPcm != nullptr) {
            int error;
            while ((error = snd_pcm_resume(mPcm)) == -EAGAIN)
                snd_pcm_wait(mPcm, 100);
            if (error == 0 || snd_pcm_prepare(mPcm) == 0) {
                mLost = false;
                return DS_OK;
            }
            Close();
        }
        // A device that went away is opened again.
        if (const HRESULT answer = Open(); answer != DS_OK)
            return answer;
        if (mConfigured && SetParameters() < 0) {
            Close();
            return DSERR_NODRIVER;
        }
        mLost = false;
        return DS_OK;
    }

    EPace Pace() const override { return EPace::Device; }

private:
    int SetParameters()
    {
        const snd_pcm_format_t sample = mFormat.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
        return snd_pcm_set_params(mPcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, mFormat.nChannels,
                                  mFormat.nSamplesPerSec, 1, kLatencyMicroseconds);
    }

    void Close()
    {
        if (mPcm != nullptr) {
            if (!mLost)
                snd_pcm_drain(mPcm);
            snd_pcm_close(mPcm);
            mPcm = nullptr;
        }
    }

    const std::string mDevice;
    snd_pcm_t* mPcm = nullptr;
    WAVEFORMATEX mFormat{};
    bool mConfigured = false;
    bool mLost = false;
};

} // namespace

std::shared_ptr<IAudioSink> MakeAlsaSink(const std::string& device)
{
    return std::make_shared<CAlsaSink>(device);
}

} // namespace Qvt::Audio
