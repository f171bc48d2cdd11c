// CD audio from end to end: the driver host with a CD image of a data track
// (an ISO) and an audio track of patterned sectors, mounted through the core
// library; the service program with its sound in a WAV file played at 20
// times the CD's pace; and the SCSI audio commands sent to the unit with
// sg_raw through the sg shim, as a player program sends them. The WAV data
// must be the audio track's bytes as the data file holds them and as READ CD
// gives them, then the silence of the buffer's last turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


#include "Platform/Ui/testing/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "QvtServiceNT/tests/ServiceProcess.h"
#include "QvtServiceNT/tests/ServiceTestSupport.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt::Core {
namespace {

using test::Bytes;
using test::CommandResult;

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kAudioSectors = 3000; // forty seconds, two at the WAV file's pace
constexpr size_t kQuarter = 75 * kRawSector;
constexpr uint8_t kPlaying = 0x11, kPaused = 0x12, kCompleted = 0x13;
// A D-Bus address where no bus listens.
constexpr const char* kNoBus = "unix:path=/nonexistent/qvt-test-bus";

std::string Be32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                  value & 0xFF);
    return text;
}

class AudioEndToEndTest : public test::DriverHostTest {
protected:
    void SetUp() override
    {
        DriverHostTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        MakeDisc();
        ASSERT_TRUE(FindUnit(kQvtUnitKindCd, mUnit));
        Ui::test::CDialogDriver noDialogs;
        CErrorState error(1, 1);
        ASSERT_EQ(*QvtMountImage(&error, mDriver, mMutex, &mUnit, StoredPath("disc.qvt").c_str(), nullptr, nullptr),
                  CErrorState());
        mDevice = std::string("/dev/qvtsg/") + DriveLetter(mUnit);
        Tool("sg_turs " + mDevice); // the attach's unit attention

        mWav = Root() / "played.wav";
        std::filesystem::create_directories(Root() / "config");
        std::ofstream(Root() / "config/audio-output") << "wav:" << mWav.string() << " speed=20\n";
        mService = std::make_unique<test::CServiceProcess>(QVT_SERVICE, kNoBus);
        ASSERT_TRUE(test::WaitUntil([] { return test::ServiceField() != 0; })) << mService->Errors();
    }
    void TearDown() override
    {
        if (mService) {
            EXPECT_EQ(mService->Stop(), 0) << mService->Errors();
        }
        DriverHostTest::TearDown();
    }

    // disc.qvt, without a cipher, over disc.001: the ISO's sectors as a
    // Mode 1 data track, then the audio sectors, each carrying its number.
    void MakeDisc()
    {
        test::MakeCookedIso((Root() / "iso-work").string(), (Root() / "disc.iso").string());
        const Bytes iso = FileBytes("disc.iso");
        mAudioStart = static_cast<uint32_t>(iso.size() / 2048);
        mAudio.resize(size_t{kAudioSectors} * kRawSector);
        for (size_t i = 0; i < mAudio.size(); i += 4) {
            const auto word = static_cast<uint32_t>(i / kRawSector) << 16 | static_cast<uint32_t>(i % 0xFFFF);
            std::memcpy(&mAudio[i], &word, 4);
        }
        Bytes data = iso;
        data.insert(data.end(), mAudio.begin(), mAudio.end());
        WriteHostFile("disc.001", data);

        const uint64_t total = data.size();
        auto* cd = new CQvtFileCdromMountInfo;
        CQvtMountInfo holder;
        holder.AttachMountInfo(cd);
        CQvtFileCdromMountInfo& mountInfo = *cd;
        ASSERT_TRUE(mountInfo.SetControlFilePath(StoredPath("disc.qvt").c_str()).IsntError());
        mountInfo.SetTotalOrigionDataSize(total);
        mountInfo.SetDataStreamLength(total);
        mountInfo.SetUncompressedLength(total);
        const uint32_t end = mAudioStart + kAudioSectors;
        CQvtSession* session;
        ASSERT_TRUE(mountInfo.SessionSet().AddSession(&session).IsntError());
        session->SetEndSector(end);
        session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
        const auto addTrack = [&](uint8_t number, uint8_t adrControl, uint16_t modeWord, uint16_t bytesPerSector,
                                  uint32_t start, uint32_t stop, uint64_t position) {
            CQvtEntity* track;
            ASSERT_TRUE(session->AddEntity(&track).IsntError());
            track->SetAdrControl(adrControl);
            track->SetPoint(number);
            track->SetModeWord(modeWord);
            track->SetBytesPerSector(bytesPerSector);
            track->SetSectors(start, stop);
            track->SetStoredSectors(start, stop);
            track->SetDataPosition(position);
        };
        addTrack(1, 0x14, CQvtEntity::kModeMode1UserData, 2048, 0, mAudioStart, 0);
        addTrack(2, 0x10, 0x001, kRawSector, mAudioStart, end, iso.size());
        CQvtFileInfo* entry;
        ASSERT_TRUE(mountInfo.FileInfoSet().AddFileInfo(total, &entry).IsntError());
        ASSERT_TRUE(entry->SetPath("disc.001").IsntError());

        CQvControlFile control(test::FixedClock);
        ASSERT_EQ(control.Create(FILE_CDROM_IMAGE_TYPE, "disc", 1, NO_ALGORITHM, 0, 0, total, false, nullptr,
                                 "owner", nullptr, nullptr, nullptr, &mPool, &mCipher),
                  CErrorState());
        ASSERT_EQ(control.SetMountInfo(holder, true), CErrorState());
        WriteChain(control, "disc.qvt");
    }

    CommandResult Scsi(const std::string& cdb, const std::string& readInto = {}, size_t bytes = 0)
    {
        const std::string reading =
            readInto.empty() ? "" : "-r " + std::to_string(bytes) + " -o " + (Root() / readInto).string() + " ";
        return Tool("sg_raw " + reading + mDevice + " " + cdb);
    }
    uint8_t AudioStatus()
    {
        const CommandResult ran = Scsi("42 02 40 01 00 00 00 00 10 00", "subchannel.bin", 16);
        const Bytes answer = FileBytes("subchannel.bin");
        EXPECT_EQ(ran.exitCode, 0) << ran.output;
        return answer.size() >= 2 ? answer[1] : 0;
    }
    bool WaitForStatus(uint8_t status)
    {
        return test::WaitUntil([&] { return AudioStatus() == status; }, 60);
    }
    Bytes WavData()
    {
        const Bytes file = FileBytes("played.wav");
        return file.size() < 44 ? Bytes{} : Bytes(file.begin() + 44, file.end());
    }
    // The track then the silence of the buffer's last turn: 41 seconds for
    // a track of 40.
    Bytes TrackThenSilence() const
    {
        Bytes expected = mAudio;
        expected.resize(41 * kQuarter, 0);
        return expected;
    }
    // Waits until the service's player, which connects to the driver some
    // time after the service starts, plays: a PLAY AUDIO(10) of no sectors
    // (four seconds of silence) is sent again until the WAV file appears,
    // and has ended. Then PLAY AUDIO(10) of the whole track; answers where
    // its bytes start in the WAV data.
    size_t PlayTrack()
    {
        const std::string warmUp = "45 00 " + Be32(mAudioStart) + " 00 00 00 00";
        for (int attempt = 0; attempt < 20 && !std::filesystem::exists(mWav); ++attempt) {
            EXPECT_EQ(Scsi(warmUp).exitCode, 0);
            test::WaitUntil([&] { return std::filesystem::exists(mWav); }, 2);
        }
        EXPECT_TRUE(std::filesystem::exists(mWav)) << mService->Errors();
        EXPECT_TRUE(WaitForStatus(kCompleted));
        const size_t start = WavData().size();
        EXPECT_EQ(Scsi("45 00 " + Be32(mAudioStart) + " 00 0b b8 00").exitCode, 0);
        return start;
    }

    QvtUnitAddress mUnit = 0;
    uint32_t mAudioStart = 0;
    Bytes mAudio;
    std::string mDevice;
    std::filesystem::path mWav;
    std::unique_ptr<test::CServiceProcess> mService;
};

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
    for (const uint32_t at : {0u, 1490u, kAudioSectors - 20}) {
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
    const std::string kPlay12 = "a5 00 " + Be32(mAudioStart) + " 00 00 0b b8 00 00";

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
