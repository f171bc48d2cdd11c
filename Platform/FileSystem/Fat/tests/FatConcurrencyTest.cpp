// Several readers (opening, reading, listing) beside one writer (creating,
// writing, renaming) on one mounted volume: every read sees whole data, and
// the volume fsck.fat checks afterwards is sound. ThreadSanitizer runs it too.
#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace Qvt::test::fat
