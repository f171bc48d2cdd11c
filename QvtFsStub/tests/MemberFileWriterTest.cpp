// The writer of members' files beside the extraction: files come out whole
// with their date and read-only attribute, whatever is queued is written
// before the writer ends, members' stored bytes come out inflated, and the
// first file that fails (a full disk, damaged stored bytes) stops the
// writing: the files queued after it are closed unwritten and named, in
// order, also those queued after the failure was answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/LastError.h"
#include "QvtFsStub/MemberFileWriter.h"
#include "Shared/FsArchive/FSMemberData.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Data(size_t size, int seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(seed));
    return data;
}

class MemberFileWriter : public test::ArchiveTest {
protected:
    // The new file `name` below the test's folder, with `size` bytes made
    // from `seed`, dated `seconds` after the epoch.
    CMemberFileWriter::SFile File(const std::string& name, size_t size, int seed, time_t seconds = 1700000000,
                                  bool readOnly = false)
    {
        CMemberFileWriter::SFile file;
        file.fd = Posix::CUniqueFd(::open((mFolder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        EXPECT_TRUE(file.fd.Valid()) << name;
        file.data = Data(size, seed);
        file.date = timespec{seconds, 0};
        file.readOnly = readOnly;
        file.relative = name;
        return file;
    }
    // A file on a full disk.
    static CMemberFileWriter::SFile Full()
    {
        CMemberFileWriter::SFile file;
        file.fd = Posix::CUniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        file.data.assign(100, 1);
        file.relative = "full";
        return file;
    }
    std::vector<uint8_t> Contents(const std::string& name) const
    {
        std::vector<uint8_t> bytes(fs::file_size(mFolder / name));
        FILE* in = std::fopen((mFolder / name).c_str(), "rb");
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), in), bytes.size());
        std::fclose(in);
        return bytes;
    }

    const fs::path mFolder = fs::path(test::StateRootPath()) / "资料";
    void SetUp() override
    {
        ArchiveTest::SetUp();
        fs::create_directories(mFolder);
    }
};

TEST_F(MemberFileWriter, FilesComeOutWholeWithTheirDateAndAttribute)
{
    constexpr int kFiles = 300;
    {
        CMemberFileWriter writer;
        for (int i = 0; i < kFiles; ++i)
            writer.Write(File("报告" + std::to_string(i), static_cast<size_t>(i) * 97 % 70000, i,
                              1700000000 + i, i % 7 == 0));
        std::vector<std::string> unwritten{"x"};
        EXPECT_EQ(writer.Drain(unwritten), CErrorState());
        EXPECT_TRUE(unwritten.empty());
        // Queued and not drained: written before the writer ends.
        writer.Write(File("last", 5000, 9));
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "报告" + std::to_string(i);
        SCOPED_TRACE(name);
        EXPECT_EQ(Contents(name), Data(static_cast<size_t>(i) * 97 % 70000, i));
        struct stat status {};
        ASSERT_EQ(::stat((mFolder / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mtime, 1700000000 + i);
        EXPECT_EQ((status.st_mode & 0222) == 0, i % 7 == 0);
    }
    EXPECT_EQ(Contents("last").size(), 5000u);
}

TEST_F(MemberFileWriter, TheFirstFailureStopsTheWriting)
{
    CMemberFileWriter writer;
    writer.Write(File("a", 3000, 1));
    writer.Write(Full());
    writer.Write(File("b", 3000, 2));
    writer.Write(File("c", 0, 3));
    std::vector<std::string> unwritten;
    const CErrorState full(eQvtError_FileWrite, Win32::Win32ErrorFromErrno(ENOSPC));
    EXPECT_EQ(writer.Drain(unwritten), full);
    EXPECT_EQ(unwritten, (std::vector<std::string>{"b", "c"}));
    writer.Write(File("d", 10, 4));
    EXPECT_EQ(writer.Drain(unwritten), full);
    EXPECT_EQ(unwritten, (std::vector<std::string>{"d"}));
    EXPECT_EQ(Contents("a").size(), 3000u);
    for (const char* name : {"b", "c", "d"})
        EXPECT_EQ(fs::file_size(mFolder / name), 0u) << name;
}

// Reports nobody reads.
class CNoReports final : public IFSProgress {
public:
    CErrorState UpdateProgress(uint32_t, const char*, uint32_t, uint32_t) override { return {}; }
};

TEST_F(MemberFileWriter, StoredBytesComeOutInflatedAndDamagedOnesStopTheWriting)
{
    CFSMainHeaderEx archive;
    ASSERT_TRUE(archive.Init().IsntError());
    archive.SetAlgorithm(1);
    archive.SetLevel(3);
    CCompressContext compress;
    ASSERT_TRUE(compress.Init(1, 3, true).IsntError());
    // `file` with the stored bytes of `plain`, as the builder packs them,
    // under `header`.
    const auto stored = [&](CMemberFileWriter::SFile file, CFSMemberHeader& header,
                            const std::vector<uint8_t>& plain) {
        EXPECT_TRUE(header.Init("member", 0, 0x20).IsntError());
        test::CMemoryStream source(plain);
        test::CMemoryStream target;
        CNoReports reports;
        EXPECT_TRUE(PackMemberData(header, compress, source, target, reports).IsntError());
        file.data = target.bytes;
        file.stored = &header;
        return file;
    };
    const std::vector<uint8_t> plain = Data(50000, 5);
    CFSMemberHeader whole;
    CFSMemberHeader empty;
    CFSMemberHeader damaged;
    CMemberFileWriter writer(archive);
    EXPECT_TRUE(writer.TakesStoredData());
    writer.Write(stored(File("whole", 0, 0, 1700000000, true), whole, plain));
    writer.Write(stored(File("empty", 0, 0), empty, {}));
    writer.Write(File("plain", 3000, 1, 1700000001));
    CMemberFileWriter::SFile broken = stored(File("damaged", 0, 0, 1700000002, true), damaged, plain);
    damaged.SetCRC32(damaged.GetCRC32() ^ 1);
    writer.Write(std::move(broken));
    writer.Write(File("after", 100, 2));
    std::vector<std::string> unwritten;
    EXPECT_EQ(writer.Drain(unwritten), CErrorState(eQvtError_HeaderMalformed));
    EXPECT_EQ(unwritten, std::vector<std::string>{"after"});

    EXPECT_EQ(Contents("whole"), plain);
    EXPECT_TRUE(Contents("empty").empty());
    EXPECT_EQ(Contents("plain"), Data(3000, 1));
    // The damaged member keeps what was inflated, without date or attribute.
    EXPECT_EQ(Contents("damaged"), plain);
    EXPECT_EQ(fs::file_size(mFolder / "after"), 0u);
    struct stat status {};
    ASSERT_EQ(::stat((mFolder / "whole").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1700000000);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((mFolder / "damaged").c_str(), &status), 0);
    EXPECT_NE(status.st_mtime, 1700000002);
    EXPECT_NE(status.st_mode & 0222, 0u);
}

} // namespace
} // namespace Qvt
