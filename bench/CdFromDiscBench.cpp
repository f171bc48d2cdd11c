// Reading a disc into a new CD image, side by side with plainly reading the
// same medium through the same way: one simulated drive of the real driver
// host holds a 64 MiB DVD (QVT_BENCH_SMALL=1: 4 MiB), another a raw CD of
// as many bytes. The creator reads each into an image (READ(10) for the
// DVD, READ CD for the CD, 10 sectors a request) and writes it; the floors
// read the same sectors through the core's ASPI exports in the same
// requests and keep nothing. A ZIP-compressed creation is reported beside
// the plain one. Each reports bytes of the disc per second of wall time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/DiscReader/DiscImageCreator.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/Wizard/Pages/DataFilePlanModel.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageSteps.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/ImageFactory.h"
#include "bench/BenchStateRoot.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;

// The port and each target are written into the simulated drives' descriptions under simcd and
// later joined into the ASPI address (port in bits 8 to 15, target in bits 16 to 23), so they must
// stay in step.
constexpr uint8_t kPort = 3;
constexpr uint8_t kDvdTarget = 1;
constexpr uint8_t kCdTarget = 2;
// Passed as the compression algorithm for the ZIP runs; Create pairs it with level 3, while 0
// means no compression at level 0.
constexpr uint32_t kZipCompressor = 1;

// Each disc image is this size rounded down to whole sectors: 64 MiB is exactly 32768 DVD sectors
// of 2048 bytes, but only 28532 raw sectors of 2352 bytes (67107264 bytes, 1600 short).
uint64_t DiscBytes()
{
    return bench::SmallRun() ? 4u << 20 : 64u << 20;
}

// Reports success without doing anything; together with the data-file path helper it fills
// kHelpers, which is handed to every creation.
CErrorState NoCompressionToClear(const CQvtDeviceMountInfo&) { return {}; }
const SImageFileHelpers kHelpers{&MakeDataFilePathsRelative, &NoCompressionToClear};

// The state root with both discs, the host serving them and the ASPI access.
class CDiscWorld {
public:
    CDiscWorld()
    {
        // Any factory failing leaves mError set and returns before the host starts, so every
        // benchmark skips with that message.
        if (CCommonImpFactoryWin32::CreateInstance().IsError() || CCipherFactory::CreateInstance().IsError() ||
            CCompressFactory::CreateInstance().IsError() || CImageFactory::CreateInstance().IsError()) {
            mError = "no factories";
            return;
        }
        const std::string root = mRoot.Path();
        // An empty list of optical drives keeps the host from probing the machine's real drives.
        std::filesystem::create_directories(root + "/config");
        std::ofstream(root + "/config/optical-drives") << "# none\n";
        std::filesystem::create_directories(root + "/simcd");
        WritePattern(root + "/dvd.iso", DiscBytes() / 2048 * 2048);
        WritePattern(root + "/cd.bin", DiscBytes() / 2352 * 2352);
        // Both drives share one port on different targets; the DVD serves the cooked image, the CD
        // the raw one as a single audio track.
        std::ofstream(root + "/simcd/dvd") << "port " << int{kPort} << "\ntarget " << int{kDvdTarget}
                                           << "\ndvd\nimage " << root << "/dvd.iso\n";
        std::ofstream(root + "/simcd/cd") << "port " << int{kPort} << "\ntarget " << int{kCdTarget}
                                          << "\nformat raw\ntrack 1 audio 0\nimage " << root << "/cd.bin\n";
        // The host must be running before the ASPI access is created.
        if (!mHost.Start(QVT_HOST) || Core::QvtCreateWnAspi32(&mAspi, &mMutex).IsError()) {
            mError = "cannot start the host";
            return;
        }
        uint8_t adapters = 0;
        (void)Core::QvtAspiGetAdapterCount(mAspi, &adapters); // the scan that lets drives be found
        // Port 3 with target 1 gives the address 0x10300 before the drive-letter query rewrites it
        // in place; the value left by that query is what mDvd or mCd keeps.
        for (uint8_t target : {kDvdTarget, kCdTarget}) {
            uint32_t device = uint32_t{kPort} << 8 | uint32_t{target} << 16;
            uint8_t sector[2352];
            // A missing drive sets mError but the loop goes on; the untimed one-sector read clears
            // the unit attention so that the first timed request does not meet it.
            if (Core::QvtAspiGetDriveLetter(mAspi, &device).IsError())
                mError = "a drive is missing";
            (void)Core::QvtScsiRead10(mAspi, device, 0, 1, sector, sizeof sector); // past the unit attention
            (target == kDvdTarget ? mDvd : mCd) = device;
        }
    }
    // Undone in reverse: ASPI access, then the host, then the factories; the root folder goes
    // last, as a member destroyed after this body.
    ~CDiscWorld()
    {
        if (mAspi != nullptr)
            Core::QvtDestroyWnAspi32(mAspi, mMutex);
        (void)mHost.Terminate();
        CImageFactory::DestroyInstance();
        CCompressFactory::DestroyInstance();
        CCommonImpFactoryWin32::DestroyInstance();
    }

    const std::string& Error() const { return mError; }
    uint32_t Device(bool dvd) const { return dvd ? mDvd : mCd; }
    IWnAspi32* Aspi() const { return mAspi; }
    Win32::HANDLE Mutex() const { return mMutex; }

    // One creation from the drive; its result.
    CErrorState Create(bool dvd, uint32_t compressor)
    {
        // Removing the previous output makes each iteration write a fresh image rather than reuse
        // one.
        const std::string root = mRoot.Path();
        std::filesystem::remove(root + "/disc.QVT");
        std::filesystem::remove(root + "/disc.000");
        WizardContext context;
        std::string control, data;
        (void)Text::WindowsPathFromHost(root + "/disc.QVT", control);
        (void)Text::WindowsPathFromHost(root + "/disc.000", data);
        context.contextType = FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
        context.uiInvoker = &mFakes.invoker;
        context.randomPool = &mPool;
        context.controlFileName = control;
        context.sourceCdromAddress = Device(dvd);
        // Matches the sizes WritePattern gave the images, so the creator reads the whole medium.
        context.totalImageSize = dvd ? DiscBytes() / 2048 * 2048 : DiscBytes() / 2352 * 2352;
        context.FileDevice.compressAlgorithm = compressor;
        context.FileDevice.compressLevel = compressor != 0 ? 3 : 0;
        // As the data-file page plans it: room for blocks that grow.
        context.FileDevice.filePartCount = 1;
        // The single data-file part is sized as the data-file page would plan it, from NeededMB
        // times the bytes per MB.
        context.FileDevice.fileParts[0] = {data, DataFilePlanModel::NeededMB(context) * DataFilePlanModel::kBytesPerMB};
        // The creator reports through context.error, which is returned as the creation's result.
        RunDiscImageCreator(context, const_cast<SImageFileHelpers*>(&kHelpers));
        return context.error;
    }

private:
    // Fills a 1 MiB block from a linear congruential sequence and repeats it; the last write is
    // clipped, so the 67107264-byte CD image ends with 1046976 bytes of the block.
    static void WritePattern(const std::string& path, uint64_t size)
    {
        std::vector<char> block(1 << 20);
        uint32_t seed = 1;
        for (char& c : block) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        std::ofstream out(path, std::ios::binary);
        for (uint64_t at = 0; at < size; at += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - at)));
    }

    // Declared first so the root is made before the host starts and removed after everything else
    // is destroyed.
    bench::CBenchStateRoot mRoot;
    Nt::test::CHostProcess mHost;
    IWnAspi32* mAspi = nullptr;
    Win32::HANDLE mMutex = nullptr;
    uint32_t mDvd = 0;
    uint32_t mCd = 0;
    test::CFakeWizardServices mFakes;
    CQvtGlobalRandomPool mPool;
    std::string mError;
};

CDiscWorld& World()
{
    // Made on first use by any benchmark; its destruction at exit stops the host.
    static CDiscWorld world;
    return world;
}

// Each iteration is one whole creation; bytes per second count DiscBytes, not the rounded image
// size.
void Creation(benchmark::State& state, bool dvd, uint32_t compressor)
{
    CDiscWorld& world = World();
    if (!world.Error().empty()) {
        state.SkipWithError(world.Error().c_str());
        return;
    }
    // The first failing creation skips the benchmark, naming its error code.
    for (auto _ : state) {
        if (const CErrorState error = world.Create(dvd, compressor); error.IsError()) {
            const std::string why = "the creation failed: " + std::to_string(error.ErrorCode());
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DiscBytes()));
}

// The same sectors in the same requests, each under the ASPI mutex.
void PlainRead(benchmark::State& state, bool dvd)
{
    CDiscWorld& world = World();
    if (!world.Error().empty()) {
        state.SkipWithError(world.Error().c_str());
        return;
    }
    // Requests hold ten sectors and the last one holds the rest: the DVD reads 3276 of ten and one
    // of 8, the CD 2853 of ten and one of 2.
    const uint32_t sectorSize = dvd ? 2048 : 2352;
    const auto sectors = static_cast<uint32_t>(DiscBytes() / sectorSize);
    std::vector<uint8_t> buffer(10 * sectorSize);
    for (auto _ : state) {
        for (uint32_t sector = 0; sector < sectors; sector += 10) {
            const uint32_t count = std::min(sectors - sector, 10u);
            // Each request holds the ASPI mutex only for its own read; the release's result is not
            // checked.
            CErrorState error = Core::QvtWaitNamedMutex(world.Mutex(), kQvtMutexWaitMilliseconds);
            if (error.IsntError()) {
                error = dvd ? Core::QvtScsiRead10(world.Aspi(), world.Device(true), sector,
                                                  static_cast<uint16_t>(count), buffer.data(), count * sectorSize)
                            : Core::QvtCdReadRaw(world.Aspi(), world.Device(false), sector, count, 0, buffer.data(),
                                                 count * sectorSize);
                (void)Core::QvtReleaseNamedMutex(world.Mutex());
            }
            // A failed wait or read both end the benchmark here.
            if (error.IsError()) {
                state.SkipWithError("a read failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DiscBytes()));
}

void BM_DvdPlainRead10(benchmark::State& state) { PlainRead(state, true); }
void BM_DvdCreator(benchmark::State& state) { Creation(state, true, 0); }
void BM_DvdCreatorZip(benchmark::State& state) { Creation(state, true, kZipCompressor); }
void BM_CdPlainReadRaw(benchmark::State& state) { PlainRead(state, false); }
void BM_CdCreator(benchmark::State& state) { Creation(state, false, 0); }
void BM_CdCreatorZip(benchmark::State& state) { Creation(state, false, kZipCompressor); }

} // namespace

// Wall time, not CPU time, because the reads are served by the host's separate process.
BENCHMARK(BM_DvdPlainRead10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DvdCreator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DvdCreatorZip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CdPlainReadRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CdCreator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CdCreatorZip)->Unit(benchmark::kMillisecond)->UseRealTime();
