// The disk unit and its medium on the test machine: reads through the
// read-ahead cache and their resumption in the worker, answers that report
// exactly the bytes copied, writes of every form, failing streams, the
// block length and write-protect rules, GET CONFIGURATION, and a model test
// of random reads and writes against a flat reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/DiskMedium.h"
#include "QvtDriver/QvtDriverNT/DiskUnit.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/tests/TestStreams.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"

namespace Qvt::test {
namespace {

using Nt::test::SrbResult;
using Bytes = std::vector<uint8_t>;

// Target id of the disk unit, passed to Run and Send for every command.
constexpr uint8_t kDisk = 2;
constexpr uint32_t kBlock = 512;
// Expected "sense" of a command that succeeds; no real sense has 0xFF fields, since a sense key is
// only four bits.
constexpr SSense kNone{0xFF, 0xFF, 0xFF};
// Sense key, additional sense code and qualifier as SenseOf gives them: key 5 is ILLEGAL REQUEST
// and key 3 is MEDIUM ERROR in SCSI.
constexpr SSense kOutOfRange{5, 0x21, 0};
constexpr SSense kInvalidCdb{5, 0x24, 0};
constexpr SSense kMediumError{3, 0x11, 0};
constexpr SSense kWriteError{3, 0x0C, 0};

// The information field of fixed sense data, when it is valid.
int64_t Information(const SrbResult& result)
{
    // 0xF0 is fixed-format response code 0x70 with the VALID bit set; only then do bytes 3 to 6
    // hold the information field. The -1 otherwise can never match an expected LBA.
    if (result.sense.size() < 7 || result.sense[0] != 0xF0)
        return -1;
    return LoadBE32(result.sense.data() + 3);
}

// Expected contents of a never-written disk from block lba on, taken byte by byte from the
// absolute offset, so a read of n blocks at lba compares with Pattern(lba, n * 512).
Bytes Pattern(uint32_t lba, uint32_t length)
{
    Bytes bytes(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = StreamByte(uint64_t{lba} * kBlock + i);
    return bytes;
}

// Each test attaches at most one medium through AttachDisk; mMedium stays null until then.
class DiskTest : public UnitTest {
protected:
    // A disk medium over a stream of `sectors` blocks, attached to the disk
    // unit, whose attention is taken.
    template <class Stream>
    Stream& AttachDisk(uint64_t sectors, bool memoryDisk, bool readOnly = false)
    {
        // The fixture's unique_ptr is released only after Attach, so from then on the fixture no
        // longer deletes the mount info.
        std::unique_ptr<CQvtDeviceMountInfo> info = MakeMountInfo(sectors, memoryDisk, readOnly);
        auto* stream = new Stream(info.get(), sectors * kBlock);
        auto medium = std::make_unique<CQvtDiskMedium>();
        EXPECT_TRUE(medium->IsntError());
        EXPECT_TRUE(medium->Attach(info.get(), stream).IsntError());
        info.release();
        // The medium leaves the fixture's unique_ptr only after AttachMedium; mMedium is kept to
        // inspect the read-ahead cache.
        EXPECT_TRUE(mDisk->AttachMedium(medium.get(), false).IsntError());
        mMedium = medium.release();
        // Opcode 0x00 is TEST UNIT READY.
        Run(SCdb::Of(0x00), 0, kDisk);
        // Returned by reference so a test can inspect the stream's calls and inject failures.
        return *stream;
    }

    SrbResult Read(const SCdb& cdb, Nt::ULONG buffer) { return Run(cdb, buffer, kDisk); }
    SrbResult Write(const SCdb& cdb, Bytes data) { return Send(cdb, std::move(data), kDisk); }

    CQvtDiskMedium* mMedium = nullptr;
};

// ---- Reads ------------------------------------------------------------------------

TEST_F(DiskTest, ReadsThroughTheCacheAndTheWorker)
{
    CCountingStream& stream = AttachDisk<CCountingStream>(100, false);

    // The last block reads; the one after it is out of range.
    SrbResult last = Read(Read10(99, 1), kBlock);
    EXPECT_EQ(last.srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(last.data, Pattern(99, kBlock));
    // Blocks run 0 to 99, so LBA 100 is the first one past the end and nothing is delivered.
    const SrbResult past = Read(Read10(100, 1), kBlock);
    EXPECT_EQ(SenseOf(past), kOutOfRange);
    EXPECT_EQ(past.dataLength, 0u);
    // Blocks 99 and 100: a range that crosses the end is refused whole, not read in part.
    EXPECT_EQ(SenseOf(Read(Read10(99, 2), 2 * kBlock)), kOutOfRange);

    // 40 blocks of a file disk: the first miss moves the read to the
    // worker, which reads all 40 in one stream read straight into the
    // buffer and keeps the last run of 20 in the cache.
    stream.ClearCalls();
    const SrbResult forty = Read(Read12(0, 40), 40 * kBlock);
    EXPECT_EQ(forty.srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(forty.dataLength, 40 * kBlock);
    EXPECT_EQ(forty.data, Pattern(0, 40 * kBlock));
    const std::vector<CTestStream::SCall> calls = stream.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].position, 0u);
    EXPECT_EQ(calls[0].length, 40 * kBlock);
    // The cached run is the last 20 of the 40 blocks read, 40 - 20 = 20, so it starts at LBA 20
    // and covers 20 to 39.
    EXPECT_EQ(mMedium->CachedLba(), 20u);
    EXPECT_EQ(mMedium->CachedBlocks(), 20u);
    // One past the last block read, 0 + 40.
    EXPECT_EQ(mDisk->CurrentLba(), 40u);

    // A hit is served in start-I/O from the cache: no stream call.
    stream.ClearCalls();
    // READ(6) built by hand: byte 3 is the low byte of the LBA (25) and byte 4 the count (3);
    // blocks 25 to 27 lie inside the cached 20 to 39.
    EXPECT_EQ(Read(SCdb::Of(0x08).Set(3, 25).Set(4, 3), 3 * kBlock).data, Pattern(25, 3 * kBlock));
    EXPECT_TRUE(stream.Calls().empty());

    // 8 blocks into a 1024-byte buffer: two are delivered.
    const SrbResult overrun = Read(Read10(0, 8), 1024);
    EXPECT_EQ(overrun.srbStatus, Nt::SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(overrun.dataLength, 1024u);
    EXPECT_EQ(overrun.data, Pattern(0, 1024));

    // The last 10 blocks fill the cache with 10.
    Read(Read10(90, 1), kBlock);
    EXPECT_EQ(mMedium->CachedLba(), 90u);
    EXPECT_EQ(mMedium->CachedBlocks(), 10u);
    EXPECT_EQ(stream.Calls().back().length, 10 * kBlock);
}

TEST_F(DiskTest, AReadReportsExactlyTheBytesItCopied)
{
    AttachDisk<CCountingStream>(100, true);
    // Buffer sizes below, at and around one and two blocks, each against 1 to 3 blocks.
    for (Nt::ULONG buffer : {1u, 511u, 512u, 1000u, 1024u}) {
        for (uint16_t count = 1; count <= 3; ++count) {
            SCOPED_TRACE(testing::Message() << buffer << " bytes, " << count << " blocks");
            // Directly on the medium, with guard bytes behind the buffer.
            CDirectSrb srb(Read10(5, count), buffer + 16);
            std::fill(srb.Data().begin(), srb.Data().end(), 0xA5);
            srb.Get()->DataTransferLength = buffer;
            ASSERT_TRUE(mMedium->Read(srb.Get(), 5, count, 0, 0x10, 0).IsntError());
            // For example a 1000-byte buffer and 3 blocks: min(1000, 1536) = 1000 bytes, a short
            // buffer; 1024 bytes and 2 blocks gives exactly 1024.
            const uint32_t expected = std::min<uint32_t>(buffer, count * kBlock);
            EXPECT_EQ(srb.Get()->DataTransferLength, expected);
            // 0x12 is SRB_STATUS_DATA_OVERRUN and 0x01 SRB_STATUS_SUCCESS, used whenever the
            // buffer is shorter than the blocks asked for.
            EXPECT_EQ(srb.Get()->SrbStatus, buffer < count * kBlock ? 0x12 : 0x01);
            EXPECT_EQ(Bytes(srb.Data().begin(), srb.Data().begin() + expected), Pattern(5, expected));
            EXPECT_TRUE(std::all_of(srb.Data().begin() + buffer, srb.Data().end(), [](uint8_t b) { return b == 0xA5; }))
                << "the guard bytes stay";
            // And through the port.
            const SrbResult result = Read(Read10(5, count), buffer);
            EXPECT_EQ(result.dataLength, expected);
            EXPECT_EQ(result.srbStatus, buffer < count * kBlock ? 0x12 : 0x01);
        }
    }
    const SrbResult none = Read(Read10(5, 1), 0);
    EXPECT_EQ(none.srbStatus, Nt::SRB_STATUS_DATA_OVERRUN) << "no buffer";
    EXPECT_EQ(none.dataLength, 0u);
    // In READ(10) a count of 0 means no blocks (unlike READ(6)) and succeeds.
    EXPECT_EQ(Read(Read10(5, 0), 512).srbStatus, Nt::SRB_STATUS_SUCCESS) << "no blocks";
}

TEST_F(DiskTest, AFailingStreamEndsTheReadAtTheBlockWhereItFailed)
{
    for (int32_t code : {int32_t{eQvtError_FileRead}, int32_t{eQvtError_EndOfStream}}) {
        SCOPED_TRACE(code);
        Reload(code == eQvtError_FileRead);
        CCountingStream& stream = AttachDisk<CCountingStream>(100, false);
        // The stream fails from block 35 on: the read of all 40 blocks
        // fails, and the read again in runs finds the run at 30 failing.
        stream.FailFrom(35 * kBlock, code);
        // Blocks 10 to 49: the one stream read of all 40 fails, runs of 20 are then read from 10;
        // run 10 to 29 succeeds, run 30 to 49 holds block 35 and fails, so the error names LBA 30
        // and 20 blocks are delivered.
        const SrbResult result = Read(Read12(10, 40), 40 * kBlock);
        EXPECT_EQ(SenseOf(result), kMediumError);
        EXPECT_EQ(Information(result), 30);
        EXPECT_EQ(result.dataLength, 20 * kBlock) << "the blocks before it are delivered";
        EXPECT_EQ(Bytes(result.data.begin(), result.data.begin() + 20 * kBlock), Pattern(10, 20 * kBlock));
        EXPECT_EQ(mMedium->CachedBlocks(), 0u) << "nothing of the failed run is kept";
    }

    // A stream whose data end early leaves the cache empty: a read error.
    Reload(false);
    // A standalone medium whose mount info claims 100 blocks but whose stream holds only 50, so
    // block 60 has no data.
    std::unique_ptr<CQvtDeviceMountInfo> info = MakeMountInfo(100, true);
    CQvtDiskMedium medium;
    ASSERT_TRUE(medium.Attach(info.get(), new CCountingStream(info.get(), 50 * kBlock)).IsntError());
    info.release();
    CDirectSrb srb(Read10(60, 1), kBlock);
    EXPECT_EQ(medium.Read(srb.Get(), 60, 1, 0, 0x10, 0).ErrorCode(), eQvtError_FileRead);
    // Byte 12 of fixed sense is the additional sense code; 0x11 is the unrecovered read error also
    // in kMediumError.
    EXPECT_EQ(srb.Sense()[12], 0x11);
}

TEST_F(DiskTest, AMemoryDiskWhoseStreamCannotServeHereMovesTheRequestWhole)
{
    CMemoryStream& stream = AttachDisk<CMemoryStream>(64, true);
    // The stream answers -99950 once, as paged memory does at dispatch level.
    stream.FailCall(1, eQvtError_InvalidIrql);
    const Bytes data(3 * kBlock, 0x5C);
    const SrbResult write = Write(Write10(7, 3), data);
    EXPECT_EQ(write.srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(write.dataLength, 3 * kBlock);
    EXPECT_EQ(Bytes(stream.Bytes().begin() + 7 * kBlock, stream.Bytes().begin() + 10 * kBlock), data);
    EXPECT_EQ(stream.Calls().size(), 2u) << "refused, then written whole";

    stream.FailCall(1, eQvtError_InvalidIrql);
    // Blocks 6 to 10; blocks 7 to 9 are the ones written above, at buffer offsets 512 to 2048.
    const SrbResult read = Read(Read10(6, 5), 5 * kBlock);
    EXPECT_EQ(read.srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(read.data.begin() + kBlock, read.data.begin() + 4 * kBlock), data);
}

// ---- Writes -----------------------------------------------------------------------

TEST_F(DiskTest, WritesOfEveryForm)
{
    // A file disk of 16 GiB whose stream counts what it is given.
    CCountingStream& stream = AttachDisk<CCountingStream>(uint64_t{1} << 25, false);
    struct SCase {
        const char* name;
        SCdb cdb;
        uint32_t buffer;
        SSense sense;
        uint64_t position; // of the stream write
        uint32_t length;
    };
    // Each case gives the expected sense and, on success, where and how much the one stream write
    // covers.
    const SCase cases[] = {
        {"WRITE(6) with count 0 writes 256 blocks", SCdb::Of(0x0A).Set(1, 0x01).Set(2, 0x02).Set(3, 0x03), 256 * kBlock,
         kNone, 0x010203ull * kBlock, 256 * kBlock},
        {"WRITE(10) beyond 2^24", Write10(0x01000010, 2), 2 * kBlock, kNone, 0x01000010ull * kBlock, 2 * kBlock},
        {"WRITE(12) beyond 2^24", Write12(0x01FFFFFF, 1), kBlock, kNone, 0x01FFFFFFull * kBlock, kBlock},
        {"a buffer shorter than the blocks", Write10(4, 3), 1000, kNone, 4 * kBlock, 1000},
        {"a buffer longer than the blocks", Write10(4, 1), 4096, kNone, 4 * kBlock, kBlock},
        {"2^23 + 1 blocks from a 4 KiB buffer", Write12(0, (1u << 23) + 1), 4096, kNone, 0, 4096},
        {"WRITE AND VERIFY(10)", SCdb::Of(0x2E).SetBE32(2, 9).SetBE16(7, 1), kBlock, kNone, 9 * kBlock, kBlock},
        {"WRITE AND VERIFY(12)", SCdb::Of(0xAE).SetBE32(2, 9).SetBE32(6, 1), kBlock, kNone, 9 * kBlock, kBlock},
        {"RelAdr of WRITE(10)", Write10(0, 1).Set(1, 0x01), kBlock, kInvalidCdb, 0, 0},
        {"RelAdr of WRITE(12)", Write12(0, 1).Set(1, 0x01), kBlock, kInvalidCdb, 0, 0},
        {"RelAdr of WRITE AND VERIFY(10)", SCdb::Of(0x2E).Set(1, 1).SetBE16(7, 1), kBlock, kInvalidCdb, 0, 0},
        {"past the end", Write10(0x01FFFFFF, 2), 2 * kBlock, kOutOfRange, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        stream.ClearCalls();
        const SrbResult result = Write(c.cdb, Bytes(c.buffer, 0x11));
        EXPECT_EQ(SenseOf(result), c.sense);
        const std::vector<CTestStream::SCall> calls = stream.Calls();
        if (c.sense == kNone) {
            EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS);
            ASSERT_EQ(calls.size(), 1u) << "written once, in the worker";
            EXPECT_TRUE(calls[0].write);
            EXPECT_EQ(calls[0].position, c.position);
            EXPECT_EQ(calls[0].length, c.length);
            // 0x2E and 0xAE are the two WRITE AND VERIFY forms.
            const bool verify = c.cdb.bytes[0] == 0x2E || c.cdb.bytes[0] == 0xAE;
            EXPECT_EQ(result.dataLength, verify ? 0u : c.length) << "WRITE AND VERIFY ends as VERIFY does";
        } else {
            // A refused command must not reach the stream at all.
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(result.dataLength, 0u);
        }
    }

    // A READ(12) of 2^24 blocks into 4 KiB: eight blocks and a data overrun.
    const SrbResult read = Read(Read12(0, 1u << 24), 4096);
    EXPECT_EQ(read.srbStatus, Nt::SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(read.dataLength, 4096u);
    EXPECT_EQ(read.data, Pattern(0, 4096));

    // VERIFY compares nothing; FORMAT UNIT writes nothing.
    stream.ClearCalls();
    // VERIFY(10) and VERIFY(12) of 100 blocks from LBA 0.
    EXPECT_EQ(Run(SCdb::Of(0x2F).SetBE32(2, 0).SetBE16(7, 100), 0, kDisk).srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(Run(SCdb::Of(0xAF).SetBE32(2, 0).SetBE32(6, 100), 0, kDisk).srbStatus, Nt::SRB_STATUS_SUCCESS);
    // The same bit 0 of byte 1 as in the write cases.
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x2F).Set(1, 1), 0, kDisk)), kInvalidCdb);
    // FORMAT UNIT.
    EXPECT_EQ(Run(SCdb::Of(0x04), 0, kDisk).srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_TRUE(stream.Calls().empty());
}

TEST_F(DiskTest, AWriteIntoTheCachedRangeIsReadBack)
{
    CMemoryStream& stream = AttachDisk<CMemoryStream>(64, false);
    EXPECT_EQ(Read(Read10(10, 1), kBlock).data, Pattern(10, kBlock));
    // A one-block read at 10 fills a cached run of 20 blocks.
    EXPECT_EQ(mMedium->CachedBlocks(), 20u);
    const Bytes data(kBlock, 0xE7);
    ASSERT_EQ(Write(Write10(12, 1), data).srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(mMedium->CachedBlocks(), 0u) << "an overlapping write empties the cache";
    // This read refills the cache, so the 20 seen after the next write is that new run, and block
    // 50 lies outside it.
    EXPECT_EQ(Read(Read10(12, 1), kBlock).data, data);

    // A write outside the cached run leaves it.
    ASSERT_EQ(Write(Write10(50, 1), data).srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(mMedium->CachedBlocks(), 20u);
    EXPECT_EQ(Bytes(stream.Bytes().begin() + 50 * kBlock, stream.Bytes().begin() + 51 * kBlock), data);
}

TEST_F(DiskTest, AFailingStreamWriteIsAWriteErrorAtItsBlock)
{
    CCountingStream& stream = AttachDisk<CCountingStream>(64, true);
    stream.FailCall(1, eQvtError_FileWrite);
    const SrbResult result = Write(Write10(33, 2), Bytes(2 * kBlock));
    // FailCall(1) makes the first stream call fail; the sense names block 33, the first of the
    // write.
    EXPECT_EQ(SenseOf(result), kWriteError) << "never the sense of a failed read";
    EXPECT_EQ(Information(result), 33);
    EXPECT_EQ(result.dataLength, 0u);
}

TEST_F(DiskTest, AReadOnlyFileDiskRefusesWritesAndSaysSo)
{
    struct SCase {
        bool memoryDisk;
        bool readOnly;
        bool protectedDisk;
    };
    // Only the read-only file disk is expected to be write protected; the memory disk is never
    // read-only here.
    const SCase cases[] = {{false, true, true}, {false, false, false}, {true, false, false}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memoryDisk << c.readOnly);
        Reload(&c == cases);
        CCountingStream& stream = AttachDisk<CCountingStream>(64, c.memoryDisk, c.readOnly);
        const SrbResult write = Write(Write10(21, 1), Bytes(kBlock));
        if (c.protectedDisk) {
            EXPECT_EQ(SenseOf(write), (SSense{5, 0x27, 0}));
            EXPECT_EQ(Information(write), 21);
            EXPECT_TRUE(stream.Calls().empty());
        } else {
            EXPECT_EQ(write.srbStatus, Nt::SRB_STATUS_SUCCESS);
        }
        // MODE SENSE(6) of all pages (0x3F) into 255 bytes; byte 2 of its header carries the
        // write-protect bit 0x80.
        const Bytes sense6 = Read(SCdb::Of(0x1A).Set(2, 0x3F).Set(4, 255), 255).data;
        ASSERT_GE(sense6.size(), 4u);
        EXPECT_EQ(sense6[2], c.protectedDisk ? 0x80 : 0x00);
        // MODE SENSE(10): the same bit sits in header byte 3.
        EXPECT_EQ(Read(SCdb::Of(0x5A).Set(2, 0x3F).SetBE16(7, 255), 255).data[3], c.protectedDisk ? 0x80 : 0x00);
    }
}

// ---- The unit -----------------------------------------------------------------------

TEST_F(DiskTest, TheUnitKeeps512ByteBlocksAndHasNoPagesOfItsOwn)
{
    AttachDisk<CCountingStream>(64, true);
    // MODE SELECT(6) with PF set and a 12-byte list: a 4-byte header whose block descriptor length
    // is 8, then one descriptor whose block length is in bytes 9 to 11.
    auto select = [this](uint32_t blockLength) {
        Bytes list = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
        StoreBE24(list.data() + 9, blockLength);
        return Write(SCdb::Of(0x15).Set(1, 0x10).Set(4, 12), list);
    };
    EXPECT_EQ(select(512).srbStatus, Nt::SRB_STATUS_SUCCESS);
    // Any length other than 512 is refused with ASC 0x26.
    EXPECT_EQ(SenseOf(select(2048)), (SSense{5, 0x26, 0}));
    EXPECT_EQ(SenseOf(Write(SCdb::Of(0x15).Set(1, 0x10).Set(4, 8), {0, 0, 0, 0, 0x08, 0x02, 0, 0})),
              (SSense{5, 0x26, 0}))
        << "every unit page is refused";
    // READ CAPACITY(10): last LBA 63 of the 64 blocks, and 0x00000200 = 512 bytes per block.
    EXPECT_EQ(Read(SCdb::Of(0x25), 8).data, (Bytes{0, 0, 0, 63, 0, 0, 2, 0}));
    // Byte 1 0x08 is DBD, so no block descriptor.
    EXPECT_EQ(Read(SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x3F).Set(4, 255), 255).data.size(), 28u)
        << "pages 0x01 and 0x1A only";
    // Page 0x08 asked for alone is an invalid CDB field.
    EXPECT_EQ(SenseOf(Read(SCdb::Of(0x1A).Set(2, 0x08).Set(4, 255), 255)), kInvalidCdb);

    const Bytes inquiry = Read(SCdb::Of(0x12).Set(4, 36), 36).data;
    ASSERT_EQ(inquiry.size(), 36u);
    // Peripheral device type 0 (direct access); byte 1 0x80 is the removable-medium bit.
    EXPECT_EQ(inquiry[0], 0x00);
    EXPECT_EQ(inquiry[1], 0x80);
}

TEST_F(DiskTest, GetConfigurationWithAndWithoutAMedium)
{
    const Bytes tail = {0x00, 0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x03, 0x03, 0x04, 0x29, 0x00, 0x00, 0x00};
    // Builds the expected answer from a fixed layout, changing only the current profile, two flag
    // bytes and one 32-bit value.
    auto answer = [&](uint8_t current, uint8_t randomReadable, uint8_t writable, uint32_t value) {
        // 16 + 24 + 32 = 72 bytes in all; the data length in bytes 0 to 3 counts all but itself,
        // 72 - 4 = 68 = 0x44.
        Bytes bytes = {0, 0, 0, 0x44, 0, 0, 0, current, 0x00, 0x00, 0x03, 0x04, 0x00, 0x02, 0x01, 0x00};
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        const Bytes rest = {0x00, 0x10, randomReadable, 0x08, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00,
                            0x00, 0x20, writable,       0x0C, 0,    0,    0,    0,    0x00, 0x00, 0x02, 0x00,
                            0x01, 0x00, 0x01,           0x01, 0x01, 0x00, 0x03, 0x00};
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        // Offset 8 + 32 + 12 + 4 = 56 is byte 16 of `rest`; for the 1000-block medium it holds
        // 999, one less than the count.
        StoreBE32(bytes.data() + 8 + 32 + 12 + 4, value);
        return bytes;
    };
    const SCdb getConfiguration = SCdb::Of(0x46).SetBE16(7, 256);
    EXPECT_EQ(Read(getConfiguration, 256).data, answer(0x00, 0x00, 0x04, 0)) << "no medium: the fifth profile";
    AttachDisk<CCountingStream>(1000, true);
    EXPECT_EQ(Read(getConfiguration, 256).data, answer(0x02, 0x01, 0x05, 999));
}

TEST_F(DiskTest, AttachTakesMemoryAndFileDisksOnly)
{
    // A mount info of the CD image type, which the medium's Attach accepts but the disk unit must
    // refuse.
    class CCdMountInfo : public CQvtDeviceMountInfo {
    public:
        CCdMountInfo() : CQvtDeviceMountInfo(FILE_CDROM_IMAGE_TYPE) {}
        uint64_t GetSectorCount() const override { return 100; }
    };
    auto info = std::make_unique<CCdMountInfo>();
    auto medium = std::make_unique<CQvtDiskMedium>();
    ASSERT_TRUE(medium->Attach(info.get(), new CCountingStream(info.get(), 100 * kBlock)).IsntError());
    info.release();
    // After the refusal the unique_ptr still owns the medium and frees it at the end of the test.
    EXPECT_EQ(mDisk->AttachMedium(medium.get(), false).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(mDisk->Flags() & CQvtLogicalUnit::kImageAttached, 0u);
    EXPECT_EQ(mDisk->GetUnitKind(), 0u);
}

// ---- Model ----------------------------------------------------------------------------

TEST_F(DiskTest, RandomReadsAndWritesAgreeWithAFlatReference)
{
    constexpr uint32_t kSectors = 300;
    CMemoryStream& stream = AttachDisk<CMemoryStream>(kSectors, false);
    Bytes reference = stream.Bytes();
    // A fixed seed makes every run repeat the same 400 steps.
    std::mt19937 random(20261213);
    const uint8_t forms[] = {0x08, 0x28, 0xA8, 0x0A, 0x2A, 0xAA, 0x2E, 0xAE};
    for (int step = 0; step < 400; ++step) {
        const uint8_t opcode = forms[random() % std::size(forms)];
        const uint32_t lba = random() % kSectors;
        // Never past the end and at most 45 blocks: at LBA 290 the count is 1 + r % 10, so the run
        // ends at 299 at most.
        const uint32_t count = 1 + random() % std::min<uint32_t>(kSectors - lba, 45);
        const uint32_t wanted = count * kBlock;
        // One request in four gets a short buffer of 1 to wanted bytes.
        const uint32_t buffer = random() % 4 == 0 ? 1 + random() % wanted : wanted;
        SCOPED_TRACE(testing::Message() << step << ": " << std::hex << int(opcode) << std::dec << " " << lba << "+"
                                        << count << " into " << buffer);
        SCdb cdb = SCdb::Of(opcode);
        // Six-byte forms take 21 LBA bits in bytes 1 to 3 and the count in byte 4; 45 blocks fit.
        if (opcode == 0x08 || opcode == 0x0A)
            cdb.Set(1, static_cast<uint8_t>(lba >> 16)).Set(2, static_cast<uint8_t>(lba >> 8)).Set(3, static_cast<uint8_t>(lba)).Set(4, static_cast<uint8_t>(count));
        else if (opcode == 0xA8 || opcode == 0xAA || opcode == 0xAE)
            cdb.SetBE32(2, lba).SetBE32(6, count);
        else
            cdb.SetBE32(2, lba).SetBE16(7, static_cast<uint16_t>(count));

        const bool write = opcode != 0x08 && opcode != 0x28 && opcode != 0xA8;
        if (write) {
            Bytes data(buffer);
            for (uint8_t& b : data)
                b = static_cast<uint8_t>(random());
            const SrbResult result = Write(cdb, data);
            ASSERT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS);
            // Only the bytes given are copied, as a short write changes only that many.
            std::copy(data.begin(), data.end(), reference.begin() + uint64_t{lba} * kBlock);
        } else {
            const SrbResult result = Read(cdb, buffer);
            // 0x12 (DATA OVERRUN) exactly when the buffer is short.
            ASSERT_EQ(result.srbStatus, buffer < wanted ? 0x12 : 0x01);
            ASSERT_EQ(result.dataLength, buffer);
            ASSERT_TRUE(std::equal(result.data.begin(), result.data.end(),
                                   reference.begin() + uint64_t{lba} * kBlock));
        }
        // The whole stream is compared after every step, so a write that lands anywhere else is
        // caught.
        ASSERT_EQ(stream.Bytes(), reference);
    }
}

} // namespace
} // namespace Qvt::test
