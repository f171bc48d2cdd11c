// A full volume answers ENOSPC and stays sound; a cut after any write of a
// workload leaves at most what fsck.fat repairs as lost clusters, and every
// file flushed before the cut and not touched after it whole.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "Platform/FileSystem/Fat/FatWriteBack.h"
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
// the FAT copies or the free count did not all get written. Never a chain
// shorter than its entry's size, nor one that runs into a free cluster.
const std::vector<std::string> kAfterCut = {
    "Dirty bit is set", "Free cluster summary wrong", "FATs differ", "Reclaimed", "unused clusters",
    "lost cluster", "cluster chain length is >", "Truncating file to", "Using first FAT",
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

// What a workload leaves to be judged at a cut after write `cut`: the files
// that must be whole then.
using FSettled = std::function<Model(int64_t cut)>;
using FWorkload = std::function<FSettled(Fs::IFileSystem&, CCutVolume&)>;

// Runs `workload` once whole to count its writes, then again for every
// `stride`-th cut: fsck.fat may find only what kAfterCut names, and mtools
// must read the settled files byte for byte.
void CutAfterEveryWrite(const SVolumeSpec& spec, int64_t stride, bool shuffleRuns, const FWorkload& workload)
{
    const std::string base = TestPath(std::string(spec.name) + ".img");
    ASSERT_TRUE(MakeVolume(base, spec));
    const std::vector<uint8_t> fresh = ReadHostFile(base);
    int64_t total = 0;
    {
        auto volume = std::make_shared<CCutVolume>(fresh, -1, shuffleRuns);
        int error = 0;
        auto fs = Fs::OpenFatFileSystem(volume, false, error);
        ASSERT_TRUE(fs) << error;
        workload(*fs, *volume);
        total = volume->Writes();
    }
    std::printf("%s: %lld writes, a cut after every %lld\n", spec.name, static_cast<long long>(total),
                static_cast<long long>(stride));
    const std::string image = TestPath(std::string(spec.name) + "-cut.img");
    for (int64_t cut = 0; cut <= total && !testing::Test::HasFailure(); cut += stride) {
        SCOPED_TRACE("cut after write " + std::to_string(cut));
        auto volume = std::make_shared<CCutVolume>(fresh, cut, shuffleRuns);
        FSettled settled;
        {
            int error = 0;
            auto fs = Fs::OpenFatFileSystem(volume, false, error);
            ASSERT_TRUE(fs) << error;
            settled = workload(*fs, *volume);
        }
        std::ofstream(image, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(volume->Bytes().data()), std::streamsize(volume->Bytes().size()));
        EXPECT_TRUE(FsckAccepts(image, kAfterCut));
        const Model whole = settled(cut);
        if (!whole.empty()) {
            EXPECT_TRUE(MtoolsFilesMatch(image, whole));
        }
    }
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
    CutAfterEveryWrite(GetParam().volume, GetParam().stride, false, [](Fs::IFileSystem& fs, CCutVolume& volume) {
        const SCutOutcome outcome = RunWorkload(fs, volume);
        return FSettled([outcome](int64_t cut) { return cut >= outcome.settledAt ? outcome.settled : Model(); });
    });
}

// Many small files written and closed in a few folders, some flushed on
// their own, then removed, renamed, cut short and made again, with more
// waiting changes than a commit holds back: what the library gathers and
// writes in runs. Each file's settled states (its bytes from the write count
// at which it was flushed until the one at which it is touched again) are
// what a cut between them must find whole.
class CSmallFiles {
public:
    CSmallFiles(Fs::IFileSystem& fs, CCutVolume& volume) : m_fs(fs), m_volume(volume) {}

    FSettled Run()
    {
        EXPECT_EQ(m_fs.MakeFolder("/报告"), 0);
        EXPECT_EQ(m_fs.MakeFolder("/资料"), 0);
        const char* const folders[] = {"", "/报告", "/资料"};
        for (uint32_t i = 0; i < 21; ++i) {
            Write(std::string(folders[i % 3]) + "/小文件 " + std::to_string(i) + ".txt", Pattern(i, (i * 337) % 1400),
                  i % 5 == 0);
        }
        EXPECT_EQ(m_fs.Flush(), 0);
        SettleAll();

        Remove("/小文件 3.txt");
        Remove("/报告/小文件 4.txt");
        Rename("/资料/小文件 5.txt", "/资料/改名 5.txt");   // in its folder
        Rename("/小文件 6.txt", "/报告/搬来 6.txt");         // to another folder
        Rename("/报告/小文件 7.txt", "/资料/小文件 8.txt"); // over another file
        EXPECT_EQ(m_fs.MakeFolder("/资料/新"), 0);
        Truncate("/报告/小文件 16.txt", 600);   // kept in part
        Truncate("/报告/小文件 10.txt", 0);     // all given up
        Truncate("/资料/小文件 11.txt", 3000); // grown
        Write("/资料/新/又一个.txt", Pattern(50, 900), false);
        // Removed while open, then written: its clusters stay its own until it
        // closes, and its name never comes back.
        {
            std::unique_ptr<Fs::IOpenFile> f;
            EXPECT_EQ(m_fs.Open("/小文件 12.txt", true, f), 0);
            Remove("/小文件 12.txt");
            const std::vector<uint8_t> more = Pattern(51, 700);
            size_t done = 0;
            EXPECT_EQ(f->Write(0, more.data(), more.size(), done), 0);
        }
        // More waiting changes than a commit holds back, none of them a
        // written close: the bound writes them.
        for (uint32_t i = 0; i <= Fs::Fat::CFatWriteBack::kChangeBound; ++i) {
            const Fs::STime when{1700000000 + int64_t(i) * 2, 0};
            EXPECT_EQ(m_fs.SetTimes("/资料/小文件 14.txt", &when, nullptr), 0);
        }
        Remove("/报告/小文件 13.txt");
        for (uint32_t i = 21; i < 27; ++i) {
            Write(std::string(folders[i % 3]) + "/小文件 " + std::to_string(i) + ".txt", Pattern(i, (i * 211) % 1400),
                  false);
        }
        EXPECT_EQ(m_fs.Flush(), 0);
        SettleAll();
        for (auto& [path, state] : m_open) {
            state.until = -1;
            m_states.push_back(state);
        }
        return [states = m_states](int64_t cut) {
            Model whole;
            for (const SState& s : states) {
                if (s.from <= cut && (s.until < 0 || cut < s.until)) {
                    whole[s.path] = SModelFile{false, s.data};
                }
            }
            return whole;
        };
    }

private:
    struct SState {
        std::string path;
        std::vector<uint8_t> data;
        int64_t from = 0;
        int64_t until = -1;
    };

    // Creates or rewrites `path` with `data` (fsynced when `sync`), then
    // closes it: settled from the close on.
    void Write(const std::string& path, const std::vector<uint8_t>& data, bool sync)
    {
        Touch(path);
        std::unique_ptr<Fs::IOpenFile> f;
        EXPECT_EQ(m_fs.Create(path, f), 0) << path;
        if (!f) {
            return;
        }
        size_t done = 0;
        if (!data.empty()) {
            EXPECT_EQ(f->Write(0, data.data(), data.size(), done), 0);
        }
        if (sync) {
            EXPECT_EQ(f->Flush(), 0);
            Settle(path, data);
        }
        f.reset();
        m_current[path] = data;
        Settle(path, data);
    }
    void Remove(const std::string& path)
    {
        Touch(path);
        EXPECT_EQ(m_fs.Remove(path), 0);
        m_current.erase(path);
    }
    void Rename(const std::string& from, const std::string& to)
    {
        Touch(from);
        Touch(to);
        EXPECT_EQ(m_fs.Rename(from, to), 0);
        m_current[to] = m_current[from];
        m_current.erase(from);
    }
    void Truncate(const std::string& path, uint32_t size)
    {
        Touch(path);
        std::unique_ptr<Fs::IOpenFile> f;
        EXPECT_EQ(m_fs.Open(path, true, f), 0);
        EXPECT_EQ(f->Truncate(size), 0);
        m_current[path].resize(size, 0);
        f.reset(); // a close without a write: nothing settled
    }
    // `path` changes from here on: what was settled holds until now.
    void Touch(const std::string& path)
    {
        auto open = m_open.find(path);
        if (open != m_open.end()) {
            open->second.until = m_volume.Writes();
            m_states.push_back(open->second);
            m_open.erase(open);
        }
    }
    void Settle(const std::string& path, const std::vector<uint8_t>& data)
    {
        auto open = m_open.find(path);
        if (open != m_open.end() && open->second.data == data) {
            return; // settled before with these bytes
        }
        Touch(path);
        m_open[path] = SState{path, data, m_volume.Writes()};
    }
    void SettleAll()
    {
        for (const auto& [path, data] : m_current) {
            Settle(path, data);
        }
    }

    Fs::IFileSystem& m_fs;
    CCutVolume& m_volume;
    std::map<std::string, std::vector<uint8_t>> m_current;
    std::map<std::string, SState> m_open; // settled and untouched since
    std::vector<SState> m_states;         // settled, then touched
};

// FAT16 of one-sector clusters: a folder's clusters seldom follow each
// other, so names and folders span runs the volume may land in any order,
// and here it lands them in a drawn order.
TEST(FatCutGathered, SmallFilesLeaveAtMostLostClustersAndFlushedFilesWhole)
{
    CutAfterEveryWrite({"gathered", 16, 4200, 1, 512, 0}, 1, true,
                       [](Fs::IFileSystem& fs, CCutVolume& volume) { return CSmallFiles(fs, volume).Run(); });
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
