// CD audio from end to end, a track of forty seconds played at 20 times the
// CD's pace: the WAV data must be the audio track's bytes as the data file
// holds them and as READ CD gives them, then the silence of the buffer's
// last turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "QvtServiceNT/tests/AudioEndToEndFixture.h"

namespace Qvt::Core {
namespace {

TEST_F(AudioEndToEndTest, ATrackPlaysIntoTheWavFileAsTheUnitServesIt)
{
    const size_t start = PlayTrack();
    ASSERT_TRUE(WaitForStatus(kCompleted));
    const Bytes played = WavData();
    ASSERT_GE(played.size(), start);
    EXPECT_TRUE(Bytes(played.begin() + static_cast<ptrdiff_t>(start), played.end()) == TrackThenSilence())
        << played.size() - start << " bytes";

    // The unit's own READ CD of the track, and the data file, hold the same.
    // (20 sectors a command: the shim passes at most 64 KiB.)
    for (const uint32_t at : {0u, 1490u, mAudioSectors - 20}) {
        const CommandResult readCd =
            Scsi("be 04 " + Be32(mAudioStart + at) + " 00 00 14 10 00 00", "readcd.bin", 20 * kRawSector);
        ASSERT_EQ(readCd.exitCode, 0) << readCd.output;
        const auto from = mAudio.begin() + static_cast<ptrdiff_t>(size_t{at} * kRawSector);
        EXPECT_TRUE(FileBytes("readcd.bin") == Bytes(from, from + 20 * kRawSector)) << at;
    }
    const Bytes data = FileBytes("disc.001");
    EXPECT_TRUE(Bytes(data.end() - static_cast<ptrdiff_t>(mAudio.size()), data.end()) == mAudio);

    const CommandResult wave = test::RunCommand(std::string(QVT_PYTHON) +
                                                " -c \"import wave; w = wave.open('" + mWav.string() +
                                                "'); print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                                                "w.getnframes())\"");
    EXPECT_EQ(wave.output, "2 2 44100 " + std::to_string(played.size() / 4) + "\n");
    EXPECT_EQ(test::RunCommand("soxi -s '" + mWav.string() + "'").output, std::to_string(played.size() / 4) + "\n");

    // PLAY AUDIO(12) over the data track: refused by the driver's read, it
    // ends at once, reported finished, and plays nothing.
    ASSERT_EQ(Scsi("a5 00 00 00 00 10 00 00 00 0a 00 00").exitCode, 0);
    EXPECT_TRUE(WaitForStatus(kCompleted));
    EXPECT_TRUE(WavData() == played);
}

TEST_F(AudioEndToEndTest, APausedTrackResumesWhereItStoodAndAStoppedOneEndsWithoutTheRest)
{
    PlayTrack();
    ASSERT_TRUE(WaitForStatus(kCompleted));
    const size_t before = WavData().size();
    const std::string kPlay12 = "a5 00 " + Be32(mAudioStart) + " " + Be32(mAudioSectors) + " 00 00";

    // PLAY AUDIO(12), PAUSE once it plays, RESUME later: the track plays
    // whole. (A notice the player has not collected yet is overwritten by
    // the next one, so each waits for the player.)
    ASSERT_EQ(Scsi(kPlay12).exitCode, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return WavData().size() > before; }));
    ASSERT_EQ(Scsi("4b 00 00 00 00 00 00 00 00 00").exitCode, 0);
    EXPECT_EQ(AudioStatus(), kPaused);
    const size_t paused = WavData().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(WavData().size(), paused) << "nothing plays while paused";
    ASSERT_EQ(Scsi("4b 00 00 00 00 00 00 00 01 00").exitCode, 0);
    EXPECT_EQ(AudioStatus(), kPlaying);
    ASSERT_TRUE(WaitForStatus(kCompleted));
    Bytes played = WavData();
    ASSERT_GE(played.size(), before);
    EXPECT_TRUE(Bytes(played.begin() + static_cast<ptrdiff_t>(before), played.end()) == TrackThenSilence());

    // STOP PLAY: what was played is the track's beginning, and no more
    // follows.
    const size_t second = played.size();
    ASSERT_EQ(Scsi(kPlay12).exitCode, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return WavData().size() > second; }));
    ASSERT_EQ(Scsi("4e 00 00 00 00 00 00 00 00 00").exitCode, 0);
    EXPECT_EQ(AudioStatus(), kCompleted);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const size_t stopped = WavData().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    played = WavData();
    EXPECT_EQ(played.size(), stopped);
    const size_t tail = played.size() - second;
    EXPECT_LE(tail, TrackThenSilence().size());
    EXPECT_TRUE(std::equal(played.end() - static_cast<ptrdiff_t>(tail), played.end(), TrackThenSilence().begin()));
}

} // namespace
} // namespace Qvt::Core
