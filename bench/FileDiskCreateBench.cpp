// The file-disk creator making a 1 GiB image, side by side in one run with
// what writing the same bytes costs without it: dd writing zeros (no
// cipher); with AES-CBC, dd copying an image of encrypted bytes made
// beforehand (goal 0.85 or more) and dd piping zeros through openssl's
// AES-256-CBC; and, in process, EncryptSectors plus pwrite of each 128 KiB
// chunk in memory order. The folder is the temporary one (TMPDIR=/dev/shm
// leaves the disk out). Each side ends with an fsync; the page cache is
// warm. The creator and dd take turns going first (bench/AgainstFloor.h):
// the counter "ratio" is dd's time over the creator's, "ratio_memory_order"
// the in-memory-order loop's time over the creator's, measured once after.
// The brief run (bench/SmallRun.h) makes a 16 MiB image once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageCreator.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/ImageFactory.h"
#include "bench/AgainstFloor.h"
#include "bench/DirectUiInvoker.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;
using Clock = std::chrono::steady_clock;
using bench::CDirectInvoker;

const uint64_t kImageBytes = bench::SmallRun() ? uint64_t{16} << 20 : uint64_t{1} << 30;
constexpr uint32_t kChunk = 0x20000;

CErrorState NoCompression(const CQvtDeviceMountInfo&)
{
    return {};
}

std::filesystem::path Folder()
{
    const auto folder = std::filesystem::temp_directory_path() / ("qvt-filedisk-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

bool MakeFactories()
{
    static const bool made = CCommonImpFactoryWin32::CreateInstance().IsntError() &&
                             CCipherFactory::CreateInstance().IsntError() &&
                             CImageFactory::CreateInstance().IsntError();
    return made;
}

void Fsync(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

// One run of the creator: seconds, or a negative number when it failed.
double CreatorSeconds(int32_t cipher, int32_t mode)
{
    const std::string control = (Folder() / "disk.QVT").string();
    const std::string data = (Folder() / "disk.000").string();
    std::filesystem::remove(control);
    std::filesystem::remove(data);
    SContextPath controlPath, dataPath;
    if (!ContextPathFromHost(control, controlPath) || !ContextPathFromHost(data, dataPath))
        return -1;

    CDirectInvoker invoker;
    CQvtGlobalRandomPool pool;
    WizardContext context;
    context.contextType = FILE_DISK_IMAGE_CONTEXT;
    context.uiInvoker = &invoker;
    context.randomPool = &pool;
    context.controlFileName = controlPath.text;
    context.totalImageSize = kImageBytes;
    context.FileDisk.fileSystemType = 0;
    context.FileDevice.cipherAlgorithm = static_cast<uint32_t>(cipher);
    context.FileDevice.cipherMode = static_cast<uint32_t>(mode);
    context.FileDevice.filePartCount = 1;
    context.FileDevice.fileParts[0] = {dataPath.text, kImageBytes};
    if (cipher != NO_ALGORITHM)
        (void)context.adminPassphrase.AssignText("Xq7#vLm2!pZ9");
    SImageFileHelpers helpers{&MakeDataFilePathsRelative, &NoCompression};

    const auto start = Clock::now();
    RunFileDiskImageCreator(context, &helpers);
    Fsync(data);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return context.error.IsError() ? -1 : seconds;
}

// dd's count of 1 MiB blocks for the image.
std::string ImageMiB()
{
    return std::to_string(kImageBytes >> 20);
}

double CommandSeconds(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// EncryptSectors and pwrite of each chunk in memory order, then fsync.
double InMemoryOrderSeconds()
{
    const std::string path = (Folder() / "plain.img").string();
    CCipherContext cipher(AES_ALGORITHM, CBC_MODE);
    std::vector<uint8_t> key(128, 0x5A), iv(16, 0xA5), zeros(kChunk, 0), out(kChunk);
    (void)cipher.AttachKey(key.data(), iv.data());
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0)
        return -1;
    for (uint64_t at = 0; at < kImageBytes; at += kChunk) {
        (void)cipher.EncryptSectors(at / 512, 512, out.data(), zeros.data(), kChunk / 512);
        if (pwrite(fd, out.data(), kChunk, static_cast<off_t>(at)) != static_cast<ssize_t>(kChunk)) {
            close(fd);
            return -1;
        }
    }
    (void)fsync(fd);
    close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CreatorAgainstDd_NoCipher(benchmark::State& state)
{
    if (!MakeFactories()) {
        state.SkipWithError("no factories");
        return;
    }
    const std::string file = (Folder() / "dd.img").string();
    const std::string dd = "dd if=/dev/zero of='" + file + "' bs=1M count=" + ImageMiB() + " conv=fsync status=none";
    bench::AgainstFloor(
        state, kImageBytes, [](uint64_t) { return CreatorSeconds(NO_ALGORITHM, 0) >= 0; },
        [&](uint64_t) { return CommandSeconds(dd) >= 0; });
    std::filesystem::remove_all(Folder());
}

// `floor`: the command the creator with AES-CBC takes turns with.
void CreatorAesCbcAgainst(benchmark::State& state, const std::string& floor)
{
    double ours = 0;
    bench::AgainstFloor(
        state, kImageBytes,
        [&](uint64_t) {
            const double seconds = CreatorSeconds(AES_ALGORITHM, CBC_MODE);
            ours += seconds;
            return seconds >= 0;
        },
        [&](uint64_t) { return CommandSeconds(floor) >= 0; });
    const double memoryOrder = InMemoryOrderSeconds();
    if (state.iterations() != 0 && memoryOrder > 0)
        state.counters["ratio_memory_order"] = memoryOrder * static_cast<double>(state.iterations()) / ours;
}

// dd writing the same encrypted bytes: a copy of an image encrypted
// beforehand (the in-memory-order loop's), from the page cache.
void BM_CreatorAgainstDd_AesCbc(benchmark::State& state)
{
    if (!MakeFactories() || InMemoryOrderSeconds() < 0) {
        state.SkipWithError("no factories or no encrypted image");
        return;
    }
    CreatorAesCbcAgainst(state, "dd if='" + (Folder() / "plain.img").string() + "' of='" +
                                    (Folder() / "dd.img").string() + "' bs=1M conv=fsync status=none");
    std::filesystem::remove_all(Folder());
}

// dd piping zeros through openssl's AES-256-CBC into the file.
void BM_CreatorAgainstDdOpenssl_AesCbc(benchmark::State& state)
{
    if (!MakeFactories()) {
        state.SkipWithError("no factories");
        return;
    }
    const std::string key(64, '5'), iv(32, 'a');
    CreatorAesCbcAgainst(state, "dd if=/dev/zero bs=1M count=" + ImageMiB() +
                                    " status=none | openssl enc -aes-256-cbc -nopad -K " + key + " -iv " + iv +
                                    " | dd of='" + (Folder() / "dd.img").string() +
                                    "' bs=1M iflag=fullblock conv=fsync status=none");
    std::filesystem::remove_all(Folder());
}

BENCHMARK(BM_CreatorAgainstDd_NoCipher)
    ->UseManualTime()
    ->Iterations(bench::Iterations(3))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatorAgainstDd_AesCbc)
    ->UseManualTime()
    ->Iterations(bench::Iterations(3))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatorAgainstDdOpenssl_AesCbc)
    ->UseManualTime()
    ->Iterations(bench::Iterations(3))
    ->Unit(benchmark::kMillisecond);

} // namespace
