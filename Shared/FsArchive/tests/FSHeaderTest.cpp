// The three header kinds: what each accepts from memory and from a stream,
// their checksum, long names, the end of the stream and the 4 GiB limit.
#include <gtest/gtest.h>

#include <memory>

#include "Base/LittleEndian.h"
#include "Shared/FsArchive/CipherStream.h"
#include "Shared/FsArchive/FSHeader.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace Qvt {
namespace {

using test::CMemoryStream;

// Selects which header class NewHeader builds. BASE is the plain CFSHeader, so only the checks
// shared by every kind apply to it.
enum Kind { BASE, MAIN, EXTENDED, MEMBER };

// Returns an owning pointer to the header class for `kind`. BASE, and any value the switch does
// not list, falls to the default and gets a plain CFSHeader.
std::unique_ptr<CFSHeader> NewHeader(Kind kind)
{
    switch (kind) {
    case MAIN:
        return std::make_unique<CFSMainHeader>();
    case EXTENDED:
        return std::make_unique<CFSMainHeaderEx>();
    case MEMBER:
        return std::make_unique<CFSMemberHeader>();
    default:
        return std::make_unique<CFSHeader>();
    }
}

// The checksum over the bytes with the field taken as zero, stored.
void Rechecksum(std::vector<uint8_t>& bytes)
{
    // The 16-bit field at offsets 8–9 is zeroed first so the CRC is taken as if the field were
    // zero, as the checksum test below expects. Without this, whatever checksum was already stored
    // would feed into the new one.
    StoreLE16(bytes.data() + 8, 0);
    StoreLE16(bytes.data() + 8, CalcCRC16(bytes.data(), bytes.size()));
}

// Header bytes: `length` bytes with the length field, the magic, version 1
// at offset 32 (which a main header needs) and a correct checksum. A member
// header's last byte is its name's NUL.
std::vector<uint8_t> HeaderBytes(uint32_t length, uint32_t magic)
{
    // The buffer has at least 40 bytes so the stores at offsets 0–35 stay inside it even for short
    // lengths. The resize below then cuts it back. For example, length 31 gives a 40-byte buffer,
    // the version is written at 32–35, and the cut to 31 bytes drops it.
    std::vector<uint8_t> bytes(std::max<uint32_t>(length, 40), 0);
    StoreLE32(bytes.data(), length);
    StoreLE32(bytes.data() + 4, magic);
    StoreLE32(bytes.data() + 32, 1);
    // Letters fill offsets 64 up to the last byte but not the last byte itself, which stays 0. For
    // length 665, bytes 64..663 are letters and byte 664 is the NUL. For lengths of 65 or less the
    // loop does nothing.
    for (uint32_t i = 64; i + 1 < length; ++i)
        bytes[i] = static_cast<uint8_t>('a' + i % 26);
    bytes.resize(length);
    // The checksum field ends at offset 9, so buffers shorter than 10 bytes are left without a
    // checksum.
    if (length >= 10)
        Rechecksum(bytes);
    return bytes;
}

// Writing a member named "name" gives 64 fixed bytes, 4 name bytes and a NUL, which is 69 bytes in
// all. The stored value must equal the CRC-16 of all 69 bytes with the field zeroed, and must
// match what GetChecksum reports.
TEST(FSHeaderChecksum, CoversTheWholeHeaderWithTheFieldTakenAsZero)
{
    CFSMemberHeader header;
    ASSERT_TRUE(header.Init("name", 0, 0).IsntError());
    CMemoryStream stream;
    ASSERT_TRUE(header.Write(stream, 0).IsntError());
    std::vector<uint8_t> bytes = stream.bytes;
    ASSERT_EQ(bytes.size(), 69u);
    const uint16_t stored = LoadLE16(bytes.data() + 8);
    StoreLE16(bytes.data() + 8, 0);
    EXPECT_EQ(stored, CalcCRC16(bytes.data(), bytes.size()));
    EXPECT_EQ(header.GetChecksum(), stored);
    // The name's NUL is covered too.
    bytes[68] = 1;
    EXPECT_NE(stored, CalcCRC16(bytes.data(), bytes.size()));
}

// One validation case: `what` names the test, `kind` picks the class, `length` and `magic` feed
// HeaderBytes, and `result` is the expected error code, where 0 means accepted.
struct ValidationCase {
    const char* what;
    Kind kind;
    uint32_t length;
    uint32_t magic;
    int32_t result;
    // Applied after the checksum is made; `rechecksum` makes it fresh again.
    void (*mutate)(std::vector<uint8_t>&) = nullptr;
    // False leaves the mutated bytes under the old checksum, so the case checks that a stale
    // checksum is rejected.
    bool rechecksum = true;
};

void Version2(std::vector<uint8_t>& b) { StoreLE32(b.data() + 32, 2); }
// On a member header the last byte is the NUL, so XOR with 0x40 leaves the name without a
// terminator.
void FlipLastByte(std::vector<uint8_t>& b) { b.back() ^= 0x40; }
void ReservedByte(std::vector<uint8_t>& b) { b[20] = 1; }

class FSHeaderValidation : public testing::TestWithParam<ValidationCase> {};

// Assign must give exactly `result`. The header counts as empty exactly when it was refused. On
// success, Data() over GetLength() bytes must reproduce the input byte for byte.
TEST_P(FSHeaderValidation, FromMemory)
{
    const ValidationCase& c = GetParam();
    std::vector<uint8_t> bytes = HeaderBytes(c.length, c.magic);
    if (c.mutate != nullptr) {
        c.mutate(bytes);
        if (c.rechecksum)
            Rechecksum(bytes);
    }
    auto header = NewHeader(c.kind);
    EXPECT_EQ(header->Assign(bytes.data(), static_cast<uint32_t>(bytes.size())).ErrorCode(), c.result);
    EXPECT_EQ(header->IsEmpty(), c.result != 0);
    if (c.result == 0) {
        EXPECT_EQ(std::vector<uint8_t>(header->Data(), header->Data() + header->GetLength()), bytes);
    }

    // The same from a stream, at an offset, with bytes after it.
    CMemoryStream stream(std::vector<uint8_t>(1000, 0x5A));
    stream.SetPosition(1000);
    ASSERT_TRUE(stream.Write(static_cast<uint32_t>(bytes.size()), bytes.data()).IsntError());
    ASSERT_TRUE(stream.Write(300, std::vector<uint8_t>(300, 0x5A).data()).IsntError());
    EXPECT_EQ(header->Read(stream, 1000).ErrorCode(), c.result);
}

constexpr uint32_t kMain = FS_MAIN_HEADER_MAGIC;
constexpr uint32_t kEx = FS_MAIN_HEADER_EX_MAGIC;
constexpr uint32_t kMember = FS_MEMBER_HEADER_MAGIC;
// Success is code 0, which FromMemory relies on when it expects IsEmpty() to equal `result != 0`.
constexpr int32_t kOk = 0;
constexpr int32_t kBad = eQvtError_HeaderMalformed;

// From these cases: the base accepts lengths 32..65536 and any of the three magics, and refuses
// unknown magics and stale checksums while ignoring byte 20. A main header must be exactly 212
// bytes with version 1. An extended header needs at least 44 bytes. A member header needs at least
// 65 bytes and a NUL last byte. "main, stale checksum" expects HeaderMalformed, not UnknownFormat,
// so the checksum failure is expected to win over the version.
INSTANTIATE_TEST_SUITE_P(
    Cases, FSHeaderValidation,
    testing::Values(
        // The base: length range, any kind's magic, checksum.
        ValidationCase{"length 31", BASE, 31, kMember, kBad}, ValidationCase{"length 32", BASE, 32, kMember, kOk},
        ValidationCase{"length 65536", BASE, 65536, kEx, kOk},
        ValidationCase{"length 65537", BASE, 65537, kEx, kBad},
        ValidationCase{"unknown magic", BASE, 64, 0xF0C05A12, kBad},
        ValidationCase{"stale checksum", BASE, 64, kEx, kBad, FlipLastByte, false},
        ValidationCase{"reserved bytes are not looked at", BASE, 64, kEx, kOk, ReservedByte},
        // Each magic passes in each kind that has room for its fields.
        ValidationCase{"main", MAIN, 212, kMain, kOk}, ValidationCase{"main, extended magic", MAIN, 212, kEx, kOk},
        ValidationCase{"main, member magic", MAIN, 212, kMember, kOk},
        ValidationCase{"main, version 2", MAIN, 212, kMain, eQvtError_UnknownFormat, Version2},
        ValidationCase{"main, 211 bytes", MAIN, 211, kMain, kBad},
        ValidationCase{"main, 213 bytes", MAIN, 213, kMain, kBad},
        ValidationCase{"main, stale checksum", MAIN, 212, kMain, kBad, Version2, false},
        ValidationCase{"extended", EXTENDED, 44, kEx, kOk},
        ValidationCase{"extended, main magic", EXTENDED, 44, kMain, kOk},
        ValidationCase{"extended, member magic", EXTENDED, 44, kMember, kOk},
        ValidationCase{"extended, 43 bytes", EXTENDED, 43, kEx, kBad},
        ValidationCase{"extended, 65536 bytes", EXTENDED, 65536, kEx, kOk},
        ValidationCase{"member, empty name", MEMBER, 65, kMember, kOk},
        ValidationCase{"member, main magic", MEMBER, 65, kMain, kOk},
        ValidationCase{"member, extended magic", MEMBER, 100, kEx, kOk},
        ValidationCase{"member, 64 bytes", MEMBER, 64, kMember, kBad},
        ValidationCase{"member, 600-byte name", MEMBER, 665, kMember, kOk},
        ValidationCase{"member, longest name", MEMBER, 65536, kMember, kOk},
        ValidationCase{"member, unterminated name", MEMBER, 665, kMember, kBad, FlipLastByte}),
    [](const testing::TestParamInfo<ValidationCase>& info) {
        // GoogleTest parameter names may hold only letters, digits and underscores, so every other
        // character becomes '_'. For example, "length 31" becomes "length_31".
        std::string name;
        for (const char* p = info.param.what; *p != 0; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The length field says 212, but Assign is given fewer bytes. It must refuse rather than read past
// the given size: 211 bytes is one short, 3 bytes does not even cover the 4-byte length field, and
// a null buffer has nothing.
TEST(FSHeader, AssignStopsAtTheBufferItIsGiven)
{
    const auto bytes = HeaderBytes(212, kMain);
    CFSMainHeader header;
    EXPECT_EQ(header.Assign(bytes.data(), 211), CErrorState(kBad));
    EXPECT_EQ(header.Assign(bytes.data(), 3), CErrorState(kBad));
    EXPECT_EQ(header.Assign(nullptr, 0), CErrorState(kBad));
    EXPECT_TRUE(header.Assign(bytes.data(), 212).IsntError());
    // 1 is the version HeaderBytes writes at offset 32.
    EXPECT_EQ(header.GetVersion(), 1u);
}

// A 600-byte name makes a 64 + 600 + 1 = 665-byte header. The first read asks for 512 bytes, finds
// the length field says more, and reads all 665 bytes again from the same offset, as the recorded
// transfers show.
TEST(FSHeader, ReadTakesALongHeaderInASecondReadAndRefusesBytesPastTheEnd)
{
    CFSMemberHeader written;
    const std::string name(600, 'n');
    ASSERT_TRUE(written.Init(name.c_str(), 0x5A5A1234, 0x20).IsntError());
    written.SetLink(777);
    CMemoryStream stream(std::vector<uint8_t>(100, 0));
    ASSERT_TRUE(written.Write(stream, 100).IsntError());
    // 100 filler bytes plus the 665-byte header gives 765.
    ASSERT_EQ(stream.bytes.size(), 765u);

    CFSMemberHeader read;
    // Clearing the transfers leaves only Read's own requests to compare.
    stream.transfers.clear();
    ASSERT_TRUE(read.Read(stream, 100).IsntError());
    EXPECT_EQ(stream.transfers, (std::vector<CMemoryStream::Transfer>{{'R', 100, 512}, {'R', 100, 665}}));
    EXPECT_EQ(read.GetName(), name);
    EXPECT_EQ(read.GetLink(), 777u);
    EXPECT_EQ(read.GetDateTime(), 0x5A5A1234u);
    EXPECT_EQ(read.GetAttributes(), 0x20u);

    // One byte short, in the second read or in the first.
    stream.bytes.resize(764);
    EXPECT_EQ(read.Read(stream, 100), CErrorState(kBad));
    EXPECT_TRUE(read.IsEmpty());
    CFSMainHeaderEx ex;
    ASSERT_TRUE(ex.Init().IsntError());
    CMemoryStream small;
    ASSERT_TRUE(ex.Write(small, 0).IsntError());
    // 43 bytes is one short of the 44 an extended header needs. The empty stream after it has no
    // header at all.
    small.bytes.resize(43);
    EXPECT_EQ(ex.Read(small, 0), CErrorState(kBad));
    small.bytes.clear();
    EXPECT_EQ(ex.Read(small, 0), CErrorState(kBad));

    // A main header that ends the file reads although 512 bytes were asked.
    CFSMainHeader main;
    ASSERT_TRUE(main.Init().IsntError());
    // The main header is written after 70000 filler bytes, so its 212 bytes end the stream.
    // Reading at 70000 must succeed even though the first 512-byte request runs past the end.
    CMemoryStream tail(std::vector<uint8_t>(70000, 0xCC));
    ASSERT_TRUE(main.Write(tail, 70000).IsntError());
    CFSMainHeader back;
    EXPECT_TRUE(back.Read(tail, tail.bytes.size() - 212).IsntError());
}

// The second Write goes to the same offset after the level and link change. Read accepts it only
// if that Write stored a checksum matching the new fields.
TEST(FSHeader, WriteComputesTheChecksumEachTime)
{
    CFSMainHeaderEx header;
    ASSERT_TRUE(header.Init().IsntError());
    CMemoryStream stream;
    ASSERT_TRUE(header.Write(stream, 0).IsntError());
    header.SetLevel(3);
    header.SetLink(44);
    ASSERT_TRUE(header.Write(stream, 0).IsntError());
    CFSMainHeaderEx back;
    ASSERT_TRUE(back.Read(stream, 0).IsntError());
    EXPECT_EQ(back.GetLevel(), 3);
    EXPECT_EQ(back.GetLink(), 44u);
}

// Offsets of 2^32 and above are refused with OutOfRange before any transfer is made. An offset of
// 2^32 − 212 is accepted, so the header ends exactly at 2^32.
TEST(FSHeader, OffsetsFrom4GiBAreRefused)
{
    CFSMainHeader header;
    ASSERT_TRUE(header.Init().IsntError());
    CMemoryStream stream;
    stream.discard = true;
    const uint64_t limit = uint64_t{1} << 32;
    EXPECT_EQ(header.Write(stream, limit), CErrorState(eQvtError_OutOfRange));
    EXPECT_EQ(header.Write(stream, limit + 512), CErrorState(eQvtError_OutOfRange));
    EXPECT_TRUE(stream.transfers.empty());
    EXPECT_TRUE(header.Write(stream, limit - 212).IsntError());
    EXPECT_EQ(stream.transfers, (std::vector<CMemoryStream::Transfer>{{'W', limit - 212, 212}}));
    EXPECT_EQ(header.Read(stream, limit), CErrorState(eQvtError_OutOfRange));
    // A CFSHeader that was never given any bytes cannot be written.
    EXPECT_EQ(CFSHeader().Write(stream, 0), CErrorState(eQvtError_InvalidArgument));
}

// 64 fixed bytes + 65471 name bytes + 1 NUL = 65536, the largest length the base accepts. One more
// character makes Init refuse the name.
TEST(FSHeader, MemberNamesUpTo65471Bytes)
{
    CFSMemberHeader header;
    const std::string longest(CFSMemberHeader::kMaxNameLength, 'x');
    ASSERT_TRUE(header.Init(longest.c_str(), 0, 0).IsntError());
    EXPECT_EQ(header.GetLength(), 65536u);
    EXPECT_EQ(header.Init((longest + "x").c_str(), 0, 0), CErrorState(eQvtError_InvalidArgument));
}

class FSHeaderThroughCipher : public test::ArchiveTest {};

TEST_F(FSHeaderThroughCipher, RoundTripsAtAnyOffset)
{
    // The member is written and read through the cipher at 70044, inside a 70000-byte file that
    // the write extends. The name must come back unchanged, and the 0x10 attribute must make
    // IsFolder true.
    CCipherContext context;
    test::MakeAESContext(context);
    CCipherStream cipher;
    ASSERT_TRUE(cipher.Init(context).IsntError());
    auto* file = new CMemoryStream(test::PatternBytes(70000, 1));
    cipher.Attach(file);
    CFSMemberHeader member;
    ASSERT_TRUE(member.Init("folder\\file.txt", 1, 0x10).IsntError());
    ASSERT_TRUE(member.Write(cipher, 70000 + 44).IsntError());
    CFSMemberHeader back;
    ASSERT_TRUE(back.Read(cipher, 70000 + 44).IsntError());
    EXPECT_STREQ(back.GetName(), "folder\\file.txt");
    EXPECT_TRUE(back.IsFolder());
    // Read as plain bytes it is no header.
    EXPECT_EQ(back.Read(*file, 70000 + 44), CErrorState(kBad));
}

} // namespace
} // namespace Qvt
