// The headers of the control file one by one: the common prefix and its
// length range, the main header's bytes and versions, names cut to their
// fields, the user header's payload bounds, and the mount-info header with
// the compress index it locates and the size it can hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Image/QvtMainHeader.h"
#include "Shared/Image/QvtMountInfoHeader.h"
#include "Shared/Image/QvtUserHeader.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::Golden;
using test::Hex;
using test::kMalformed;


// A header of `length` bytes with the given type, its CRC right.
Bytes SealedHeader(uint32_t type, uint32_t length, uint32_t next = 0)
{
    // The first 20 bytes are five words: magic, type, total length, a zero word and the
    // next-header offset. The rest up to length is 0xA5 filler, and Reseal puts the CRC right over
    // all length bytes, so a test can break one field alone.
    Bytes header = Golden().U32(QVT_HEADER_MAGIC).U32(type).U32(length).U32(0).U32(next).Bytes();
    header.resize(length, 0xA5);
    test::Reseal(header, 0, length);
    return header;
}

// The main header of the table, byte by byte.
Bytes GoldenMainHeader(uint8_t version, const std::string& name, uint32_t next)
{
    // 256 bytes: the prefix and 12 zeros end at 32; version, a zero byte and two zeros at 36;
    // device type and creation time at 44; the 128-byte name field at 172; count 3, algorithm and
    // mode at 184; the IV at 200; file system type 7, a zero word and the 64-bit size at 216; 40
    // zeros to 256. name must be at most 128 bytes.
    Bytes header = Golden()
                       .U32(QVT_HEADER_MAGIC).U32(QVT_MAIN_HEADER_TYPE).U32(256).U32(0).U32(next).Zeros(12)
                       .U8(version).U8(0).Zeros(2)
                       .U32(FILE_DISK_IMAGE_TYPE).U32(test::kCreationTime)
                       .Text(name).Zeros(128 - name.size())
                       .U32(3).U32(AES_ALGORITHM).U32(CBC_MODE)
                       .U8(0x10).U8(0x11).U8(0x12).U8(0x13).U8(0x14).U8(0x15).U8(0x16).U8(0x17)
                       .U8(0x18).U8(0x19).U8(0x1A).U8(0x1B).U8(0x1C).U8(0x1D).U8(0x1E).U8(0x1F)
                       .U32(7).U32(0).U64(0x123456789AB).Zeros(40)
                       .Bytes();
    test::Reseal(header, 0, 256);
    return header;
}

// The same 16 bytes GoldenMainHeader puts at offset 184.
const uint8_t kKeyIV[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                            0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

class ImageHeader : public test::ControlFileTest {
public:
    // Writes `bytes` as a file and reads a header of type H at `offset`.
    template <class H>
    CErrorState ReadAs(const Bytes& bytes, uint32_t offset = 0)
    {
        // A fresh file and a default H on every call; the offset lets a header sit behind other
        // bytes.
        WriteHostFile("h.qvt", bytes);
        CFile file;
        EXPECT_TRUE(file.Open(StoredPath("h.qvt").c_str(), CFILE_READ_ONLY).IsntError());
        H header;
        return header.Read(file, offset);
    }
};

TEST_F(ImageHeader, TotalLengthsFrom32To65536AreValid)
{
    struct Case {
        uint32_t length;
        int32_t expected;
    };
    // Both ends are inclusive: 31 and 65537 are refused, while 32 and 65536 read.
    for (const Case c : {Case{31, kMalformed}, Case{32, 0}, Case{600, 0}, Case{65536, 0}, Case{65537, kMalformed}}) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(ReadAs<CQvtHeader>(SealedHeader(0x1234, c.length)).ErrorCode(), c.expected);
    }
}

TEST_F(ImageHeader, BaseChecksRefuseWrongMagicCrcAndHeadersRunningPastTheFile)
{
    Bytes header = SealedHeader(0x1234, 700);
    EXPECT_EQ(ReadAs<CQvtHeader>(header), CErrorState());
    // With bytes behind it the header still reads; cut short it does not.
    Bytes longer = header;
    longer.resize(2000, 0x33);
    EXPECT_EQ(ReadAs<CQvtHeader>(longer), CErrorState());
    // One byte short of the length it states, at 700 bytes here and at 100 bytes below.
    EXPECT_EQ(ReadAs<CQvtHeader>(Bytes(header.begin(), header.end() - 1)).ErrorCode(), kMalformed);
    Bytes small = SealedHeader(0x1234, 100);
    EXPECT_EQ(ReadAs<CQvtHeader>(Bytes(small.begin(), small.end() - 1)).ErrorCode(), kMalformed);

    Bytes badMagic = header;
    badMagic[0] ^= 1;
    // Resealed after flipping the magic's low bit, so the CRC is right and only the magic is
    // wrong.
    test::Reseal(badMagic, 0, 700);
    EXPECT_EQ(ReadAs<CQvtHeader>(badMagic).ErrorCode(), kMalformed);
    Bytes badCrc = header;
    badCrc[650] ^= 0x80; // read by the second read
    EXPECT_EQ(ReadAs<CQvtHeader>(badCrc).ErrorCode(), kMalformed);
    // A header behind the start of the file.
    Bytes shifted(1000, 0);
    shifted.insert(shifted.end(), header.begin(), header.end());
    // The same header behind 1000 zero bytes reads when asked for at offset 1000.
    EXPECT_EQ(ReadAs<CQvtHeader>(shifted, 1000), CErrorState());
    // Files of 0, 1 and 31 bytes cannot hold even the 32 bytes a header needs.
    for (size_t size : {0, 1, 31}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ReadAs<CQvtHeader>(Bytes(header.begin(), header.begin() + size)).ErrorCode(), kMalformed);
    }
}

TEST_F(ImageHeader, MainHeaderBytesFollowTheLayout)
{
    CQvtMainHeader header;
    ASSERT_TRUE(header.Fill(FILE_DISK_IMAGE_TYPE, "Disk", 3, AES_ALGORITHM, CBC_MODE, kKeyIV, 7, 0x123456789AB,
                            test::kCreationTime)
                    .IsntError());
    CFile file;
    ASSERT_TRUE(file.Open(StoredPath("m.qvt").c_str(), CFILE_CREATE_ALWAYS).IsntError());
    ASSERT_TRUE(header.Write(file, 0).IsntError());
    ASSERT_TRUE(file.Close().IsntError());
    // Fill writes version 2 and a next-header of 0, byte for byte as the golden layout.
    EXPECT_EQ(Hex(FileBytes("m.qvt")), Hex(GoldenMainHeader(2, "Disk", 0)));

    EXPECT_EQ(header.Version(), 2);
    EXPECT_EQ(header.DeviceType(), FILE_DISK_IMAGE_TYPE);
    EXPECT_EQ(header.CreationTime(), test::kCreationTime);
    EXPECT_EQ(header.ImageName(), "Disk");
    EXPECT_EQ(header.DataFileCount(), 3u);
    EXPECT_EQ(header.CipherAlgorithm(), uint32_t{AES_ALGORITHM});
    EXPECT_EQ(header.CipherMode(), uint32_t{CBC_MODE});
    EXPECT_EQ(Hex(header.KeyIV(), 16), Hex(kKeyIV, 16));
    EXPECT_EQ(header.FileSystemType(), 7u);
    EXPECT_EQ(header.ImageSize(), 0x123456789ABu);
}

TEST_F(ImageHeader, MainHeaderVersionsOneAndTwoAreRead)
{
    struct Case {
        uint8_t version;
        int32_t expected;
    };
    // Version 0 is unknown, 1 and 2 read, and anything from 3 up, 255 included, is newer.
    for (const Case c : {Case{0, eQvtError_UnknownFormat}, Case{1, 0}, Case{2, 0}, Case{3, eQvtError_NewerFormat},
                         Case{255, eQvtError_NewerFormat}}) {
        SCOPED_TRACE(int{c.version});
        WriteHostFile("v.qvt", GoldenMainHeader(c.version, "v", 0));
        CFile file;
        ASSERT_TRUE(file.Open(StoredPath("v.qvt").c_str(), CFILE_READ_ONLY).IsntError());
        CQvControlFile control;
        CQvtMainHeader header;
        // Each version is judged alike by ReadMainHeader, by a full Read, by the ControlFileRead
        // flag and by the Python reader's status.
        EXPECT_EQ(control.ReadMainHeader(file, header).ErrorCode(), c.expected);
        EXPECT_EQ(control.Read(file).ErrorCode(), c.expected);
        EXPECT_EQ(control.ControlFileRead(), c.expected == 0);
        EXPECT_EQ(PythonReads("v.qvt")["status"].starts_with("ok"), c.expected == 0);
    }
}

// A typed header refuses another type even with a right CRC, and one shorter
// than its fixed part before reading any of its fields.
TEST_F(ImageHeader, TypedHeadersRefuseOtherTypesAndShortHeaders)
{
    Bytes userTyped = GoldenMainHeader(2, "x", 0);
    // Only the type at offset 4 changes, and resealing keeps the CRC right.
    test::PutLE32(userTyped, 4, QVT_USER_HEADER_TYPE);
    test::Reseal(userTyped, 0, 256);
    EXPECT_EQ(ReadAs<CQvtMainHeader>(userTyped).ErrorCode(), kMalformed);

    struct Case {
        const char* name;
        uint32_t type;
        uint32_t fixedSize;
        // A pointer to a member template instance takes an explicit offset, since default
        // arguments do not pass through member pointers; one loop then covers three header types.
        CErrorState (ImageHeader::*read)(const Bytes&, uint32_t);
    };
    const Case cases[] = {
        {"main", QVT_MAIN_HEADER_TYPE, 256, &ImageHeader::ReadAs<CQvtMainHeader>},
        {"user", QVT_USER_HEADER_TYPE, 60, &ImageHeader::ReadAs<CQvtUserHeader>},
        {"mount info", QVT_MOUNT_INFO_HEADER_TYPE, 48, &ImageHeader::ReadAs<CQvtMountInfoHeader>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte under the fixed part with the right type, then 100 bytes over it with type
        // 0x1234: both are refused.
        EXPECT_EQ((this->*c.read)(SealedHeader(c.type, c.fixedSize - 1), 0).ErrorCode(), kMalformed);
        EXPECT_EQ((this->*c.read)(SealedHeader(0x1234, c.fixedSize + 100), 0).ErrorCode(), kMalformed);
    }
}

TEST_F(ImageHeader, UserHeaderPayloadMustLieInsideTheHeader)
{
    // A header of 60 + 440 bytes carrying a record of 440.
    const auto header = [](uint32_t payloadOffset, uint32_t payloadLength) {
        Bytes bytes = SealedHeader(QVT_USER_HEADER_TYPE, 500);
        test::PutLE32(bytes, 32, 0);
        test::PutLE32(bytes, 36, payloadOffset);
        test::PutLE32(bytes, 40, payloadLength);
        test::Reseal(bytes, 0, 500);
        return bytes;
    };
    struct Case {
        uint32_t offset;
        uint32_t length;
        int32_t expected;
    };
    // A payload must start at 60 or later and end at 500 or sooner. 60 + 441 and 61 + 440 end at
    // 501, and 59 starts inside the fixed part. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits and 60
    // + 0xFFFFFFF0 wraps too, yet both are refused. Empty payloads at 100 and at 500 pass.
    const Case cases[] = {
        {60, 440, 0},          {60, 441, kMalformed},        {61, 440, kMalformed}, {100, 0, 0},
        {59, 10, kMalformed},  {0xFFFFFFF0, 0x20, kMalformed}, {60, 0xFFFFFFF0, kMalformed},
        {500, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        EXPECT_EQ(ReadAs<CQvtUserHeader>(header(c.offset, c.length)).ErrorCode(), c.expected);
    }
}

TEST_F(ImageHeader, NamesAreCutToTheirFieldsOnCharacterBoundaries)
{
    const std::string zhong = "\xD6\xD0"; // a double-byte character
    struct Case {
        std::string name;
        std::string kept126; // image name
        std::string kept254; // user name
    };
    // Image names keep at most 126 bytes and user names 254, dropping a double-byte character that
    // would cross the limit. 125 a plus the character is 127 bytes, so the image keeps 125 and the
    // user keeps all 127; 253 a plus it is 255, so the user keeps 253.
    const Case cases[] = {
        {std::string(300, 'n'), std::string(126, 'n'), std::string(254, 'n')},
        {std::string(125, 'a') + zhong, std::string(125, 'a'), std::string(125, 'a') + zhong},
        {std::string(124, 'a') + zhong + "b", std::string(124, 'a') + zhong, std::string(124, 'a') + zhong + "b"},
        {std::string(253, 'a') + zhong, std::string(126, 'a'), std::string(253, 'a')},
        // A lead byte with no trail byte behind it is a character of its own.
        {std::string(125, 'a') + "\xD6" "0", std::string(125, 'a') + "\xD6", std::string(125, 'a') + "\xD6" "0"},
        {"", "", ""},
    };
    CCipherContext cipher(AES_ALGORITHM, ECB_MODE);
    ASSERT_TRUE(cipher.IsntError());
    // CreatePassphraseUser needs a cipher with a key, here 128 bytes of 7 under kKeyIV.
    ASSERT_TRUE(cipher.AttachKey(Bytes(128, 7).data(), kKeyIV).IsntError());
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.name));
        CQvtMainHeader header;
        ASSERT_TRUE(header.Fill(MEM_DISK_IMAGE_TYPE, c.name.c_str(), 0, 0, 0, kKeyIV, 0, 0, 0).IsntError());
        EXPECT_EQ(Hex(std::string(header.ImageName())), Hex(c.kept126));

        CQvtUser user;
        ASSERT_TRUE(user.CreatePassphraseUser(cipher, c.name.c_str(), "pass", false).IsntError());
        Bytes record(user.GetSize());
        ASSERT_TRUE(user.Export(record.data(), static_cast<uint32_t>(record.size())).IsntError());
        // The user name field is bytes 32 to 287 of the record. The kept bytes are followed by
        // zeros, two hex digits a byte, so 254 kept bytes leave 2 zero bytes, written 0000.
        const Bytes field(record.begin() + 32, record.begin() + 288);
        EXPECT_EQ(Hex(field), Hex(c.kept254) + std::string(2 * (256 - c.kept254.size()), '0'));
    }
}

// ---- The mount-info header --------------------------------------------------

class MountInfoHeader : public ImageHeader {
protected:
    // Creates or truncates mi.qvt, writes the header at offset and returns every byte of the file.
    Bytes WriteAt(CQvtMountInfoHeader& header, uint32_t offset)
    {
        CFile file;
        EXPECT_TRUE(file.Open(StoredPath("mi.qvt").c_str(), CFILE_CREATE_ALWAYS).IsntError());
        EXPECT_TRUE(header.Write(file, offset).IsntError());
        EXPECT_TRUE(file.Close().IsntError());
        return FileBytes("mi.qvt");
    }
};

TEST_F(MountInfoHeader, WritingACompressedCdLocatesItsIndexSetInTheFile)
{
    const auto cd = test::CdMountInfo(20);
    const auto* cdrom = static_cast<const CQvtFileCdromMountInfo*>(cd->DeviceMountInfo());
    const Bytes indexSet = test::ExportOf(*cdrom->CompressIndexInfoSet());
    // The offsets include the unaligned 4097 and 123457, so the index location written must hold
    // for any start.
    for (uint32_t offset : {0u, 256u, 1000u, 4097u, 123457u}) {
        SCOPED_TRACE(offset);
        CQvtMountInfoHeader header;
        ASSERT_TRUE(header.Fill(*cd).IsntError());
        const uint32_t length = header.TotalLength();
        const Bytes file = WriteAt(header, offset);
        // The file ends with the header: offset + TotalLength bytes, nothing after.
        ASSERT_EQ(file.size(), uint64_t{offset} + length);
        EXPECT_EQ(header.TotalLength(), length);
        EXPECT_EQ(header.NextHeader(), 0u);

        CQvtMountInfo written;
        ASSERT_TRUE(header.ImportTo(written).IsntError());
        const auto* writtenCd = static_cast<const CQvtFileCdromMountInfo*>(written.DeviceMountInfo());
        ASSERT_EQ(writtenCd->CompressIndexSetSize(), indexSet.size());
        // The offset comes from the header read back by ImportTo, not from the CD as it was before
        // writing.
        const uint32_t at = writtenCd->CompressIndexSetOffset();
        ASSERT_LE(uint64_t{at} + indexSet.size(), file.size());
        // The file's bytes there are the index set, and they import as one.
        EXPECT_EQ(Hex(Bytes(file.begin() + at, file.begin() + at + indexSet.size())), Hex(indexSet));
        CQvCompressIndexInfoSet set(cdrom->CompressBlockSize());
        // Importing from that offset must consume the bytes exactly to the end of the file.
        uint32_t used = at;
        ASSERT_TRUE(set.Import(file.data(), static_cast<uint32_t>(file.size()), used).IsntError());
        EXPECT_EQ(used, file.size());
        EXPECT_EQ(test::ExportOf(set), indexSet);
    }
}

TEST_F(MountInfoHeader, WritingADiskImageLeavesThePayloadAsItIs)
{
    // A file disk, a memory disk and a CD from CdMountInfo(0) all keep their exported mount info
    // unchanged.
    for (auto& info : {test::FileDiskMountInfo(1 << 20, AES_ALGORITHM, CBC_MODE), test::MemDiskMountInfo(1 << 20),
                       test::CdMountInfo(0)}) {
        const Bytes payload = test::ExportOf(*info);
        CQvtMountInfoHeader header;
        ASSERT_TRUE(header.Fill(*info).IsntError());
        // The 48-byte fixed part plus the payload.
        EXPECT_EQ(header.TotalLength(), 48 + payload.size());
        const Bytes file = WriteAt(header, 512);
        // The words at 32 and 36 of the written header are 48 and the payload size, and the
        // payload fills the file from 512 + 48 = 560 on.
        EXPECT_EQ(test::LE32(file, 512 + 32), 48u);
        EXPECT_EQ(test::LE32(file, 512 + 36), payload.size());
        EXPECT_EQ(Bytes(file.begin() + 512 + 48, file.end()), payload);
    }
}

// The largest index that fits: the mount info without its index set, the
// set's own 32 bytes and one index of 48 + 4 bytes a block, rounded to 16.
TEST_F(MountInfoHeader, PayloadsAbove65488BytesAreRefusedAndThePreCopyCheckSeesItComing)
{
    const uint64_t base = test::ExportOf(*test::CdMountInfo(0)).size();
    uint32_t fitting = 0;
    // Counts up while one more block still fits: an index of n blocks takes 48 + 4n bytes rounded
    // up to 16, so n = 3 gives 60, stored as 64.
    while (base + 32 + (48 + 4 * (fitting + 1) + 15) / 16 * 16 <= kMaxMountInfoPayload)
        ++fitting;

    CQvtMountInfoHeader header;
    ASSERT_TRUE(header.Fill(*test::CdMountInfo(fitting)).IsntError());
    // The 65488 in the test's name is 65536, the largest total length accepted, less the 48-byte
    // fixed part.
    EXPECT_LE(header.TotalLength(), kMaxHeaderLength);
    // One block more than fits is refused with eQvtError_OutOfRange.
    EXPECT_EQ(header.Fill(*test::CdMountInfo(fitting + 1)).ErrorCode(), eQvtError_OutOfRange);

    // The creators ask before they copy, with or without an index set made.
    for (uint32_t made : {0u, 7u}) {
        SCOPED_TRACE(made);
        const auto cd = test::CdMountInfo(made);
        const auto& cdrom = *static_cast<const CQvtFileCdromMountInfo*>(cd->DeviceMountInfo());
        const uint64_t blockSize = cdrom.CompressBlockSize();
        EXPECT_EQ(CQvtMountInfoHeader::CheckCompressedImageFits(cdrom, 0), CErrorState());
        // fitting blocks' worth fits exactly. One byte more needs another block and is refused,
        // and UINT64_MAX is refused too.
        EXPECT_EQ(CQvtMountInfoHeader::CheckCompressedImageFits(cdrom, fitting * blockSize), CErrorState());
        EXPECT_EQ(CQvtMountInfoHeader::CheckCompressedImageFits(cdrom, fitting * blockSize + 1).ErrorCode(),
                  eQvtError_OutOfRange);
        EXPECT_EQ(CQvtMountInfoHeader::CheckCompressedImageFits(cdrom, UINT64_MAX).ErrorCode(),
                  eQvtError_OutOfRange);
    }
}

} // namespace
} // namespace Qvt
