// The FAT library against mtools on a FAT32 image file: writing and reading
// one file of 256 MiB, and a tree of 10 000 small files (100 folders of 100
// files of 0 to 4 KiB). QVT_BENCH_SMALL=1 shrinks them to 1 MiB and 200
// files. Each iteration starts from a fresh mkfs.fat image (not timed),
// times ours (mount, work, detach), then the same through mcopy/mtype; the
// counter "ratio" is ours over mtools'. Writing the tree also counts what
// each small file costs the volume: "commands_per_file" (sectors runs read
// or written) and "waits_per_file" (calls the file system waits on, runs
// handed over together counting once).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/FileSystem/Fat/FatFileSystem.h"
#include "bench/SmallRun.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One file of the tree; its host copy lies at root + "/tree" + path, so the same string names it
// on both sides.
struct STreeFile {
    std::string path; // on the volume, from the root
    uint32_t size;
};

// The host side: a work folder with the big file, the tree and an mtools
// configuration; removed at exit.
class CBenchData {
public:
    // Built on the first call by whichever benchmark runs first, then shared by all of them; the
    // function-local static is destroyed at exit, which removes the work folder.
    static const CBenchData& Instance()
    {
        static const CBenchData data;
        return data;
    }
    // Removes everything under the work folder: the host tree, the image and the mtools
    // configuration.
    ~CBenchData() { fs::remove_all(root); }

    std::string root;
    uint64_t bigSize = 0;
    // 1 MiB of fixed pseudo-random bytes, the same on every run; each small file is a prefix of
    // it.
    std::vector<uint8_t> chunk; // the big file is this, repeated
    std::vector<STreeFile> files;
    std::vector<std::string> folders;

private:
    CBenchData()
    {
        // mkdtemp fills in the trailing Xs of this array in place, and root keeps the resulting
        // name.
        char pattern[] = "/tmp/qvt-fatbench-XXXXXX";
        root = ::mkdtemp(pattern);
        const bool small = Qvt::bench::SmallRun();
        // Both sizes are whole multiples of the 1 MiB chunk, so the loops below write exactly
        // bigSize bytes, for example 256 chunks for 256 MiB.
        bigSize = small ? 1u << 20 : 256u << 20;
        chunk.resize(1 << 20);
        // A linear congruential generator with a fixed seed; each byte takes bits 16 to 23 of the
        // state, not its low bits.
        uint32_t h = 12345;
        for (auto& b : chunk) {
            h = h * 1103515245u + 12345u;
            b = uint8_t(h >> 16);
        }
        {
            std::ofstream big(root + "/big.bin", std::ios::binary);
            for (uint64_t done = 0; done < bigSize; done += chunk.size()) {
                big.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
            }
        }
        // 4 folders of 50 files give 200 files in the brief run; 100 of 100 give 10 000.
        const int folderCount = small ? 4 : 100;
        const int perFolder = small ? 50 : 100;
        fs::create_directories(root + "/tree");
        for (int d = 0; d < folderCount; ++d) {
            // Folder and file names hold a space and non-ASCII characters, so both tools handle
            // UTF-8 names; the C.UTF-8 locale set below is for mtools.
            const std::string folder = "/资料 " + std::to_string(d);
            folders.push_back(folder);
            fs::create_directories(root + "/tree" + folder);
            for (int f = 0; f < perFolder; ++f) {
                // Sizes run from 0 to 4096 bytes: d=1, f=2 gives (131+142) % 4097 = 273, and d=0,
                // f=0 gives an empty file.
                const STreeFile file{folder + "/报告 " + std::to_string(f) + ".txt", uint32_t((d * 131 + f * 71) % 4097)};
                std::ofstream(root + "/tree" + file.path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(chunk.data()), file.size);
                files.push_back(file);
            }
        }
        // The environment variables are inherited by the shells std::system starts, so every mcopy
        // and mtype call reads this configuration.
        std::ofstream(root + "/mtoolsrc") << "mtools_skip_check=1\n";
        ::setenv("MTOOLSRC", (root + "/mtoolsrc").c_str(), 1);
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
    }
};

// Both tools use this one path, and FreshImage replaces the file before each side writes.
std::string Image()
{
    return CBenchData::Instance().root + "/volume.img";
}

// A failing command aborts the whole run rather than letting a bad timing through.
void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::abort();
    }
}

// The old image is removed before mkfs.fat -C creates a new file. The size is in 1 KiB blocks:
// about 68 MiB in the brief run and about 1 GiB otherwise. With 512-byte sectors, -s 8 gives 4 KiB
// clusters.
void FreshImage()
{
    fs::remove(Image());
    const bool small = Qvt::bench::SmallRun();
    Run("mkfs.fat -C -F 32 -s " + std::string(small ? "1" : "8") + " " + Image() + " " +
        std::string(small ? "70000" : "1100000") + " >/dev/null");
}

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The image's volume, counting the commands a unit would get.
class CCountingVolume final : public Qvt::Fs::IVolume {
public:
    explicit CCountingVolume(std::unique_ptr<Qvt::Fs::IVolume> inner) : mInner(std::move(inner)) {}

    uint32_t SectorSize() const override { return mInner->SectorSize(); }
    uint64_t SectorCount() const override { return mInner->SectorCount(); }
    bool IsReadOnly() const override { return mInner->IsReadOnly(); }
    int Read(uint64_t sector, uint32_t count, void* data) override
    {
        ++commands;
        ++waits;
        return mInner->Read(sector, count, data);
    }
    int Write(uint64_t sector, uint32_t count, const void* data) override
    {
        ++commands;
        ++waits;
        return mInner->Write(sector, count, data);
    }
    int WriteRuns(std::span<const Qvt::Fs::SSectorRun> runs) override
    {
        commands += runs.size();
        ++waits;
        return mInner->WriteRuns(runs);
    }
    int Flush() override { return mInner->Flush(); }

    uint64_t commands = 0;
    uint64_t waits = 0;

private:
    std::unique_ptr<Qvt::Fs::IVolume> mInner;
};

// Shared, so the counts can still be read after the file system that used the volume is gone.
std::shared_ptr<CCountingVolume> gCounting; // the last writable mount's volume

// Only writable mounts are wrapped in the counter; read-only mounts leave gCounting holding the
// last writable mount's counts. Any failure to open the image or to mount it aborts.
std::unique_ptr<Qvt::Fs::IFileSystem> Mount(bool readOnly)
{
    int error = 0;
    std::unique_ptr<Qvt::Fs::IVolume> image(Qvt::Fs::OpenImageFileVolume(Image(), 512, readOnly, error));
    std::shared_ptr<Qvt::Fs::IVolume> volume;
    if (image && !readOnly) {
        gCounting = std::make_shared<CCountingVolume>(std::move(image));
        volume = gCounting;
    } else {
        volume = std::move(image);
    }
    auto mounted = volume ? Qvt::Fs::OpenFatFileSystem(volume, readOnly, error) : nullptr;
    if (!mounted) {
        std::abort();
    }
    return mounted;
}

void Check(int result)
{
    if (result != 0) {
        std::fprintf(stderr, "FAT call failed: %d\n", result);
        std::abort();
    }
}

// Writes 1 MiB chunks at increasing offsets. The file handle is destroyed before Detach, so Detach
// never runs while this file is still open.
void OursWriteBig()
{
    const CBenchData& data = CBenchData::Instance();
    auto fat = Mount(false);
    std::unique_ptr<Qvt::Fs::IOpenFile> f;
    Check(fat->Create("/big.bin", f));
    size_t done = 0;
    for (uint64_t at = 0; at < data.bigSize; at += data.chunk.size()) {
        Check(f->Write(at, data.chunk.data(), data.chunk.size(), done));
    }
    f.reset();
    Check(fat->Detach());
}

// Folders are made first because every file path lies inside one of them. Each file's handle is
// destroyed at the end of its loop pass, and an empty file gets a Write of 0 bytes.
void OursWriteTree()
{
    const CBenchData& data = CBenchData::Instance();
    auto fat = Mount(false);
    for (const std::string& folder : data.folders) {
        Check(fat->MakeFolder(folder));
    }
    for (const STreeFile& file : data.files) {
        std::unique_ptr<Qvt::Fs::IOpenFile> f;
        Check(fat->Create(file.path, f));
        size_t done = 0;
        Check(f->Write(0, data.chunk.data(), file.size, done));
    }
    Check(fat->Detach());
}

// mtools_ms is the mean mtools time per iteration. The ratio compares totals, so the iteration
// count cancels: 3 s against 6 s gives 0.5, and below 1 means ours was faster.
void Compare(benchmark::State& state, double ours, double theirs)
{
    state.counters["mtools_ms"] = benchmark::Counter(1000 * theirs / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(ours / theirs);
}

// Only our time is reported as the iteration time. mtools gets its own fresh image, so neither
// side writes over the other's file.
void BM_FatWriteLargeFile(benchmark::State& state)
{
    const CBenchData& data = CBenchData::Instance();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        FreshImage();
        auto start = Clock::now();
        OursWriteBig();
        const double t = Seconds(start);
        ours += t;
        state.SetIterationTime(t);
        FreshImage();
        start = Clock::now();
        Run("mcopy -i " + Image() + " " + data.root + "/big.bin ::/big.bin");
        theirs += Seconds(start);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.bigSize));
    Compare(state, ours, theirs);
}

// Our writer builds the image once, untimed, and both sides then read the same file on every
// iteration.
void BM_FatReadLargeFile(benchmark::State& state)
{
    const CBenchData& data = CBenchData::Instance();
    FreshImage();
    OursWriteBig();
    std::vector<uint8_t> buffer(1 << 20);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            auto fat = Mount(true);
            std::unique_ptr<Qvt::Fs::IOpenFile> f;
            Check(fat->Open("/big.bin", false, f));
            size_t done = 0;
            // Advances by the bytes each Read returns, so a 1 MiB buffer takes 256 reads for 256
            // MiB.
            for (uint64_t at = 0; at < data.bigSize; at += done) {
                Check(f->Read(at, buffer.data(), buffer.size(), done));
            }
            benchmark::DoNotOptimize(buffer.data());
        }
        const double t = Seconds(start);
        ours += t;
        state.SetIterationTime(t);
        start = Clock::now();
        Run("mtype -i " + Image() + " ::/big.bin >/dev/null");
        theirs += Seconds(start);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.bigSize));
    Compare(state, ours, theirs);
}

// Read after the loop, the counters hold only the last iteration's writable mount. Folder creation
// and Detach are spread over the files, so 30 000 commands for 10 000 files read as 3.
void BM_FatWriteTree(benchmark::State& state)
{
    const CBenchData& data = CBenchData::Instance();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        FreshImage();
        auto start = Clock::now();
        OursWriteTree();
        const double t = Seconds(start);
        ours += t;
        state.SetIterationTime(t);
        FreshImage();
        start = Clock::now();
        Run("mcopy -s -i " + Image() + " " + data.root + "/tree/* ::/");
        theirs += Seconds(start);
    }
    state.counters["files"] = benchmark::Counter(double(data.files.size()));
    state.counters["commands_per_file"] = benchmark::Counter(double(gCounting->commands) / double(data.files.size()));
    state.counters["waits_per_file"] = benchmark::Counter(double(gCounting->waits) / double(data.files.size()));
    Compare(state, ours, theirs);
}

// Finds the files by listing the root and then each folder, not by using data.files.
void BM_FatReadTree(benchmark::State& state)
{
    const CBenchData& data = CBenchData::Instance();
    FreshImage();
    OursWriteTree();
    std::vector<uint8_t> buffer(8192);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            auto fat = Mount(true);
            std::vector<Qvt::Fs::SFolderEntry> folders, entries;
            Check(fat->List("/", folders));
            for (const auto& folder : folders) {
                Check(fat->List("/" + folder.name, entries));
                for (const auto& entry : entries) {
                    std::unique_ptr<Qvt::Fs::IOpenFile> f;
                    Check(fat->Open("/" + folder.name + "/" + entry.name, false, f));
                    size_t done = 0;
                    // One 8 KiB read covers a whole file, since no file exceeds 4096 bytes.
                    Check(f->Read(0, buffer.data(), buffer.size(), done));
                }
            }
        }
        const double t = Seconds(start);
        ours += t;
        state.SetIterationTime(t);
        // The output folder is cleared, untimed, so each mcopy writes into an empty target.
        const std::string out = data.root + "/out";
        fs::remove_all(out);
        start = Clock::now();
        Run("mcopy -s -i " + Image() + " ::/ " + out);
        theirs += Seconds(start);
    }
    state.counters["files"] = benchmark::Counter(double(data.files.size()));
    Compare(state, ours, theirs);
}

BENCHMARK(BM_FatWriteLargeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Qvt::bench::Iterations(3));
BENCHMARK(BM_FatReadLargeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Qvt::bench::Iterations(3));
BENCHMARK(BM_FatWriteTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Qvt::bench::Iterations(3));
BENCHMARK(BM_FatReadTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Qvt::bench::Iterations(3));

} // namespace
