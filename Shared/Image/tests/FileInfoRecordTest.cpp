// The data-file records as stored: layout, the export/import protocol, and
// the refusal of crafted input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/tests/ImageTestSupport.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

using test::Golden;

using test::Export;
using test::kCorrupt;

using Bytes = std::vector<uint8_t>;

struct PlannedFile {
    uint64_t length;
    std::string path;
};

// Adds each planned file in order, so the files take consecutive stream positions. ASSERT inside
// this void helper returns only from the helper, so a failed add stops the remaining files but not
// the calling test.
void Build(CQvtFileInfoSet& set, const std::vector<PlannedFile>& files)
{
    for (const PlannedFile& file : files) {
        CQvtFileInfo* entry;
        ASSERT_TRUE(set.AddFileInfo(file.length, &entry).IsntError());
        ASSERT_TRUE(entry->SetPath(file.path.c_str()).IsntError());
    }
}

// Imports `bytes` into a fresh set; the set's outcome and bytes consumed.
CErrorState Import(CQvtFileInfoSet& set, const Bytes& bytes, uint32_t* used = nullptr)
{
    uint32_t consumed = 0;
    // An empty vector's data() may be null, so an empty buffer passes this one-byte array instead.
    // The length passed stays 0, so Import never reads that byte.
    static const uint8_t kNoBytes[1] = {};
    const CErrorState error = set.Import(bytes.empty() ? kNoBytes : bytes.data(),
                                         static_cast<uint32_t>(bytes.size()), consumed);
    if (used != nullptr)
        *used = consumed;
    return error;
}

// Each test gets the image-test fixture; no members are added.
class FileInfoRecord : public test::ImageTest {};

// An entry is a 22-byte fixed part (U32 size, U64 position, U64 length, U16 name length) plus the
// name and its NUL, rounded up to 16. For example, 9 characters give 22 + 10 = 32, which stays 32,
// and 10 characters give 33, which rounds to 48.
TEST_F(FileInfoRecord, EntrySizeIsTheNameRoundedUpTo16)
{
    struct Case {
        std::string path;
        uint32_t size;
    };
    // The empty path still needs its NUL: 23 rounds to 32. The 26-character path gives 22 + 27 =
    // 49, which rounds to 64.
    const Case cases[] = {{"", 32}, {"123456789", 32}, {"1234567890", 48}, {std::string(26, 'x'), 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        CQvtFileInfoSet set;
        Build(set, {{4096, c.path}});
        const CQvtFileInfo& entry = set.GetFileInfo(0);
        EXPECT_EQ(entry.GetSizeForExport(), c.size);
        EXPECT_EQ(Export(entry), Golden().FileEntry(0, 4096, c.path).Bytes());
    }
}

// A 40-byte set header plus one 32-byte entry gives 72. The name length 6 counts the NUL, and
// Zeros(5) supplies that NUL plus 4 padding bytes: 22 + 5 + 5 = 32.
TEST_F(FileInfoRecord, ASetOfOneFileWithAFiveCharacterPathIs72Bytes)
{
    CQvtFileInfoSet set;
    Build(set, {{0x123456789A, "a.dat"}});
    const Bytes expected = Golden()
                               .FileSet(1, 0x123456789A)
                               .U32(32).U64(0).U64(0x123456789A).U16(6).Text("a.dat").Zeros(5)
                               .Bytes();
    ASSERT_EQ(expected.size(), 72u);
    EXPECT_EQ(set.GetSizeForExport(), 72u);
    EXPECT_EQ(Export(set), expected);
}

// `used` is an in/out cursor: Export writes at it, advances it by the set's size, and refuses a
// total length that cannot hold the whole set. The empty set is covered as well.
TEST_F(FileInfoRecord, ExportFitsExactlyAndOneByteLessIsTooSmall)
{
    const std::vector<std::vector<PlannedFile>> sets = {
        {},
        {{100, "Z:\\img\\one.dat"}},
        {{1000, "one.qd0"}, {1000, "two.qd1"}, {7, std::string(200, '\xC4')}},
    };
    for (const auto& files : sets) {
        SCOPED_TRACE(files.size());
        CQvtFileInfoSet set;
        Build(set, files);
        const uint32_t size = set.GetSizeForExport();
        // A start of 13 shows that the bytes already before the cursor count against the buffer
        // length.
        for (uint32_t start : {0u, 13u}) {
            Bytes buffer(start + size, 0xEE);
            uint32_t used = start;
            ASSERT_TRUE(set.Export(buffer.data(), start + size, used).IsntError());
            EXPECT_EQ(used, start + size);
            EXPECT_EQ(Bytes(buffer.begin() + start, buffer.end()), Export(set));

            used = start;
            EXPECT_EQ(set.Export(buffer.data(), start + size - 1, used).ErrorCode(),
                      eQvtError_BufferTooSmall);
        }
    }
}

// The imported set keeps the stored positions as they are. Its max counts equal its actual counts,
// and exporting it again gives the stored bytes unchanged.
TEST_F(FileInfoRecord, ImportTakesTheStoredSetAsIs)
{
    const Bytes bytes = Golden()
                            .FileSet(2, 150)
                            .FileEntry(0, 100, "Z:\\img\\x.qd0")
                            .FileEntry(100, 50, "x.qd1")
                            .Bytes();
    CQvtFileInfoSet set;
    uint32_t used;
    ASSERT_TRUE(Import(set, bytes, &used).IsntError());
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(set.FileInfoCount(), 2u);
    EXPECT_EQ(set.MaxFileInfoCount(), 2u);
    EXPECT_EQ(set.TotalFileStreamSize(), 150u);
    EXPECT_EQ(set.MaxTotalFileStreamSize(), 150u);
    EXPECT_EQ(set.GetFileInfo(1).StreamPosition(), 100u);
    EXPECT_EQ(set.GetFileInfo(1).StreamLength(), 50u);
    EXPECT_STREQ(set.GetFileInfo(0).Path(), "Z:\\img\\x.qd0");
    for (uint32_t i = 0; i < 2; ++i) {
        // Imported entries get no max size, unlike entries added through AddFileInfo.
        EXPECT_EQ(set.GetFileInfo(i).FileMaxSize(), 0u);
        EXPECT_EQ(set.GetFileInfo(i).Owner(), &set);
    }
    EXPECT_EQ(Export(set), bytes);
}

TEST_F(FileInfoRecord, ImportThenExportGivesTheSameBytesForRandomSets)
{
    // A fixed seed makes every round repeatable, so a failing round number can be rerun.
    std::mt19937 random(14);
    for (int round = 0; round < 200; ++round) {
        CQvtFileInfoSet made;
        const int count = std::uniform_int_distribution<int>(0, 6)(random);
        for (int i = 0; i < count; ++i) {
            const uint64_t length = std::uniform_int_distribution<uint64_t>(0, 1ull << 40)(random);
            std::string path(std::uniform_int_distribution<size_t>(0, 300)(random), ' ');
            for (char& c : path)
                c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
            CQvtFileInfo* entry;
            ASSERT_TRUE(made.AddFileInfo(length, &entry).IsntError());
            ASSERT_TRUE(entry->SetPath(path.c_str()).IsntError());
        }
        const Bytes bytes = Export(made);
        CQvtFileInfoSet imported;
        uint32_t used;
        ASSERT_TRUE(Import(imported, bytes, &used).IsntError()) << "round " << round;
        ASSERT_EQ(used, bytes.size());
        ASSERT_EQ(Export(imported), bytes) << "round " << round;
    }
}

TEST_F(FileInfoRecord, AnEmptyBufferIsCorrupt)
{
    CQvtFileInfoSet set;
    EXPECT_EQ(Import(set, {}).ErrorCode(), kCorrupt);
}

// Each entry's name holds exactly one NUL, as its last byte.
TEST_F(FileInfoRecord, NameMustEndInItsOnlyNul)
{
    struct Case {
        std::string name; // the stored name bytes, NUL included where present
        bool ok;
    };
    const Case cases[] = {
        {std::string("a.qd0\0", 6), true},
        {std::string("\0", 1), true},
        {std::string("a.qd0", 5), false},
        {std::string("a.\0qd0", 6), false},
        {std::string("a.qd0\0\0", 7), false},
        {std::string("\0a.qd0\0", 7), false},
        {std::string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        Golden golden;
        // The entry size field uses the same rounding as above: 22 fixed bytes plus the stored
        // name bytes, rounded up to 16. Only the placement of NUL bytes inside the name decides
        // each case.
        golden.FileSet(1, 10).U32((22 + c.name.size() + 15) / 16 * 16).U64(0).U64(10);
        golden.U16(static_cast<uint16_t>(c.name.size())).Text(c.name).PadFrom(40);
        CQvtFileInfoSet set;
        EXPECT_EQ(Import(set, golden.Bytes()).ErrorCode(), c.ok ? 0 : kCorrupt);
    }
}

// Mutations of a good two-entry set, each of which must be refused.
TEST_F(FileInfoRecord, MalformedRecordsAreCorrupt)
{
    // Layout: a 40-byte set header, then two 32-byte entries at 40 and 72, 104 bytes in all.
    const Bytes good = Golden()
                           .FileSet(2, 150)
                           .FileEntry(0, 100, "x.qd0")     // 32 bytes at 40
                           .FileEntry(100, 50, "x.qd1")    // 32 bytes at 72
                           .Bytes();
    // Both helpers take the vector by value, so every case mutates its own copy of `good`.
    auto patch32 = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    auto withTail = [](Bytes b, size_t n) {
        b.resize(b.size() + n, 0);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // A set size of 41 or 24 differs from the 40-byte header. 16 is below the 22-byte fixed part.
    // 48 with 16 extra bytes fits the buffer but exceeds the 32 bytes the name needs. The cut at
    // 72 + 21 ends one byte short of the fixed part. Offset 72 + 20 is the second entry's name
    // length, set here to 0xFFFF.
    const Case cases[] = {
        {"set size field 41", patch32(good, 0, 41)},
        {"set size field 24", patch32(good, 0, 24)},
        {"set record cut short", Bytes(good.begin(), good.begin() + 39)},
        {"entry size 16 too large", withTail(patch32(good, 72, 48), 16)},
        {"entry size 16 too small", patch32(good, 72, 16)},
        {"entry past the buffer", Bytes(good.begin(), good.end() - 1)},
        {"entry fixed part cut short", Bytes(good.begin(), good.begin() + 72 + 21)},
        {"name length past the record", withTail(patch32(good, 72 + 20, 0x0000FFFF), 16)},
        {"one entry more than stored", patch32(good, 4, 3)},
        {"count 0x40000000", patch32(good, 4, 0x40000000)},
        {"count 0xFFFFFFFF", patch32(good, 4, 0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQvtFileInfoSet set;
        EXPECT_EQ(Import(set, c.bytes).ErrorCode(), kCorrupt);
    }
}

// Crafted counts are refused before the list is sized by them.
TEST_F(FileInfoRecord, AHugeCountAllocatesNothingLarge)
{
    // The hook lets every allocation through and only records the largest size requested.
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
    // Each entry takes at least 32 bytes, so the 999 zero blocks after the header can never hold
    // 1000 entries, let alone the larger counts. A list sized from any of these counts before
    // checking would exceed the bound below.
    for (uint32_t count : {0x40000000u, 0x08000000u, 0xFFFFFFFFu, 1000u}) {
        SCOPED_TRACE(count);
        const Bytes bytes = Golden().FileSet(count, 0).Zeros(32 * 999).Bytes();
        CQvtFileInfoSet set;
        LargestBlock hook;
        IMemoryHook* previous = SetMemoryHook(&hook);
        const CErrorState error = Import(set, bytes);
        // The old hook is restored before the EXPECTs, so their own allocations are not measured.
        SetMemoryHook(previous);
        EXPECT_EQ(error.ErrorCode(), kCorrupt);
        EXPECT_LT(hook.largest, 1000u * sizeof(CQvtFileInfo) + 4096);
    }
}

// Entries must cut the stream into consecutive pieces from 0 on.
TEST_F(FileInfoRecord, EntriesMustBeContiguousFromZero)
{
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> entries; // position, length
        bool ok;
    };
    // A zero-length entry at 150 followed by one at 150 is contiguous. UINT64_MAX - 1 + 1 reaches
    // exactly UINT64_MAX, while UINT64_MAX + 1 would wrap past 2^64.
    const Case cases[] = {
        {"contiguous", {{0, 100}, {100, 50}, {150, 0}, {150, 1}}, true},
        {"first not at 0", {{1, 100}}, false},
        {"gap", {{0, 100}, {101, 50}}, false},
        {"overlap", {{0, 100}, {99, 50}}, false},
        {"reaches 2^64 - 1", {{0, UINT64_MAX - 1}, {UINT64_MAX - 1, 1}}, true},
        {"runs past 2^64", {{0, UINT64_MAX}, {UINT64_MAX, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Golden golden;
        // The set's total field is 0 in every case, yet the contiguous cases are still expected to
        // import.
        golden.FileSet(static_cast<uint32_t>(c.entries.size()), 0);
        for (const auto& [position, length] : c.entries)
            golden.FileEntry(position, length, "d.qd0");
        CQvtFileInfoSet set;
        EXPECT_EQ(Import(set, golden.Bytes()).ErrorCode(), c.ok ? 0 : kCorrupt);
    }
}

TEST_F(FileInfoRecord, ARecordPastTheBufferIsRefusedWithUsedNear2To32)
{
    const Bytes bytes = Golden().FileSet(0, 0).Bytes();
    // 0xFFFFFFD8 is 2^32 - 40, so the 40-byte header from 0xFFFFFFD8 + 1 ends at 2^32 + 1. In 32
    // bits that sum wraps to 1, which a wrapping check would take as inside the claimed 0xFFFFFFFF
    // bytes.
    for (uint32_t used : {0xFFFFFFF0u, 0xFFFFFFD8u + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(used);
        CQvtFileInfoSet set;
        uint32_t at = used;
        // Only the check runs: the claimed buffer is never read.
        EXPECT_EQ(set.Import(bytes.data(), 0xFFFFFFFF, at).ErrorCode(), kCorrupt);
    }
}

// After Clear, the export must equal that of a newly constructed set, and the next added file
// starts again at stream position 0.
TEST_F(FileInfoRecord, ClearGivesANewSet)
{
    CQvtFileInfoSet set;
    Build(set, {{100, "a"}, {50, "b"}});
    const Bytes fresh = Export(CQvtFileInfoSet());
    set.Clear();
    EXPECT_EQ(set.FileInfoCount(), 0u);
    EXPECT_EQ(set.MaxFileInfoCount(), 0u);
    EXPECT_EQ(Export(set), fresh);

    CQvtFileInfo* entry;
    ASSERT_TRUE(set.AddFileInfo(30, &entry).IsntError());
    EXPECT_EQ(entry->StreamPosition(), 0u);
    EXPECT_EQ(set.TotalFileStreamSize(), 30u);
}

// Added files sit back to back at 0, 1000, 2000 and 3000, giving a total of 3007. Each file's max
// size equals its length.
TEST_F(FileInfoRecord, AddFileInfoLaysFilesOutBackToBack)
{
    CQvtFileInfoSet set;
    Build(set, {{1000, "a"}, {1000, "b"}, {1000, "c"}, {7, "d"}});
    EXPECT_EQ(set.FileInfoCount(), 4u);
    EXPECT_EQ(set.MaxFileInfoCount(), 4u);
    EXPECT_EQ(set.TotalFileStreamSize(), 3007u);
    EXPECT_EQ(set.MaxTotalFileStreamSize(), 3007u);
    for (uint32_t i = 0; i < 4; ++i) {
        const CQvtFileInfo& entry = set.GetFileInfo(i);
        EXPECT_EQ(entry.StreamPosition(), 1000u * i);
        EXPECT_EQ(entry.FileMaxSize(), entry.StreamLength());
        EXPECT_EQ(entry.Owner(), &set);
    }
}

TEST_F(FileInfoRecord, AddFileInfoOutOfMemoryLeavesTheSet)
{
    CQvtFileInfoSet set;
    // With the initial room full, the fourth add must grow the list, and FailAllocation(1) makes
    // that allocation fail.
    Build(set, {{1, "a"}, {2, "b"}, {3, "c"}}); // the initial room of three
    test::ScopedMemoryHook hook;
    hook.FailAllocation(1);
    // The out-pointer is preset to a real entry to show that a failed add sets it to null. The
    // count and total stay at 3 and 1 + 2 + 3 = 6.
    CQvtFileInfo* entry = &set.GetFileInfo(0);
    EXPECT_EQ(set.AddFileInfo(4, &entry).ErrorCode(), eQvtError_OutOfMemory);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(set.FileInfoCount(), 3u);
    EXPECT_EQ(set.TotalFileStreamSize(), 6u);
}

TEST_F(FileInfoRecord, APathThatTheNameLengthCannotHoldIsRefused)
{
    CQvtFileInfoSet set;
    CQvtFileInfo* entry;
    ASSERT_TRUE(set.AddFileInfo(1, &entry).IsntError());
    // kMaxPathLength characters is the longest path accepted. One more is refused, and the earlier
    // path is kept. The longest path also survives an export and import.
    const std::string longest(CQvtFileInfo::kMaxPathLength, 'p');
    EXPECT_TRUE(entry->SetPath(longest.c_str()).IsntError());
    EXPECT_EQ(entry->SetPath((longest + "p").c_str()).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(std::string(entry->Path()), longest);

    CQvtFileInfoSet imported;
    ASSERT_TRUE(Import(imported, Export(set)).IsntError());
    EXPECT_EQ(std::string(imported.GetFileInfo(0).Path()), longest);
}

} // namespace
} // namespace Qvt
