/*
 * Implements the test, null and WAV-file sinks and turns the state root's one-line audio setting
 * into a sink maker. The test sink guards its played bytes, answer queues and lost flag with one
 * mutex, and its attached source with a separate lock held across each Advance. The WAV sink opens
 * one descriptor at Open and keeps it; Configure then reads, truncates and rewrites that file's
 * header, and Stopped and the destructor write the sizes again. The auto sink picks ALSA or the
 * null sink at each Open and passes every later call to that choice.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Base/LittleEndian.h"
#include "Platform/Audio/AudioSink.h"
#include "Platform/Posix/Transfer.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Audio {

// ---- The test sink -------------------------------------------------------------

HRESULT CTestAudioSink::Open()
{
    std::lock_guard lock(mMutex);
    // Counts every call, including those answered with a queued failure.
    ++mOpens;
    if (mOpenAnswers.empty())
        return DS_OK;
    const HRESULT answer = mOpenAnswers.front();
    mOpenAnswers.pop_front();
    return answer;
}

HRESULT CTestAudioSink::Configure(const WAVEFORMATEX&)
{
    return DS_OK;
}

HRESULT CTestAudioSink::Write(const uint8_t* data, size_t bytes)
{
    std::lock_guard lock(mMutex);
    if (mLost)
        return DSERR_BUFFERLOST;
    mPlayed.insert(mPlayed.end(), data, data + bytes);
    return DS_OK;
}

HRESULT CTestAudioSink::Recover()
{
    std::lock_guard lock(mMutex);
    HRESULT answer = DS_OK;
    if (!mRecoverAnswers.empty()) {
        answer = mRecoverAnswers.front();
        mRecoverAnswers.pop_front();
    }
    // A queued failure leaves the sink lost, so writes keep answering DSERR_BUFFERLOST until a
    // later Recover answers DS_OK.
    if (answer == DS_OK)
        mLost = false;
    return answer;
}

void CTestAudioSink::Attach(IAudioSource* source)
{
    // Advance holds this lock while it calls Consume, so Attach(nullptr) from a buffer being
    // destroyed waits until a running Advance is done with it.
    std::lock_guard lock(mAdvance);
    mSource = source;
}

size_t CTestAudioSink::Advance(size_t bytes)
{
    std::lock_guard lock(mAdvance);
    return mSource != nullptr ? mSource->Consume(bytes) : 0;
}

void CTestAudioSink::Lose()
{
    std::lock_guard lock(mMutex);
    mLost = true;
}

std::vector<uint8_t> CTestAudioSink::Played() const
{
    std::lock_guard lock(mMutex);
    return mPlayed;
}

void CTestAudioSink::ClearPlayed()
{
    std::lock_guard lock(mMutex);
    mPlayed.clear();
}

int CTestAudioSink::Opens() const
{
    std::lock_guard lock(mMutex);
    return mOpens;
}

void CTestAudioSink::AddOpenAnswer(HRESULT answer)
{
    std::lock_guard lock(mMutex);
    mOpenAnswers.push_back(answer);
}

void CTestAudioSink::AddRecoverAnswer(HRESULT answer)
{
    std::lock_guard lock(mMutex);
    mRecoverAnswers.push_back(answer);
}

namespace {

// ---- The null sink -------------------------------------------------------------

class CNullSink final : public IAudioSink {
public:
    HRESULT Open() override { return DS_OK; }
    HRESULT Configure(const WAVEFORMATEX&) override { return DS_OK; }
    HRESULT Write(const uint8_t*, size_t) override { return DS_OK; }
    // Clock pace with the default BytesPerSecond, so the buffer's own thread drains it at the
    // format's nAvgBytesPerSec.
    EPace Pace() const override { return EPace::Clock; }
};

// ---- The WAV-file sink ---------------------------------------------------------

constexpr size_t kWavHeaderSize = 44;

// The canonical header: RIFF, WAVE, a 16-byte "fmt " chunk, then "data".
std::array<uint8_t, kWavHeaderSize> WavHeader(const WAVEFORMATEX& f, uint32_t dataBytes)
{
    std::array<uint8_t, kWavHeaderSize> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk
    // and 8 for the data chunk header, so 1000 data bytes give 1036.
    StoreLE32(h.data() + 4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    StoreLE32(h.data() + 16, 16);
    StoreLE16(h.data() + 20, f.wFormatTag);
    StoreLE16(h.data() + 22, f.nChannels);
    StoreLE32(h.data() + 24, f.nSamplesPerSec);
    StoreLE32(h.data() + 28, f.nAvgBytesPerSec);
    StoreLE16(h.data() + 32, f.nBlockAlign);
    StoreLE16(h.data() + 34, f.wBitsPerSample);
    std::memcpy(h.data() + 36, "data", 4);
    StoreLE32(h.data() + 40, dataBytes);
    return h;
}

class CWavSink final : public IAudioSink {
public:
    CWavSink(std::string path, double speed) : mPath(std::move(path)), mSpeed(speed) {}
    ~CWavSink() override
    {
        if (mFd >= 0) {
            WriteSizes();
            ::close(mFd);
        }
    }

    HRESULT Open() override
    {
        std::lock_guard lock(mMutex);
        if (mFd < 0)
            mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        return mFd >= 0 ? DS_OK : DSERR_NODRIVER;
    }

    // Continues a file of the same format, else starts it anew.
    HRESULT Configure(const WAVEFORMATEX& format) override
    {
        std::lock_guard lock(mMutex);
        mFormat = format;
        mConfigured = true;
        std::array<uint8_t, kWavHeaderSize> stored{};
        struct stat st {};
        // The 28 bytes from offset 8 span "WAVE" and the whole fmt chunk, so a file is continued
        // only when its format matches exactly; the stored sizes are not compared.
        const bool continued = ::pread(mFd, stored.data(), stored.size(), 0) == kWavHeaderSize &&
                               ::fstat(mFd, &st) == 0 &&
                               std::memcmp(stored.data() + 8, WavHeader(format, 0).data() + 8, 28) == 0 &&
                               std::memcmp(stored.data(), "RIFF", 4) == 0 &&
                               std::memcmp(stored.data() + 36, "data", 4) == 0;
        if (continued) {
            const uint64_t onDisk = static_cast<uint64_t>(st.st_size) - kWavHeaderSize;
            // The stored data size counts only as far as the bytes really on disk, and is cut to
            // whole blocks: a header claiming 5000 over 4003 bytes on disk, with 4-byte blocks,
            // continues at 4000.
            mDataBytes = std::min<uint64_t>(LoadLE32(stored.data() + 40), onDisk);
            mDataBytes -= mDataBytes % format.nBlockAlign;
        } else {
            mDataBytes = 0;
        }
        // Without a descriptor from Open the truncate fails and the answer is DSERR_BADFORMAT.
        // Otherwise it drops any partial block or trailing chunk, the header is rewritten with the
        // kept size, and later writes append at the end.
        if (::ftruncate(mFd, static_cast<off_t>(kWavHeaderSize + mDataBytes)) != 0 || !WriteSizes() ||
            ::lseek(mFd, 0, SEEK_END) < 0)
            return DSERR_BADFORMAT;
        return DS_OK;
    }

    HRESULT Write(const uint8_t* data, size_t bytes) override
    {
        std::lock_guard lock(mMutex);
        // The buffer treats this answer as a lost output; Recover below answers DS_OK at once.
        if (Posix::WriteAll(mFd, data, bytes) != 0)
            return DSERR_BUFFERLOST;
        mDataBytes += bytes;
        return DS_OK;
    }

    void Stopped() override
    {
        std::lock_guard lock(mMutex);
        WriteSizes();
    }

    HRESULT Recover() override { return DS_OK; }
    EPace Pace() const override { return EPace::Clock; }
    // Speed 0 gives a rate of 0, which the buffer's thread reads as no limit.
    double BytesPerSecond(const WAVEFORMATEX& format) const override { return format.nAvgBytesPerSec * mSpeed; }

private:
    bool WriteSizes()
    {
        // Before Configure there is no format to write, so there is nothing to fail.
        if (mFd < 0 || !mConfigured)
            return true;
        // A RIFF size field holds 32 bits; a longer file keeps the largest.
        const auto dataBytes = static_cast<uint32_t>(std::min<uint64_t>(mDataBytes, 0xFFFFFFFFu - 36));
        const auto header = WavHeader(mFormat, dataBytes);
        return ::pwrite(mFd, header.data(), header.size(), 0) == kWavHeaderSize;
    }

    const std::string mPath;
    const double mSpeed;
    std::mutex mMutex;
    int mFd = -1;
    bool mConfigured = false;
    WAVEFORMATEX mFormat{};
    uint64_t mDataBytes = 0;
};

// ALSA's default device when it opens, else the null sink.
class CAutoSink final : public IAudioSink {
public:
    HRESULT Open() override
    {
        // Each Open makes a fresh ALSA sink; when that fails, the null sink, whose Open always
        // answers DS_OK, is used instead.
        mChosen = MakeAlsaSink("default");
        if (mChosen->Open() != DS_OK) {
            mChosen = MakeNullSink();
            return mChosen->Open();
        }
        return DS_OK;
    }
    HRESULT Configure(const WAVEFORMATEX& format) override { return mChosen->Configure(format); }
    HRESULT Write(const uint8_t* data, size_t bytes) override { return mChosen->Write(data, bytes); }
    void Stopped() override { mChosen->Stopped(); }
    HRESULT Recover() override { return mChosen->Recover(); }
    EPace Pace() const override { return mChosen->Pace(); }
    double BytesPerSecond(const WAVEFORMATEX& format) const override { return mChosen->BytesPerSecond(format); }

private:
    // Starts as the null sink, so calls made before Open still go somewhere.
    std::shared_ptr<IAudioSink> mChosen = MakeNullSink();
};

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // Strips spaces, tabs and carriage returns at both ends: " wav:a \r" gives "wav:a".
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

SinkMaker ParseAudioOutput(const std::string& line)
{
    if (line.empty() || line == "auto")
        return [] { return std::make_shared<CAutoSink>(); };
    if (line == "null")
        return MakeNullSink;
    // A bare "alsa:" with no device falls through to the null sink.
    if (line.rfind("alsa:", 0) == 0 && line.size() > 5)
        return [device = line.substr(5)] { return MakeAlsaSink(device); };
    if (line.rfind("wav:", 0) == 0) {
        std::string path = line.substr(4);
        double speed = 1;
        // The last " speed=" is taken, so "wav:out.wav speed=2" gives the path out.wav at speed 2.
        // A factor that is empty, has trailing text, is negative, is NaN or is above 1e6 makes the
        // null sink.
        if (const size_t at = path.rfind(" speed="); at != std::string::npos) {
            char* end = nullptr;
            const std::string factor = path.substr(at + 7);
            speed = std::strtod(factor.c_str(), &end);
            if (factor.empty() || *end != '\0' || !(speed >= 0) || speed > 1e6)
                return MakeNullSink;
            path = Trimmed(path.substr(0, at));
        }
        if (path.empty())
            return MakeNullSink;
        // A relative path is joined to the state root when the line is parsed, not when the sink
        // is made.
        if (path.front() != '/')
            path = Win32::StateRoot() + "/" + path;
        return [path, speed] { return MakeWavSink(path, speed); };
    }
    return MakeNullSink;
}

} // namespace

std::shared_ptr<IAudioSink> MakeNullSink()
{
    return std::make_shared<CNullSink>();
}

std::shared_ptr<IAudioSink> MakeWavSink(const std::string& path, double speed)
{
    return std::make_shared<CWavSink>(path, speed);
}

SinkMaker ConfiguredSinkMaker()
{
    // Only the first line counts; a missing file leaves it empty, which parses as auto.
    std::ifstream file(Win32::StateRoot() + "/config/audio-output");
    std::string line;
    if (file)
        std::getline(file, line);
    return ParseAudioOutput(Trimmed(line));
}

} // namespace Qvt::Audio
