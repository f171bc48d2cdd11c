// The scrambled blob of the driver's registry values, checked against an
// unscrambler written from the format's table and zlib's CRC-32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Kernel/KernelClock.h"
#include "QvtDriver/QvtDriverNT/ScrambledBlob.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"

namespace Qvt {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Word(const Bytes& record, size_t i)
{
    // Little-endian word `i`; the top byte is widened first so that shifting it by 24 cannot reach
    // the sign bit of an int.
    return record[4 * i] | record[4 * i + 1] << 8 | record[4 * i + 2] << 16 | uint32_t{record[4 * i + 3]} << 24;
}

void SetWord(Bytes& record, size_t i, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        record[4 * i + b] = static_cast<uint8_t>(value >> (8 * b));
}

// The plain record: every stored word after the first XOR the stored word
// before it; word 0 becomes 0.
Bytes Unscramble(const Bytes& stored)
{
    Bytes plain(stored.size());
    for (size_t i = 0; i < stored.size() / 4; ++i)
        SetWord(plain, i, Word(stored, i) ^ Word(stored, i == 0 ? 0 : i - 1));
    return plain;
}

// The stored form of a plain record under a seed.
Bytes Scramble(const Bytes& plain, uint32_t seed)
{
    Bytes stored(plain.size());
    uint32_t chain = seed;
    // Unlike WriteScrambledValue, the chain starts at word 0, so stored word 0 is the seed XOR
    // plain word 0, which equals the seed when that word is zero.
    for (size_t i = 0; i < plain.size() / 4; ++i) {
        chain ^= Word(plain, i);
        SetWord(stored, i, chain);
    }
    return stored;
}

uint32_t ZlibCrc(const Bytes& bytes)
{
    // A start value of zero gives the standard CRC-32 of the whole buffer.
    return static_cast<uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

Bytes Save(const Bytes& payload)
{
    CArray<uint8_t, 1> record;
    uint32_t total = 0;
    EXPECT_TRUE(SaveScrambledBlob(payload.data(), static_cast<uint32_t>(payload.size()), record, total).IsntError());
    // Only the `total` bytes the call reports form the record.
    return Bytes(record.Data(), record.Data() + total);
}

CErrorState Load(const Bytes& record, Bytes& payload)
{
    CArray<uint8_t, 1> out;
    uint32_t length = 0;
    const CErrorState result =
        LoadScrambledBlob(record.data(), static_cast<uint32_t>(record.size()), out, length);
    // A failed load leaves `payload` empty, so no stale bytes pass for a payload.
    payload.assign(out.Data(), out.Data() + (result.IsntError() ? length : 0));
    return result;
}

class ScrambledBlobTest : public test::DriverTest {};

TEST_F(ScrambledBlobTest, GoldenRecordsOfZeroAndFiveBytes)
{
    const struct {
        Bytes payload;
        // The CRC is taken over these bytes, with word 2 still zero; an empty payload gives 12
        // bytes and five bytes give 20.
        Bytes plainWithoutCrc; // words 0 and 2 zero
    } cases[] = {
        {{}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{'h', 'e', 'l', 'l', 'o'},
         {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.size());
        const Bytes stored = Save(c.payload);
        ASSERT_EQ(stored.size(), c.plainWithoutCrc.size());
        Bytes plain = Unscramble(stored);
        EXPECT_EQ(Word(plain, 2), ZlibCrc(c.plainWithoutCrc));
        SetWord(plain, 2, 0);
        EXPECT_EQ(plain, c.plainWithoutCrc);

        // The loaded vector starts out non-empty to show that Load replaces its contents.
        Bytes loaded{1, 2, 3};
        EXPECT_TRUE(Load(stored, loaded).IsntError());
        EXPECT_EQ(loaded, c.payload);
    }
}

TEST_F(ScrambledBlobTest, RecordsThisProgramDidNotWriteLoadToo)
{
    Bytes plain = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0};
    SetWord(plain, 2, ZlibCrc(plain));
    Bytes payload;
    // A hand-built record under another seed loads, so the loader reads any seed from word 0.
    EXPECT_TRUE(Load(Scramble(plain, 0xDEADBEEF), payload).IsntError());
    EXPECT_EQ(payload, (Bytes{'a', 'b', 'c'}));
}

// A change to stored word i alters unchained plain words i and i+1, so the CRC or the length check
// must catch it.
TEST_F(ScrambledBlobTest, EveryChangedByteIsRefused)
{
    const Bytes stored = Save({1, 2, 3, 4, 5, 6, 7});
    for (size_t i = 0; i < stored.size(); ++i) {
        for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes changed = stored;
            changed[i] ^= flip;
            Bytes payload;
            EXPECT_EQ(Load(changed, payload), CErrorState(eQvtError_RegistryValue)) << "byte " << i;
        }
    }
}

TEST_F(ScrambledBlobTest, BadSizesAndLengthsAreRefusedWithoutReadingPastTheRecord)
{
    // Each record is exactly as long as said (ASan sees any read past it).
    for (const uint32_t total : {0u, 4u, 8u, 10u, 13u}) {
        SCOPED_TRACE(total);
        Bytes record(total, 0);
        Bytes payload;
        EXPECT_EQ(Load(record, payload), CErrorState(eQvtError_RegistryValue));
    }
    // A 12-byte record whose length word says almost 4 GiB: 12 + n rounded up
    // wraps to 12 in 32 bits.
    for (const uint32_t n : {0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        Bytes plain(12, 0);
        SetWord(plain, 1, n);
        // The CRC is valid, so only the size check can refuse the record; for 0xFFFFFFFF, 12 + n +
        // 3 rounded down to four is 0x10000000C, which is 12 in 32 bits.
        SetWord(plain, 2, ZlibCrc(Bytes{0, 0, 0, 0, plain[4], plain[5], plain[6], plain[7], 0, 0, 0, 0}));
        Bytes payload;
        EXPECT_EQ(Load(Scramble(plain, 0x12345678), payload), CErrorState(eQvtError_RegistryValue));
    }
    // Length 4 in a record with room for 8.
    Bytes plain(20, 0);
    SetWord(plain, 1, 4);
    SetWord(plain, 2, ZlibCrc(plain));
    Bytes payload;
    EXPECT_EQ(Load(Scramble(plain, 1), payload), CErrorState(eQvtError_RegistryValue));
}

TEST_F(ScrambledBlobTest, TwoSavesOneClockTickApartDifferInEveryWordAndLoadAlike)
{
    Nt::Host::CScopedClock clock(Nt::Host::EClockMode::Manual);
    const Bytes payload(37, 0x5A);
    const Bytes first = Save(payload);
    // One tick is expected to change the seed; since every stored word is the seed XOR a chain of
    // plain words, a different seed changes each word.
    Nt::Host::AdvanceClock(Nt::kTimeIncrement);
    const Bytes second = Save(payload);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size() / 4; ++i)
        EXPECT_NE(Word(first, i), Word(second, i)) << "word " << i;
    Bytes a, b;
    EXPECT_TRUE(Load(first, a).IsntError());
    EXPECT_TRUE(Load(second, b).IsntError());
    EXPECT_EQ(a, payload);
    EXPECT_EQ(b, payload);
}

TEST_F(ScrambledBlobTest, PayloadsOfEveryLengthRoundTrip)
{
    // Lengths 0 to 70 cover every padding remainder many times, and the data depends on the
    // length, so each payload differs.
    for (uint32_t length = 0; length <= 70; ++length) {
        Bytes data(length);
        for (uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + length);
        const Bytes stored = Save(data);
        EXPECT_EQ(stored.size(), ScrambledBlobSize(length));
        Bytes loaded;
        EXPECT_TRUE(Load(stored, loaded).IsntError());
        EXPECT_EQ(loaded, data);
    }
}

} // namespace
} // namespace Qvt
