#include "Shared/Image/InfoCursor.h"
#include "Shared/Image/InfoRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Shared/Image/tests/ImageTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::kCorrupt;
constexpr int32_t kTooSmall = eQvtError_BufferTooSmall;

// The bounds checks at the edges of 32 bits. Records that do not fit are
// refused before any byte is touched, so a small real buffer stands for a
// claimed length near 2^32.
TEST(InfoCursor, RecordsPastTheBufferAreRefusedAtTheWrapEdges)
{
    struct Case {
        uint32_t bufferLength, used, size;
        bool fits;
    };
    const Case cases[] = {
        {0, 0, 40, false},
        {40, 0, 40, true},
        {40, 1, 40, false},
        {100, 60, 40, true},
        {100, 61, 40, false},
        {0x100, 0xFFFFFFF0, 40, false},         // used + size wraps to 0x18
        {0xFFFFFFFF, 0xFFFFFFF0, 16, false},    // ends at 2^32
        {0xFFFFFFFF, 0xFFFFFFFF, 1, false},
        {0xFFFFFFFF, 0xFFFFFFD7, 40, true},     // ends at 2^32 - 1
        {0x10, 0x20, 4, false},                 // used already behind the buffer
    };
    std::vector<uint8_t> bytes(256, 0xAA);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "length " << c.bufferLength << " used "
                                        << c.used << " size " << c.size);
        uint32_t used = c.used;
        CInfoReader reader(bytes.data(), c.bufferLength, used);
        EXPECT_EQ(reader.BytesLeft() >= c.size, c.fits);
        if (!c.fits) {
            EXPECT_EQ(reader.Open(c.size).ErrorCode(), kCorrupt);
            EXPECT_EQ(used, c.used);
            uint8_t out[1];
            uint32_t writeUsed = c.used;
            CInfoWriter writer(out, c.bufferLength, writeUsed);
            EXPECT_EQ(writer.Open(c.size).ErrorCode(), kTooSmall);
            EXPECT_EQ(writer.Open(c.size, kCorrupt).ErrorCode(), kCorrupt);
        } else if (c.used < bytes.size()) { // a fitting record near 2^32 is not read
            EXPECT_TRUE(reader.Open(c.size).IsntError());
            reader.Close();
            EXPECT_EQ(used, c.used + c.size);
        }
    }
}

// A count read from a record must fit into the bytes behind it at its
// nested record's smallest size; the product is taken in 64 bits, so counts
// that wrap 32 bits are refused.
TEST(InfoCursor, CountsAreCheckedAgainstTheBytesLeftWithoutWrapping)
{
    struct Case {
        uint32_t bufferLength, used, count, minSize;
        bool ok;
    };
    const Case cases[] = {
        {40, 40, 0, 32, true},
        {72, 40, 1, 32, true},
        {71, 40, 1, 32, false},
        {0xFFFFFFFF, 0, 0x40000000, 4, false},   // 2^32: 0 in 32 bits
        {0xFFFFFFFF, 0, 0x3FFFFFFF, 4, true},
        {0xFFFFFFFF, 0, 0x40000000, 32, false},
        {0xFFFFFFFF, 0, 0xFFFFFFFF, 1, true},
        {0xFFFFFFFF, 1, 0xFFFFFFFF, 1, false},
        {0xFFFFFFFF, 0, 0xFFFFFFFF, 32, false},  // 0x1FFFFFFFE0 wraps to 0xFFFFFFE0
        {0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, false},
        {0x100, 0xFFFFFFF0, 1, 1, false},        // used behind the buffer: nothing left
    };
    std::vector<uint8_t> bytes(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "length " << c.bufferLength << " used "
                                        << c.used << " count " << c.count << " x " << c.minSize);
        uint32_t used = c.used;
        CInfoReader reader(bytes.data(), c.bufferLength, used);
        EXPECT_EQ(reader.CheckCount(c.count, c.minSize).ErrorCode(), c.ok ? 0 : kCorrupt);
    }
}

// The size field of a record with a variable part against the size its own
// count gives: a count that wraps 32 bits cannot meet a small size field.
TEST(InfoCursor, VariableSizeMustMatchAndLieInsideTheBuffer)
{
    struct Case {
        uint32_t sizeField;
        uint64_t expected;
        uint32_t bufferLength;
        bool ok;
    };
    const Case cases[] = {
        {48, 48, 48, true},
        {64, 48, 64, false},                          // 16 too large, buffer long enough
        {32, 48, 64, false},
        {64, 64, 63, false},                          // right size, past the buffer
        {0, RoundRecordSize(48 + 4ull * 0x3FFFFFF4), 64, false},  // 2^32: 0 in 32 bits
        {0xFFFFFFF0, RoundRecordSize(8 + 18ull * 0xFFFFFFFF), 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size field " << c.sizeField << " expected "
                                        << c.expected << " length " << c.bufferLength);
        std::vector<uint8_t> bytes(64, 0);
        bytes[0] = static_cast<uint8_t>(c.sizeField);
        bytes[1] = static_cast<uint8_t>(c.sizeField >> 8);
        bytes[2] = static_cast<uint8_t>(c.sizeField >> 16);
        bytes[3] = static_cast<uint8_t>(c.sizeField >> 24);
        uint32_t used = 0;
        CInfoReader reader(bytes.data(), c.bufferLength, used);
        ASSERT_TRUE(reader.Open(8).IsntError());
        EXPECT_EQ(reader.ExpectSize(c.expected).ErrorCode(), c.ok ? 0 : kCorrupt);
    }
}

TEST(InfoCursor, FieldsAreLittleEndianAtOffsetsFromTheRecordStart)
{
    std::vector<uint8_t> bytes(4 + 24, 0xEE);
    uint32_t used = 4;
    CInfoWriter writer(bytes.data(), static_cast<uint32_t>(bytes.size()), used);
    ASSERT_TRUE(writer.Open(24).IsntError());
    writer.PutU32(0, 24);
    writer.PutU8(4, 0x11);
    writer.PutU16(6, 0x2233);
    writer.PutU64(8, 0x0102030405060708ull);
    writer.PutBytes(16, "ab", 2);
    writer.Close();
    EXPECT_EQ(used, 28u);
    const std::vector<uint8_t> expected = {
        0xEE, 0xEE, 0xEE, 0xEE,                          // before the record: untouched
        24, 0, 0, 0, 0x11, 0, 0x33, 0x22,                // gaps zero-filled
        8, 7, 6, 5, 4, 3, 2, 1, 'a', 'b', 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(bytes, expected);

    used = 4;
    CInfoReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()), used);
    ASSERT_TRUE(reader.OpenFixed(24).IsntError());
    EXPECT_EQ(reader.U8(4), 0x11);
    EXPECT_EQ(reader.U16(6), 0x2233);
    EXPECT_EQ(reader.U64(8), 0x0102030405060708ull);
    reader.Close();
    EXPECT_EQ(used, 28u);

    used = 4;
    CInfoReader wrongSize(bytes.data(), static_cast<uint32_t>(bytes.size()), used);
    EXPECT_EQ(wrongSize.OpenFixed(16).ErrorCode(), kCorrupt);
    EXPECT_EQ(wrongSize.OpenFixed16(24).ErrorCode(), 0);
}

TEST(InfoCursor, AFieldOutsideTheOpenRecordIsAProgrammingError)
{
    test::ScopedThrowingAsserts throwing;
    std::vector<uint8_t> bytes(64, 0);
    uint32_t used = 0;
    CInfoReader reader(bytes.data(), 64, used);
    ASSERT_TRUE(reader.Open(16).IsntError());
    EXPECT_NO_THROW(reader.U64(8));
    EXPECT_THROW(reader.U64(9), test::AssertionFailure);
    EXPECT_THROW(reader.Bytes(16, 1), test::AssertionFailure);
}

// A record of every kind of field a table states: numbers of each width
// (one stored narrower than its member), a count, two flags in one byte
// and bytes.
struct STableRecord {
    uint8_t small = 0;
    uint16_t middle = 0;
    uint64_t large = 0;
    uint32_t count = 0;
    uint16_t narrow = 0;
    bool first = false;
    bool second = false;
    uint8_t tag[3] = {};

    struct Layout {
        static constexpr uint32_t kSize = 32;
        static constexpr SInfoField<STableRecord> kFields[] = {
            Field<&STableRecord::small>(4),
            Field<&STableRecord::middle>(6, 0x1234),
            Field<&STableRecord::large>(8),
            Count<&STableRecord::count>(16),
            Field<&STableRecord::narrow, 4>(20),
            Flag<&STableRecord::first>(24, 0x01),
            Flag<&STableRecord::second>(24, 0x04),
            Bytes<&STableRecord::tag>(25),
        };
        static_assert(FieldsEnd(kFields) == 28 && FieldsEnd(kFields) <= kSize);
    };
};

TEST(InfoRecord, ATableWritesReadsAndClearsEachKindOfField)
{
    STableRecord record;
    record.small = 0x11;
    record.middle = 0x2233;
    record.large = 0x0102030405060708ull;
    record.count = 5;
    record.narrow = 0xBEEF;
    record.second = true;
    std::memcpy(record.tag, "abc", 3);

    std::vector<uint8_t> bytes(32, 0xEE);
    uint32_t used = 0;
    ASSERT_TRUE(ExportFixedRecord(32, STableRecord::Layout::kFields, record, bytes.data(), 32, used).IsntError());
    EXPECT_EQ(used, 32u);
    const std::vector<uint8_t> expected = {
        32, 0, 0, 0, 0x11, 0, 0x33, 0x22, 8, 7, 6, 5, 4, 3, 2, 1,          //
        5, 0, 0, 0, 0xEF, 0xBE, 0, 0, 0x04, 'a', 'b', 'c', 0, 0, 0, 0,     //
    };
    EXPECT_EQ(bytes, expected);
    used = 0;
    EXPECT_EQ(ExportFixedRecord(32, STableRecord::Layout::kFields, record, bytes.data(), 31, used).ErrorCode(),
              kTooSmall);

    // Flags read their own bit alone; the count is left to the record.
    bytes[24] = 0xFB;
    STableRecord read;
    uint64_t count = 0;
    used = 0;
    ASSERT_TRUE(
        ImportFixedRecord(32, STableRecord::Layout::kFields, read, bytes.data(), 32, used, &count).IsntError());
    EXPECT_EQ(used, 32u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(read.small, 0x11);
    EXPECT_EQ(read.middle, 0x2233);
    EXPECT_EQ(read.large, 0x0102030405060708ull);
    EXPECT_EQ(read.narrow, 0xBEEF);
    EXPECT_TRUE(read.first);
    EXPECT_FALSE(read.second);
    EXPECT_EQ(std::memcmp(read.tag, "abc", 3), 0);

    ClearFields(STableRecord::Layout::kFields, read);
    EXPECT_EQ(read.small, 0);
    EXPECT_EQ(read.middle, 0x1234) << "a field's value of a new record";
    EXPECT_EQ(read.large, 0u);
    EXPECT_FALSE(read.first);
    EXPECT_EQ(read.tag[0], 0);

    bytes[0] = 31;
    used = 0;
    EXPECT_EQ(ImportFixedRecord(32, STableRecord::Layout::kFields, read, bytes.data(), 32, used).ErrorCode(), kCorrupt);
}

} // namespace
} // namespace Qvt
