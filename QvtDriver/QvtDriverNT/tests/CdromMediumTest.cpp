// The CD medium over images made by the tests: READ CD of sectors stored
// as user data only and whole (vcdimager's VideoCD byte for byte), the
// sub-channel from each source, reads across track boundaries, the fills
// of the raw buffer, the hand-over to the worker (also through a unit on
// the test machine), bad requests and the tracks that attach refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "QvtDriver/QvtDriverNT/CdRawSector.h"
#include "QvtDriver/QvtDriverNT/CdSectorLayout.h"
#include "QvtDriver/QvtDriverNT/CdSubchannel.h"
#include "QvtDriver/QvtDriverNT/CdromMedium.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/tests/CdSectorChecker.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"
#include "QvtDriver/QvtDriverNT/tests/VcdReference.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/ProbeStream.h"

namespace Qvt::test {
namespace {

using Bytes = std::vector<uint8_t>;
// The sub-channel position for a session that has no packed sub-channel area; this is the default
// of SSessionSpec.
constexpr uint64_t kNoArea = CQvtSession::kNoSubchannel;

// The fields are in MakeMountInfo's order: number, mode word, stored bytes per sector, the sectors
// [start, end), the stored sectors [firstStored, endStored) and the byte position in the stream.
struct STrackSpec {
    uint8_t number;
    uint16_t mode;
    uint16_t size;
    uint32_t start, end;
    uint32_t firstStored, endStored;
    uint64_t position;
};

struct SSessionSpec {
    uint32_t end;
    std::vector<STrackSpec> tracks;
    uint64_t area = kNoArea;
};

// Makes one session per spec with one entity per track, all with ADR/control 0x14. The caller owns
// the result, and it passes to the medium on a successful Attach. With dvd it also adds a DVD
// record.
CQvtFileCdromMountInfo* MakeMountInfo(const std::vector<SSessionSpec>& sessions, bool dvd = false)
{
    auto* info = new CQvtFileCdromMountInfo;
    for (const SSessionSpec& spec : sessions) {
        CQvtSession* session = nullptr;
        EXPECT_TRUE(info->SessionSet().AddSession(&session).IsntError());
        session->SetEndSector(spec.end);
        session->SetSubchannelPosition(spec.area);
        for (const STrackSpec& t : spec.tracks) {
            CQvtEntity* entity = nullptr;
            EXPECT_TRUE(session->AddEntity(&entity).IsntError());
            entity->SetAdrControl(0x14);
            entity->SetPoint(t.number);
            entity->SetModeWord(t.mode);
            entity->SetBytesPerSector(t.size);
            entity->SetSectors(t.start, t.end);
            entity->SetStoredSectors(t.firstStored, t.endStored);
            entity->SetDataPosition(t.position);
        }
    }
    if (dvd) {
        CQvtInfoStub* record = nullptr;
        EXPECT_TRUE(info->CreateDVDMountInfo(&record).IsntError());
    }
    return info;
}

// One SCSI request with its extension, sense and a data buffer of exactly
// the transfer length (so that a write past it is caught).
struct SRequest {
    // Bytes the medium never writes keep 0xCC, and a zero length leaves no buffer at all.
    explicit SRequest(uint32_t length) : data(length, 0xCC)
    {
        srb.Length = sizeof srb;
        srb.DataBuffer = length != 0 ? data.data() : nullptr;
        srb.DataTransferLength = length;
        srb.SenseInfoBuffer = sense;
        srb.SenseInfoBufferLength = sizeof sense;
        srb.SrbExtension = &extension;
        // With WorkerOwned set, Read serves misses itself; AMissAwayFromTheWorkerResumesThere
        // clears it to follow the start-I/O path.
        extension.WorkerOwned = 1;
    }
    // The SRB points into this object's own sense, extension and data, so a copy would point back
    // at the original.
    SRequest(const SRequest&) = delete;

    uint8_t Key() const { return sense[2] & 0x0F; }
    uint8_t Asc() const { return sense[12]; }
    uint32_t Information() const
    {
        // The information field is sense bytes 3 to 6, big-endian.
        return uint32_t{sense[3]} << 24 | uint32_t{sense[4]} << 16 | uint32_t{sense[5]} << 8 | sense[6];
    }
    // Only the bytes Read reports as transferred; a failed read lowers DataTransferLength to what
    // it delivered.
    Bytes Delivered() const { return Bytes(data.begin(), data.begin() + srb.DataTransferLength); }

    Nt::SCSI_REQUEST_BLOCK srb{};
    QvtSrbExtension extension{};
    uint8_t sense[18] = {};
    Bytes data;
};

class CdromMediumTest : public DriverTest {
protected:
    void TearDown() override
    {
        // The medium owns the stream, so it is released before the base fixture's teardown.
        mMedium.reset();
        DriverTest::TearDown();
    }

    // Attaches a medium over `bytes`; the stream stays reachable.
    void Attach(CQvtFileCdromMountInfo* info, Bytes bytes)
    {
        mMedium = std::make_unique<CQvtCdromMedium>();
        ASSERT_TRUE(mMedium->IsntError());
        // mStream is kept as a plain pointer so the tests can inspect and script its calls after
        // the medium has taken it.
        mStream = new CProbeStream(info, std::move(bytes));
        const CErrorState error = mMedium->Attach(info, mStream);
        ASSERT_TRUE(error.IsntError()) << error.ErrorCode();
    }

    CErrorState Read(SRequest& request, uint32_t lba, uint32_t count, uint8_t type, uint8_t flags,
                     uint8_t selection = 0)
    {
        // selection picks the sub-channel: 0 none, 1 raw P-W, 2 Q only (refused below) and 4 R-W.
        return mMedium->Read(&request.srb, lba, count, type, flags, selection);
    }

    // One whole-sector read of `count` sectors, which must succeed.
    Bytes ReadWhole(uint32_t lba, uint32_t count, uint8_t flags = 0xF8, uint32_t perSector = kCdRawSectorSize)
    {
        // Expected type 0 accepts any track; the buffer is exactly count sectors of perSector
        // bytes, so an overrun would show up.
        SRequest request(count * perSector);
        const CErrorState error = Read(request, lba, count, 0, flags);
        EXPECT_TRUE(error.IsntError()) << error.ErrorCode() << " at " << lba;
        EXPECT_EQ(request.srb.SrbStatus, Nt::SRB_STATUS_SUCCESS);
        return request.Delivered();
    }

    std::unique_ptr<CQvtCdromMedium> mMedium;
    CProbeStream* mStream = nullptr; // owned by the medium
};

Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// --- an ISO 9660 image: Mode 1 user data only ------------------------------

class IsoImageTest : public CdromMediumTest {
protected:
    static constexpr uint32_t kSectors = 100;
    void SetUp() override
    {
        CdromMediumTest::SetUp();
        mUserData = RandomBytes(kSectors * 2048, 1);
        // One session of 100 sectors, holding one Mode 1 track that stores only 2048 bytes per
        // sector, from byte 0.
        Attach(MakeMountInfo({{kSectors, {{1, 0x42, 2048, 0, kSectors, 0, kSectors, 0}}}}), mUserData);
    }
    Bytes mUserData;
};

TEST_F(IsoImageTest, WholeSectorsAreThoseOfAPressedDisc)
{
    // The image holds only user data, so sync, header, EDC, zero bytes and parity must all be
    // built; the checker is the independent judge of them.
    const Bytes whole = ReadWhole(0, kSectors);
    ASSERT_EQ(whole.size(), kSectors * kCdRawSectorSize);
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
        const uint8_t* sector = whole.data() + lba * kCdRawSectorSize;
        ASSERT_EQ(cdcheck::CheckSector(sector, lba, eCdSector_Mode1), "") << lba;
        ASSERT_EQ(0, std::memcmp(sector + 16, mUserData.data() + lba * 2048, 2048)) << lba;
    }
}

TEST_F(IsoImageTest, UserDataComesUnchangedAndEdcWithParityFromTheWholeSector)
{
    // Flags 0x10 give the stored bytes untouched, 2048 per sector.
    EXPECT_EQ(ReadWhole(7, 3, 0x10, 2048), Bytes(mUserData.begin() + 7 * 2048, mUserData.begin() + 10 * 2048));

    const Bytes whole = ReadWhole(7, 1);
    // Flags 0x18 give bytes 16 to 2351 of the whole sector, 2336 per sector.
    const Bytes edcEcc = ReadWhole(7, 1, 0x18, 2336);
    Bytes expected(whole.begin() + 16, whole.begin() + 2064); // user data
    expected.insert(expected.end(), whole.begin() + 2064, whole.end()); // EDC, zero bytes, P and Q
    EXPECT_EQ(edcEcc, expected);
}

TEST_F(IsoImageTest, BadRequestsGetTheirSense)
{
    struct Case {
        uint32_t lba, count;
        uint8_t type, flags, selection;
        uint8_t key, asc;
    };
    // Key 5 is an illegal request. ASC 0x24 is an invalid field in the CDB, 0x64 an illegal mode
    // for this track and 0x21 an LBA out of range. The last two ranges end well past the disc, or
    // would overflow 32 bits.
    const Case cases[] = {
        {0, 1, 0, 0x28, 0, 5, 0x24},          // illegal combination
        {0, 1, 0, 0x00, 0, 5, 0x24},          // no row
        {0, 1, 0, 0xFA, 0, 5, 0x24},          // C2 error bits
        {0, 1, 0, 0x10, 2, 5, 0x24},          // Q only
        {0, 1, 1, 0x10, 0, 5, 0x64},          // CD-DA expected on a data track
        {0, 1, 7, 0x10, 0, 5, 0x64},          // no such type
        {kSectors, 1, 0, 0x10, 0, 5, 0x21},   // past the end
        {0xFFFFFFFF, 1, 0, 0x10, 0, 5, 0x21}, //
        {99, 0xFFFFFF, 0, 0x10, 0, 5, 0x21},  // the largest count
    };
    for (const Case& c : cases) {
        // A buffer is given so that a refusal can be seen to deliver nothing.
        SRequest request(4096);
        EXPECT_TRUE(Read(request, c.lba, c.count, c.type, c.flags, c.selection).IsError());
        EXPECT_EQ(request.srb.ScsiStatus, Nt::SCSISTAT_CHECK_CONDITION);
        EXPECT_EQ(request.Key(), c.key) << std::hex << c.flags;
        EXPECT_EQ(request.Asc(), c.asc) << std::hex << c.flags;
        EXPECT_EQ(request.srb.DataTransferLength, 0u);
    }
}

TEST_F(IsoImageTest, ShortBuffersTakeWhatFits)
{
    // The two sectors with raw sub-channel need 2448 bytes each, so each length cuts off inside
    // the first or second sector. Only the first whole sector is compared: for 2400, bytes 2352 to
    // 2399 are sub-channel.
    for (uint32_t length : {1u, 2047u, 2049u, 2400u}) {
        SRequest request(length);
        ASSERT_TRUE(Read(request, 3, 2, 0, 0xF8, 1).IsntError());
        EXPECT_EQ(request.srb.DataTransferLength, length);
        Bytes expected = ReadWhole(3, 1);
        expected.resize(std::min<size_t>(length, kCdRawSectorSize));
        EXPECT_EQ(Bytes(request.data.begin(), request.data.begin() + expected.size()), expected);
    }
    SRequest none(0);
    EXPECT_TRUE(Read(none, 3, 2, 0, 0xF8).IsntError());
    EXPECT_EQ(none.srb.DataTransferLength, 0u);
    // The request's checks come first all the same.
    SRequest noneWrongType(0);
    // The expected type is checked before the length is looked at, so a zero-length request still
    // gets 0x64.
    EXPECT_TRUE(Read(noneWrongType, 3, 2, eCdSector_CdDa, 0xF8).IsError());
    EXPECT_EQ(noneWrongType.Asc(), 0x64);
}

TEST_F(IsoImageTest, WritesAreRefused)
{
    SRequest request(2048);
    // The information field names the first LBA of the refused write, 12, and nothing is
    // transferred.
    EXPECT_TRUE(mMedium->Write(&request.srb, 12, 1).IsError());
    EXPECT_EQ(request.Key(), 4);
    EXPECT_EQ(request.Asc(), 0x0C);
    EXPECT_EQ(request.Information(), 12u);
    EXPECT_EQ(request.srb.DataTransferLength, 0u);
    EXPECT_TRUE(mMedium->IsWriteProtected());
}

// The last 40 sectors: a fill of 32, then one of the 8 that remain.
TEST_F(IsoImageTest, FortySectorsTakeTwoFills)
{
    // Clearing the calls first means only this read's stream reads are counted.
    mStream->ClearCalls();
    // A fill reads up to 32 sectors; the second fill stops at 8 because the image ends at sector
    // 100.
    const Bytes data = ReadWhole(60, 40, 0x10, 2048);
    ASSERT_EQ(mStream->Calls().size(), 2u);
    EXPECT_EQ(mStream->Calls()[0].position, 60u * 2048);
    EXPECT_EQ(mStream->Calls()[0].length, 32u * 2048);
    EXPECT_EQ(mStream->Calls()[1].position, 92u * 2048);
    EXPECT_EQ(mStream->Calls()[1].length, 8u * 2048);
    EXPECT_EQ(data, Bytes(mUserData.begin() + 60 * 2048, mUserData.end()));

    // The buffer still holds 92 to 99.
    mStream->ClearCalls();
    // Sectors 95 to 99 lie in the buffered 92 to 99, so no stream read happens.
    ReadWhole(95, 5, 0x10, 2048);
    EXPECT_TRUE(mStream->Calls().empty());
}

TEST_F(IsoImageTest, AMissAwayFromTheWorkerResumesThere)
{
    // This fill buffers sectors 0 to 31.
    ReadWhole(0, 4, 0x10, 2048); // buffers 0 to 31

    SRequest request(40 * 2048);
    // Off the worker, sectors 20 to 31 are hits served at once. The miss at 32 stops the read with
    // InvalidIrql and records the resume point: 40 - 12 = 28 blocks left, and the buffer 12
    // sectors in.
    request.extension.WorkerOwned = 0;
    mStream->ClearCalls();
    EXPECT_EQ(Read(request, 20, 40, 0, 0x10).ErrorCode(), eQvtError_InvalidIrql);
    EXPECT_TRUE(mStream->Calls().empty()); // the hits were served at once
    ASSERT_TRUE(request.extension.ResumeValid);
    EXPECT_EQ(request.extension.ResumeLba, 32u);
    EXPECT_EQ(request.extension.ResumeBlocksLeft, 28u);
    EXPECT_EQ(request.extension.ResumeBytesLeft, 28u * 2048);
    EXPECT_EQ(request.extension.ResumeBuffer, request.data.data() + 12 * 2048);

    // The second call goes on from the recorded point and ends with all 40 sectors delivered.
    request.extension.WorkerOwned = 1; // the unit's worker calls again
    ASSERT_TRUE(Read(request, 20, 40, 0, 0x10).IsntError());
    EXPECT_EQ(request.srb.DataTransferLength, 40u * 2048);
    EXPECT_EQ(request.data, Bytes(mUserData.begin() + 20 * 2048, mUserData.begin() + 60 * 2048));
}

TEST_F(IsoImageTest, StreamFailuresAnswerAReadErrorWhereTheyStopped)
{
    // Reads at or past sector 32 fail, so the first fill of 0 to 31 succeeds and the second fails.
    mStream->FailWhen([](const CProbeStream::Call& call) {
        return call.position >= 32 * 2048 ? CErrorState(eQvtError_FileRead) : CErrorState();
    });
    SRequest request(40 * 2048);
    EXPECT_TRUE(Read(request, 0, 40, 0, 0x10).IsError());
    // Key 3 with ASC 0x11 is a medium read error; the information field is the first sector not
    // read, and the 32 sectors before it are delivered.
    EXPECT_EQ(request.Key(), 3);
    EXPECT_EQ(request.Asc(), 0x11);
    EXPECT_EQ(request.Information(), 32u);
    EXPECT_EQ(request.srb.DataTransferLength, 32u * 2048);
}

// --- sub-channel -------------------------------------------------------------

// Packed channels from raw P-W, bit by bit.
Bytes Deinterleave(const uint8_t* raw)
{
    // Raw byte i holds bit i of every channel, P in the top bit. Packed channel c fills bytes 12c
    // to 12c+11, most significant bit first. For example, bit 0x40 of raw[9] becomes bit 0x40 of
    // packed[13].
    Bytes packed(96, 0);
    for (int i = 0; i < 96; ++i)
        for (int channel = 0; channel < 8; ++channel)
            if (raw[i] & (0x80 >> channel))
                packed[channel * 12 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return packed;
}

TEST_F(CdromMediumTest, SynthesizedSubchannelCarriesThePositionAndThePFlag)
{
    // Track 1 from 0, track 2 from 400; 500 sectors.
    Attach(MakeMountInfo({{500,
                           {{1, 0x42, 2048, 0, 400, 0, 400, 0}, {2, 0x42, 2048, 400, 500, 400, 500, 400 * 2048}}}}),
           RandomBytes(500 * 2048, 2));
    for (uint32_t lba : {0u, 1u, 249u, 250u, 399u, 400u, 401u, 499u}) {
        SRequest request(2048 + 96);
        ASSERT_TRUE(Read(request, lba, 1, 0, 0x10, 1).IsntError());
        ASSERT_EQ(request.srb.DataTransferLength, 2048u + 96);
        const Bytes packed = Deinterleave(request.data.data() + 2048);
        // The P flag is expected on the first sector of each track and on the 150 sectors before
        // track 2, 250 to 399.
        const bool pFlag = lba == 0 || lba == 400 || (lba >= 250 && lba < 400);
        EXPECT_EQ(packed[0], pFlag ? 0xFF : 0x00) << lba;
        const cdcheck::QPosition q = cdcheck::DecodeQ(packed.data() + 12);
        EXPECT_TRUE(q.crcOk && q.bcdOk) << lba;
        EXPECT_EQ(q.controlAdr, 0x41);
        EXPECT_EQ(q.track, lba < 400 ? 1 : 2);
        EXPECT_EQ(q.index, 1);
        // The relative time counts from the start of the track, and the absolute time is the LBA
        // plus 150.
        EXPECT_EQ(q.relative, lba < 400 ? lba : lba - 400);
        EXPECT_EQ(q.absolute, lba + 150);
        EXPECT_TRUE(std::all_of(packed.begin() + 24, packed.end(), [](uint8_t b) { return b == 0; }));
    }
    // Selection 4 (R-W) gives the same raw P-W.
    SRequest one(2048 + 96), four(2048 + 96);
    ASSERT_TRUE(Read(one, 77, 1, 0, 0x10, 1).IsntError());
    ASSERT_TRUE(Read(four, 77, 1, 0, 0x10, 4).IsntError());
    // On an image with no stored sub-channel, both selections give the same bytes.
    EXPECT_EQ(one.data, four.data);
}

TEST_F(CdromMediumTest, InlineSubchannelComesAsStored)
{
    // Whole audio sectors, each followed by its own 96 bytes.
    const Bytes image = RandomBytes(20 * 2448, 3);
    // Each stored sector is 2352 bytes followed by 96 of sub-channel. A whole CD-DA read with raw
    // sub-channel therefore asks for exactly the stored 2448 bytes.
    Attach(MakeMountInfo({{20, {{1, 0x459, 2448, 0, 20, 0, 20, 0}}}}), image);
    SRequest request(20 * (2352 + 96));
    ASSERT_TRUE(Read(request, 0, 20, 1, 0xF8, 1).IsntError());
    EXPECT_EQ(request.data, image);
}

TEST_F(CdromMediumTest, SessionAreaRecordsAreInterleaved)
{
    // Two tracks of 10 sectors; the session's packed records lie after the
    // sectors, counted from each track's start.
    const Bytes sectors = RandomBytes(20 * 2048, 4);
    // There are only ten 96-byte records; the session's area starts after the sectors, at byte 20
    // * 2048.
    const Bytes area = RandomBytes(10 * 96, 5);
    Bytes image = sectors;
    image.insert(image.end(), area.begin(), area.end());
    Attach(MakeMountInfo({{20,
                           {{1, 0x42, 2048, 0, 10, 0, 10, 0}, {2, 0x42, 2048, 10, 20, 10, 20, 10 * 2048}},
                           20 * 2048}}),
           image);
    SRequest request(20 * (2048 + 96));
    ASSERT_TRUE(Read(request, 0, 20, 0, 0x10, 1).IsntError());
    for (uint32_t lba = 0; lba < 20; ++lba) {
        const uint8_t* at = request.data.data() + lba * (2048 + 96);
        ASSERT_EQ(0, std::memcmp(at, sectors.data() + lba * 2048, 2048));
        // Records count from each track's start, so both tracks use records 0 to 9; the area is
        // packed and the answer raw, so Deinterleave brings it back.
        const uint32_t record = lba % 10;
        EXPECT_EQ(Deinterleave(at + 2048), Bytes(area.begin() + record * 96, area.begin() + (record + 1) * 96)) << lba;
    }
}

// --- track boundaries --------------------------------------------------------

class TracksTest : public CdromMediumTest {
protected:
    // Track 1: Mode 1 user data, LBA 0-49. Track 2: audio, LBA 50-79, ahead
    // of track 1 in the stream. Track 3: Mode 1 user data, LBA 90-99 after
    // a gap, stored from 95 only.
    void SetUp() override
    {
        CdromMediumTest::SetUp();
        mData = RandomBytes(50 * 2048, 6);
        mAudio = RandomBytes(30 * 2352, 7);
        mLate = RandomBytes(5 * 2048, 8);
        // The data track is stored after the audio and 1000 filler bytes, with the late track
        // straight after it.
        const uint64_t dataAt = mAudio.size() + 1000;
        const uint64_t lateAt = dataAt + mData.size();
        Bytes image(lateAt + mLate.size(), 0);
        std::copy(mAudio.begin(), mAudio.end(), image.begin());
        std::copy(mData.begin(), mData.end(), image.begin() + dataAt);
        std::copy(mLate.begin(), mLate.end(), image.begin() + lateAt);
        // Sectors 80 to 89 belong to no track, and track 3 stores only 95 to 99.
        Attach(MakeMountInfo({{100,
                               {{1, 0x42, 2048, 0, 50, 0, 50, dataAt},
                                {2, 0x59, 2352, 50, 80, 50, 80, 0},
                                {3, 0x42, 2048, 90, 100, 95, 100, lateAt}}}}),
               image);
    }
    // The user bytes of sectors [from, to) as READ CD 0x10 gives them.
    Bytes UserBytes(uint32_t from, uint32_t to) const
    {
        Bytes bytes;
        for (uint32_t lba = from; lba < to; ++lba) {
            // For flags 0x10, an audio sector's user data is the whole 2352 bytes; past 80 only 95
            // to 99 are meant to be asked for.
            if (lba < 50)
                bytes.insert(bytes.end(), mData.begin() + lba * 2048, mData.begin() + (lba + 1) * 2048);
            else if (lba < 80)
                bytes.insert(bytes.end(), mAudio.begin() + (lba - 50) * 2352, mAudio.begin() + (lba - 49) * 2352);
            else
                bytes.insert(bytes.end(), mLate.begin() + (lba - 95) * 2048, mLate.begin() + (lba - 94) * 2048);
        }
        return bytes;
    }
    Bytes mData, mAudio, mLate;
};

TEST_F(TracksTest, EachSectorComesFromItsOwnTrackInItsOwnFormat)
{
    struct Case {
        uint32_t from, to;
    };
    // The ranges end at, cross, or start at the Mode 1 to audio boundary at 50, and include the
    // stored part of track 3.
    for (const Case& c : {Case{40, 50}, Case{45, 55}, Case{50, 60}, Case{48, 52}, Case{75, 80}, Case{95, 100},
                          Case{0, 3}}) {
        const Bytes expected = UserBytes(c.from, c.to);
        SRequest request(static_cast<uint32_t>(expected.size()));
        ASSERT_TRUE(Read(request, c.from, c.to - c.from, 0, 0x10).IsntError()) << c.from;
        EXPECT_EQ(request.data, expected) << c.from << " to " << c.to;
    }
}

TEST_F(TracksTest, AnExpectedTypeEndsTheReadWhereATrackDiffers)
{
    SRequest request(4 * 2048);
    // Sectors 48 and 49 are Mode 1 and are delivered; at 50 the audio track differs from the
    // expected type.
    EXPECT_TRUE(Read(request, 48, 4, eCdSector_Mode1, 0x10).IsError());
    EXPECT_EQ(request.Key(), 5);
    EXPECT_EQ(request.Asc(), 0x64);
    EXPECT_EQ(request.Delivered(), UserBytes(48, 50));
}

TEST_F(TracksTest, ReadsStopAtGapsAndUnstoredSectors)
{
    SRequest intoGap(4 * 2352);
    // Sectors 78 and 79 are delivered and 80 is in the gap, which is out of range.
    EXPECT_TRUE(Read(intoGap, 78, 4, 0, 0x10).IsError());
    EXPECT_EQ(intoGap.Key(), 5);
    EXPECT_EQ(intoGap.Asc(), 0x21);
    EXPECT_EQ(intoGap.Delivered(), UserBytes(78, 80));

    SRequest unstored(2 * 2048);
    // Sector 93 lies in track 3 but before what is stored, so this is a read error and nothing is
    // delivered.
    EXPECT_TRUE(Read(unstored, 93, 2, 0, 0x10).IsError());
    EXPECT_EQ(unstored.Key(), 3);
    EXPECT_EQ(unstored.Asc(), 0x11);
    EXPECT_EQ(unstored.Information(), 93u);
    EXPECT_EQ(unstored.srb.DataTransferLength, 0u);
}

TEST_F(CdromMediumTest, ADvdAnswersOnlyPlainUserDataReads)
{
    const Bytes data = RandomBytes(10 * 2048, 9);
    // With the DVD record, a Mode 1 user data read works and so does a whole read with no expected
    // type. Whole or EDC reads that expect Mode 1 are refused, and so is sub-channel.
    Attach(MakeMountInfo({{10, {{1, 0x42, 2048, 0, 10, 0, 10, 0}}}}, true), data);
    SRequest plain(2048);
    EXPECT_TRUE(Read(plain, 2, 1, eCdSector_Mode1, 0x10).IsntError());
    EXPECT_EQ(plain.data, Bytes(data.begin() + 2 * 2048, data.begin() + 3 * 2048));
    SRequest any(2352);
    EXPECT_TRUE(Read(any, 2, 1, 0, 0xF8).IsntError());
    for (uint8_t flags : {0xF8, 0x18}) {
        SRequest refused(2352);
        EXPECT_TRUE(Read(refused, 2, 1, eCdSector_Mode1, flags).IsError());
        EXPECT_EQ(refused.Asc(), 0x64);
    }
    SRequest withSubchannel(2048 + 96);
    EXPECT_TRUE(Read(withSubchannel, 2, 1, eCdSector_Mode1, 0x10, 1).IsError());
    EXPECT_EQ(withSubchannel.Asc(), 0x64);
}

// --- vcdimager's VideoCD -----------------------------------------------------

// The image of a raw disc whose tracks are its runs of form 1 and form 2
// sectors, each sector stored as `storedBytes(form)` from byte `from`.
struct SVcdImage {
    CQvtFileCdromMountInfo* info;
    Bytes bytes;
};

// Each run of sectors with the same form bit becomes a track. Stored whole, a sector keeps all
// 2352 bytes. Otherwise it keeps 2056 bytes from byte 16 for form 1 and 2332 for form 2, and the
// medium must rebuild the rest.
SVcdImage VcdImage(const Bytes& disc, bool whole)
{
    const uint32_t sectors = static_cast<uint32_t>(disc.size() / kCdRawSectorSize);
    SSessionSpec session{sectors, {}};
    Bytes bytes;
    for (uint32_t lba = 0; lba < sectors;) {
        // The form bit is taken from the first sub-header copy, bit 0x20 of byte 18.
        const bool form2 = disc[lba * kCdRawSectorSize + 18] & 0x20;
        uint32_t end = lba;
        while (end < sectors && bool(disc[end * kCdRawSectorSize + 18] & 0x20) == form2)
            ++end;
        const uint16_t mode = whole ? (form2 ? 0xFD : 0x2FC) : (form2 ? 0x65 : 0x64);
        const uint32_t from = whole ? 0 : 16;
        const uint16_t size = whole ? 2352 : (form2 ? 2332 : 2056);
        // Tracks are numbered from 1, and each starts in the stream where the bytes so far end.
        session.tracks.push_back({static_cast<uint8_t>(session.tracks.size() + 1), mode, size, lba, end, lba, end,
                                  bytes.size()});
        for (uint32_t at = lba; at < end; ++at) {
            const uint8_t* sector = disc.data() + at * kCdRawSectorSize;
            bytes.insert(bytes.end(), sector + from, sector + from + size);
        }
        lba = end;
    }
    return {MakeMountInfo({session}), std::move(bytes)};
}

TEST_F(CdromMediumTest, VcdimagerSectorsComeBackByteForByte)
{
    const Bytes disc = MakeVcdReferenceImage();
    ASSERT_FALSE(disc.empty());
    const uint32_t sectors = static_cast<uint32_t>(disc.size() / kCdRawSectorSize);
    for (bool whole : {false, true}) {
        SVcdImage image = VcdImage(disc, whole);
        Attach(image.info, std::move(image.bytes));
        SRequest request(static_cast<uint32_t>(disc.size()));
        ASSERT_TRUE(Read(request, 0, sectors, 0, 0xF8).IsntError());
        // Both storings must give back the disc byte for byte, including every EDC and parity the
        // second one had to rebuild.
        ASSERT_EQ(request.data, disc) << (whole ? "stored whole" : "stored as sub-header and user data");

        // Every other row is its slice of the whole sector, on a sector of
        // each form.
        for (uint32_t lba : {20u, sectors - 1}) {
            const uint8_t* sector = disc.data() + lba * kCdRawSectorSize;
            const auto type = sector[18] & 0x20 ? eCdSector_Mode2Form2 : eCdSector_Mode2Form1;
            for (int flags = 0; flags < 256; ++flags) {
                const CCdLayout* layout = FindCdRequestedLayout(type, uint8_t(flags));
                if (layout == nullptr)
                    continue;
                Bytes expected;
                uint32_t at = 0;
                // Expected is built by walking the parts of the whole-sector layout, adding each
                // part's size to the offset and keeping only the parts the requested row holds.
                for (ECdPart part : *FindCdRequestedLayout(type, 0xF8)) {
                    if (layout->Holds(part))
                        expected.insert(expected.end(), sector + at, sector + at + CdPartSize(part));
                    at += CdPartSize(part);
                }
                SRequest row(layout->ByteCount());
                ASSERT_TRUE(Read(row, lba, 1, type, uint8_t(flags)).IsntError());
                ASSERT_EQ(row.Delivered(), expected) << std::hex << "flags " << flags << " lba " << std::dec << lba;
            }
        }
    }
}

// --- attach ------------------------------------------------------------------

TEST_F(CdromMediumTest, AttachRefusesTracksItCannotReadAndTakesEveryWritersShape)
{
    struct Case {
        uint16_t mode, size;
        uint32_t start, end, firstStored, endStored;
        bool taken;
    };
    const Case cases[] = {
        // What the writers make.
        {0x42, 2048, 0, 10, 0, 10, true},
        {0x64, 2056, 0, 10, 0, 10, true},
        {0x65, 2332, 0, 10, 0, 10, true},
        {0x3DA, 2352, 0, 10, 0, 10, true},
        {0x2FC, 2352, 0, 10, 0, 10, true},
        {0xFD, 2352, 0, 10, 0, 10, true},
        {0x5B, 2352, 0, 10, 0, 10, true},
        {0x7B, 2352, 0, 10, 0, 10, true},
        {0x59, 2352, 0, 10, 0, 10, true},
        {0x58, 2352, 0, 10, 0, 10, true},
        {0x7DA, 2448, 0, 10, 0, 10, true},
        {0x6FC, 2448, 0, 10, 0, 10, true},
        {0x4FD, 2448, 0, 10, 0, 10, true},
        {0x47B, 2448, 0, 10, 0, 10, true},
        {0x459, 2448, 0, 10, 0, 10, true},
        {0x458, 2448, 0, 10, 0, 10, true},
        {0x42, 2048, 5, 5, 5, 5, true}, // an empty track
        // What the medium cannot read.
        {0x42, 0, 0, 10, 0, 10, false},      // no stored size
        {0x3DA, 2048, 0, 10, 0, 10, false},  // smaller than its parts
        {0x59, 2340, 0, 10, 0, 10, false},   //
        {0x42, 2353, 0, 10, 0, 10, false},   // above 2352 without sub-channel
        {0x42, 60000, 0, 10, 0, 10, false},  //
        {0x7DA, 2352, 0, 10, 0, 10, false},  // sub-channel, but not 2448
        {0x442, 2448, 0, 10, 0, 10, false},  // sub-channel after a part of the sector
        {0x46, 2048, 0, 10, 0, 10, false},   // sector type 6
        {0x47, 2352, 0, 10, 0, 10, false},   // sector type 7
        {0x42, 2048, 10, 9, 0, 10, false},   // start after end
        {0x42, 2048, 0, 10, 10, 9, false},   // stored range backwards
    };
    for (const Case& c : cases) {
        CQvtFileCdromMountInfo* info =
            MakeMountInfo({{20, {{1, c.mode, c.size, c.start, c.end, c.firstStored, c.endStored, 0}}}});
        // The stream holds 20 sectors of 2448 zero bytes, which is enough for every shape in the
        // table.
        auto* stream = new CProbeStream(info, Bytes(20 * 2448));
        CQvtCdromMedium medium;
        const CErrorState error = medium.Attach(info, stream);
        if (c.taken) {
            EXPECT_TRUE(error.IsntError()) << std::hex << c.mode << " " << std::dec << c.size;
        } else {
            EXPECT_EQ(error.ErrorCode(), eQvtError_ImageCorrupt) << std::hex << c.mode << " " << std::dec << c.size;
            // When attach refuses, the test deletes the stream and mount info itself; when attach
            // succeeds, it leaves them to the medium.
            delete stream;
            delete info;
        }
    }
}

TEST_F(CdromMediumTest, AttachRefusesAnythingButACdImage)
{
    CQvtFileCdromMountInfo* empty = MakeMountInfo({});
    auto* stream = new CProbeStream(empty);
    CQvtCdromMedium medium;
    // A mount info with no sessions is a corrupt image, while a disk mount info is the wrong kind
    // of argument.
    EXPECT_EQ(medium.Attach(empty, stream).ErrorCode(), eQvtError_ImageCorrupt);
    auto* disk = new CQvtFileDiskMountInfo;
    EXPECT_EQ(medium.Attach(disk, stream).ErrorCode(), eQvtError_InvalidArgument);
    delete disk;
    delete stream;
    delete empty;
}

// --- under a unit -------------------------------------------------------------

// READ(10) on a CD-kind unit: the first miss moves the read to the unit's
// worker, which goes on from where start-I/O stopped and delivers all of it.
TEST_F(UnitTest, ACdReadMovesToTheWorkerAndResumesThere)
{
    const Bytes data = RandomBytes(100 * 2048, 10);
    CQvtFileCdromMountInfo* info = MakeMountInfo({{100, {{1, 0x42, 2048, 0, 100, 0, 100, 0}}}});
    auto* stream = new CProbeStream(info, data);
    auto medium = std::make_unique<CQvtCdromMedium>();
    ASSERT_TRUE(medium->Attach(info, stream).IsntError());
    ASSERT_TRUE(mCdUnit->AttachMedium(medium.get(), false).IsntError());
    medium.release();
    // The first command after attaching takes the unit attention that the new medium raised.
    Run(SCdb::Of(0x00), 0, 1); // the unit attention

    const Nt::test::SrbResult forty = Run(Read10(60, 40), 40 * 2048, 1);
    EXPECT_EQ(forty.srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(forty.dataLength, 40u * 2048);
    EXPECT_EQ(forty.data, Bytes(data.begin() + 60 * 2048, data.end()));
    ASSERT_EQ(stream->Calls().size(), 2u);
    // The second fill is the 8 sectors left after 32, as in FortySectorsTakeTwoFills.
    EXPECT_EQ(stream->Calls()[1].length, 8u * 2048);

    // Raw-buffer hits are served in start-I/O.
    const Nt::test::SrbResult hit = Run(Read10(93, 2), 2 * 2048, 1);
    EXPECT_EQ(hit.data, Bytes(data.begin() + 93 * 2048, data.begin() + 95 * 2048));
    // Sectors 93 and 94 are in the buffered 92 to 99, so the stream sees no new call.
    EXPECT_EQ(stream->Calls().size(), 2u);
}

} // namespace
} // namespace Qvt::test
