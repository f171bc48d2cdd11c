// The driver's data path on an encrypted file disk (AES, 16-byte blocks, and
// Blowfish, 8-byte blocks), each figure against its floor in the same run:
// READ(10) and WRITE(10) sent to the mounted disk unit through the
// in-process SCSI port, as a class driver sends them (requests of 64 KiB or
// 1 MiB, each split into transfers of the adapter's maximum sent together,
// 1 or 8 requests in flight), against `pread` plus `DecryptSectors` (or
// `EncryptSectors` plus `pwrite`) of the same bytes request by request;
// 1 MiB writes each followed by a FLUSH against `pwrite` plus `fdatasync`
// (the figure beside the unflushed 1 MiB writes); and the driver's image
// chain read directly. Both sides are timed by the wall clock; the counter
// "ratio" is the floor's time over the path's (1 is the floor's speed).
// QVT_BENCH_SMALL=1 makes the disk 8 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Kernel/tests/Machine.h"
#include "Platform/Text/WindowsPath.h"
#include "QvtDriver/QvtDriverNT/tests/DriverChainSide.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "bench/AgainstFloor.h"
#include "bench/BenchStateRoot.h"
#include "bench/CipherFloor.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;

// The adapter's largest transfer: a larger request goes as several.
constexpr uint32_t kMaximumTransfer = 128 * 1024;
constexpr uint32_t kSector = 512;

uint32_t DiskBytes()
{
    return bench::SmallRun() ? 8u << 20 : 64u << 20;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    return out;
}

// One image per cipher, made once in a state root of the run's own.
struct Image {
    std::vector<uint8_t> key;
    std::vector<uint8_t> blob;
    std::string dataFile; // host path
    bool ok = false;
};

const std::string& Root()
{
    static const bench::CBenchStateRoot root;
    return root.Path();
}

bool UserFactories()
{
    Root();
    static const bool made = CCommonImpFactoryWin32::CreateInstance().IsntError() &&
                             CCipherFactory::CreateInstance().IsntError() &&
                             CCompressFactory::CreateInstance().IsntError() &&
                             CImageFactory::CreateInstance().IsntError();
    return made;
}

std::string WindowsPath(const std::string& name)
{
    std::string windows;
    if (Text::WindowsPathFromHost(Root() + "/" + name, windows).IsError())
        return {};
    return windows;
}

Image MakeImage(int32_t cipherId)
{
    Image image;
    if (!UserFactories())
        return image;
    CCipherContext context(cipherId, CBC_MODE);
    const std::vector<uint8_t> key = Pattern(kCipherKeySize, 17);
    const std::vector<uint8_t> iv = Pattern(kCipherIVSize, 91);
    image.key.resize(kCipherKeyExportSize);
    if (context.IsError() || context.AttachKey(key.data(), iv.data()).IsError() ||
        context.ExportKey(image.key.data(), kCipherKeyExportSize).IsError())
        return image;

    const std::string prefix = "disk" + std::to_string(cipherId);
    image.dataFile = Root() + "/" + prefix + ".001";
    CQvtFileDiskMountInfo mountInfo;
    mountInfo.SetCipherAlgorithm(static_cast<uint32_t>(cipherId));
    mountInfo.SetCipherMode(CBC_MODE);
    mountInfo.SetTotalOrigionDataSize(DiskBytes());
    CQvtFileInfo* entry;
    if (mountInfo.SetControlFilePath(WindowsPath(prefix + ".qvt").c_str()).IsError() ||
        mountInfo.FileInfoSet().AddFileInfo(DiskBytes(), &entry).IsError() ||
        entry->SetPath(WindowsPath(prefix + ".001").c_str()).IsError())
        return image;
    CQvtStream* stream = nullptr;
    if (CImageFactory::Instance()
            ->CreateImageStream(image.key.data(), kCipherKeyExportSize, &mountInfo, &stream,
                                CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS, false)
            .IsError())
        return image;
    const std::vector<uint8_t> chunk = Pattern(1 << 20, 3);
    bool written = true;
    for (uint32_t at = 0; written && at < DiskBytes(); at += chunk.size())
        written = stream->Write(static_cast<uint32_t>(chunk.size()), chunk.data()).IsntError();
    delete stream;
    static_cast<void>(mountInfo.FileObject().Close());
    static_cast<void>(mountInfo.FileInfoSet().CloseFiles());

    CQvtMountInfo holder;
    holder.AttachMountInfo(&mountInfo);
    image.blob.resize(holder.GetSizeForExport());
    uint32_t used = 0;
    image.ok = written && holder.Export(image.blob.data(), static_cast<uint32_t>(image.blob.size()), used).IsntError();
    holder.DetachMountInfo();
    return image;
}

const Image& ImageFor(int32_t cipherId)
{
    static const Image aes = MakeImage(AES_ALGORITHM);
    static const Image blowfish = MakeImage(BLOWFISH_ALGORITHM);
    return cipherId == AES_ALGORITHM ? aes : blowfish;
}

// The driver loaded on a machine of real time with the image mounted on its
// disk unit, and the port's requests sent straight to the unit.
class CMountedDisk {
public:
    explicit CMountedDisk(const Image& image) : mMachine(Nt::Host::EClockMode::Real)
    {
        DriverChain::InstallUnits();
        const auto entry = reinterpret_cast<Nt::PDRIVER_INITIALIZE>(DriverChain::DriverEntryPoint());
        if (mMachine.LoadDriver(entry) != Nt::STATUS_SUCCESS)
            return;
        mPort = mMachine.FirstPort().Number();
        if (!DriverChain::MountOnDisk(image.blob, image.key, false).Ok())
            return;
        // The unit attention of the new medium.
        uint8_t ready[6] = {};
        mOk = Execute(Cdb(ready, 6), Nt::SRB_FLAGS_NO_DATA_TRANSFER, nullptr, 0) != 0;
    }
    ~CMountedDisk()
    {
        if (mMachine.Loaded())
            static_cast<void>(mMachine.UnloadDriver());
        DriverChain::UninstallUnits();
    }
    CMountedDisk(const CMountedDisk&) = delete;
    CMountedDisk& operator=(const CMountedDisk&) = delete;

    bool Ok() const { return mOk; }

    // `length` bytes at `position`, as transfers of at most the adapter's
    // maximum with up to `depth` of them in flight. True when every
    // transfer moved all its bytes.
    bool Transfer(bool write, uint64_t position, uint8_t* data, uint32_t length, uint32_t depth)
    {
        std::deque<Nt::Host::CScsiRequest*> inFlight;
        bool ok = true;
        for (uint32_t done = 0; done < length || !inFlight.empty();) {
            if (done < length && inFlight.size() < depth) {
                const uint32_t part = std::min(kMaximumTransfer, length - done);
                const auto lba = static_cast<uint32_t>((position + done) / kSector);
                const uint32_t blocks = part / kSector;
                const uint8_t rw[10] = {uint8_t(write ? 0x2A : 0x28), 0, uint8_t(lba >> 24), uint8_t(lba >> 16),
                                        uint8_t(lba >> 8), uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks), 0};
                inFlight.push_back(Nt::Host::SubmitScsiRequest(
                    mPort, Request(Cdb(rw, 10), write ? Nt::SRB_FLAGS_DATA_OUT : Nt::SRB_FLAGS_DATA_IN, data + done,
                                   part)));
                done += part;
                continue;
            }
            const Nt::Host::SScsiAnswer answer = Nt::Host::FinishScsiRequest(inFlight.front());
            inFlight.pop_front();
            ok = ok && answer.srbStatus == Nt::SRB_STATUS_SUCCESS;
        }
        return ok;
    }

    // What FlushFileBuffers on the unit's volume sends it.
    bool Flush()
    {
        Nt::Host::SScsiRequest flush = Request({}, Nt::SRB_FLAGS_NO_DATA_TRANSFER, nullptr, 0);
        flush.function = Nt::SRB_FUNCTION_FLUSH;
        return Nt::Host::FinishScsiRequest(Nt::Host::SubmitScsiRequest(mPort, flush)).srbStatus ==
               Nt::SRB_STATUS_SUCCESS;
    }

private:
    struct SCdb {
        uint8_t bytes[16] = {};
        uint8_t length = 0;
    };
    static SCdb Cdb(const uint8_t* bytes, uint8_t length)
    {
        SCdb cdb;
        std::memcpy(cdb.bytes, bytes, length);
        cdb.length = length;
        return cdb;
    }

    static Nt::Host::SScsiRequest Request(const SCdb& cdb, Nt::ULONG flags, void* data, uint32_t length)
    {
        Nt::Host::SScsiRequest request;
        request.targetId = DriverChain::kDiskTarget;
        request.cdbLength = cdb.length;
        std::memcpy(request.cdb, cdb.bytes, sizeof request.cdb);
        request.srbFlags = flags;
        request.data = data;
        request.dataLength = length;
        request.senseLength = 18;
        return request;
    }

    uint8_t Execute(const SCdb& cdb, Nt::ULONG flags, void* data, uint32_t length)
    {
        Nt::Host::CScsiRequest* request = Nt::Host::SubmitScsiRequest(mPort, Request(cdb, flags, data, length));
        return request != nullptr ? Nt::Host::FinishScsiRequest(request).srbStatus : 0;
    }

    Nt::test::Machine mMachine;
    Nt::ULONG mPort = 0;
    bool mOk = false;
};

// The disk's bytes in steps of `length`, from the start again at its end.
uint64_t PositionOf(uint64_t iteration, uint32_t length)
{
    return iteration % (DiskBytes() / length) * length;
}

std::vector<uint8_t> RequestBuffer(uint32_t length)
{
    return Pattern(length, 7);
}

enum class EWork { Read, Write, FlushedWrite };

// `depth` requests of `length` bytes each, in flight together, through the
// unit against the floor doing them one by one; a flushed write ends with a
// FLUSH, against fdatasync.
void UnitTransfers(benchmark::State& state, int32_t cipherId, EWork work)
{
    const Image& image = ImageFor(cipherId);
    if (!image.ok)
        return state.SkipWithError("no image");
    bench::CCipherFloor floor(image.dataFile, cipherId, image.key);
    CMountedDisk disk(image);
    if (!floor.Ok() || !disk.Ok())
        return state.SkipWithError("the disk does not mount");
    const auto length = static_cast<uint32_t>(state.range(0));
    const auto depth = static_cast<uint32_t>(state.range(1));
    const uint32_t batch = length * depth;
    const uint32_t window = depth * ((length + kMaximumTransfer - 1) / kMaximumTransfer);
    const bool write = work != EWork::Read;
    const bool flush = work == EWork::FlushedWrite;
    std::vector<uint8_t> buffer = RequestBuffer(batch);
    bench::AgainstFloor(
        state, batch,
        [&](uint64_t i) {
            return disk.Transfer(write, PositionOf(i, batch), buffer.data(), batch, window) && (!flush || disk.Flush());
        },
        [&](uint64_t i) {
            bool ok = true;
            for (uint32_t at = 0; ok && at < batch; at += length) {
                const uint64_t position = PositionOf(i, batch) + at;
                ok = write ? floor.Write(position, buffer.data() + at, length, flush)
                           : floor.Read(position, buffer.data() + at, length);
            }
            return ok;
        });
}

void UnitRead(benchmark::State& state, int32_t cipherId)
{
    UnitTransfers(state, cipherId, EWork::Read);
}

void UnitWrite(benchmark::State& state, int32_t cipherId)
{
    UnitTransfers(state, cipherId, EWork::Write);
}

void UnitWriteFlushed(benchmark::State& state, int32_t cipherId)
{
    UnitTransfers(state, cipherId, EWork::FlushedWrite);
}

// The driver's image chain alone, without the port and the unit.
void ChainRead(benchmark::State& state, int32_t cipherId)
{
    const Image& image = ImageFor(cipherId);
    if (!image.ok)
        return state.SkipWithError("no image");
    bench::CCipherFloor floor(image.dataFile, cipherId, image.key);
    if (!floor.Ok() || !DriverChain::Start().Ok())
        return state.SkipWithError("no driver factories");
    std::unique_ptr<DriverChain::CStack> stack;
    const auto length = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer = RequestBuffer(length);
    if (!DriverChain::CStack::Open(image.blob, image.key, false, stack).Ok())
        state.SkipWithError("the driver cannot open the image");
    else
        bench::AgainstFloor(
            state, length, [&](uint64_t i) { return stack->Read(PositionOf(i, length), length, buffer.data()).Ok(); },
            [&](uint64_t i) { return floor.Read(PositionOf(i, length), buffer.data(), length); });
    stack.reset();
    DriverChain::Stop();
}

void RequestShapes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"bytes", "depth"});
    for (int64_t length : {64 << 10, 1 << 20}) {
        for (int64_t depth : {1, 8})
            bench->Args({length, depth});
    }
    bench->UseManualTime();
}

BENCHMARK_CAPTURE(UnitRead, Aes, AES_ALGORITHM)->Apply(RequestShapes);
BENCHMARK_CAPTURE(UnitRead, Blowfish, BLOWFISH_ALGORITHM)->Apply(RequestShapes);
BENCHMARK_CAPTURE(UnitWrite, Aes, AES_ALGORITHM)->Apply(RequestShapes);
BENCHMARK_CAPTURE(UnitWrite, Blowfish, BLOWFISH_ALGORITHM)->Apply(RequestShapes);
BENCHMARK_CAPTURE(UnitWriteFlushed, Aes, AES_ALGORITHM)
    ->ArgNames({"bytes", "depth"})
    ->Args({1 << 20, 1})
    ->UseManualTime();
BENCHMARK_CAPTURE(ChainRead, Aes, AES_ALGORITHM)->Arg(1 << 20)->UseManualTime();
BENCHMARK_CAPTURE(ChainRead, Blowfish, BLOWFISH_ALGORITHM)->Arg(1 << 20)->UseManualTime();

} // namespace
