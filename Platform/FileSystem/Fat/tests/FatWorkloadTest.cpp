// A random workload (create, write at random offsets, truncate, rename,
// remove, make and remove folders) on volumes of every FAT size and several
// cluster sizes, from mkfs.fat and from our formatter; then fsck.fat must
// find the volume clean and mtools must read every file byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "Platform/FileSystem/Fat/tests/FatTestSupport.h"

namespace Qvt::test::fat {
namespace {

// A name of one of the kinds the platform stored differently: a short name
// alone (lower case, Chinese, a 0x5C trail byte), or a long name beside a
// short one with a ~N tail.
std::string NewName(std::mt19937& rng, uint32_t n, bool folder)
{
    const std::string k = std::to_string(n);
    if (folder) {
        return rng() % 2 == 0 ? "dir" + k : "文件夹 " + k;
    }
    // Each call draws from `rng` to pick one of seven file name kinds (or one of two folder
    // kinds). Because `n` comes from the workload's counter, no two names it hands out carry the
    // same number.
    switch (rng() % 7) {
    case 0: return "f" + k + ".txt";
    case 1: return "Long File Name " + k + ".data";
    case 2: return "报告" + k + ".doc";
    case 3: return "资料 " + k + " 表.txt";
    case 4: return "誠" + k;
    case 5: return "MiXeD" + k + ".Txt";
    default: return "a+b;c=" + k + ".tar.gz";
    }
}

class CWorkload {
public:
    // `dataBudget` caps the sum of all modelled file sizes. The root is seeded here so that
    // Pick(true) always finds at least one folder; RemoveFolder and RenameFolder never pick it.
    CWorkload(Fs::IFileSystem& fs, uint32_t seed, uint64_t dataBudget) : m_fs(fs), m_rng(seed), m_budget(dataBudget)
    {
        m_model["/"] = SModelFile{true, {}};
    }

    void Run(int steps)
    {
        // An ASSERT inside a helper returns only from that helper, so the loop checks for a fatal
        // failure itself to stop the run.
        for (int i = 0; i < steps && !testing::Test::HasFatalFailure(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            // Out of 100: 25 write, 12 create, 10 truncate, 10 rename a file, 5 rename a folder, 8
            // remove a file, 7 make a folder, 5 remove a folder, 3 flush, and 15 read a file back.
            const uint32_t pick = m_rng() % 100;
            if (pick < 25) {
                Write();
            } else if (pick < 37) {
                Create();
            } else if (pick < 47) {
                Truncate();
            } else if (pick < 57) {
                RenameFile();
            } else if (pick < 62) {
                RenameFolder();
            } else if (pick < 70) {
                RemoveFile();
            } else if (pick < 77) {
                MakeFolder();
            } else if (pick < 82) {
                RemoveFolder();
            } else if (pick < 85) {
                ASSERT_EQ(m_fs.get().Flush(), 0);
            } else {
                ReadBack();
            }
        }
    }

    // Every file read back through the library, and every folder listed.
    void CheckAll(Fs::IFileSystem& fs)
    {
        Fs::IFileSystem* was = &m_fs.get();
        m_fs = fs;
        for (const auto& [path, file] : m_model) {
            SCOPED_TRACE(path);
            if (file.folder) {
                std::vector<Fs::SFolderEntry> entries;
                ASSERT_EQ(m_fs.get().List(path, entries), 0);
                size_t children = 0;
                for (const auto& [other, unused] : m_model) {
                    // Parent("/") is "/", so without `other != path` the root would count as its
                    // own child. For example, "/dir3" counts toward "/" and "/dir3/f9.txt" counts
                    // toward "/dir3".
                    children += other != path && Parent(other) == path ? 1 : 0;
                }
                EXPECT_EQ(entries.size(), children);
            } else {
                ExpectContent(path);
            }
        }
        m_fs = *was;
    }

    // The model without the root, as the tree mtools copies out.
    Model Files() const
    {
        // mcopy drops the root's content straight into the output folder, so the listing never
        // holds a "/" entry to match.
        Model files = m_model;
        files.erase("/");
        return files;
    }

private:
    static std::string Parent(const std::string& path)
    {
        const size_t slash = path.rfind('/');
        // "/a/b" gives "/a", and "/a" gives "/" because its only slash is at position 0.
        return slash == 0 ? "/" : path.substr(0, slash);
    }
    static std::string Join(const std::string& folder, const std::string& name)
    {
        // Joining at the root gives "/name" rather than "//name".
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    std::string Pick(bool folder, bool allowRoot = true)
    {
        std::vector<std::string> paths;
        for (const auto& [path, file] : m_model) {
            if (file.folder == folder && (allowRoot || path != "/")) {
                paths.push_back(path);
            }
        }
        // The draw happens only when a candidate exists. An empty string means no file exists;
        // this cannot happen for folders because the root is always present.
        return paths.empty() ? std::string() : paths[m_rng() % paths.size()];
    }

    uint64_t Used() const
    {
        uint64_t used = 0;
        for (const auto& [path, file] : m_model) {
            // Folders carry no data and add nothing to the total.
            used += file.data.size();
        }
        return used;
    }

    void ExpectContent(const std::string& path)
    {
        const std::vector<uint8_t>& want = m_model[path].data;
        std::unique_ptr<Fs::IOpenFile> f;
        ASSERT_EQ(m_fs.get().Open(path, false, f), 0);
        Fs::SFileAttributes a;
        ASSERT_EQ(f->Attributes(a), 0);
        EXPECT_EQ(a.size, want.size());
        // The buffer is 100 bytes larger than expected, so a file that holds more than the model
        // reads back with `done` past `want.size()` and fails the comparison.
        std::vector<uint8_t> got(want.size() + 100);
        size_t done = 0;
        ASSERT_EQ(f->Read(0, got.data(), got.size(), done), 0);
        got.resize(done);
        EXPECT_TRUE(got == want) << "content differs (" << done << " bytes read, " << want.size() << " expected)";
    }

    void Create()
    {
        // The name comes from a fresh counter value, so it never collides with an existing entry.
        const std::string path = Join(Pick(true), NewName(m_rng, m_next++, false));
        std::unique_ptr<Fs::IOpenFile> f;
        const int r = m_fs.get().Create(path, f);
        if (r == ENOSPC) {
            return;
        }
        ASSERT_EQ(r, 0) << path;
        m_model[path] = SModelFile{};
    }

    void Write()
    {
        const std::string path = Pick(false);
        if (path.empty()) {
            return;
        }
        std::vector<uint8_t>& data = m_model[path].data;
        // The offset may land up to 8999 bytes past the current end. For example, size 100, offset
        // 5000 and length 10 grow the model to 5010 bytes, where bytes 100 to 4999 must read back
        // as zeros.
        const uint64_t offset = m_rng() % (data.size() + 9000);
        // About one write in eight may be up to 150000 bytes long; the rest stay under 9000.
        const size_t length = 1 + m_rng() % (m_rng() % 8 == 0 ? 150000 : 9000);
        // The check counts the whole of offset plus length, even over existing bytes. Together
        // with the test's budget of half the free space, this keeps most writes clear of ENOSPC.
        if (Used() + offset + length > m_budget) {
            return;
        }
        const std::vector<uint8_t> bytes = Pattern(m_rng(), length);
        std::unique_ptr<Fs::IOpenFile> f;
        ASSERT_EQ(m_fs.get().Open(path, true, f), 0) << path;
        size_t done = 0;
        const int r = f->Write(offset, bytes.data(), length, done);
        // On ENOSPC the model is left unchanged.
        if (r == ENOSPC) {
            return;
        }
        ASSERT_EQ(r, 0) << path;
        ASSERT_EQ(done, length);
        if (data.size() < offset + length) {
            data.resize(offset + length, 0);
        }
        std::copy(bytes.begin(), bytes.end(), data.begin() + long(offset));
    }

    void Truncate()
    {
        const std::string path = Pick(false);
        if (path.empty()) {
            return;
        }
        std::vector<uint8_t>& data = m_model[path].data;
        // One time in three the file is truncated to 0. Otherwise the new size is below twice the
        // current size plus 5000, so a truncate can also grow the file.
        const uint64_t size = m_rng() % 3 == 0 ? 0 : m_rng() % (data.size() * 2 + 5000);
        if (size > data.size() && Used() + size - data.size() > m_budget) {
            return;
        }
        std::unique_ptr<Fs::IOpenFile> f;
        ASSERT_EQ(m_fs.get().Open(path, true, f), 0) << path;
        const int r = f->Truncate(size);
        if (r == ENOSPC) {
            return;
        }
        ASSERT_EQ(r, 0) << path;
        data.resize(size, 0);
    }

    void RenameFile()
    {
        const std::string from = Pick(false);
        if (from.empty()) {
            return;
        }
        std::string to = Join(Pick(true), NewName(m_rng, m_next++, false));
        const std::string other = Pick(false);
        if (m_rng() % 3 == 0 && other != from) {
            to = other; // replaces a file
        }
        const int r = m_fs.get().Rename(from, to);
        if (r == ENOSPC) {
            return;
        }
        ASSERT_EQ(r, 0) << from << " -> " << to;
        // The entry is copied out before the erase, because the erase destroys the element that
        // `m_model[from]` refers to.
        SModelFile moved = m_model[from];
        m_model.erase(from);
        m_model[to] = std::move(moved);
    }

    void RenameFolder()
    {
        const std::string from = Pick(true, false);
        if (from.empty()) {
            return;
        }
        const std::string parent = Pick(true);
        const std::string to = Join(parent, NewName(m_rng, m_next++, true));
        const int r = m_fs.get().Rename(from, to);
        // Moving a folder into itself or below itself must fail with EINVAL whatever else happens.
        // The trailing "/" keeps "/dir1" from matching "/dir10".
        if (parent == from || parent.rfind(from + "/", 0) == 0) {
            ASSERT_EQ(r, EINVAL) << from << " -> " << to;
            return;
        }
        if (r == ENOSPC || r == ENAMETOOLONG) {
            return;
        }
        ASSERT_EQ(r, 0) << from << " -> " << to;
        Model moved;
        for (auto it = m_model.begin(); it != m_model.end();) {
            if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
                // The old prefix is swapped for the new path. For example, from "/a" to "/b/dir5"
                // turns "/a/x" into "/b/dir5/x".
                moved[to + it->first.substr(from.size())] = std::move(it->second);
                it = m_model.erase(it);
            } else {
                ++it;
            }
        }
        // The moved entries are collected in a separate map so that nothing is inserted into
        // `m_model` while it is being erased from. Their fresh name keeps them from clashing with
        // an existing key.
        m_model.merge(moved);
    }

    void RemoveFile()
    {
        const std::string path = Pick(false);
        if (!path.empty()) {
            ASSERT_EQ(m_fs.get().Remove(path), 0) << path;
            m_model.erase(path);
        }
    }

    void MakeFolder()
    {
        const std::string path = Join(Pick(true), NewName(m_rng, m_next++, true));
        const int r = m_fs.get().MakeFolder(path);
        if (r == ENOSPC || r == ENAMETOOLONG) {
            return;
        }
        ASSERT_EQ(r, 0) << path;
        m_model[path] = SModelFile{true, {}};
    }

    void RemoveFolder()
    {
        const std::string path = Pick(true, false);
        if (path.empty()) {
            return;
        }
        // The folder counts as empty only when no model entry has it as parent; otherwise the
        // library must answer ENOTEMPTY.
        bool empty = true;
        for (const auto& [other, unused] : m_model) {
            empty = empty && Parent(other) != path;
        }
        ASSERT_EQ(m_fs.get().RemoveFolder(path), empty ? 0 : ENOTEMPTY) << path;
        if (empty) {
            m_model.erase(path);
        }
    }

    void ReadBack()
    {
        const std::string path = Pick(false);
        if (!path.empty()) {
            ExpectContent(path);
        }
    }

    // A reference_wrapper rather than a reference, so that CheckAll can point the helpers at a
    // second mount.
    std::reference_wrapper<Fs::IFileSystem> m_fs;
    std::mt19937 m_rng;
    uint64_t m_budget;
    uint32_t m_next = 1;
    Model m_model;
};

// Sizes are in KiB. A row with fatBits 0 is built from our formatter's layout for its kind, and
// its cluster count field goes unused.
const SVolumeSpec kVolumes[] = {
    {"fat12_512", 12, 1900, 1, 512, 0},
    {"fat12_2k", 12, 6000, 4, 512, 0},
    {"fat16_1k", 16, 12000, 2, 512, 0},
    {"fat16_8k", 16, 40000, 16, 512, 0},
    {"fat16_4ksector", 16, 40000, 1, 4096, 0},
    {"fat32_512", 32, 34000, 1, 512, 0},
    {"fat32_4k", 32, 270000, 8, 512, 0},
    {"ours_fat12", 0, 2048, 0, 512, eQvtFatKind_Fat12},
    {"ours_fat16", 0, 16384, 0, 512, eQvtFatKind_Fat16},
    {"ours_fat32", 0, 266240, 0, 512, eQvtFatKind_Fat32},
};

class FatWorkload : public testing::TestWithParam<SVolumeSpec> {};

TEST_P(FatWorkload, LeavesAVolumeFsckAndMtoolsAccept)
{
    const SVolumeSpec& spec = GetParam();
    const std::string image = TestPath(std::string(spec.name) + ".img");
    ASSERT_TRUE(MakeVolume(image, spec));
    for (uint32_t seed : {1u, 2u}) {
        std::printf("workload seed %u on %s\n", seed, spec.name);
        SCOPED_TRACE("seed " + std::to_string(seed));
        int error = 0;
        auto fs = MountImage(image, error);
        ASSERT_TRUE(fs) << error;
        Fs::SSpace space;
        ASSERT_EQ(fs->Space(space), 0);
        // The seed mixes in the volume size, so each volume runs a different sequence. The budget
        // is half the bytes free at mount.
        CWorkload work(*fs, seed * 7919 + spec.kib, space.blockBytes * space.freeBlocks / 2);
        work.Run(250);
        work.CheckAll(*fs);
        // Detach clears the dirty flag before fsck.fat and mtools read the image file.
        ASSERT_EQ(fs->Detach(), 0);
        fs.reset();
        EXPECT_TRUE(FsckAccepts(image));
        EXPECT_TRUE(MtoolsTreeMatches(image, work.Files()));
        // Mounted again, the library reads what it wrote.
        fs = MountImage(image, error, true);
        ASSERT_TRUE(fs) << error;
        work.CheckAll(*fs);
        ASSERT_EQ(fs->Detach(), 0);
        // The image is remade so that the second seed starts on a fresh volume.
        ASSERT_TRUE(MakeVolume(image, spec));
    }
}

// The fourth argument turns each spec's name into its test name suffix.
INSTANTIATE_TEST_SUITE_P(Volumes, FatWorkload, testing::ValuesIn(kVolumes),
                         [](const testing::TestParamInfo<SVolumeSpec>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Qvt::test::fat
