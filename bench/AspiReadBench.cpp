// Reading a disc through the ASPI exports: 64 KiB requests of READ(10)
// (32 sectors) and of READ CD (27 raw sectors, the most that fit) to an
// ISO mounted on the real driver host's CD unit, each against pread of the
// same sectors of the image file in the same run (bench/AgainstFloor.h), by
// wall time, since the host does the work in another process. The ISO
// holds 64 MiB (QVT_BENCH_SMALL=1: 4 MiB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Text/WindowsPath.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "bench/AgainstFloor.h"
#include "bench/BenchStateRoot.h"
#include "bench/ProcessCost.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;

constexpr uint32_t kCookedSector = 2048;
constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kRequest = 64 * 1024;
constexpr uint16_t kCookedPerRequest = kRequest / kCookedSector;
constexpr uint32_t kRawPerRequest = kRequest / kRawSector;

uint32_t PayloadBytes()
{
    return bench::SmallRun() ? 4u << 20 : 64u << 20;
}

// A state root of the run's own with an ISO made by xorriso, the driver
// host serving it with the ISO mounted on its CD unit, and the ASPI access.
class CDiscWorld {
public:
    CDiscWorld()
    {
        mImage = mRoot.Path() + "/disc.iso";
        // The host probes no real optical drive of the machine.
        std::filesystem::create_directories(mRoot.Path() + "/config");
        std::ofstream(mRoot.Path() + "/config/optical-drives") << "# none\n";
        if (!MakeIso() || !mHost.Start(QVT_HOST) || !MountAndOpen())
            mError = "cannot set up the disc";
    }
    ~CDiscWorld()
    {
        if (mAspi != nullptr)
            Core::QvtDestroyWnAspi32(mAspi, mAspiMutex);
        if (mDriver != nullptr)
            Core::QvtDestroyDriverAPI(mDriver, mDriverMutex);
        mHost.Terminate();
    }

    const std::string& Error() const { return mError; }
    const std::string& Image() const { return mImage; }
    uint32_t Sectors() const { return mSectors; }
    IWnAspi32* Aspi() const { return mAspi; }
    QvtUnitAddress Device() const { return mDevice; }
    pid_t HostPid() const { return mHost.Pid(); }

private:
    bool MakeIso()
    {
        const std::string source = mRoot.Path() + "/source";
        std::filesystem::create_directories(source);
        std::vector<char> bytes(PayloadBytes());
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 + (i >> 11));
        std::ofstream(source + "/payload.bin", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const std::string command = "xorriso -as mkisofs -quiet -o '" + mImage + "' '" + source + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        std::error_code error;
        mSectors = static_cast<uint32_t>(std::filesystem::file_size(mImage, error) / kCookedSector);
        return !error;
    }

    bool MountAndOpen()
    {
        if (Core::QvtCreateDriverAPI(&mDriver, &mDriverMutex).IsError())
            return false;
        std::vector<QvtDeviceListEntry> entries(32);
        uint32_t count = 0;
        if (mDriver->ListDevices(entries.data(), 32, &count).IsError())
            return false;
        QvtUnitAddress unit = 0xFFFFFFFF;
        for (uint32_t i = 0; i < count && i < 32; ++i)
            if (LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindCd)
                unit = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
        std::string stored;
        if (unit == 0xFFFFFFFF || Text::WindowsPathFromHost(mImage, stored).IsError() ||
            Core::QvtMountImage(mDriver, mDriverMutex, &unit, stored.c_str(), nullptr, nullptr).IsError())
            return false;
        QvtDeviceInfo info{};
        if (mDriver->QueryDevice(unit, &info).IsError() || Core::QvtCreateWnAspi32(&mAspi, &mAspiMutex).IsError())
            return false;
        return FindDrive(static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]));
    }

    // The ASPI address of the drive with the letter, past its unit
    // attention for the new medium.
    bool FindDrive(char letter)
    {
        uint8_t adapters = 0;
        if (Core::QvtAspiGetAdapterCount(mAspi, &adapters).IsError())
            return false;
        for (uint32_t adapter = 0; adapter < adapters; ++adapter)
            for (uint32_t target = 0; target < 32; ++target) {
                QvtUnitAddress device = adapter << 8 | target << 16;
                uint8_t type = 0;
                if (Core::QvtAspiGetDeviceType(mAspi, device, &type).IsError() ||
                    Core::QvtAspiGetDriveLetter(mAspi, &device).IsError() || static_cast<char>(device) != letter)
                    continue;
                mDevice = device;
                std::vector<uint8_t> sector(kCookedSector);
                for (int attempt = 0; attempt < 2; ++attempt)
                    if (Core::QvtScsiRead10(mAspi, device, 16, 1, sector.data(), kCookedSector).IsntError())
                        return true;
                return false;
            }
        return false;
    }

    Qvt::bench::CBenchStateRoot mRoot;
    std::string mImage;
    std::string mError;
    uint32_t mSectors = 0;
    Nt::test::CHostProcess mHost;
    IQvtDriverAPI* mDriver = nullptr;
    Win32::HANDLE mDriverMutex = nullptr;
    IWnAspi32* mAspi = nullptr;
    Win32::HANDLE mAspiMutex = nullptr;
    QvtUnitAddress mDevice = 0;
};

CDiscWorld& World()
{
    static CDiscWorld world; // made once; its end stops the host
    return world;
}

// One request of `perRequest` sectors of `sectorSize` bytes per iteration
// through `read`, from the disc's start again at its end, against pread of
// the same sectors' cooked bytes from the image file.
template <class Read>
void ReadDisc(benchmark::State& state, uint32_t perRequest, uint32_t sectorSize, Read read)
{
    CDiscWorld& world = World();
    const int file = world.Error().empty() ? ::open(world.Image().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (file < 0) {
        state.SkipWithError(world.Error().empty() ? "cannot open the image" : world.Error().c_str());
        return;
    }
    std::vector<uint8_t> buffer(size_t{perRequest} * sectorSize);
    const uint32_t requests = world.Sectors() / perRequest;
    const auto first = [&](uint64_t i) { return static_cast<uint32_t>(i % requests * perRequest); };
    const bench::CProcessCost cost(world.HostPid());
    bench::AgainstFloor(
        state, buffer.size(), [&](uint64_t i) { return read(world, first(i), perRequest, buffer.data()); },
        [&](uint64_t i) {
            const size_t length = size_t{perRequest} * kCookedSector;
            return ::pread(file, buffer.data(), length, off_t{first(i)} * kCookedSector) ==
                   static_cast<ssize_t>(length);
        });
    cost.Report(state);
    ::close(file);
}

void BM_AspiRead10(benchmark::State& state)
{
    ReadDisc(state, kCookedPerRequest, kCookedSector, [](CDiscWorld& world, uint32_t at, uint32_t count, uint8_t* to) {
        return Core::QvtScsiRead10(world.Aspi(), world.Device(), at, static_cast<uint16_t>(count), to,
                                   count * kCookedSector)
            .IsntError();
    });
}
BENCHMARK(BM_AspiRead10)->UseManualTime();

void BM_AspiReadCdRaw(benchmark::State& state)
{
    ReadDisc(state, kRawPerRequest, kRawSector, [](CDiscWorld& world, uint32_t at, uint32_t count, uint8_t* to) {
        return Core::QvtCdReadRaw(world.Aspi(), world.Device(), at, count, 0, to, count * kRawSector).IsntError();
    });
}
BENCHMARK(BM_AspiReadCdRaw)->UseManualTime();

} // namespace
