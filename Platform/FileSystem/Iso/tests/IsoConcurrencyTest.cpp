// Several threads walking one ISO 9660 file system and reading its files at
// once, each seeing what one thread alone sees (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/FileSystem/Iso/IsoFileSystem.h"
#include "Platform/FileSystem/Iso/tests/IsoForge.h"
#include "Platform/FileSystem/Iso/tests/IsoMemoryVolume.h"
#include "Platform/FileSystem/Iso/tests/IsoWalk.h"

namespace Qvt {
namespace {

TEST(IsoConcurrencyTest, SeveralReadersAtOnce)
{
    const auto mount = [] {
        int error = 0;
        return Fs::OpenIsoFileSystem(std::make_shared<test::CMemoryVolume>(test::ForgeSample().image, 512), error);
    };
    const test::WalkedTree expected = test::WalkFileSystem(*mount());
    ASSERT_EQ(expected.size(), 6u);
    // A fresh mount, so that the threads also race to read the directories.
    const std::shared_ptr<Fs::IFileSystem> fileSystem = mount();
    ASSERT_TRUE(fileSystem);
    std::atomic<int> differing{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                const test::WalkedTree tree = test::WalkFileSystem(*fileSystem);
                bool same = tree.size() == expected.size();
                for (const auto& [path, walked] : tree)
                    same = same && expected.count(path) && expected.at(path).data == walked.data;
                if (!same)
                    ++differing;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(differing, 0);
}

} // namespace
} // namespace Qvt
