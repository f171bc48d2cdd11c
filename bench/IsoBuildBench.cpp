// The ISO 9660 builder against xorriso on the same tree: 20 000 files of 0 to
// 16 KiB in 500 folders and four files of 256 MiB (QVT_BENCH_SMALL=1 shrinks
// it to 200 files and four of 1 MiB), built into a null sink and into a file.
// Each iteration times our build (scan, layout, write) and then
// `xorriso -as mkisofs -J -quiet -o` into /dev/null or a file, with a warm
// cache; the counter "ratio" is ours over xorriso's (the goal: 1.2 or less).
//
// Two more time the layout of one folder of 20 000 entries (200 in the brief
// run): names that all translate to one ISO 9660 identifier, where the clash
// suffixes are searched, and subfolders, each looked up by name as it is
// added from disk and again when a second source folder is merged into it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoMemoryFileSource.h"
#include "Platform/Text/Cp936.h"
#include "bench/SmallRun.h"

namespace {

using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, uint64_t size, uint32_t seed)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    std::vector<char> block(1 << 20);
    uint32_t h = seed * 2654435761u + 1;
    for (char& c : block) {
        h = h * 1103515245u + 12345u;
        c = static_cast<char>(h >> 16);
    }
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
            std::abort();
        done += n;
    }
    ::close(fd);
}

// The tree on disk, made once per run and removed at exit.
class Tree {
public:
    static const Tree& Instance()
    {
        static const Tree tree;
        return tree;
    }
    ~Tree() { std::filesystem::remove_all(mRoot); }

    const std::string& Source() const { return mSource; }
    std::string Output() const { return mRoot + "/out.iso"; }
    uint64_t Bytes() const { return mBytes; }

private:
    Tree()
    {
        char pattern[] = "/tmp/qvt-iso-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        mRoot = pattern;
        mSource = mRoot + "/src";
        ::mkdir(mSource.c_str(), 0755);
        const bool small = Qvt::bench::SmallRun();
        const int folders = small ? 20 : 500;
        const int filesPerFolder = small ? 10 : 40;
        const uint64_t large = small ? (1u << 20) : (256u << 20);
        uint32_t h = 1;
        for (int folder = 0; folder < folders; ++folder) {
            const std::string path = mSource + "/folder " + std::to_string(folder);
            ::mkdir(path.c_str(), 0755);
            for (int file = 0; file < filesPerFolder; ++file) {
                h = h * 1103515245u + 12345u;
                const uint64_t size = (h >> 8) % (16 * 1024 + 1);
                WriteFile(path + "/file " + std::to_string(file) + ".dat", size, h);
                mBytes += size;
            }
        }
        for (int i = 0; i < 4; ++i) {
            WriteFile(mSource + "/large " + std::to_string(i) + ".bin", large, 1000 + i);
            mBytes += large;
        }
    }

    std::string mRoot;
    std::string mSource;
    uint64_t mBytes = 0;
};

class NullSink final : public CStream {
public:
    int Status() override { return 0; }
    uint32_t Write(const uint8_t*, uint32_t length) override { return length; }
};

class FileSink final : public CStream {
public:
    explicit FileSink(const std::string& path) : mFd(::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644))
    {
        if (mFd < 0)
            std::abort();
    }
    ~FileSink() override { ::close(mFd); }
    int Status() override { return 0; }
    uint32_t Write(const uint8_t* buffer, uint32_t length) override
    {
        if (::write(mFd, buffer, length) != static_cast<ssize_t>(length))
            std::abort();
        return length;
    }

private:
    int mFd;
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void BuildOurs(CStream& sink)
{
    Qvt::IsoBuilderReset();
    Qvt::IsoSetOption(0, "BENCH");
    Qvt::IsoAddPath("\\x", Tree::Instance().Source());
    Qvt::IsoBuildLayout();
    Qvt::IsoWriteImage(&sink);
    Qvt::IsoBuilderFree();
}

void BuildXorriso(const std::string& output)
{
    const std::string command =
        "xorriso -as mkisofs -J -quiet -o '" + output + "' '" + Tree::Instance().Source() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0)
        throw std::runtime_error("xorriso failed: " + command);
}

void RunBesideXorriso(benchmark::State& state, bool toFile)
{
    const Tree& tree = Tree::Instance();
    const std::string output = toFile ? tree.Output() : "/dev/null";
    try {
        BuildXorriso(output); // warms the cache
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (toFile) {
            FileSink sink(output);
            BuildOurs(sink);
        } else {
            NullSink sink;
            BuildOurs(sink);
        }
        const double elapsed = Seconds(start);
        state.SetIterationTime(elapsed);
        ours += elapsed;
        start = Clock::now();
        BuildXorriso(output);
        theirs += Seconds(start);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.Bytes()));
    state.counters["xorriso_ms"] = benchmark::Counter(1000 * theirs / state.iterations());
    state.counters["ratio"] = benchmark::Counter(ours / theirs);
}

void BM_IsoBuildNullSink(benchmark::State& state)
{
    RunBesideXorriso(state, false);
}
BENCHMARK(BM_IsoBuildNullSink)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IsoBuildFile(benchmark::State& state)
{
    RunBesideXorriso(state, true);
}
BENCHMARK(BM_IsoBuildFile)->UseManualTime()->Unit(benchmark::kMillisecond);

// The builder reading from `files`, at one fixed time in UTC.
Qvt::IsoBuilderSeams FixedClockSeams(Qvt::test::IsoMemoryFileSource& files)
{
    return {&files, [] { return int64_t{1700000000}; }, [](int64_t time, std::tm& local) {
                local = Qvt::IsoUtcTime(time);
                return true;
            }};
}

// 20 000 two-character Chinese names: each is "____" in ISO 9660.
void BM_IsoClashingNames(benchmark::State& state)
{
    Qvt::test::IsoMemoryFileSource files;
    const int count = Qvt::bench::SmallRun() ? 200 : 20000;
    for (int i = 0; i < count; ++i) {
        const char16_t first = static_cast<char16_t>(0x4E00 + i / 150);
        const char16_t second = static_cast<char16_t>(0x4E00 + i % 150);
        std::string name;
        for (char16_t c : {first, second}) {
            name += static_cast<char>(0xE0 | c >> 12);
            name += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            name += static_cast<char>(0x80 | (c & 0x3F));
        }
        files.AddFile("/names/" + name, 1);
    }
    const Qvt::IsoBuilderSeams seams = FixedClockSeams(files);
    for (auto _ : state) {
        Qvt::IsoBuilderReset(seams);
        Qvt::IsoAddPath("\\x", "/names");
        Qvt::IsoBuildLayout();
        Qvt::IsoBuilderFree();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_IsoClashingNames)->Unit(benchmark::kMillisecond);

// 20 000 subfolders of one folder, each holding a file, added from two source
// folders whose subfolders share their names, so that the second merges.
void BM_IsoManySubfolders(benchmark::State& state)
{
    Qvt::test::IsoMemoryFileSource files;
    const int count = Qvt::bench::SmallRun() ? 200 : 20000;
    for (const char* source : {"/first/", "/second/"}) {
        for (int i = 0; i < count; ++i)
            files.AddFile(source + std::to_string(i) + "/" + source[1] + ".txt", 1);
    }
    const Qvt::IsoBuilderSeams seams = FixedClockSeams(files);
    for (auto _ : state) {
        Qvt::IsoBuilderReset(seams);
        Qvt::IsoAddPath("\\x", "/first");
        Qvt::IsoAddPath("\\x", "/second");
        Qvt::IsoBuildLayout();
        benchmark::DoNotOptimize(Qvt::IsoGetTotalSectors());
        Qvt::IsoBuilderFree();
    }
    state.SetItemsProcessed(state.iterations() * 2 * count);
}
BENCHMARK(BM_IsoManySubfolders)->Unit(benchmark::kMillisecond);

} // namespace
