// CD audio from end to end: the driver host with a CD image of a data track
// (an ISO) and an audio track of patterned sectors, mounted through the core
// library; the service program with its sound in a WAV file; and the SCSI
// audio commands sent to the unit with sg_raw through the sg shim, as a
// player program sends them. The track's length and the WAV file's pace are
// the fixture's parameters, so that a benchmark plays the same road.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "QvtServiceNT/tests/ServiceProcess.h"
#include "QvtServiceNT/tests/ServiceTestSupport.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt::Core {

using test::Bytes;
using test::CommandResult;

inline constexpr uint32_t kRawSector = 2352;
inline constexpr uint32_t kQuarterSectors = 75; // one second
inline constexpr size_t kQuarter = 75 * kRawSector;
inline constexpr uint8_t kPlaying = 0x11, kPaused = 0x12, kCompleted = 0x13;
// A D-Bus address where no bus listens.
inline constexpr const char* kNoBus = "unix:path=/nonexistent/qvt-test-bus";

inline std::string Be32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                  value & 0xFF);
    return text;
}

class AudioEndToEndTest : public test::DriverHostTest {
protected:
    // A track of `audioSeconds` whole seconds, played into the WAV file at
    // `speed` times the CD's pace (0: as fast as the player fills).
    explicit AudioEndToEndTest(uint32_t audioSeconds = 40, double speed = 20)
        : mAudioSectors(audioSeconds * kQuarterSectors), mSpeed(speed)
    {
    }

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
        std::ofstream(Root() / "config/audio-output") << "wav:" << mWav.string() << " speed=" << mSpeed << "\n";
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
        mAudio.resize(size_t{mAudioSectors} * kRawSector);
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
        const uint32_t end = mAudioStart + mAudioSectors;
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
    // The track then the silence of the buffer's last turn: one second more
    // than the track.
    size_t PlayedBytes() const { return (mAudioSectors / kQuarterSectors + 1) * kQuarter; }
    Bytes TrackThenSilence() const
    {
        Bytes expected = mAudio;
        expected.resize(PlayedBytes(), 0);
        return expected;
    }
    // Waits until the service's player, which connects to the driver some
    // time after the service starts, plays: a PLAY AUDIO(10) of no sectors
    // (four seconds of silence) is sent again until the WAV file appears,
    // and has ended.
    void WaitForPlayer()
    {
        const std::string warmUp = "45 00 " + Be32(mAudioStart) + " 00 00 00 00";
        for (int attempt = 0; attempt < 20 && !std::filesystem::exists(mWav); ++attempt) {
            EXPECT_EQ(Scsi(warmUp).exitCode, 0);
            test::WaitUntil([&] { return std::filesystem::exists(mWav); }, 2);
        }
        EXPECT_TRUE(std::filesystem::exists(mWav)) << mService->Errors();
        EXPECT_TRUE(WaitForStatus(kCompleted));
    }
    // PLAY AUDIO(10) of the whole track.
    CommandResult PlayWholeTrack()
    {
        return Scsi("45 00 " + Be32(mAudioStart) + " 00 " + Be32(mAudioSectors).substr(6) + " 00");
    }
    // Both; answers where the track's bytes start in the WAV data.
    size_t PlayTrack()
    {
        WaitForPlayer();
        const size_t start = WavData().size();
        EXPECT_EQ(PlayWholeTrack().exitCode, 0);
        return start;
    }

    const uint32_t mAudioSectors;
    const double mSpeed;
    QvtUnitAddress mUnit = 0;
    uint32_t mAudioStart = 0;
    Bytes mAudio;
    std::string mDevice;
    std::filesystem::path mWav;
    std::unique_ptr<test::CServiceProcess> mService;
};

} // namespace Qvt::Core
