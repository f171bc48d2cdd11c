// The sinks behind DirectSoundCreate: the choice the state root's
// configuration makes, a WAV file read back by Python's wave module and
// soxi and continued by a later playback, and ALSA's file PCM over its null
// PCM (no sound card needed), whose raw file must hold what was played.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/AudioSink.h"
#include "Platform/Audio/DirectSound.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::Audio {
namespace {

using Bytes = std::vector<uint8_t>;

// Every configuration and output file in these tests lives under this root.
std::string Root()
{
    return Win32::StateRoot();
}

// The directory is made first because the stream would not create it. Each call truncates the
// file, so the last line written decides the next DirectSoundCreate.
void WriteConfig(const std::string& line)
{
    std::filesystem::create_directories(Root() + "/config");
    std::ofstream(Root() + "/config/audio-output") << line << "\n";
}

Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Deterministic: a linear congruential state seeded from `seed`, with each byte taken from bits 16
// to 23 of the state, so the same seed always gives the same bytes.
Bytes Pattern(size_t bytes, uint8_t seed)
{
    Bytes pattern(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : pattern) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return pattern;
}

// Plays `pcm` once through a new sound object of the process's sink and
// waits until the buffer has played it to its end; then everything is
// released.
void PlayOnce(const Bytes& pcm)
{
    IDirectSound* sound = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
    // CD format: 2 channels of 16 bits, a 4-byte block and 44100 × 4 = 176400 bytes a second.
    // `pcm.size()` must be a whole number of blocks.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC d{kDsBufferDescSize, DSBCAPS_CTRLPOSITIONNOTIFY, static_cast<DWORD>(pcm.size()), 0, &format, {}};
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(sound->CreateSoundBuffer(&d, &buffer, nullptr), DS_OK);
    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
    // An auto-reset event that starts unsignalled, so each wait that succeeds consumes one signal
    // and the two waits below need two separate signals.
    const Win32::HANDLE atStart = Win32::CreateEventA(nullptr, Win32::FALSE, Win32::FALSE, nullptr);
    const DSBPOSITIONNOTIFY position{0, atStart};
    ASSERT_EQ(notify->SetNotificationPositions(1, &position), DS_OK);
    void* part = nullptr;
    DWORD bytes = 0;
    // With DSBLOCK_ENTIREBUFFER the offset and byte count are ignored and the whole ring comes
    // back as one part, so no second part is asked for.
    ASSERT_EQ(buffer->Lock(0, 0, &part, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::copy(pcm.begin(), pcm.end(), static_cast<uint8_t*>(part));
    ASSERT_EQ(buffer->Unlock(part, bytes, nullptr, 0), DS_OK);
    // Without DSBPLAY_LOOPING the buffer plays only up to its end.
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    // A zero timeout proves that Play at offset 0 signals the event at once.
    EXPECT_EQ(Win32::WaitForSingleObject(atStart, 0), Win32::WAIT_OBJECT_0) << "offset 0 at the start";
    EXPECT_EQ(Win32::WaitForSingleObject(atStart, 20000), Win32::WAIT_OBJECT_0) << "offset 0 again at the end";
    EXPECT_EQ(buffer->Stop(), DS_OK);
    // The notify interface and the buffer are released before the sound object.
    notify->Release();
    buffer->Release();
    sound->Release();
    Win32::CloseHandle(atStart);
}

TEST(AudioSinkTest, TheConfigurationChoosesTheSink)
{
    struct SCase {
        const char* line;
        HRESULT created;
        const char* file; // made in the root by the sink, when any
    };
    const SCase cases[] = {
        {"null", DS_OK, nullptr},
        {"wav:played.wav speed=0", DS_OK, "played.wav"},
        {"wav:sub folder/x.wav", DSERR_NODRIVER, nullptr},
        {"wav:y.wav speed=fast", DS_OK, nullptr},
        {"alsa:qvt_no_such_device", DSERR_NODRIVER, nullptr},
        {"auto", DS_OK, nullptr},
        {"something else", DS_OK, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.line);
        WriteConfig(c.line);
        IDirectSound* sound = nullptr;
        EXPECT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), c.created);
        if (sound != nullptr)
            sound->Release();
        if (c.file != nullptr) {
            EXPECT_TRUE(std::filesystem::exists(Root() + "/" + c.file));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Root() + "/y.wav")) << "a bad speed makes the null sink";
}

TEST(AudioSinkTest, TheWavFileHoldsWhatWasPlayedAndALaterPlaybackContinuesIt)
{
    const std::string path = Root() + "/out.wav";
    WriteConfig("wav:" + path + " speed=0");
    const Bytes first = Pattern(44100, 1);
    // 52920 bytes. Together with the 44100 before it that makes 97020 bytes, or 24255 four-byte
    // frames.
    const Bytes second = Pattern(17640 * 3, 2);
    PlayOnce(first);
    // The second playback uses the same path, so the file must continue rather than restart.
    PlayOnce(second);

    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    const Bytes file = FileBytes(path);
    // A 44-byte header, then the two patterns back to back.
    ASSERT_EQ(file.size(), 44 + expected.size());
    EXPECT_TRUE(Bytes(file.begin() + 44, file.end()) == expected);

    // Prints channels, sample width in bytes, rate, frame count and compression type: here "2 2
    // 44100 24255 NONE".
    const test::CommandResult wave = test::RunCommand(
        std::string(QVT_PYTHON) + " -c \"import wave; w = wave.open('" + path +
        "'); print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.getcomptype())\"");
    EXPECT_EQ(wave.output, "2 2 44100 " + std::to_string(expected.size() / 4) + " NONE\n");
    std::string soxi;
    // In order: file type, rate, channels, bits per sample and sample count, one per line.
    for (const char* option : {"-t", "-r", "-c", "-b", "-s"})
        soxi += test::RunCommand(std::string("soxi ") + option + " '" + path + "'").output;
    EXPECT_EQ(soxi, "wav\n44100\n2\n16\n" + std::to_string(expected.size() / 4) + "\n");
}

TEST(AudioSinkTest, AlsasFilePcmOverItsNullPcmGetsEveryBytePlayed)
{
    const std::string raw = Root() + "/alsa.raw";
    const std::string config = Root() + "/asound.conf";
    // A PCM named qvtcapture that writes raw bytes to `raw` and passes them on to ALSA's null PCM,
    // so no sound card is needed.
    std::ofstream(config) << "pcm.qvtcapture {\n  type file\n  slave.pcm { type null }\n  file \"" << raw
                          << "\"\n  format \"raw\"\n}\n";
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    SetSinkMakerForTesting([] { return MakeAlsaSink("qvtcapture"); });
    // One second of CD-format audio.
    const Bytes pcm = Pattern(176400, 3);
    PlayOnce(pcm);
    // The maker and environment are reset so that later tests get the default sink.
    SetSinkMakerForTesting(nullptr);
    ::unsetenv("ALSA_CONFIG_PATH");
    EXPECT_TRUE(FileBytes(raw) == pcm) << FileBytes(raw).size() << " bytes";
}

} // namespace
} // namespace Qvt::Audio
