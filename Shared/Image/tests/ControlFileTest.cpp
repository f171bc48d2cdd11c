// The control file as a chain: creating, writing and reading it back (with
// the Python reader as the independent judge of every file written), the
// refusal of damaged, truncated and cyclic chains, rewrites in place, and
// the main-header setters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Image/QvtMountInfoHeader.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::Hex;
using test::kMalformed;

// 8 << 20 is 8,388,608 bytes; the same value goes into the main header's size and into the
// file-disk mount info, so the Python reader's 0.size must show it.
constexpr uint64_t kImageSize = 8 << 20;

// Adds to the shared fixture a random pool, handed to Create for the passphrase image and living
// as long as each test.
class ControlFile : public test::ControlFileTest {
protected:
    // A passphrase-protected file disk with its mount info: four headers.
    void CreatePassphraseImage(CQvControlFile& control, CCipherContext& cipher, const char* passphrase = "secret",
                               int32_t cipherId = AES_ALGORITHM, int32_t modeId = CBC_MODE)
    {
        // One data file, file-system value 0 and false for a public-key image; the chain then
        // holds the main header and two user headers, and the mount info added next makes four.
        ASSERT_TRUE(control.Create(FILE_DISK_IMAGE_TYPE, "Disk", 1, cipherId, modeId, 0, kImageSize, false,
                                   passphrase, "owner", nullptr, nullptr, nullptr, &mPool, &cipher)
                        .IsntError());
        // SetMountInfo with true adds a mount-info header; an ASSERT here returns from this helper
        // only, not from the calling test.
        ASSERT_TRUE(control.SetMountInfo(*test::FileDiskMountInfo(kImageSize, cipherId, modeId), true).IsntError());
    }
    // A memory disk without a cipher: main header and mount info.
    void CreatePlainImage(CQvControlFile& control)
    {
        // No cipher, passphrase, user or pool: the memory disk gets file-system value 2, which the
        // reader reports as 0.fs, and a 1 MiB size.
        ASSERT_TRUE(control.Create(MEM_DISK_IMAGE_TYPE, "Memory", 0, NO_ALGORITHM, 0, 2, 1 << 20, false, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                        .IsntError());
        ASSERT_TRUE(control.SetMountInfo(*test::MemDiskMountInfo(1 << 20), true).IsntError());
    }
    // Builds the plain image afresh and returns its bytes; with the fixed clock and no cipher the
    // tests below expect every call to give the same bytes, and compare a rewrite against them.
    Bytes PlainImageBytes()
    {
        CQvControlFile control(test::FixedClock);
        CreatePlainImage(control);
        WriteChain(control, "plain.qvt");
        return FileBytes("plain.qvt");
    }

    CQvtGlobalRandomPool mPool;
};

TEST_F(ControlFile, APassphraseImageHasFourHeadersAndTwoUsers)
{
    CQvControlFile control(test::FixedClock);
    CCipherContext cipher;
    CreatePassphraseImage(control, cipher);
    // The control counts as read right after Create, not only after Read.
    EXPECT_TRUE(control.ControlFileRead());
    EXPECT_EQ(control.HeaderCount(), 4u);
    EXPECT_EQ(control.GetCipherAlgorithm(), uint32_t{AES_ALGORITHM});
    WriteChain(control, "disk.qvt");

    CQvControlFile read;
    // A fresh control, built without the fixed clock, reads back what was written.
    ASSERT_EQ(ReadChain(read, "disk.qvt"), CErrorState());
    EXPECT_TRUE(read.ControlFileRead());
    EXPECT_EQ(read.HeaderCount(), 4u);
    CQvtUser users[3];
    // Asking for three users when the file holds two is reported as an invalid argument, yet the
    // two found are still filled in and the third slot stays unassigned.
    EXPECT_EQ(read.GetUsers(users, 3).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_TRUE(users[0].IsAssigned());
    EXPECT_TRUE(users[1].IsAssigned());
    EXPECT_FALSE(users[2].IsAssigned());
    EXPECT_FALSE(users[0].HasPublicKey());
    EXPECT_FALSE(users[0].IsReadOnly());
    CQvtMountInfo mountInfo;
    ASSERT_EQ(read.GetMountInfo(mountInfo), CErrorState());
    // Mount infos are compared through their exported bytes, against a freshly built one.
    EXPECT_EQ(test::ExportOf(mountInfo), test::ExportOf(*test::FileDiskMountInfo(kImageSize, AES_ALGORITHM, CBC_MODE)));

    // What an independent reader finds in the file.
    uint8_t iv[16];
    // The IV comes from the cipher context Create used, so the main header must carry exactly
    // these 16 bytes, which the reader prints as hex.
    cipher.GetIV(iv);
    auto python = PythonReads("disk.qvt");
    EXPECT_EQ(python["status"], "ok");
    EXPECT_EQ(python["headers"], "4");
    // end is where the chain stops; for a freshly created file it equals the file size.
    EXPECT_EQ(python["end"], std::to_string(FileBytes("disk.qvt").size()));
    EXPECT_EQ(python["0.type"], "main");
    // The main header is 256 bytes long and each user header 500, with a 440-byte passphrase
    // record inside.
    EXPECT_EQ(python["0.length"], "256");
    EXPECT_EQ(python["0.version"], "2");
    EXPECT_EQ(python["0.device"], std::to_string(FILE_DISK_IMAGE_TYPE));
    EXPECT_EQ(python["0.time"], std::to_string(test::kCreationTime));
    EXPECT_EQ(python["0.name"], Hex(std::string("Disk")));
    EXPECT_EQ(python["0.files"], "1");
    EXPECT_EQ(python["0.cipher"], std::to_string(AES_ALGORITHM));
    EXPECT_EQ(python["0.mode"], std::to_string(CBC_MODE));
    EXPECT_EQ(python["0.iv"], Hex(iv, 16));
    EXPECT_EQ(python["0.size"], std::to_string(kImageSize));
    for (const char* user : {"1", "2"}) {
        SCOPED_TRACE(user);
        const std::string at = std::string(user) + ".";
        EXPECT_EQ(python[at + "type"], "user");
        EXPECT_EQ(python[at + "length"], "500");
        EXPECT_EQ(python[at + "flags"], "0");
        EXPECT_EQ(python[at + "record"], "passphrase");
        EXPECT_EQ(python[at + "record_size"], "440");
        EXPECT_EQ(python[at + "user_flags"], "4");
        EXPECT_EQ(python[at + "user_name"], Hex(std::string("owner")));
    }
    // Offsets follow from the lengths: 256, then 256 + 500 = 756, then 756 + 500 = 1256.
    EXPECT_EQ(python["1.offset"], "256");
    EXPECT_EQ(python["2.offset"], "756");
    EXPECT_EQ(python["3.type"], "mountinfo");
    EXPECT_EQ(python["3.offset"], "1256");
    // A next offset of 0 marks the last header of the chain.
    EXPECT_EQ(python["3.next"], "0");
    EXPECT_EQ(python["3.device"], std::to_string(FILE_DISK_IMAGE_TYPE));
}

TEST_F(ControlFile, AnImageWithoutACipherHasNoUsers)
{
    CQvControlFile control(test::FixedClock);
    CreatePlainImage(control);
    EXPECT_EQ(control.HeaderCount(), 2u);
    WriteChain(control, "plain.qvt");
    auto python = PythonReads("plain.qvt");
    EXPECT_EQ(python["status"], "ok");
    EXPECT_EQ(python["headers"], "2");
    // Without a cipher the 16-byte IV field holds only zeros, 32 hex digits.
    EXPECT_EQ(python["0.iv"], std::string(32, '0'));
    EXPECT_EQ(python["0.cipher"], "0");
    EXPECT_EQ(python["0.fs"], "2");
    EXPECT_EQ(python["1.type"], "mountinfo");

    CQvControlFile read;
    ASSERT_EQ(ReadChain(read, "plain.qvt"), CErrorState());
    CQvtUser user;
    // With no user headers at all, even a one-slot request reports an invalid argument and leaves
    // the slot unassigned.
    EXPECT_EQ(read.GetUsers(&user, 1).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_FALSE(user.IsAssigned());
}

TEST_F(ControlFile, AnyChangedByteMakesTheChainUnreadable)
{
    // Each byte of the plain image in turn gets its lowest bit flipped; whatever field it falls
    // in, the read must fail as malformed and leave the control unread with no headers.
    const Bytes good = PlainImageBytes();
    for (size_t at = 0; at < good.size(); ++at) {
        SCOPED_TRACE(at);
        Bytes bad = good;
        bad[at] ^= 0x01;
        CQvControlFile control;
        EXPECT_EQ(ReadChainFrom(control, bad).ErrorCode(), kMalformed);
        EXPECT_FALSE(control.ControlFileRead());
        EXPECT_EQ(control.HeaderCount(), 0u);
        // The reader agrees, here at a sample of the offsets.
        if (at % 61 == 0) {
            EXPECT_TRUE(PythonReads("input.qvt")["status"].starts_with("error"));
        }
    }
}

TEST_F(ControlFile, ASecondHeaderOfAnotherTypeIsRefused)
{
    Bytes bytes = PlainImageBytes();
    // Each value is written as the type of the second header, the mount info at 256.
    for (uint32_t type : {1u, 0u, uint32_t{QVT_HEADER_MAGIC}}) {
        SCOPED_TRACE(type);
        Bytes bad = bytes;
        // A header's type sits at +4 and its length at +8; resealing over that length keeps the
        // CRC valid, so only the type itself can be refused.
        test::PutLE32(bad, 256 + 4, type);
        test::Reseal(bad, 256, test::LE32(bad, 256 + 8));
        CQvControlFile control;
        EXPECT_EQ(ReadChainFrom(control, bad).ErrorCode(), kMalformed);
        EXPECT_FALSE(control.ControlFileRead());
        EXPECT_TRUE(PythonReads("input.qvt")["status"].starts_with("error"));
    }
    // A second main header is a header of the chain like any other.
    Bytes twoMains = bytes;
    // Copies the 256-byte main header and inserts it at 256, which pushes the mount info to 512;
    // the first header's next offset at +16 then points to the copy and the copy's to 512, each
    // resealed over 256 bytes.
    const Bytes main(bytes.begin(), bytes.begin() + 256);
    twoMains.insert(twoMains.begin() + 256, main.begin(), main.end());
    test::PutLE32(twoMains, 16, 256);
    test::Reseal(twoMains, 0, 256);
    test::PutLE32(twoMains, 256 + 16, 512);
    test::Reseal(twoMains, 256, 256);
    CQvControlFile control;
    EXPECT_EQ(ReadChainFrom(control, twoMains), CErrorState());
    // Three headers: the main header, its copy and the mount info.
    EXPECT_EQ(control.HeaderCount(), 3u);
}

TEST_F(ControlFile, CyclicChainsEnd)
{
    // main (0) -> mount info (256) -> ...
    const Bytes good = PlainImageBytes();
    // The mount-info length, read from +8, is the span Reseal must cover.
    const uint32_t mountInfoLength = test::LE32(good, 256 + 8);
    Bytes self = good;
    test::PutLE32(self, 256 + 16, 256); // back to itself
    test::Reseal(self, 256, mountInfoLength);
    CQvControlFile selfLoop;
    EXPECT_EQ(ReadChainFrom(selfLoop, self).ErrorCode(), kMalformed);
    EXPECT_FALSE(selfLoop.ControlFileRead());
    // The reader names the offset at which the chain comes back.
    EXPECT_EQ(PythonReads("input.qvt")["status"], "error chain comes back to 256");

    // A longer loop through the users of a passphrase image: the mount-info
    // header leads back to the second user header.
    CQvControlFile control(test::FixedClock);
    CCipherContext cipher;
    CreatePassphraseImage(control, cipher);
    WriteChain(control, "loop.qvt");
    Bytes loop = FileBytes("loop.qvt");
    // Sets the next offset of the mount info at 1256 to 756, so the chain runs 0, 256, 756, 1256
    // and back to 756, a loop that skips the start.
    test::PutLE32(loop, 1256 + 16, 756);
    test::Reseal(loop, 1256, test::LE32(loop, 1256 + 8));
    CQvControlFile read;
    EXPECT_EQ(ReadChainFrom(read, loop).ErrorCode(), kMalformed);
    EXPECT_FALSE(read.ControlFileRead());
    // A failed read keeps none of the headers met before the loop.
    EXPECT_EQ(read.HeaderCount(), 0u);
}

TEST_F(ControlFile, TruncatedAndTinyFilesAreRefused)
{
    const Bytes good = PlainImageBytes();
    // Sizes: empty, one byte, just under and at 32, just under and at one 256-byte main header,
    // and one byte short of the whole chain; each must fail as malformed.
    for (size_t size : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{255}, size_t{256}, good.size() - 1}) {
        SCOPED_TRACE(size);
        CQvControlFile control;
        EXPECT_EQ(ReadChainFrom(control, Bytes(good.begin(), good.begin() + size)).ErrorCode(), kMalformed);
        EXPECT_FALSE(control.ControlFileRead());
        EXPECT_TRUE(PythonReads("input.qvt")["status"].starts_with("error"));
    }
    // A next-header offset beyond the end of the file.
    Bytes beyond = good;
    // The main header's next offset at +16 points far past the file end; resealing keeps the CRC
    // right, so only the bound check can refuse it.
    test::PutLE32(beyond, 16, 0x7FFFFFF0);
    test::Reseal(beyond, 0, 256);
    CQvControlFile control;
    EXPECT_EQ(ReadChainFrom(control, beyond).ErrorCode(), kMalformed);
}

// Bytes behind the chain, fewer than one 512-byte read or many, are left
// from older content and do not matter.
TEST_F(ControlFile, BytesBehindTheLastHeaderAreIgnored)
{
    const Bytes good = PlainImageBytes();
    ASSERT_LT(good.size() - 256, 512u); // the mount-info header ends less than 512 bytes on
    // Tails of 1 and 100 bytes stay within the 512-byte read that holds the mount-info header,
    // 5000 spans several reads; the 0xEE filler must not be taken for a header.
    for (size_t tail : {0, 1, 100, 5000}) {
        SCOPED_TRACE(tail);
        Bytes longer = good;
        longer.resize(good.size() + tail, 0xEE);
        CQvControlFile control;
        EXPECT_EQ(ReadChainFrom(control, longer), CErrorState());
        EXPECT_EQ(control.HeaderCount(), 2u);
        // The reader's end stays at the chain's end, not at the file size.
        EXPECT_EQ(PythonReads("input.qvt")["end"], std::to_string(good.size()));
    }
}

TEST_F(ControlFile, AShorterRewriteKeepsTheOldTailAndReadsStopAtTheNewEnd)
{
    CQvControlFile big(test::FixedClock);
    CCipherContext cipher;
    CreatePassphraseImage(big, cipher);
    WriteChain(big, "r.qvt");
    const Bytes before = FileBytes("r.qvt");

    CQvControlFile small(test::FixedClock);
    // A two-header chain, shorter than the four-header one already in the file.
    CreatePlainImage(small);
    {
        CFile file;
        ASSERT_TRUE(file.Open(StoredPath("r.qvt").c_str(), 0).IsntError()); // in place, no truncation
        ASSERT_TRUE(small.Write(file).IsntError());
    }
    const Bytes after = FileBytes("r.qvt");
    const Bytes plain = PlainImageBytes();
    // Write does not truncate: the file keeps its length, its front holds the plain chain and the
    // bytes behind it are still those of the passphrase image.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + plain.size()), plain);
    EXPECT_EQ(Bytes(after.begin() + plain.size(), after.end()), Bytes(before.begin() + plain.size(), before.end()));

    CQvControlFile read;
    // The read stops at the plain chain's mount info, whose next offset is 0, so the old user and
    // mount-info bytes behind it are never reached.
    ASSERT_EQ(ReadChain(read, "r.qvt"), CErrorState());
    EXPECT_EQ(read.HeaderCount(), 2u);
    auto python = PythonReads("r.qvt");
    EXPECT_EQ(python["headers"], "2");
    EXPECT_EQ(python["end"], std::to_string(plain.size()));
}

TEST_F(ControlFile, MountInfoIsFoundReplacedOrMissing)
{
    // No mount-info header yet.
    CQvControlFile control(test::FixedClock);
    // Create alone adds no mount-info header.
    ASSERT_TRUE(control.Create(MEM_DISK_IMAGE_TYPE, "m", 0, NO_ALGORITHM, 0, 0, 1 << 20, false, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr)
                    .IsntError());
    CQvtMountInfo none;
    EXPECT_EQ(control.GetMountInfo(none).ErrorCode(), eQvtError_HeaderMissing);
    // With false, SetMountInfo only replaces; with no header to replace it fails as missing, while
    // true, as in CreatePlainImage, adds one.
    EXPECT_EQ(control.SetMountInfo(*test::MemDiskMountInfo(1 << 20), false).ErrorCode(), eQvtError_HeaderMissing);

    // The doctor's way: read, replace the mount info, write to the same file.
    CQvControlFile plain(test::FixedClock);
    CreatePlainImage(plain);
    WriteChain(plain, "d.qvt");
    CQvControlFile doctor;
    ASSERT_EQ(ReadChain(doctor, "d.qvt"), CErrorState());
    // A 4 MiB replacement for the 1 MiB mount info, so the exported bytes tell old from new.
    const auto replacement = test::MemDiskMountInfo(4 << 20);
    // The replacement is made in memory; the file changes only with the Write below, which opens
    // it in place.
    ASSERT_EQ(doctor.SetMountInfo(*replacement, false), CErrorState());
    {
        CFile file;
        ASSERT_TRUE(file.Open(StoredPath("d.qvt").c_str(), 0).IsntError());
        ASSERT_TRUE(doctor.Write(file).IsntError());
    }
    CQvControlFile again;
    ASSERT_EQ(ReadChain(again, "d.qvt"), CErrorState());
    CQvtMountInfo mountInfo;
    ASSERT_EQ(again.GetMountInfo(mountInfo), CErrorState());
    EXPECT_EQ(test::ExportOf(mountInfo), test::ExportOf(*replacement));
    EXPECT_EQ(PythonReads("d.qvt")["status"], "ok");
}

// A payload longer than the records it holds, or holding no mount info at
// all, belongs to a damaged file: the read of the mount info fails.
TEST_F(ControlFile, DamagedMountInfoPayloadsFailTheirRead)
{
    const Bytes good = PlainImageBytes();
    // The mount-info header's length, read from +8.
    const uint32_t length = test::LE32(good, 256 + 8);
    Bytes longer = good;
    longer.insert(longer.end(), 16, 0);
    // Appends 16 zero bytes at the file end and raises the length at +8 and the field at +36, kept
    // 48 below the length, so the chain still reads but the payload is 16 bytes longer than its
    // records.
    test::PutLE32(longer, 256 + 8, length + 16);
    test::PutLE32(longer, 256 + 36, length + 16 - 48);
    test::Reseal(longer, 256, length + 16);
    Bytes empty = good;
    // A 0 at +36 leaves a header that holds no mount info.
    test::PutLE32(empty, 256 + 36, 0);
    test::Reseal(empty, 256, length);
    struct Case {
        const char* name;
        // A reference is enough: the cases live only for the loop, while longer and empty outlive
        // it.
        const Bytes& bytes;
        int32_t expected;
    };
    // The chain itself reads in both cases and the Python reader accepts both files; only the
    // mount-info read fails, as malformed for the longer payload and as a corrupt image for the
    // empty one.
    for (const Case& c : {Case{"longer", longer, kMalformed}, Case{"empty", empty, eQvtError_ImageCorrupt}}) {
        SCOPED_TRACE(c.name);
        CQvControlFile control;
        ASSERT_EQ(ReadChainFrom(control, c.bytes), CErrorState());
        CQvtMountInfo mountInfo;
        EXPECT_EQ(control.GetMountInfo(mountInfo).ErrorCode(), c.expected);
        EXPECT_EQ(PythonReads("input.qvt")["status"], "ok");
    }
}

TEST_F(ControlFile, SettersChangeTheMainHeaderUntilTheNextWrite)
{
    CQvControlFile control(test::FixedClock);
    CreatePlainImage(control);
    WriteChain(control, "s.qvt");
    const Bytes before = FileBytes("s.qvt");

    CQvControlFile edit;
    ASSERT_EQ(ReadChain(edit, "s.qvt"), CErrorState());
    // Each setter changes only the main header held in memory.
    edit.SetCreationTime(42);
    edit.SetImageName("\xB9\xE2\xC5\xCC"); // 光盘
    edit.SetDataFileCount(9);
    edit.SetCipherAlgorithm(RC6_ALGORITHM);
    edit.SetCipherMode(OFB_MODE);
    edit.SetFileSystemType(5);
    edit.SetImageSize(0x1122334455667788);
    EXPECT_EQ(edit.GetCipherAlgorithm(), uint32_t{RC6_ALGORITHM});
    // The file stays as it was until Write.
    EXPECT_EQ(FileBytes("s.qvt"), before);
    {
        CFile file;
        ASSERT_TRUE(file.Open(StoredPath("s.qvt").c_str(), 0).IsntError());
        ASSERT_TRUE(edit.Write(file).IsntError());
    }
    auto python = PythonReads("s.qvt");
    EXPECT_EQ(python["status"], "ok");
    EXPECT_EQ(python["0.time"], "42");
    EXPECT_EQ(python["0.name"], "b9e2c5cc");
    EXPECT_EQ(python["0.files"], "9");
    EXPECT_EQ(python["0.cipher"], std::to_string(RC6_ALGORITHM));
    EXPECT_EQ(python["0.mode"], std::to_string(OFB_MODE));
    EXPECT_EQ(python["0.fs"], "5");
    // The full 64-bit size must come back, upper half included.
    EXPECT_EQ(python["0.size"], std::to_string(0x1122334455667788));
    CQvControlFile again;
    // The edited file reads back whole, CRCs included.
    EXPECT_EQ(ReadChain(again, "s.qvt"), CErrorState());
}

TEST_F(ControlFile, MisuseIsAProgrammingError)
{
    // Turns failed asserts into AssertionFailure exceptions for this test, so misuse can be
    // caught.
    test::ScopedThrowingAsserts throwing;
    CQvControlFile unread;
    CQvtUser user;
    // GetUsers and SetImageName on a control that has read nothing are asserted against, as is
    // Read from a file that was never opened.
    EXPECT_THROW((void)unread.GetUsers(&user, 1), test::AssertionFailure);
    EXPECT_THROW(unread.SetImageName("x"), test::AssertionFailure);
    CFile closed;
    EXPECT_THROW((void)unread.Read(closed), test::AssertionFailure);

    CQvControlFile control(test::FixedClock);
    CreatePlainImage(control);
    // A null array or zero slots are asserted against even on a created control.
    EXPECT_THROW((void)control.GetUsers(nullptr, 1), test::AssertionFailure);
    EXPECT_THROW((void)control.GetUsers(&user, 0), test::AssertionFailure);
    // A public-key image needs a cipher.
    EXPECT_THROW((void)control.Create(FILE_DISK_IMAGE_TYPE, "x", 1, NO_ALGORITHM, 0, 0, 0, true, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr),
                 test::AssertionFailure);
}

} // namespace
} // namespace Qvt
