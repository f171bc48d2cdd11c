// Damaged and hostile images: each case breaks one thing in a hand-made
// image and says what must follow: the volume refused (ENODEV when it holds
// no ISO 9660 file system, EIO when it holds a damaged one), or one path
// answering an error while the rest of the volume still reads. Every case
// also walks the whole volume, which must end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "Platform/FileSystem/Iso/IsoFileSystem.h"
#include "Platform/FileSystem/Iso/tests/IsoForge.h"
#include "Platform/FileSystem/Iso/tests/IsoMemoryVolume.h"
#include "Platform/FileSystem/Iso/tests/IsoWalk.h"

namespace Qvt {
namespace {

using test::CIsoForge;
using test::kForgeBlock;
using L = test::SForgeLayout;

using test::CMemoryVolume;

std::unique_ptr<Fs::IFileSystem> MountBytes(std::vector<uint8_t> bytes, int& error, uint32_t sectorSize = 2048)
{
    // The bytes are moved into a memory volume of the given sector size. The default is 2048,
    // which makes one sector one logical block.
    return Fs::OpenIsoFileSystem(std::make_shared<CMemoryVolume>(std::move(bytes), sectorSize), error);
}

// Where the sample's records lie: the n-th record of a directory block.
uint8_t* RecordAt(CIsoForge& forge, uint32_t block, int index)
{
    uint8_t* record = forge.Block(block);
    // Each step skips by a record's length byte, so every record before `index` must be intact.
    for (int i = 0; i < index; ++i)
        record += record[0];
    return record;
}

// The Joliet records of the sample: root block entries after "." and "..".
enum : int { kHidden = 2, kMultiFirst = 3, kMultiLast = 5, kReport = 6, kFolder = 8 };
// In the root, the entries after "." and ".." are: hidden at 2, the three extents at 3 to 5, the
// report at 6, readme at 7 and the folder at 8. In the folder's block, b.txt follows "." and "..".
constexpr int kInner = 2; // b.txt in the folder's block

void PutLe32Both(uint8_t* at, uint32_t value)
{
    // Writes both halves, so the damaged value is read whichever half the reader takes.
    for (int i = 0; i < 4; ++i) {
        at[i] = uint8_t(value >> (8 * i));
        at[7 - i] = uint8_t(value >> (8 * i));
    }
}

enum class EOp { Stat, List, Read };

// Each case runs `damage` on a fresh sample, and `mountError` is what the mount must answer. `op`,
// `path`, `error` and `label` are checked only when the volume mounts.
struct SHostileCase {
    const char* name;
    std::function<void(CIsoForge&)> damage;
    int mountError;
    EOp op = EOp::Stat;
    const char* path = "/";
    int error = 0;
    const char* label = "样本"; // the hierarchy served, when mounted
};

// The cases up to "the Joliet root past the end" refuse the mount. From there on the volume mounts
// and one path is checked; the last four damage nothing. When only Joliet records in the root are
// damaged, the primary hierarchy serves, with the label "SAMPLE" and names without ";1".
// "/HIDDEN.TXT" reads through a Joliet name "hidden.txt", so a lookup must ignore case.
const SHostileCase kCases[] = {
    {"a blank volume", [](CIsoForge& f) { std::fill(f.image.begin(), f.image.end(), 0); }, ENODEV},
    {"a volume too small for a descriptor", [](CIsoForge& f) { f.image.resize(16 * kForgeBlock + 100); }, ENODEV},
    {"another file system's bytes", [](CIsoForge& f) { std::memcpy(f.Block(16) + 1, "BEA01", 5); }, ENODEV},
    {"a set without a primary descriptor",
     [](CIsoForge& f) {
         // Type 3 keeps the block a valid descriptor header, so the volume is still ISO 9660 and
         // the answer is EIO, not ENODEV.
         f.Block(L::kPrimaryDescriptor)[0] = 3;
     },
     EIO},
    {"logical blocks of 512 bytes",
     [](CIsoForge& f) {
         // Only the little-endian half changes: 0x00 0x02 reads as 512, and the mount must refuse
         // that size.
         f.Block(L::kPrimaryDescriptor)[128] = 0;
         f.Block(L::kPrimaryDescriptor)[129] = 2;
     },
     EIO},
    {"both roots past the volume's end",
     [](CIsoForge& f) {
         // Byte 156 + 2 is the extent field of the root record inside the descriptor.
         PutLe32Both(f.Block(L::kPrimaryDescriptor) + 156 + 2, 1000000);
         PutLe32Both(f.Block(L::kJolietDescriptor) + 156 + 2, 1000000);
     },
     EIO},
    {"the Joliet root past the end: the primary names serve",
     [](CIsoForge& f) { PutLe32Both(f.Block(L::kJolietDescriptor) + 156 + 2, 0xFFFFFFFF); }, 0, EOp::Read,
     "/MULTI.BIN", 0, "SAMPLE"},
    {"a root that is not a directory",
     [](CIsoForge& f) {
         // Byte 156 + 25 holds the root record's flags; zero clears the directory flag.
         f.Block(L::kPrimaryDescriptor)[156 + 25] = 0;
         f.Block(L::kJolietDescriptor)[156 + 25] = 0;
     },
     EIO},
    {"a root directory whose record straddles its block",
     [](CIsoForge& f) {
         for (uint32_t block : {L::kPrimaryRoot, L::kJolietRoot}) {
             std::memset(f.Block(block), 0, kForgeBlock);
             // Builds a 34-byte "." record, then 255-byte records from byte 34 on. The loop stops
             // with its last record ending at 34 + 255 * 7 = 1819, since one more would reach
             // 2074.
             f.Block(block)[0] = 34;
             f.Block(block)[32] = 1;
             for (uint32_t at = 34; at + 255 <= kForgeBlock; at += 255) {
                 f.Block(block)[at] = 255;
                 f.Block(block)[at + 32] = 1;
             }
             f.Block(block)[34 + 255 * 7] = 250; // 1819 + 250 > 2048
         }
     },
     EIO},
    {"a zero-length record pads the rest of its block",
     [](CIsoForge& f) { RecordAt(f, L::kJolietData, kInner)[0] = 0; }, 0, EOp::Stat, "/资料/b.txt", ENOENT},
    {"a record too short for its fields", [](CIsoForge& f) { RecordAt(f, L::kJolietData, kInner)[0] = 20; }, 0,
     EOp::List, "/资料", EIO},
    {"a record too short for its name", [](CIsoForge& f) { RecordAt(f, L::kJolietData, kInner)[32] = 100; }, 0,
     EOp::List, "/资料", EIO},
    {"a record too short for its name, in the root",
     [](CIsoForge& f) { RecordAt(f, L::kJolietRoot, kReport)[32] = 200; }, 0, EOp::Read, "/MULTI.BIN", 0, "SAMPLE"},
    {"a file past the volume's end",
     [](CIsoForge& f) { PutLe32Both(RecordAt(f, L::kJolietData, kInner) + 2, 1000000); }, 0, EOp::Read,
     "/资料/b.txt", EIO},
    {"a file longer than the volume",
     [](CIsoForge& f) { PutLe32Both(RecordAt(f, L::kJolietData, kInner) + 10, 0xFFFFFFFF); }, 0, EOp::Read,
     "/资料/b.txt", EIO},
    {"the rest of the volume reads beside a file past its end",
     [](CIsoForge& f) { PutLe32Both(RecordAt(f, L::kJolietData, kInner) + 2, 1000000); }, 0, EOp::Read,
     "/表.bin", 0},
    {"an interleaved file", [](CIsoForge& f) { RecordAt(f, L::kJolietData, kInner)[26] = 1; }, 0, EOp::Read,
     "/资料/b.txt", EIO},
    {"a multi-extent file without its last record",
     [](CIsoForge& f) { RecordAt(f, L::kJolietRoot, kMultiLast)[25] = 0x80; }, 0, EOp::Read, "/表.bin", EIO},
    {"a multi-extent file at the directory's end",
     [](CIsoForge& f) {
         uint8_t* last = RecordAt(f, L::kJolietRoot, kMultiLast);
         // The last extent now carries 0x80 too, so the chain asks for a further record. After the
         // bytes that follow are zeroed, that record never comes.
         last[25] = 0x80;
         std::memset(last + last[0], 0, 200); // the records after it gone
     },
     0, EOp::Read, "/表.bin", EIO},
    {"a folder that is its own parent",
     [](CIsoForge& f) { PutLe32Both(RecordAt(f, L::kJolietRoot, kFolder) + 2, L::kJolietRoot); }, 0, EOp::List,
     "/资料", EIO},
    {"a folder that holds itself",
     [](CIsoForge& f) {
         // b.txt becomes a one-block folder whose extent is the folder's own block.
         // "/资料/b.txt/b.txt" therefore comes back to the same directory.
         uint8_t* inner = RecordAt(f, L::kJolietData, kInner);
         inner[25] = 0x02;
         PutLe32Both(inner + 2, L::kJolietData);
         PutLe32Both(inner + 10, kForgeBlock);
     },
     0, EOp::List, "/资料/b.txt/b.txt", EIO},
    {"a folder whose length would take all memory",
     [](CIsoForge& f) { PutLe32Both(RecordAt(f, L::kJolietRoot, kFolder) + 10, 0x7FFFFFFF); }, 0, EOp::List,
     "/资料", EIO},
    {"a path table whose folders are their own parents",
     [](CIsoForge& f) {
         // Byte 6 of a path table entry is its parent number, and the second entry starts at byte
         // 10. Both entries now name entry 2, yet the file must still read.
         f.Block(L::kPathTable)[6] = 2;
         f.Block(L::kPathTable)[10 + 6] = 2;
         f.Block(L::kJolietPathTable)[6] = 2;
         f.Block(L::kJolietPathTable)[10 + 6] = 2;
     },
     0, EOp::Read, "/资料/b.txt", 0},
    {"a descriptor set without a terminator",
     [](CIsoForge& f) { std::memcpy(f.Block(L::kTerminator), f.Block(L::kPrimaryDescriptor), kForgeBlock); }, 0,
     EOp::Read, "/报告.txt", 0},
    {"a file's path through a file", [](CIsoForge&) {}, 0, EOp::Stat, "/报告.txt/x", ENOTDIR},
    {"a folder opened as a file", [](CIsoForge&) {}, 0, EOp::Read, "/资料", EISDIR},
    {"a name that is not there", [](CIsoForge&) {}, 0, EOp::Stat, "/资料/c.txt", ENOENT},
    {"a name in other case", [](CIsoForge&) {}, 0, EOp::Read, "/HIDDEN.TXT", 0},
};

class IsoHostileTest : public testing::TestWithParam<SHostileCase> {};

TEST_P(IsoHostileTest, RefusedOrAnsweredWithAnError)
{
    const SHostileCase& c = GetParam();
    CIsoForge forge = test::ForgeSample();
    c.damage(forge);
    // Starts at -1, so a mount that leaves `error` unset fails the check.
    int error = -1;
    auto fileSystem = MountBytes(forge.image, error);
    ASSERT_EQ(error, c.mountError);
    // A file system must come back exactly when the mount answers 0.
    ASSERT_EQ(fileSystem != nullptr, c.mountError == 0);
    if (!fileSystem)
        return;
    // The label shows which hierarchy serves: "样本" for Joliet, "SAMPLE" for the primary.
    EXPECT_EQ(fileSystem->Label(), c.label);
    switch (c.op) {
    case EOp::Stat: {
        Fs::SFileAttributes attributes;
        EXPECT_EQ(fileSystem->Stat(c.path, attributes), c.error);
        break;
    }
    case EOp::List: {
        std::vector<Fs::SFolderEntry> entries;
        EXPECT_EQ(fileSystem->List(c.path, entries), c.error);
        break;
    }
    case EOp::Read: {
        std::unique_ptr<Fs::IOpenFile> file;
        // The expected error may come from Open or from the first Read; whichever fails first is
        // compared.
        int result = fileSystem->Open(c.path, false, file);
        if (result == 0) {
            // 64 KiB is more than any sample file holds, so one read reaches the end.
            std::vector<char> data(1 << 16);
            size_t done = 0;
            result = file->Read(0, data.data(), data.size(), done);
        }
        EXPECT_EQ(result, c.error);
        break;
    }
    }
    test::WalkFileSystem(*fileSystem, 10000);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsoHostileTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SHostileCase>& info) {
                             std::string name;
                             // Test parameter names may hold only letters, digits and '_', so
                             // every other byte becomes '_', including each byte of a multi-byte
                             // character. The cast keeps bytes above 127 from reaching isalnum as
                             // negative values.
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// A volume of nothing but descriptors is read a bounded way in.
TEST(IsoFileSystemTest, ADescriptorSetIsReadABoundedWayIn)
{
    CIsoForge forge = test::ForgeSample();
    // 100000 blocks is about 205 MB. From block 16 on, every block is a copy of the primary
    // descriptor, so no terminator ever comes, and fewer than 100 reads must settle the mount.
    std::vector<uint8_t> bytes(100000ull * kForgeBlock);
    for (size_t block = 16; block < 100000; ++block)
        std::memcpy(bytes.data() + block * kForgeBlock, forge.Block(L::kPrimaryDescriptor), kForgeBlock);
    auto volume = std::make_shared<CMemoryVolume>(std::move(bytes), 2048);
    int error = 0;
    EXPECT_FALSE(Fs::OpenIsoFileSystem(volume, error));
    EXPECT_EQ(error, EIO); // its root is a descriptor, not a directory
    EXPECT_LT(volume->reads, 100u);
}

TEST(IsoFileSystemTest, WritingCallsAnswerReadOnly)
{
    int error = 0;
    auto fileSystem = MountBytes(test::ForgeSample().image, error);
    ASSERT_TRUE(fileSystem);
    std::unique_ptr<Fs::IOpenFile> file;
    EXPECT_EQ(fileSystem->Create("/new.txt", file), EROFS);
    EXPECT_EQ(fileSystem->Open("/报告.txt", true, file), EROFS);
    EXPECT_EQ(fileSystem->Remove("/报告.txt"), EROFS);
    EXPECT_EQ(fileSystem->Rename("/报告.txt", "/表.txt"), EROFS);
    EXPECT_EQ(fileSystem->MakeFolder("/新"), EROFS);
    EXPECT_EQ(fileSystem->RemoveFolder("/资料"), EROFS);
    const Fs::STime time{1, 0};
    EXPECT_EQ(fileSystem->SetTimes("/报告.txt", &time, &time), EROFS);
    EXPECT_EQ(fileSystem->SetAttributes("/报告.txt", false, false, false), EROFS);
    ASSERT_EQ(fileSystem->Open("/报告.txt", false, file), 0);
    // Preset to 1, so the check shows that a refused Write sets it to 0.
    size_t done = 1;
    EXPECT_EQ(file->Write(0, "x", 1, done), EROFS);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(file->Truncate(0), EROFS);
    // There is nothing to write, so Flush answers 0.
    EXPECT_EQ(fileSystem->Flush(), 0);
}

TEST(IsoFileSystemTest, ReadsAtAnyOffsetAcrossExtents)
{
    int error = 0;
    // With 512-byte sectors, each logical block spans four sectors, and reads must split along
    // them.
    auto fileSystem = MountBytes(test::ForgeSample().image, error, 512);
    ASSERT_TRUE(fileSystem);
    std::unique_ptr<Fs::IOpenFile> file;
    ASSERT_EQ(fileSystem->Open("/表.bin", false, file), 0);
    const std::string whole = test::SampleBytes(1, 9144);
    struct Range {
        uint64_t offset;
        size_t length;
        size_t done;
    };
    // The file holds 9144 = 2048 + 4096 + 3000 bytes. Offset 1 asks past the end and gets 9143.
    // Offset 2047 crosses from the first extent into the adjacent second. Offset 6143 starts at
    // the second extent's last byte and runs into the third at block 40. From 9144 on, nothing is
    // read.
    for (const Range range : {Range{0, 9144, 9144}, Range{1, 10000, 9143}, Range{2047, 2, 2}, Range{6000, 300, 300},
                              Range{6143, 3001, 3001}, Range{9143, 5, 1}, Range{9144, 5, 0}, Range{99999, 1, 0}}) {
        SCOPED_TRACE(range.offset);
        std::string data(range.length, '\0');
        // Preset to 7, so a read that returns nothing must still set `done` to 0.
        size_t done = 7;
        ASSERT_EQ(file->Read(range.offset, data.data(), data.size(), done), 0);
        ASSERT_EQ(done, range.done);
        // std::min clamps the offset, as substr throws past the string's end.
        EXPECT_EQ(data.substr(0, done), whole.substr(std::min<size_t>(range.offset, whole.size()), done));
    }
}

TEST(IsoFileSystemTest, AFailingVolumeAndADetachAnswerEio)
{
    auto volume = std::make_shared<CMemoryVolume>(test::ForgeSample().image, 2048);
    volume->failing = true;
    int error = 0;
    // The descriptors cannot be read, so the mount itself answers EIO.
    EXPECT_FALSE(Fs::OpenIsoFileSystem(volume, error));
    EXPECT_EQ(error, EIO);

    volume->failing = false;
    auto fileSystem = Fs::OpenIsoFileSystem(volume, error);
    ASSERT_TRUE(fileSystem);
    std::unique_ptr<Fs::IOpenFile> file;
    ASSERT_EQ(fileSystem->Open("/资料/b.txt", false, file), 0);
    // A failure belongs to one read: the same open file reads again once the volume recovers.
    volume->failing = true;
    char byte = 0;
    size_t done = 0;
    EXPECT_EQ(file->Read(0, &byte, 1, done), EIO);
    volume->failing = false;
    EXPECT_EQ(file->Read(0, &byte, 1, done), 0);

    // After Detach, the file system and its open files all answer EIO, and so does a second
    // Detach.
    EXPECT_EQ(fileSystem->Detach(), 0);
    Fs::SFileAttributes attributes;
    EXPECT_EQ(fileSystem->Stat("/", attributes), EIO);
    EXPECT_EQ(file->Read(0, &byte, 1, done), EIO);
    EXPECT_EQ(file->Attributes(attributes), EIO);
    EXPECT_EQ(fileSystem->Detach(), EIO);
}

// A large file is read in one volume read per contiguous run, not a sector
// at a time.
TEST(IsoFileSystemTest, AContiguousRunIsOneVolumeRead)
{
    auto volume = std::make_shared<CMemoryVolume>(test::ForgeSample().image, 512);
    int error = 0;
    auto fileSystem = Fs::OpenIsoFileSystem(volume, error);
    ASSERT_TRUE(fileSystem);
    std::unique_ptr<Fs::IOpenFile> file;
    ASSERT_EQ(fileSystem->Open("/表.bin", false, file), 0);
    std::string data(9144, '\0');
    size_t done = 0;
    const uint64_t before = volume->reads;
    // With 512-byte sectors, blocks 31 to 33 are 12 whole sectors in one read. The third extent's
    // 3000 bytes are 5 whole sectors (2560) in one read, plus 440 bytes of a sixth sector as a
    // partial read.
    ASSERT_EQ(file->Read(0, data.data(), data.size(), done), 0);
    // Two runs: 6144 bytes whole, then 3000 bytes as 2560 whole and a part.
    EXPECT_EQ(volume->reads - before, 3u);
}

} // namespace
} // namespace Qvt
