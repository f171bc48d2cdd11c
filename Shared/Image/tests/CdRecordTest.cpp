// The CD records: sessions and their table-of-contents entries, CD-Text, and
// the compress index with its lookups and its rollover to a further index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Image/CdAddress.h"
#include "Shared/Image/QvtCompressIndex.h"
#include "Shared/Image/QvtSessionSet.h"
#include "Shared/Image/tests/ImageTestSupport.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::Golden;
using Bytes = std::vector<uint8_t>;

using test::Export;
using test::Import;
using test::Patch;
using test::kCorrupt;
// The compression block size of the uncompressed stream in the index tests. Positions below are
// multiples of it; for example, 204800 is where the third block starts.
constexpr uint32_t kBlock = 102400;

// The sessions of an ISO file as the image analyst builds them.
void BuildIsoSessions(CQvtSessionSet& set, uint32_t sectors)
{
    CQvtSession* session;
    ASSERT_TRUE(set.AddSession(&session).IsntError());
    session->SetEndSector(sectors);
    session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
    uint8_t m, s, f;
    CQvtEntity* entity;
    // The entries are added in the order they are expected in the golden ISO set: the two lead-in
    // points, then the lead-out, then track 1. Each entry gets ADR/control 0x14.
    for (uint8_t point : {CQvtEntity::kPointFirstTrack, CQvtEntity::kPointLastTrack}) {
        ASSERT_TRUE(session->AddEntity(&entity).IsntError());
        entity->SetAdrControl(0x14);
        entity->SetPoint(point);
        entity->SetPMsf(1, 0, 0);
    }
    ASSERT_TRUE(session->AddEntity(&entity).IsntError());
    entity->SetAdrControl(0x14);
    entity->SetPoint(CQvtEntity::kPointLeadOut);
    // The lead-out's P-MSF is the sector count read as an address: 1000 sectors plus 150 gives
    // 1150 frames, which is 0:15:25.
    LbaToMsf(static_cast<int32_t>(sectors), &m, &s, &f);
    entity->SetPMsf(m, s, f);
    ASSERT_TRUE(session->AddEntity(&entity).IsntError());
    entity->SetAdrControl(0x14);
    entity->SetPoint(1);
    // Track 1 starts at LBA 0, which LbaToMsf turns into 0:2:0.
    LbaToMsf(0, &m, &s, &f);
    entity->SetPMsf(m, s, f);
    entity->SetModeWord(CQvtEntity::kModeMode1UserData);
    entity->SetBytesPerSector(2048);
    // Track 1 runs from sector 0 to `sectors`, all of it stored, with its data at position 0.
    entity->SetSectors(0, sectors);
    entity->SetStoredSectors(0, sectors);
    entity->SetDataPosition(0);
}

// One session of `tracks` tracks (after an 0xA0 entry), ending at `end`.
void AddSession(CQvtSessionSet& set, int tracks, uint32_t end)
{
    CQvtSession* session;
    ASSERT_TRUE(set.AddSession(&session).IsntError());
    session->SetEndSector(end);
    CQvtEntity* entity;
    // Sessions from this helper have a first-track entry and `tracks` mode-1 entries but no
    // lead-out, which is enough for the walking and counting tests.
    ASSERT_TRUE(session->AddEntity(&entity).IsntError());
    entity->SetPoint(CQvtEntity::kPointFirstTrack);
    for (int i = 0; i < tracks; ++i) {
        ASSERT_TRUE(session->AddEntity(&entity).IsntError());
        entity->SetPoint(static_cast<uint8_t>(i + 1));
        entity->SetModeWord(CQvtEntity::kModeMode1UserData);
    }
}

// ---- Sessions ------------------------------------------------------------

TEST(CdRecords, AnIsoOfAThousandSectorsExportsA352ByteSessionSet)
{
    CQvtSessionSet set;
    BuildIsoSessions(set, 1000);
    const Bytes golden = Golden().IsoSessionSet(1000).Bytes();
    // The golden layout is a 48-byte set record, a 32-byte session record, four 64-byte entries
    // and a 16-byte empty CD-Text record, 352 bytes in all.
    ASSERT_EQ(golden.size(), 48u + 32 + 4 * 64 + 16);
    EXPECT_EQ(set.GetSizeForExport(), 352u);
    EXPECT_EQ(Export(set), golden);
    // The sector count equals the end sector given to the single session.
    EXPECT_EQ(set.GetSectorCount(), 1000u);

    CQvtSessionSet imported;
    uint32_t used;
    // Import reports the bytes it consumed; here that must be the whole golden set, and the
    // imported set must export identically.
    ASSERT_TRUE(Import(imported, golden, &used).IsntError());
    EXPECT_EQ(used, 352u);
    EXPECT_EQ(Export(imported), golden);
}

TEST(CdRecords, EveryFieldOfAnEntryAndASessionTravels)
{
    Golden golden;
    golden.SessionSetRecord(1); // the catalogue number is patched in below
    golden.SessionRecord(1, 1, 0x01020304, 0x1122334455667788);
    golden.Entity({.adrControl = 0x10, .point = 7, .min = 1, .sec = 2, .frame = 3, .zero = 4, .pmin = 5,
                   .psec = 6, .pframe = 7, .mode = 0x5FD, .bytesPerSector = 2448, .start = 11, .end = 22,
                   .firstStored = 33, .endStored = 44, .position = 0x0102030405060708});
    // This builds the CD-Text record: a size field of 48 and a count of 2, then 36 'T' bytes (two
    // 18-byte items). The 8 + 36 = 44 bytes are padded to 48.
    golden.U32(16 + 32).U32(2).Text(std::string(36, 'T')).PadFrom(48 + 32 + 64);
    Bytes bytes = golden.Bytes();
    // The catalogue number sits at byte 8 of the set record, so its last byte, checked below, is
    // 0xC0 + 15 = 0xCF.
    for (int i = 0; i < 16; ++i)
        bytes[8 + i] = static_cast<uint8_t>(0xC0 + i);            // catalogue number
    bytes = Patch(bytes, 48 + 8, 0xCAFEF00D, 4);                   // reserved word
    // The ISRC lies 16 bytes into the first entry, which starts after the 48-byte set record and
    // the 32-byte session record.
    for (int i = 0; i < 16; ++i)
        bytes[48 + 32 + 16 + i] = static_cast<uint8_t>(0xA0 + i); // ISRC

    CQvtSessionSet set;
    ASSERT_TRUE(Import(set, bytes).IsntError());
    // Every field, the reserved ones included, must come back byte for byte.
    EXPECT_EQ(Export(set), bytes);
    EXPECT_EQ(set.CatalogueNumber()[15], 0xCF);
    EXPECT_EQ(set.CdText().ItemCount(), 2u);
    // Byte 17 is the last byte of item 1's 18 bytes, so it reads as one of the 'T's.
    EXPECT_EQ(set.CdText().Item(1).bytes[17], 'T');
    const CQvtSession* session = set.GetSession(1);
    EXPECT_EQ(session->ReservedWord(), 0xCAFEF00Du);
    EXPECT_EQ(session->EndSector(), 0x01020304u);
    EXPECT_EQ(session->SubchannelPosition(), 0x1122334455667788u);
    const CQvtEntity* entity = session->GetEntityAfter(nullptr);
    EXPECT_EQ(entity->Isrc()[0], 0xA0);
    EXPECT_EQ(entity->Zero(), 4);
    EXPECT_EQ(entity->BytesPerSector(), 2448);
    EXPECT_EQ(entity->DataPosition(), 0x0102030405060708u);
    // Imported entries point back to the session that owns them.
    EXPECT_EQ(entity->Session(), session);
}

TEST(CdRecords, WalksOverSessionsEntriesAndTracks)
{
    CQvtSessionSet set;
    AddSession(set, 2, 1000);
    AddSession(set, 0, 0); // lead-in only; filled below
    AddSession(set, 3, 9000);
    CQvtSession* second = set.GetSession(2);
    CQvtEntity* entity;
    ASSERT_TRUE(second->AddEntity(&entity).IsntError());
    entity->SetPoint(CQvtEntity::kPointLeadOut);
    ASSERT_TRUE(second->AddEntity(&entity).IsntError());
    entity->SetModeWord(0x59);
    second->SetEndSector(4000);

    EXPECT_EQ(set.SessionCount(), 3);
    // Sessions one and three hold a first-track entry plus 2 and 3 tracks. The second holds its
    // first-track entry and the two entries added above.
    EXPECT_EQ(set.TotalEntityCount(), 3 + 3 + 4);
    // The second session's one track is its entry with mode word 0x59, whose point is left unset.
    EXPECT_EQ(set.TotalTrackCount(), 2 + 1 + 3);
    // The sector count is the last session's end sector, 9000, not the sum of all end sectors.
    EXPECT_EQ(set.GetSectorCount(), 9000u);
    // Sessions are numbered from 1, so number 0 yields null.
    EXPECT_EQ(set.GetSession(0), nullptr);

    std::vector<int> forward, backward;
    // Passing null starts the walk at either end, and the walk ends when null comes back.
    for (const CQvtSession* s = set.GetNextSession(nullptr); s != nullptr; s = set.GetNextSession(s))
        forward.push_back(s->SessionNO());
    for (const CQvtSession* s = set.GetPreviousSession(nullptr); s != nullptr; s = set.GetPreviousSession(s))
        backward.push_back(s->SessionNO());
    EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(backward, (std::vector<int>{3, 2, 1}));

    // Entries in order, and tracks only, from the session and from an entry.
    std::vector<int> all, tracks, fromEntry;
    for (const CQvtEntity* e = second->GetEntityAfter(nullptr); e != nullptr; e = second->GetEntityAfter(e))
        all.push_back(e->EntityIndex());
    // GetEntityAfter visits every entry, while GetNextEntity skips the first-track entry and
    // yields only tracks. It does so whether started from the session or from an entry.
    for (const CQvtEntity* e = set.GetSession(3)->GetNextEntity(nullptr); e != nullptr;
         e = set.GetSession(3)->GetNextEntity(e))
        tracks.push_back(e->Point());
    for (const CQvtEntity* e = set.GetSession(3)->GetEntityAfter(nullptr)->GetNextEntity(); e != nullptr;
         e = e->GetNextEntity())
        fromEntry.push_back(e->Point());
    EXPECT_EQ(all, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(tracks, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(fromEntry, tracks);
    EXPECT_EQ(second->TrackEntityCount(), 1);
    // This set still validates even though the first and third sessions have no lead-out entry.
    EXPECT_TRUE(set.Validate().IsntError());
}

// Sessions move when their list grows; their entries must follow them.
TEST(CdRecords, EntriesKeepTheirSessionWhenTheSessionsMove)
{
    CQvtSessionSet set;
    // Each of the forty added sessions lengthens the list, while the entries added earlier keep
    // pointers to their sessions.
    for (int i = 0; i < 40; ++i)
        AddSession(set, 2, 1000u * (i + 1));
    for (uint8_t n = 1; n <= 40; ++n) {
        const CQvtSession* session = set.GetSession(n);
        // The links are checked in both directions, set to session and session to entry, for every
        // session after all the additions.
        EXPECT_EQ(session->SessionSet(), &set);
        const CQvtEntity* first = session->GetEntityAfter(nullptr);
        EXPECT_EQ(first->Session(), session);
        ASSERT_NE(first->GetNextEntity(), nullptr);
        // The first entry's next track is the point-1 entry that AddSession adds.
        EXPECT_EQ(first->GetNextEntity()->Point(), 1);
    }
}

TEST(CdRecords, CountsStopAtTheirStoredWidth)
{
    CQvtSessionSet set;
    for (int i = 0; i < 255; ++i)
        AddSession(set, 1, 10);
    CQvtSession* session = set.GetSession(1);
    EXPECT_EQ(set.AddSession(&session).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(set.SessionCount(), 255);

    CQvtSession* last = set.GetSession(255);
    CQvtEntity* entity;
    // The last session is filled up to 0xFFFF entries, the limit of the two-byte entry count,
    // after which one more entry is refused.
    while (last->EntityCount() < CQvtSession::kMaxEntityCount)
        ASSERT_TRUE(last->AddEntity(&entity).IsntError());
    EXPECT_EQ(last->AddEntity(&entity).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(last->EntityCount(), 0xFFFF);
}

TEST(CdRecords, AddingOutOfMemoryLeavesTheLists)
{
    CQvtSessionSet set;
    CQvtSession* session;
    CQvtEntity* entity;
    {
        test::ScopedMemoryHook hook;
        // Only the first allocation fails, and the hook's scope ends before the next successful
        // add.
        hook.FailAllocation(1);
        EXPECT_EQ(set.AddSession(&session).ErrorCode(), eQvtError_OutOfMemory);
        EXPECT_EQ(set.SessionCount(), 0);
    }
    ASSERT_TRUE(set.AddSession(&session).IsntError());
    test::ScopedMemoryHook hook;
    hook.FailAllocation(1);
    EXPECT_EQ(session->AddEntity(&entity).ErrorCode(), eQvtError_OutOfMemory);
    // A failed AddEntity also sets its out pointer to null and leaves the entry count at zero.
    EXPECT_EQ(entity, nullptr);
    EXPECT_EQ(session->EntityCount(), 0);
}

TEST(CdRecords, SessionSetValidation)
{
    auto twoSessions = [] {
        Golden g;
        g.SessionSetRecord(2);
        g.SessionRecord(1, 1, 100, 0).Entity({.point = 1, .mode = 0x42});
        g.SessionRecord(2, 1, 200, 0).Entity({.point = 2, .mode = 0x42});
        return g.EmptyCdText().Bytes();
    };
    const Bytes good = twoSessions();
    // The second session record starts after the 48-byte set record, the 32-byte first session and
    // its 64-byte entry. The CD-Text record follows the second session's entry.
    const size_t second = 48 + 32 + 64;
    const size_t cdText = second + 32 + 64;
    // The sessions with a CD-Text record of `count` zero packs.
    auto cdTextOf = [&](uint32_t count) {
        // A CD-Text record is 8 header bytes plus 18 bytes per pack, rounded up to 16. For 65535
        // packs, 1179638 rounds up to 1179648.
        const uint32_t size = (8 + 18 * count + 15) / 16 * 16;
        // This writes the size at the record's start and the count 4 bytes in, then zero-fills the
        // record to that size.
        Bytes bytes = Patch(Patch(good, cdText, size, 4), cdText + 4, count, 4);
        bytes.resize(cdText + size, 0);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t code;
    };
    // The patches change the session number (byte 4 of a session record), the two-byte mode word
    // at byte 12 of an entry, the one-byte session count at byte 4 of the set, and the entry count
    // at byte 6 of a session.
    const Case cases[] = {
        {"two sessions", good, 0},
        {"no session", Golden().SessionSetRecord(0).EmptyCdText().Bytes(), kCorrupt},
        {"swapped session numbers", Patch(Patch(good, 48 + 4, 2, 1), second + 4, 1, 1), kCorrupt},
        {"session numbered 0", Patch(good, 48 + 4, 0, 1), kCorrupt},
        {"a session without entries",
         Golden().SessionSetRecord(1).SessionRecord(1, 0, 100, 0).EmptyCdText().Bytes(), kCorrupt},
        {"lead-in entries only", Golden().SessionSetRecord(1).SessionRecord(1, 3, 100, 0)
                                     .Entity({.point = 0xA0}).Entity({.point = 0xA1}).Entity({.point = 0xA2})
                                     .EmptyCdText().Bytes(), kCorrupt},
        {"a track of mode bit 0x400 alone",
         Patch(Patch(good, 48 + 32 + 12, 0x400, 2), second + 32 + 12, 0x400, 2), 0},
        {"mode bits above the track mask only", Patch(good, 48 + 32 + 12, 0xF800, 2), kCorrupt},
        {"session count past the buffer", Patch(good, 4, 3, 1), kCorrupt},
        {"entry count past the buffer", Patch(good, 48 + 6, 0xFFFF, 2), kCorrupt},
        {"CD-Text count 65536", cdTextOf(65536), kCorrupt},
        {"CD-Text count 65535", cdTextOf(65535), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQvtSessionSet set;
        EXPECT_EQ(Import(set, c.bytes).ErrorCode(), c.code);
    }
}

TEST(CdRecords, CdTextOfTheLargestCountTravels)
{
    Golden golden;
    // This builds the CD-Text record with the largest pack count, 65535, to show it imports and
    // exports unchanged.
    golden.U32(1179648).U32(65535); // 8 + 18 * 65535, rounded up to 16
    for (uint32_t i = 0; i < 65535; ++i)
        golden.U8(static_cast<uint8_t>(i)).Zeros(16).U8(static_cast<uint8_t>(i >> 8));
    // Padding from offset 0 adds the 10 zero bytes that take 1179638 up to 1179648.
    golden.PadFrom(0);
    ASSERT_EQ(golden.Size(), 1179648u);
    CQvCdText text;
    ASSERT_TRUE(Import(text, golden.Bytes()).IsntError());
    EXPECT_EQ(text.ItemCount(), 65535);
    EXPECT_EQ(text.Item(0x1234).bytes[0], 0x34);
    EXPECT_EQ(text.Item(0x1234).bytes[17], 0x12);
    EXPECT_EQ(Export(text), golden.Bytes());
    // After Clear the export is the 16-byte empty CD-Text record.
    text.Clear();
    EXPECT_EQ(Export(text), Golden().EmptyCdText().Bytes());
}

TEST(CdRecords, ASessionSetTooLargeForItsBufferFails)
{
    CQvtSessionSet set;
    BuildIsoSessions(set, 1000);
    Bytes buffer(352);
    // When the length cannot hold even the 48-byte set record, the error is the corrupt code.
    // Lengths from 48 up to 351 report BufferTooSmall instead.
    for (uint32_t length : {0u, 1u, 47u}) {
        uint32_t used = 0;
        EXPECT_EQ(set.Export(buffer.data(), length, used).ErrorCode(), kCorrupt) << length;
    }
    for (uint32_t length : {48u, 48u + 31, 351u}) {
        uint32_t used = 0;
        EXPECT_EQ(set.Export(buffer.data(), length, used).ErrorCode(), eQvtError_BufferTooSmall) << length;
    }
}

TEST(CdRecords, ClearGivesANewSessionSet)
{
    CQvtSessionSet set;
    BuildIsoSessions(set, 1000);
    AddSession(set, 1, 2000);
    set.Clear();
    EXPECT_EQ(set.SessionCount(), 0);
    // After Clear the set exports like a new one, and rebuilding it gives the golden ISO bytes
    // again.
    EXPECT_EQ(Export(set), Export(CQvtSessionSet()));
    BuildIsoSessions(set, 1000);
    EXPECT_EQ(Export(set), Golden().IsoSessionSet(1000).Bytes());
}

// ---- Compress index ------------------------------------------------------

struct Found {
    // These are the three outputs of FindBlock: where the block's compressed bytes begin, the
    // uncompressed position where the block starts, and its compressed length.
    uint64_t compressPosition = 0, blockOrigin = 0;
    uint32_t compressedLength = 0;
    friend bool operator==(const Found&, const Found&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Found& f)
    {
        return os << "{" << f.compressPosition << ", " << f.blockOrigin << ", " << f.compressedLength << "}";
    }
};

CErrorState Find(const CQvCompressIndexInfoSet& set, uint64_t position, Found* found)
{
    return set.FindBlock(position, &found->compressPosition, &found->blockOrigin, &found->compressedLength);
}

// This appends one block per length at consecutive block-aligned positions from `from`, which is
// the order AppendBlock requires.
void AppendBlocks(CQvCompressIndexInfoSet& set, const std::vector<uint32_t>& lengths, uint64_t from = 0)
{
    for (uint32_t length : lengths) {
        ASSERT_TRUE(set.AppendBlock(from, length).IsntError());
        from += set.CompressBlockSize();
    }
}

TEST(CompressIndex, FindsTheBlockOfAPosition)
{
    CQvCompressIndexInfoSet set(kBlock);
    AppendBlocks(set, {1000, 2000, 500});
    ASSERT_EQ(set.CompressIndexInfoCount(), 1u);
    const CQvCompressIndexInfo& index = set.GetIndexInfo(0);
    // Three blocks cover 3 * 102400 uncompressed bytes in 1000 + 2000 + 500 = 3500 compressed
    // bytes.
    EXPECT_EQ(index.OrigionEndStreamPosition(), 3u * kBlock);
    EXPECT_EQ(index.CompressStreamLength(), 3500u);
    EXPECT_EQ(index.IndexInfoSet(), &set);

    struct Case {
        uint64_t position;
        Found found;
    };
    // For example, 250000 = 204800 + 45200 lies in the third block, whose compressed bytes start
    // at 1000 + 2000 = 3000.
    const Case cases[] = {
        {0, {0, 0, 1000}},
        {kBlock - 1, {0, 0, 1000}},
        {kBlock, {1000, kBlock, 2000}},
        {204800 + 45200, {3000, 204800, 500}},
        {3 * kBlock - 1, {3000, 204800, 500}},
    };
    for (const Case& c : cases) {
        Found found;
        ASSERT_TRUE(Find(set, c.position, &found).IsntError()) << c.position;
        EXPECT_EQ(found, c.found) << c.position;
    }
    Found found;
    // Position 307200 = 3 * kBlock is just past the end. The set reports end of stream there,
    // while the single index reports InvalidArgument.
    EXPECT_EQ(Find(set, 307200, &found).ErrorCode(), eQvtError_EndOfStream);
    EXPECT_EQ(index.FindBlock(307200, &found.compressPosition, &found.blockOrigin, &found.compressedLength)
                  .ErrorCode(),
              eQvtError_InvalidArgument);

    // Exported and imported, the index answers alike.
    CQvCompressIndexInfoSet imported(kBlock);
    const Bytes bytes = Export(set);
    // The stored offsets are the running sums of the lengths: 0, 1000 and 3000.
    EXPECT_EQ(bytes, Golden().IndexSetRecord(1).IndexRecord(0, 3 * kBlock, 0, 3500, {0, 1000, 3000}).Bytes());
    ASSERT_TRUE(Import(imported, bytes).IsntError());
    ASSERT_TRUE(Find(imported, 250000, &found).IsntError());
    EXPECT_EQ(found, (Found{3000, 204800, 500}));
}

// Compressed lengths need no data: an index holds offsets only.
TEST(CompressIndex, StartsAFurtherIndexAtTheLimit)
{
    CQvCompressIndexInfoSet set(kBlock);
    // After two blocks the first index holds 0xFFFF0000 compressed bytes, the limit. The third
    // block therefore opens a second index whose compressed start is 0xFFFF0000.
    AppendBlocks(set, {0x7FFF8000, 0x7FFF8000, 4000, 8});
    ASSERT_EQ(set.CompressIndexInfoCount(), 2u);
    const CQvCompressIndexInfo& first = set.GetIndexInfo(0);
    const CQvCompressIndexInfo& second = set.GetIndexInfo(1);
    EXPECT_EQ(first.CompressIndexCount(), 2u);
    EXPECT_EQ(first.CompressStreamLength(), 0xFFFF0000u);
    EXPECT_EQ(second.OrigionStartStreamPosition(), 2u * kBlock);
    EXPECT_EQ(second.OrigionEndStreamPosition(), 4u * kBlock);
    EXPECT_EQ(second.CompressStartStreamPosition(), 0xFFFF0000u);
    EXPECT_EQ(second.CompressIndexCount(), 2u);

    Found found;
    ASSERT_TRUE(Find(set, 3 * kBlock + 7, &found).IsntError());
    // The fourth block begins 4000 bytes into the second index's range, at 0xFFFF0000 + 4000, and
    // its uncompressed origin is 3 * kBlock.
    EXPECT_EQ(found, (Found{0xFFFF0000ull + 4000, 3 * kBlock, 8}));
    ASSERT_TRUE(Find(set, kBlock, &found).IsntError());
    EXPECT_EQ(found, (Found{0x7FFF8000, kBlock, 0x7FFF8000}));

    CQvCompressIndexInfoSet imported(kBlock);
    ASSERT_TRUE(Import(imported, Export(set)).IsntError());
    EXPECT_EQ(Export(imported), Export(set));
}

// Below the limit an index still takes a block only while its length stays
// within 32 bits.
TEST(CompressIndex, NeverCarriesALengthPast32Bits)
{
    struct Case {
        std::vector<uint32_t> lengths;
        std::vector<uint32_t> blocksPerIndex;
    };
    // In the fourth case 0xFFFEFFFE + 0x10002 = 2^32, so the second block moves to a new index. In
    // the last case each 0xFFFFFFFF block stands alone.
    const Case cases[] = {
        {{0xFFFE0000, 0x1FFFF, 1}, {2, 1}},  // fills to 0xFFFFFFFF, then the limit
        {{0xFFFE0000, 0x20000, 1}, {1, 2}},  // 2^32 would not fit
        {{0xFFFEFFFE, 0x10001, 1}, {2, 1}},  // fills to 0xFFFFFFFF
        {{0xFFFEFFFE, 0x10002}, {1, 1}},
        {{0xFFFEFFFE, 1, 1}, {2, 1}},        // 0xFFFEFFFF reaches the limit
        {{0xFFFFFFFF, 0xFFFFFFFF}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lengths));
        CQvCompressIndexInfoSet set(kBlock);
        AppendBlocks(set, c.lengths);
        std::vector<uint32_t> blocks;
        for (uint32_t i = 0; i < set.CompressIndexInfoCount(); ++i)
            blocks.push_back(set.GetIndexInfo(i).CompressIndexCount());
        EXPECT_EQ(blocks, c.blocksPerIndex);
        // Every way of splitting the blocks must also pass the set's own validation.
        EXPECT_TRUE(set.Validate().IsntError());
    }
}

TEST(CompressIndex, BlockCountMustMatchTheRun)
{
    // This builds a one-index set whose run ends at `end`, with `count` blocks of 4 compressed
    // bytes each.
    auto index = [](uint64_t end, uint32_t count) {
        std::vector<uint32_t> offsets(count);
        for (uint32_t i = 0; i < count; ++i)
            offsets[i] = 4 * i;
        return Golden().IndexSetRecord(1).IndexRecord(0, end, 0, 4 * count, offsets).Bytes();
    };
    constexpr uint64_t k5GiB = 5ull << 30;
    constexpr uint32_t k5GiBBlocks = 52429; // 5 GiB / 102400, rounded up
    struct Case {
        const char* what;
        uint64_t end;
        uint32_t count;
        int32_t code;
    };
    // The block count must be the run length divided by 102400, rounded up: 2 * kBlock + 1 needs 3
    // blocks, and an empty run is refused.
    const Case cases[] = {
        {"three whole blocks", 3 * kBlock, 3, 0},
        {"one block short", 3 * kBlock, 2, kCorrupt},
        {"one block over", 3 * kBlock, 4, kCorrupt},
        {"a started block counts", 2 * kBlock + 1, 3, 0},
        {"5 GiB", k5GiB, k5GiBBlocks, 0},
        {"5 GiB one short", k5GiB, k5GiBBlocks - 1, kCorrupt},
        {"empty run", 0, 0, kCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQvCompressIndexInfoSet set(kBlock);
        EXPECT_EQ(Import(set, index(c.end, c.count)).ErrorCode(), c.code);
    }
}

// Mutations of a good index set, each refused: the lookup relies on every
// rule.
TEST(CompressIndex, MalformedIndexesAreCorrupt)
{
    const Bytes good = Golden().IndexSetRecord(1).IndexRecord(0, 3 * kBlock, 100, 3500, {0, 1000, 3000}).Bytes();
    const size_t index = 32;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The patches hit the index record at 32: its size at +0, run start at +4, block count at +20,
    // compressed start at +24, compressed length at +32 and the second offset at +52.
    const Case cases[] = {
        {"offsets that do not increase", Patch(good, index + 52, 0, 4)},
        {"offsets that fall", Patch(good, index + 52, 3001, 4)},
        {"last offset at the length", Patch(good, index + 32, 3000, 4)},
        {"last offset past the length", Patch(good, index + 32, 2999, 4)},
        {"compressed range wraps", Patch(good, index + 24, UINT64_MAX - 3000, 8)},
        {"run ends before it starts", Patch(good, index + 4, 4 * kBlock, 8)},
        {"set size 31", Patch(good, 0, 31, 4)},
        {"set size 33", Patch(good, 0, 33, 4)},
        {"index size 63", Patch(good, index, 63, 4)},
        {"index size 65", Patch(good, index, 65, 4)},
        {"index count past the buffer", Patch(good, 4, 2, 4)},
        {"index count 0xFFFFFFFF", Patch(good, 4, 0xFFFFFFFF, 4)},
        // 48 + 4 * 0x40000000 wraps to 48 in 32 bits.
        {"wrapping block count", Patch(Patch(good, index, 48, 4), index + 20, 0x40000000, 4)},
        {"block count 0xFFFFFFFF", Patch(good, index + 20, 0xFFFFFFFF, 4)},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQvCompressIndexInfoSet set(kBlock);
        EXPECT_EQ(Import(set, c.bytes).ErrorCode(), kCorrupt);
    }
    // A larger size with room behind it is still refused.
    Bytes padded = Patch(good, index, 80, 4);
    // Even with 16 spare bytes present, an index whose size field says 80 is refused.
    padded.resize(padded.size() + 16, 0);
    CQvCompressIndexInfoSet set(kBlock);
    EXPECT_EQ(Import(set, padded).ErrorCode(), kCorrupt);
}

TEST(CompressIndex, AHugeCountAllocatesNothingLarge)
{
    struct LargestBlock final : IMemoryHook {
        size_t largest = 0;
        bool AllowAllocation(size_t size) override
        {
            largest = std::max(largest, size);
            return true;
        }
        void BlockAllocated(const void*, size_t) override {}
        void BlockFreed(const void*, size_t) override {}
    };
    // 4096 bytes follow the set header, which is room for only 4096 / 48 = 85 index records,
    // whatever the count claims.
    const Bytes tail(4096, 0);
    for (uint32_t count : {0xFFFFFFFFu, 0x40000000u, 0x01000000u}) {
        SCOPED_TRACE(count);
        Bytes bytes = Golden().IndexSetRecord(count).Bytes();
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        CQvCompressIndexInfoSet set(kBlock);
        LargestBlock hook;
        // The hook is installed only around Import, so it sees that call's allocations alone.
        IMemoryHook* previous = SetMemoryHook(&hook);
        const CErrorState error = Import(set, bytes);
        SetMemoryHook(previous);
        EXPECT_EQ(error.ErrorCode(), kCorrupt);
        // The largest allocation must stay under twice what 85 records need, so memory follows the
        // bytes present, not the claimed count.
        EXPECT_LT(hook.largest, 4096u / 48 * sizeof(CQvCompressIndexInfo) * 2);
    }
}

TEST(CompressIndex, AppendingOutOfMemoryLeavesTheIndex)
{
    CQvCompressIndexInfoSet set(kBlock);
    {
        test::ScopedMemoryHook hook;
        hook.FailAllocation(1);
        // When the first allocation fails, no index is left behind.
        EXPECT_EQ(set.AppendBlock(0, 100).ErrorCode(), eQvtError_OutOfMemory);
        EXPECT_EQ(set.CompressIndexInfoCount(), 0u);
    }
    {
        // The index is made, but its first offsets are not.
        test::ScopedMemoryHook hook;
        hook.FailAllocation(2);
        EXPECT_EQ(set.AppendBlock(0, 100).ErrorCode(), eQvtError_OutOfMemory);
        EXPECT_EQ(set.CompressIndexInfoCount(), 0u);
    }
    AppendBlocks(set, std::vector<uint32_t>(128, 4)); // fills the first offsets
    test::ScopedMemoryHook hook;
    hook.FailAllocation(1);
    // Once the first 128 offsets are full, the 129th block needs more room. That allocation fails,
    // and the index keeps its 128 blocks of 4 bytes, 512 in all.
    EXPECT_EQ(set.AppendBlock(128 * kBlock, 4).ErrorCode(), eQvtError_OutOfMemory);
    const CQvCompressIndexInfo& index = set.GetIndexInfo(0);
    EXPECT_EQ(index.CompressIndexCount(), 128u);
    EXPECT_EQ(index.OrigionEndStreamPosition(), 128u * kBlock);
    EXPECT_EQ(index.CompressStreamLength(), 512u);
}

TEST(CompressIndex, AppendingOutOfOrderIsAProgrammingError)
{
    // Asserts throw in this scope, so each refused append can be caught. None of them may change
    // the index.
    test::ScopedThrowingAsserts asserts;
    CQvCompressIndexInfoSet set(kBlock);
    AppendBlocks(set, {1000});
    EXPECT_THROW(static_cast<void>(set.AppendBlock(2 * kBlock, 1000)), test::AssertionFailure); // a gap
    EXPECT_THROW(static_cast<void>(set.AppendBlock(kBlock + 1, 1000)), test::AssertionFailure); // unaligned
    EXPECT_THROW(static_cast<void>(set.AppendBlock(kBlock, 0)), test::AssertionFailure);        // no bytes
    EXPECT_EQ(set.GetIndexInfo(0).CompressIndexCount(), 1u);
}

TEST(CompressIndex, ClearKeepsTheBlockSize)
{
    CQvCompressIndexInfoSet set(4096);
    AppendBlocks(set, {10, 20});
    set.Clear();
    EXPECT_EQ(set.CompressIndexInfoCount(), 0u);
    EXPECT_EQ(Export(set), Golden().IndexSetRecord(0).Bytes());
    AppendBlocks(set, {10, 20});
    // Two blocks of 4096 end at 8192, which shows that Clear kept the block size given at
    // construction.
    EXPECT_EQ(set.GetIndexInfo(0).OrigionEndStreamPosition(), 8192u);
}

} // namespace
} // namespace Qvt
