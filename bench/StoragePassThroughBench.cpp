// Reading a unit through the storage stack: sequential 64 KiB READ(10)
// commands sent as SCSI pass-through to a drive letter (the class device,
// the port and a simulated drive holding an image file), against pread of
// the same image file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/Storage/SimulatedDrives.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/ZwFile.h"
#include "bench/BenchStateRoot.h"
#include "bench/SmallRun.h"

namespace {

using namespace Nt;

constexpr ULONG kTransfer = 64 * 1024;
constexpr ULONG kBlocksPerTransfer = kTransfer / 2048;

// 64 MiB, or 4 MiB for a brief run.
uint64_t ImageBytes()
{
    static const uint64_t bytes = Qvt::bench::SmallRun() ? 4ull << 20 : 64ull << 20;
    return bytes;
}

// A state root of its own with one simulated drive holding the image, its
// letter opened; all gone at exit.
class CBenchDrive {
public:
    CBenchDrive()
    {
        mImage = mRoot.Path() + "/disc.iso";
        {
            std::vector<char> chunk(1 << 20);
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<char>(i * 31);
            std::ofstream image(mImage, std::ios::binary);
            for (uint64_t written = 0; written < ImageBytes(); written += chunk.size())
                image.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        std::filesystem::create_directories(mRoot.Path() + "/simcd");
        std::ofstream(mRoot.Path() + "/simcd/bench") << "port 0\ntarget 0\nimage " << mImage << "\n";
        if (Host::StartStorageStack(false) != STATUS_SUCCESS || Host::StartSimulatedDrives() != STATUS_SUCCESS ||
            Host::OpenDevice(u"\\??\\D:", FILE_READ_DATA | FILE_WRITE_DATA, 1000, &mFile) != STATUS_SUCCESS)
            std::abort();
        // The medium's unit attention.
        std::vector<UCHAR> data(kTransfer);
        ReadAt(0, data.data());
    }

    ~CBenchDrive()
    {
        Host::CloseDevice(mFile);
        Host::StopStorageStack();
        Host::StopSimulatedDrives();
    }

    // One READ(10) of 64 KiB at `lba`; the unit's SCSI status.
    UCHAR ReadAt(ULONG lba, UCHAR* data)
    {
        struct {
            SCSI_PASS_THROUGH_DIRECT record;
            UCHAR sense[32];
        } request{};
        request.record.Length = sizeof request.record;
        request.record.CdbLength = 10;
        const UCHAR cdb[10] = {0x28, 0, static_cast<UCHAR>(lba >> 24), static_cast<UCHAR>(lba >> 16),
                               static_cast<UCHAR>(lba >> 8), static_cast<UCHAR>(lba), 0, 0, kBlocksPerTransfer, 0};
        std::copy(cdb, cdb + sizeof cdb, request.record.Cdb);
        request.record.DataIn = SCSI_IOCTL_DATA_IN;
        request.record.DataTransferLength = kTransfer;
        // The data is a buffer the request names, as a sender registers it.
        Host::CUserBufferTable buffers;
        request.record.DataBuffer = UserAddress(buffers.Register(data, kTransfer));
        request.record.SenseInfoLength = sizeof request.sense;
        request.record.SenseInfoOffset = offsetof(decltype(request), sense);
        ULONG returned = 0;
        if (Host::DeviceIoControl(mFile, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request,
                                  sizeof request, &returned, &buffers) != STATUS_SUCCESS)
            std::abort();
        return request.record.ScsiStatus;
    }

    const std::string& Image() const { return mImage; }

private:
    Qvt::bench::CBenchStateRoot mRoot;
    std::string mImage;
    PFILE_OBJECT mFile = nullptr;
};

CBenchDrive& Drive()
{
    static CBenchDrive drive;
    return drive;
}

void BM_PassThroughRead10(benchmark::State& state)
{
    CBenchDrive& drive = Drive();
    std::vector<UCHAR> data(kTransfer);
    ULONG lba = 0;
    for (auto _ : state) {
        if (drive.ReadAt(lba, data.data()) != 0)
            state.SkipWithError("READ(10) failed");
        lba = (lba + kBlocksPerTransfer) % static_cast<ULONG>(ImageBytes() / 2048);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransfer);
}
BENCHMARK(BM_PassThroughRead10);

void BM_PreadOfTheImage(benchmark::State& state)
{
    const int fd = ::open(Drive().Image().c_str(), O_RDONLY);
    std::vector<UCHAR> data(kTransfer);
    uint64_t offset = 0;
    for (auto _ : state) {
        if (::pread(fd, data.data(), kTransfer, static_cast<off_t>(offset)) != kTransfer)
            state.SkipWithError("pread failed");
        offset = (offset + kTransfer) % ImageBytes();
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransfer);
}
BENCHMARK(BM_PreadOfTheImage);

} // namespace
