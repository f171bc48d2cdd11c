// Reading a large file from an ISO image file through the ISO 9660 file
// system, against pread of the same bytes of the image (bench/AgainstFloor.h):
// what the file system adds to the read a CD's user data costs. Requests of
// 128 KiB (what the drive folder hands on) and of 1 MiB; the file is 256 MiB
// (QVT_BENCH_SMALL=1: 4 MiB), warm in the page cache for both.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/FileSystem/Iso/IsoFileSystem.h"
#include "Platform/FileSystem/Iso/tests/IsoForge.h"
#include "bench/AgainstFloor.h"
#include "bench/BenchStateRoot.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;

constexpr uint32_t kFileBlock = 20; // where the file's data starts

uint64_t FileBytes()
{
    return bench::SmallRun() ? 4u << 20 : 256u << 20;
}

// An image of one file of `bytes` bytes, written to `path`.
void WriteImage(const std::string& path, uint64_t bytes)
{
    const uint32_t fileBlocks = uint32_t((bytes + test::kForgeBlock - 1) / test::kForgeBlock);
    test::CIsoForge forge(kFileBlock + fileBlocks);
    const test::SForgeRecord root{18, test::kForgeBlock, test::kForgeDirectory, {}};
    forge.PutDirectory(18, root, root, {{kFileBlock, uint32_t(bytes), 0, "LARGE.BIN;1"}});
    forge.PutDescriptor(16, 1, root, "LARGE", kFileBlock + fileBlocks, 19, 10);
    forge.PutTerminator(17);
    for (uint64_t i = 0; i < bytes; i += 4096)
        forge.At(uint64_t(kFileBlock) * test::kForgeBlock)[i] = uint8_t(i >> 12);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(forge.image.data()), std::streamsize(forge.image.size()));
}

void BM_IsoFileReadAgainstPread(benchmark::State& state)
{
    const size_t request = size_t(state.range(0));
    const uint64_t bytes = FileBytes();
    bench::CBenchStateRoot root;
    const std::string image = root.Path() + "/large.iso";
    WriteImage(image, bytes);

    int error = 0;
    std::shared_ptr<Fs::IVolume> volume = Fs::OpenImageFileVolume(image, 2048, true, error);
    std::unique_ptr<Fs::IFileSystem> fileSystem = volume ? Fs::OpenIsoFileSystem(volume, error) : nullptr;
    std::unique_ptr<Fs::IOpenFile> file;
    if (!fileSystem || fileSystem->Open("/LARGE.BIN", false, file) != 0)
        return state.SkipWithError("the image does not mount");
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(request);
    const off_t fileStart = off_t(kFileBlock) * test::kForgeBlock;

    const auto read = [&](uint64_t) {
        for (uint64_t at = 0; at < bytes; at += request) {
            size_t done = 0;
            const uint64_t expected = std::min<uint64_t>(request, bytes - at);
            if (file->Read(at, buffer.data(), buffer.size(), done) != 0 || done != expected)
                return false;
        }
        return buffer[0] == uint8_t((bytes - 1) / request * request >> 12);
    };
    const auto floor = [&](uint64_t) {
        for (uint64_t at = 0; at < bytes; at += request) {
            const size_t want = size_t(std::min<uint64_t>(request, bytes - at));
            if (::pread(fd, buffer.data(), want, fileStart + off_t(at)) != ssize_t(want))
                return false;
        }
        return true;
    };
    bench::AgainstFloor(state, bytes, read, floor);
    ::close(fd);
}

void Brief(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(128 << 10)->Arg(1 << 20)->UseManualTime();
    if (bench::SmallRun())
        benchmark->Iterations(1);
}

BENCHMARK(BM_IsoFileReadAgainstPread)->Apply(Brief);

} // namespace
