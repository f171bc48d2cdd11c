// A full volume answers ENOSPC and stays sound; a cut after any write of a
// workload leaves at most what fsck.fat repairs as lost clusters, and every
// file flushed before the cut and not touched after it whole.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "Platform/FileSystem/Fat/tests/FatTestSupport.h"

namespace Qvt::test::fat {
namespace {

int WriteAll(Fs::IFileSystem& fs, const std::string& path, const std::vector<uint8_t>& data, bool create)
{
    std::unique_ptr<Fs::IOpenFile> f;
    int r = create ? fs.Create(path, f) : fs.Open(path, true, f);
    size_t done = 0;
    if (r == 0 && !create) {
        r = f->Truncate(0);
    }
    if (r == 0) {
        r = f->Write(0, data.data(), data.size(), done);
    }
    return r;
}

TEST(FatFullVolume, AnswersNoSpaceAndStaysSound)
{
    const std::string image = TestPath("full.img");
    ASSERT_TRUE(MakeVolume(image, {"full", 12, 720, 2, 512, 0}));
    int error = 0;
    auto fs = MountImage(image, error);
    ASSERT_TRUE(fs) << error;
    Model model;

    // Files of 40 KiB until the clusters run out: the last one is refused
    // whole, nothing of it allocated.
    int r = 0;
    uint32_t n = 0;
    for (; r == 0; ++n) {
        const std::string path = "/资料 " + std::to_string(n) + ".bin";
        const std::vector<uint8_t> data = Pattern(n, 40 * 1024);
        r = WriteAll(*fs, path, data, true);
        model[path] = SModelFile{false, r == 0 ? data : std::vector<uint8_t>()};
    }
    EXPECT_EQ(r, ENOSPC);
    Fs::SSpace space;
    ASSERT_EQ(fs->Space(space), 0);
    EXPECT_LT(space.freeBlocks * space.blockBytes, 40u * 1024);
    // A file that fits still goes in; a truncate past the space is refused.
    const std::vector<uint8_t> small = Pattern(999, space.freeBlocks * space.blockBytes);
    ASSERT_EQ(WriteAll(*fs, "/small.bin", small, true), 0);
    model["/small.bin"] = SModelFile{false, small};
    std::unique_ptr<Fs::IOpenFile> f;
    ASSERT_EQ(fs->Open("/small.bin", true, f), 0);
    EXPECT_EQ(f->Truncate(small.size() + 4096), ENOSPC);
    f.reset();
    std::vector<Fs::SFolderEntry> entries;
    EXPECT_EQ(fs->MakeFolder("/more"), ENOSPC);

    // The fixed root folder fills too: names until its slots run out.
    for (r = 0, n = 0; r == 0; ++n) {
        const std::string path = "/a long name for the root folder " + std::to_string(n);
        r = fs->Create(path, f);
        if (r == 0) {
            model[path] = SModelFile{};
        }
    }
    EXPECT_EQ(r, ENOSPC);
    // Freed space is there again.
    ASSERT_EQ(fs->Remove("/资料 0.bin"), 0);
    model.erase("/资料 0.bin");
    ASSERT_EQ(WriteAll(*fs, "/small.bin", Pattern(5, 30 * 1024), false), 0);
    model["/small.bin"].data = Pattern(5, 30 * 1024);
    ASSERT_EQ(fs->Detach(), 0);
    fs.reset();
    EXPECT_TRUE(FsckAccepts(image));
    EXPECT_TRUE(MtoolsTreeMatches(image, model));
}

// What fsck.fat may say after a cut: the volume was not detached (its dirty
// flag, which FAT32's backup boot sector does not carry, is set), clusters
// were lost (or a chain outran its size, which frees the same clusters),
// the FAT copies or the free count did not all get written.
const std::vector<std::string> kAfterCut = {
    "Dirty bit is set", "Free cluster summary wrong", "FATs differ", "Reclaimed", "unused clusters",
    "lost cluster", "cluster chain length is", "Truncating file to", "Using first FAT",
    "  65:01/00", "Not automatically fixing this",
};

// The workload replayed at every cut: files written and flushed, then more
// work on some of them and on others. Returns the files flushed and not
// touched after the flush, with the volume's write count at that flush.
struct SCutOutcome {
    Model settled;
    int64_t settledAt = 0;
};

SCutOutcome RunWorkload(Fs::IFileSystem& fs, CCutVolume& volume)
{
    SCutOutcome out;
    Model model;
    EXPECT_EQ(fs.MakeFolder("/报告"), 0);
    for (uint32_t i = 0; i < 6; ++i) {
        const std::string path = (i % 2 == 0 ? "/报告/file " : "/f") + std::to_string(i) + ".bin";
        const std::vector<uint8_t> data = Pattern(i, 3000 + i * 2500);
        EXPECT_EQ(WriteAll(fs, path, data, true), 0);
        model[path] = SModelFile{false, data};
    }
    EXPECT_EQ(fs.Flush(), 0);
    out.settledAt = volume.Writes();
    std::set<std::string> touched;
    std::mt19937 rng(4242);
    for (uint32_t step = 0; step < 24; ++step) {
        const std::string path = (step % 3 == 0 ? "/报告/file " : "/f") + std::to_string(rng() % 10) + ".bin";
        touched.insert(path);
        std::unique_ptr<Fs::IOpenFile> f;
        switch (rng() % 5) {
        case 0:
        case 1: {
            const std::vector<uint8_t> data = Pattern(step + 100, 1 + rng() % 9000);
            if (fs.Open(path, true, f) != 0) {
                (void)fs.Create(path, f);
            }
            size_t done = 0;
            (void)f->Write(rng() % 6000, data.data(), data.size(), done);
            break;
        }
        case 2:
            if (fs.Open(path, true, f) == 0) {
                (void)f->Truncate(rng() % 4000);
            }
            break;
        case 3: (void)fs.Remove(path); break;
        default: {
            const std::string to = "/资料 " + std::to_string(step);
            touched.insert(to);
            (void)fs.Rename(path, to);
            break;
        }
        }
        f.reset();
        if (step % 8 == 7) {
            EXPECT_EQ(fs.Flush(), 0);
        }
    }
    for (const auto& [path, file] : model) {
        if (touched.count(path) == 0) {
            out.settled[path] = file;
        }
    }
    return out;
}

// A volume, and every how many writes a cut is tried (FAT32's smallest
// volume is large enough to take one cut in several).
struct SCutSpec {
    SVolumeSpec volume;
    int64_t stride;
};

class FatCut : public testing::TestWithParam<SCutSpec> {};

TEST_P(FatCut, LeavesAtMostLostClustersAndFlushedFilesWhole)
{
    const SVolumeSpec& spec = GetParam().volume;
    const int64_t stride = GetParam().stride;
    const std::string base = TestPath(std::string(spec.name) + ".img");
    ASSERT_TRUE(MakeVolume(base, spec));
    const std::vector<uint8_t> fresh = ReadHostFile(base);

    // The whole run first: how many writes it makes.
    int64_t total = 0;
    {
        auto volume = std::make_shared<CCutVolume>(fresh, -1);
        int error = 0;
        auto fs = Fs::OpenFatFileSystem(volume, false, error);
        ASSERT_TRUE(fs) << error;
        RunWorkload(*fs, *volume);
        total = volume->Writes();
    }
    std::printf("%s: %lld writes, a cut after every %lld\n", spec.name, static_cast<long long>(total),
                static_cast<long long>(stride));
    const std::string image = TestPath(std::string(spec.name) + "-cut.img");
    for (int64_t cut = 0; cut <= total && !HasFailure(); cut += stride) {
        SCOPED_TRACE("cut after write " + std::to_string(cut));
        auto volume = std::make_shared<CCutVolume>(fresh, cut);
        SCutOutcome outcome;
        {
            int error = 0;
            auto fs = Fs::OpenFatFileSystem(volume, false, error);
            ASSERT_TRUE(fs) << error;
            outcome = RunWorkload(*fs, *volume);
        }
        std::ofstream(image, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(volume->Bytes().data()), std::streamsize(volume->Bytes().size()));
        EXPECT_TRUE(FsckAccepts(image, kAfterCut));
        if (cut >= outcome.settledAt) {
            EXPECT_TRUE(MtoolsFilesMatch(image, outcome.settled));
        }
    }
}

// One suite per volume, so that ctest runs them side by side.
std::string CutName(const testing::TestParamInfo<SCutSpec>& info)
{
    return std::string(info.param.volume.name);
}
INSTANTIATE_TEST_SUITE_P(Fat12, FatCut, testing::Values(SCutSpec{{"fat12", 12, 1440, 1, 512, 0}, 1}), CutName);
INSTANTIATE_TEST_SUITE_P(Fat16, FatCut, testing::Values(SCutSpec{{"fat16", 16, 4200, 1, 512, 0}, 1}), CutName);
INSTANTIATE_TEST_SUITE_P(Fat32, FatCut, testing::Values(SCutSpec{{"fat32", 32, 34000, 1, 512, 0}, 11}), CutName);

} // namespace
} // namespace Qvt::test::fat
