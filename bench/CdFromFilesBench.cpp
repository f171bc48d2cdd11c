// The image builder's save path, side by side in one run with a warm cache:
// the ISO builder's layout and the CD creator writing a 256 MiB tree of
// 2000 files as a plain image in one data file, against xorriso writing the
// same tree with Joliet into a file (the command bench_iso_build measures
// the builder alone against). The counter "ratio" is ours over xorriso's
// (the goal: 1.2 or less). The AES-CBC and ZIP level 3 runs time the same
// image encrypted or compressed beside a plain run; their counter
// "over_plain" is their time over the plain run's. The brief run
// (bench/SmallRun.h) writes 40 files of about 5 MiB in all, once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/ImageBuilder/CdFromFilesCreator.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/ImageFactory.h"
#include "bench/DirectUiInvoker.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;
using Clock = std::chrono::steady_clock;
using bench::CDirectInvoker;
namespace fs = std::filesystem;

CErrorState NoCompression(const CQvtDeviceMountInfo&)
{
    return {};
}

// The tree on disk, made once per run and removed at exit: 50 folders of
// 40 files of 64 to 192 KiB, 256 MiB in all (the brief run: 5 of 8).
class Tree {
public:
    static const Tree& Instance()
    {
        static const Tree tree;
        return tree;
    }
    ~Tree() { fs::remove_all(mRoot); }

    const std::string& Root() const { return mRoot; }
    const std::string& Source() const { return mSource; }
    uint64_t Bytes() const { return mBytes; }

private:
    Tree() : mRoot((fs::temp_directory_path() / ("qvt-cd-bench-" + std::to_string(getpid()))).string())
    {
        mSource = mRoot + "/src";
        std::vector<char> block(192 << 10);
        uint32_t h = 1;
        for (char& c : block) {
            h = h * 1103515245u + 12345u;
            c = static_cast<char>(h >> 16);
        }
        const bool small = bench::SmallRun();
        for (int folder = 0; folder < (small ? 5 : 50); ++folder) {
            const std::string path = mSource + "/folder " + std::to_string(folder);
            fs::create_directories(path);
            for (int file = 0; file < (small ? 8 : 40); ++file) {
                h = h * 1103515245u + 12345u;
                const size_t size = (64 << 10) + (h >> 8) % (128 << 10);
                const int fd = ::open((path + "/file " + std::to_string(file) + ".dat").c_str(),
                                      O_CREAT | O_WRONLY | O_TRUNC, 0644);
                const size_t skew = h % 4096; // no two files alike
                if (fd < 0 || ::write(fd, block.data() + skew, size - skew) != static_cast<ssize_t>(size - skew))
                    std::abort();
                ::close(fd);
                mBytes += size - skew;
            }
        }
    }

    std::string mRoot;
    std::string mSource;
    uint64_t mBytes = 0;
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool MakeFactories()
{
    static const bool made = CCommonImpFactoryWin32::CreateInstance().IsntError() &&
                             CCipherFactory::CreateInstance().IsntError() &&
                             CCompressFactory::CreateInstance().IsntError() &&
                             CImageFactory::CreateInstance().IsntError();
    return made;
}

// The save path once: layout, then the creator; seconds.
double SaveSeconds(uint32_t cipher, uint32_t compressor)
{
    const Tree& tree = Tree::Instance();
    const std::string control = tree.Root() + "/cd.QVT";
    const std::string data = tree.Root() + "/cd.000";
    fs::remove(control);
    fs::remove(data);
    SContextPath controlPath, dataPath;
    if (!ContextPathFromHost(control, controlPath) || !ContextPathFromHost(data, dataPath))
        throw std::runtime_error("no Windows form of the bench folder");

    const auto start = Clock::now();
    IsoBuilderReset();
    IsoSetOption(0, "BENCH");
    IsoSetProgressCallback(&CdFromFilesProgress);
    IsoAddPath("\\x", tree.Source());
    IsoBuildLayout();

    CDirectInvoker invoker;
    CQvtGlobalRandomPool pool;
    SImageFileHelpers helpers{&MakeDataFilePathsRelative, &NoCompression};
    WizardContext context;
    context.contextType = FILE_CDROM_IMAGE_CONTEXT;
    context.uiInvoker = &invoker;
    context.randomPool = &pool;
    context.controlFileName = controlPath.text;
    context.totalImageSize = uint64_t{IsoGetTotalSectors()} * kIsoSectorSize;
    context.FileDevice.cipherAlgorithm = cipher;
    context.FileDevice.cipherMode = cipher != 0 ? 1 : 0; // CBC
    context.FileDevice.compressAlgorithm = compressor;
    context.FileDevice.compressLevel = compressor != 0 ? 3 : 0;
    context.FileDevice.filePartCount = 1;
    context.FileDevice.fileParts[0] = {dataPath.text, uint64_t{1} << 40};
    if (cipher != 0 && context.adminPassphrase.AssignText("bench passphrase").IsError())
        throw std::runtime_error("passphrase");
    RunFileCdromImageCreator(context, &helpers);
    IsoBuilderFree();
    const double elapsed = Seconds(start);
    if (context.error.IsError())
        throw std::runtime_error("the creator failed: " + std::to_string(context.error.ErrorCode()));
    return elapsed;
}

double XorrisoSeconds()
{
    const Tree& tree = Tree::Instance();
    const std::string command = "xorriso -as mkisofs -J -quiet -o '" + tree.Root() + "/xorriso.iso' '" +
                                tree.Source() + "' >/dev/null 2>&1";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("xorriso failed: " + command);
    const double elapsed = Seconds(start);
    fs::remove(tree.Root() + "/xorriso.iso");
    return elapsed;
}

void BM_CdFromFilesPlain(benchmark::State& state)
{
    if (!MakeFactories()) {
        state.SkipWithError("factories");
        return;
    }
    try {
        (void)XorrisoSeconds(); // warms the cache
        double ours = 0;
        double theirs = 0;
        for (auto _ : state) {
            const double elapsed = SaveSeconds(0, 0);
            state.SetIterationTime(elapsed);
            ours += elapsed;
            theirs += XorrisoSeconds();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Tree::Instance().Bytes()));
        state.counters["xorriso_ms"] = benchmark::Counter(1000 * theirs / static_cast<double>(state.iterations()));
        state.counters["ratio"] = benchmark::Counter(ours / theirs);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_CdFromFilesPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

// An encrypted or compressed image beside a plain one.
void RunBesidePlain(benchmark::State& state, uint32_t cipher, uint32_t compressor)
{
    if (!MakeFactories()) {
        state.SkipWithError("factories");
        return;
    }
    try {
        (void)SaveSeconds(0, 0); // warms the cache
        double ours = 0;
        double plain = 0;
        for (auto _ : state) {
            const double elapsed = SaveSeconds(cipher, compressor);
            state.SetIterationTime(elapsed);
            ours += elapsed;
            plain += SaveSeconds(0, 0);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Tree::Instance().Bytes()));
        state.counters["over_plain"] = benchmark::Counter(ours / plain);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_CdFromFilesAesCbc(benchmark::State& state)
{
    RunBesidePlain(state, 3, 0);
}
BENCHMARK(BM_CdFromFilesAesCbc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

void BM_CdFromFilesZip3(benchmark::State& state)
{
    RunBesidePlain(state, 0, 1);
}
BENCHMARK(BM_CdFromFilesZip3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

} // namespace
