// Several readers (opening, reading, listing) beside one writer (creating,
// writing, renaming) on one mounted volume: every read sees whole data, and
// the volume fsck.fat checks afterwards is sound. Several writers whose
// closes commit side by side, also while the volume fails for a while:
// every file is whole once the file system is flushed. ThreadSanitizer runs
// them too.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/FileSystem/Fat/tests/FatTestSupport.h"

namespace Qvt::test::fat {
namespace {

TEST(FatConcurrency, ReadersRunBesideOneWriter)
{
    const std::string image = TestPath("threads.img");
    ASSERT_TRUE(MakeVolume(image, {"threads", 16, 20000, 1, 512, 0}));
    int error = 0;
    std::shared_ptr<Fs::IFileSystem> fs = MountImage(image, error);
    ASSERT_TRUE(fs) << error;
    const std::vector<uint8_t> data = Pattern(7, 200000);
    std::unique_ptr<Fs::IOpenFile> f;
    ASSERT_EQ(fs->Create("/资料.bin", f), 0);
    size_t done = 0;
    ASSERT_EQ(f->Write(0, data.data(), data.size(), done), 0);
    f.reset();
    ASSERT_EQ(fs->MakeFolder("/work"), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            std::vector<uint8_t> buffer(data.size());
            while (!stop) {
                std::unique_ptr<Fs::IOpenFile> r;
                size_t got = 0;
                if (fs->Open("/资料.bin", false, r) != 0 || r->Read(0, buffer.data(), buffer.size(), got) != 0 ||
                    buffer != data) {
                    ++failures;
                }
                std::vector<Fs::SFolderEntry> entries;
                if (fs->List("/work", entries) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        const std::string path = "/work/报告 " + std::to_string(i % 20);
        std::unique_ptr<Fs::IOpenFile> w;
        if (fs->Open(path, true, w) != 0) {
            ASSERT_EQ(fs->Create(path, w), 0);
        }
        ASSERT_EQ(w->Write(uint64_t(i) * 100, data.data(), 3000, done), 0);
        w.reset();
        if (i % 7 == 0) {
            ASSERT_EQ(fs->Rename(path, "/work/moved " + std::to_string(i)), 0);
        }
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(fs->Detach(), 0);
    EXPECT_TRUE(FsckAccepts(image));
}

// The image's volume, whose calls that write runs (the metadata's) fail from
// the `from`th on, `count` of them.
class CFailingVolume final : public Fs::IVolume {
public:
    CFailingVolume(std::shared_ptr<Fs::IVolume> volume, int from, int count)
        : mVolume(std::move(volume)), mFrom(from), mCount(count)
    {
    }

    uint32_t SectorSize() const override { return mVolume->SectorSize(); }
    uint64_t SectorCount() const override { return mVolume->SectorCount(); }
    bool IsReadOnly() const override { return false; }
    int Read(uint64_t sector, uint32_t count, void* data) override { return mVolume->Read(sector, count, data); }
    int Write(uint64_t sector, uint32_t count, const void* data) override
    {
        return mVolume->Write(sector, count, data);
    }
    int WriteRuns(std::span<const Fs::SSectorRun> runs) override
    {
        const int call = mCalls++;
        if (call >= mFrom && call < mFrom + mCount) {
            ++mFailed;
            return EIO;
        }
        return mVolume->WriteRuns(runs);
    }
    int Flush() override { return mVolume->Flush(); }

    int Failed() const { return mFailed; }

private:
    std::shared_ptr<Fs::IVolume> mVolume;
    const int mFrom;
    const int mCount;
    std::atomic<int> mCalls{0};
    std::atomic<int> mFailed{0};
};

// Four writers make, write, rename and remove small files in folders of
// their own, each close committing while the others go on, beside a thread
// that flushes the file system now and then; in the middle the volume fails
// the metadata's writes for a while. Then the file system is flushed: every file left holds what
// was last written to it, and fsck.fat finds the volume sound.
TEST(FatConcurrency, WritersWhoseClosesCommitSideBySideLeaveEveryFileWhole)
{
    const std::string image = TestPath("writers.img");
    ASSERT_TRUE(MakeVolume(image, {"writers", 16, 20000, 1, 512, 0}));
    int error = 0;
    std::shared_ptr<Fs::IVolume> file(Fs::OpenImageFileVolume(image, 512, false, error));
    ASSERT_TRUE(file) << error;
    // A while in the middle, the metadata's writes fail.
    auto volume = std::make_shared<CFailingVolume>(file, 60, 25);
    std::unique_ptr<Fs::IFileSystem> fs = Fs::MountFileSystem(volume, false, error);
    ASSERT_TRUE(fs) << error;

    constexpr int kWriters = 4;
    constexpr int kFiles = 80;
    std::mutex modelMutex;
    std::map<std::string, std::vector<uint8_t>> model; // path -> content
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    const auto writer = [&](int w) {
        const std::string folder = "/写者" + std::to_string(w);
        if (fs->MakeFolder(folder) != 0) {
            ++failures;
            return;
        }
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = folder + "/文件" + std::to_string(i) + ".txt";
            const std::vector<uint8_t> data = Pattern(uint32_t(w * 1000 + i), 100 + size_t(i * 37 % 3000));
            std::unique_ptr<Fs::IOpenFile> f;
            size_t done = 0;
            if (fs->Create(path, f) != 0 || f->Write(0, data.data(), data.size(), done) != 0) {
                ++failures;
                return;
            }
            f.reset(); // the close commits
            std::lock_guard lock(modelMutex);
            model[path] = data;
            if (i % 10 == 9) {
                const std::string moved = folder + "/改名" + std::to_string(i) + ".txt";
                if (fs->Rename(path, moved) == 0) {
                    model[moved] = model[path];
                    model.erase(path);
                }
            }
            if (i % 15 == 14) {
                const std::string gone = folder + "/文件" + std::to_string(i - 3) + ".txt";
                if (fs->Remove(gone) == 0) {
                    model.erase(gone);
                }
            }
        }
        ++finished;
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back(writer, w);
    }
    threads.emplace_back([&] {
        while (finished < kWriters && failures == 0) {
            (void)fs->Flush();
            std::vector<Fs::SFolderEntry> entries;
            (void)fs->List("/", entries);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_EQ(failures.load(), 0);
    EXPECT_GT(volume->Failed(), 0);
    ASSERT_EQ(fs->Flush(), 0);
    ASSERT_EQ(fs->Detach(), 0);
    fs.reset();
    EXPECT_TRUE(FsckAccepts(image));

    fs = MountImage(image, error, true);
    ASSERT_TRUE(fs) << error;
    for (const auto& [path, data] : model) {
        std::unique_ptr<Fs::IOpenFile> f;
        std::vector<uint8_t> got(data.size() + 1);
        size_t done = 0;
        ASSERT_EQ(fs->Open(path, false, f), 0) << path;
        ASSERT_EQ(f->Read(0, got.data(), got.size(), done), 0) << path;
        got.resize(done);
        EXPECT_EQ(got, data) << path;
    }
}

} // namespace
} // namespace Qvt::test::fat
