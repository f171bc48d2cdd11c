// The image builder window's tree adding a folder of 20 000 files in 500
// folders (QVT_BENCH_SMALL=1: 200 in 20), against a bare walk of the same
// tree with std::filesystem::recursive_directory_iterator, warm cache. Each
// iteration times the model's add (manual time), then the bare walk, then
// the same walk reading each entry's status; the counter "ratio" is the
// model's time over the bare walk's, "ratio_to_stat_walk" over the second.
// The bare walk takes each entry's kind from its directory entry; the model
// needs each entry's size, time and identity too, which costs one stat call
// per entry, and checks its name for the image and records it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QvtCoreDLL/ImageBuilder/ImageBuilderTreeModel.h"
#include "bench/BenchStateRoot.h"
#include "bench/SmallRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// The tree on disk, made once per run and removed with the state root.
class Tree {
public:
    static const Tree& Instance()
    {
        static const Tree tree;
        return tree;
    }

    const std::string& Source() const { return mSource; }
    uint32_t Files() const { return mFiles; }

private:
    Tree() : mSource(mRoot.Path() + "/src")
    {
        const bool small = Qvt::bench::SmallRun();
        const int folders = small ? 20 : 500;
        const int filesPerFolder = small ? 10 : 40;
        for (int folder = 0; folder < folders; ++folder) {
            const std::string path = mSource + "/folder " + std::to_string(folder);
            std::filesystem::create_directories(path);
            for (int file = 0; file < filesPerFolder; ++file) {
                const int fd = ::open((path + "/file " + std::to_string(file) + ".dat").c_str(),
                                      O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd < 0 || ::ftruncate(fd, file * 37) != 0)
                    std::abort();
                ::close(fd);
                ++mFiles;
            }
        }
    }

    Qvt::bench::CBenchStateRoot mRoot;
    std::string mSource;
    uint32_t mFiles = 0;
};

class QuietSink final : public Qvt::IImageBuilderSink {
public:
    int Ask(const Qvt::SBuilderMessage&) override { return 1; }
    void StatusChanged() override {}
    void FolderAdded(Qvt::DirInfoNode&) override {}
    void FolderRemoving(Qvt::DirInfoNode&) override {}
    void Pump() override {}
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

uint64_t Walk(const std::string& folder, bool readStatus)
{
    uint64_t seen = 0;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder);
         entry != std::filesystem::recursive_directory_iterator(); ++entry)
    {
        struct stat status {};
        seen += readStatus ? (::stat(entry->path().c_str(), &status) == 0 ? status.st_size : 0) : 1;
    }
    return seen;
}

void BM_ImageBuilderAddFolder(benchmark::State& state)
{
    const Tree& tree = Tree::Instance();
    QuietSink sink;
    Qvt::ImageBuilderTreeModel model(sink);
    const std::vector<std::string> paths{tree.Source()};
    benchmark::DoNotOptimize(Walk(tree.Source(), true)); // warms the cache
    double ours = 0;
    double bare = 0;
    double statWalk = 0;
    for (auto _ : state) {
        model.NewTree();
        auto start = Clock::now();
        model.AddPaths(model.Root(), paths);
        const double elapsed = Seconds(start);
        if (model.TotalFileCount() != tree.Files())
            state.SkipWithError("the model missed files");
        state.SetIterationTime(elapsed);
        ours += elapsed;
        start = Clock::now();
        benchmark::DoNotOptimize(Walk(tree.Source(), false));
        bare += Seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(Walk(tree.Source(), true));
        statWalk += Seconds(start);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tree.Files()));
    state.counters["bare_walk_ms"] = benchmark::Counter(1000 * bare / static_cast<double>(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(ours / bare);
    state.counters["ratio_to_stat_walk"] = benchmark::Counter(ours / statWalk);
}
BENCHMARK(BM_ImageBuilderAddFolder)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
