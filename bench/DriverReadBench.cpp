// Sequential 128 KiB reads of a 64 MiB encrypted file disk, for a cipher
// of each block size (AES, 16 bytes; Blowfish, 8 bytes): READ(10)s to the
// mounted disk unit through the in-process SCSI port; the driver's image
// chain read directly; the user-mode cipher stream over the same files (the
// driver path's overhead is the difference); and plain reads of the data
// file (the limit the files set). Each reports bytes per second.
// QVT_BENCH_SMALL=1 makes the disk 4 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platform/Kernel/Harness/Machine.h"
#include "Platform/Text/WindowsPath.h"
#include "QvtDriver/QvtDriverNT/tests/DriverChainSide.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "bench/BenchStateRoot.h"

namespace {

using namespace Qvt;

// Each read moves 128 KiB, which is 256 sectors of 512 bytes in the READ(10) built below.
constexpr uint32_t kTransfer = 128 * 1024;

// A QVT_BENCH_SMALL value starting with '1' gives 4 MiB, anything else 64 MiB. Both are whole
// multiples of the 1 MiB fill chunk and of kTransfer, so the fill loop and the read steps end
// exactly at the disk's end.
uint32_t DiskBytes()
{
    const char* small = std::getenv("QVT_BENCH_SMALL");
    return small != nullptr && small[0] == '1' ? 4u << 20 : 64u << 20;
}

// Byte i is seed + 131·i + i/512, kept to 8 bits, so each 512-byte sector differs. For example,
// seed 3 gives 134 at i = 1 and 4 at i = 512. The fixed seeds make the key and IV the same in
// every run.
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
    std::string dataFile; // Windows path
    bool ok = false;
};

// Built on first call and kept until exit, so every image and data file of the run lives under one
// root.
const std::string& Root()
{
    static const bench::CBenchStateRoot root;
    return root.Path();
}

// Root() is called first so the state root exists before any factory is created. The static caches
// the result, so a failed creation is not retried later in the run.
bool UserFactories()
{
    Root();
    static const bool made = CCommonImpFactoryWin32::CreateInstance().IsntError() &&
                             CCipherFactory::CreateInstance().IsntError() &&
                             CCompressFactory::CreateInstance().IsntError() &&
                             CImageFactory::CreateInstance().IsntError();
    return made;
}

// Returns an empty string when the host path has no Windows form.
std::string WindowsPath(const std::string& name)
{
    std::string windows;
    if (Text::WindowsPathFromHost(Root() + "/" + name, windows).IsError())
        return {};
    return windows;
}

// Any failure returns the image with ok still false, and each benchmark skips on that. The
// exported key is what the driver and user stream later open the image with.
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
    // A Windows path, because PlainDataFileRead opens it through CFile.
    image.dataFile = WindowsPath(prefix + ".001");
    CQvtFileDiskMountInfo mountInfo;
    mountInfo.SetCipherAlgorithm(static_cast<uint32_t>(cipherId));
    mountInfo.SetCipherMode(CBC_MODE);
    mountInfo.SetTotalOrigionDataSize(DiskBytes());
    CQvtFileInfo* entry;
    if (mountInfo.SetControlFilePath(WindowsPath(prefix + ".qvt").c_str()).IsError() ||
        mountInfo.FileInfoSet().AddFileInfo(DiskBytes(), &entry).IsError() ||
        entry->SetPath(image.dataFile.c_str()).IsError())
        return image;
    CQvtStream* stream = nullptr;
    if (CImageFactory::Instance()
            ->CreateImageStream(image.key.data(), kCipherKeyExportSize, &mountInfo, &stream,
                                CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS, false)
            .IsError())
        return image;
    const std::vector<uint8_t> chunk = Pattern(1 << 20, 3);
    bool written = true;
    // Fills the whole disk, 64 chunks for 64 MiB or 4 for 4 MiB. It stops at the first failed
    // write.
    for (uint32_t at = 0; written && at < DiskBytes(); at += chunk.size())
        written = stream->Write(static_cast<uint32_t>(chunk.size()), chunk.data()).IsntError();
    // The stream is released first, and then the mount info's control file and data files are
    // closed.
    delete stream;
    static_cast<void>(mountInfo.FileObject().Close());
    static_cast<void>(mountInfo.FileInfoSet().CloseFiles());

    // The holder only borrows the local mountInfo to export it. It is detached before mountInfo
    // goes out of scope.
    CQvtMountInfo holder;
    holder.AttachMountInfo(&mountInfo);
    image.blob.resize(holder.GetSizeForExport());
    uint32_t used = 0;
    image.ok = written && holder.Export(image.blob.data(), static_cast<uint32_t>(image.blob.size()), used).IsntError();
    holder.DetachMountInfo();
    return image;
}

// The first call builds both images, whichever cipher is asked for. Any id other than AES gets the
// Blowfish image.
const Image& ImageFor(int32_t cipherId)
{
    static const Image aes = MakeImage(AES_ALGORITHM);
    static const Image blowfish = MakeImage(BLOWFISH_ALGORITHM);
    return cipherId == AES_ALGORITHM ? aes : blowfish;
}

// Runs `read` (position, buffer) over the disk in 128 KiB steps.
template <class Read>
void Sequential(benchmark::State& state, Read read)
{
    // Each iteration reads the next 128 KiB and wraps to 0 when the following read would pass the
    // end. On a 4 MiB disk, after the read at 3968 KiB the position becomes 4096 KiB; 4096 + 128
    // exceeds 4096, so the 33rd read starts again at 0.
    std::vector<uint8_t> buffer(kTransfer);
    uint64_t position = 0;
    for (auto _ : state) {
        // A failed read ends the run before SetBytesProcessed, so no throughput is reported for
        // it.
        if (!read(position, buffer.data()))
            return state.SkipWithError("read failed");
        position += kTransfer;
        if (position + kTransfer > DiskBytes())
            position = 0;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTransfer);
}

void DriverChainRead(benchmark::State& state, int32_t cipherId)
{
    const Image& image = ImageFor(cipherId);
    if (!image.ok)
        return state.SkipWithError("no image");
    // The driver build's factories for this run only: the loaded driver of
    // the unit runs makes its own.
    if (!DriverChain::Start().Ok())
        return state.SkipWithError("no driver factories");
    std::unique_ptr<DriverChain::CStack> stack;
    if (!DriverChain::CStack::Open(image.blob, image.key, false, stack).Ok())
        state.SkipWithError("the driver cannot open the image");
    else
        Sequential(state, [&](uint64_t position, uint8_t* out) { return stack->Read(position, kTransfer, out).Ok(); });
    // The stack is released before DriverChain::Stop, undoing the steps in reverse order of Start
    // and Open.
    stack.reset();
    DriverChain::Stop();
}

// Unlike DriverChainRead, this goes through the loaded driver on a manual-clock machine. The inner
// scope destroys the machine before the units are uninstalled.
void DriverUnitRead(benchmark::State& state, int32_t cipherId)
{
    const Image& image = ImageFor(cipherId);
    if (!image.ok || !UserFactories())
        return state.SkipWithError("no image");
    DriverChain::InstallUnits();
    {
        Nt::test::Machine machine(Nt::Host::EClockMode::Manual);
        const auto entry = reinterpret_cast<Nt::PDRIVER_INITIALIZE>(DriverChain::DriverEntryPoint());
        if (machine.LoadDriver(entry) != Nt::STATUS_SUCCESS) {
            DriverChain::UninstallUnits();
            return state.SkipWithError("the driver does not load");
        }
        // Moves the manual clock one step after loading and before the image is mounted.
        machine.Advance(1);
        if (!DriverChain::MountOnDisk(image.blob, image.key, false).Ok()) {
            state.SkipWithError("the unit cannot mount the image");
        } else {
            const Nt::test::Port port = machine.FirstPort();
            // A six-byte all-zero CDB (TEST UNIT READY) takes the unit attention of the newly
            // mounted medium. Its result is ignored, so the first timed READ(10) does not receive
            // it.
            port.Execute(Nt::test::Srb::Scsi(DriverChain::kDiskTarget, {0, 0, 0, 0, 0, 0})); // the attention
            constexpr uint32_t kBlocks = kTransfer / 512;
            Sequential(state, [&](uint64_t position, uint8_t* out) {
                // The LBA and block count go into the CDB big-endian. Position 256 KiB gives LBA
                // 512, and 256 blocks give the bytes 0x01, 0x00.
                const auto lba = static_cast<uint32_t>(position / 512);
                const Nt::test::SrbResult result = port.Execute(
                    Nt::test::Srb::Scsi(DriverChain::kDiskTarget,
                                        {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                                         uint8_t(lba), 0, uint8_t(kBlocks >> 8), uint8_t(kBlocks), 0})
                        .In(kTransfer));
                // 0x01 is SRB_STATUS_SUCCESS. A short transfer also counts as a failure.
                if (result.srbStatus != 0x01 || result.data.size() != kTransfer)
                    return false;
                // The copy into the caller's buffer is part of the timed step.
                std::memcpy(out, result.data.data(), kTransfer);
                return true;
            });
        }
        machine.UnloadDriver();
    }
    DriverChain::UninstallUnits();
}

// This is the user-mode stream opened from the same exported blob and key, read-only. The
// unique_ptr deletes it when the function returns.
void UserCipherStreamRead(benchmark::State& state, int32_t cipherId)
{
    const Image& image = ImageFor(cipherId);
    if (!image.ok)
        return state.SkipWithError("no image");
    CQvtMountInfo holder;
    uint32_t used = 0;
    CQvtStream* raw = nullptr;
    if (holder.Import(image.blob.data(), static_cast<uint32_t>(image.blob.size()), used).IsError() ||
        CImageFactory::Instance()
            ->CreateImageStream(image.key.data(), kCipherKeyExportSize, holder.DeviceMountInfo(), &raw,
                                CFILE_READ_ONLY, false)
            .IsError())
        return state.SkipWithError("user mode cannot open the image");
    std::unique_ptr<CQvtStream> stream(raw);
    Sequential(state, [&](uint64_t position, uint8_t* out) {
        // The position is set on every step because Sequential may wrap back to 0.
        stream->SetPosition(position);
        return stream->Read(kTransfer, out).IsntError();
    });
}

// These are the still-encrypted bytes with no cipher work, the files' own limit. A read that moves
// fewer than 128 KiB fails.
void PlainDataFileRead(benchmark::State& state, int32_t cipherId)
{
    const Image& image = ImageFor(cipherId);
    if (!image.ok)
        return state.SkipWithError("no image");
    CFile file;
    if (file.Open(image.dataFile.c_str(), CFILE_READ_ONLY).IsError())
        return state.SkipWithError("no data file");
    Sequential(state, [&](uint64_t position, uint8_t* out) {
        uint32_t moved = 0;
        return file.Read(out, position, kTransfer, &moved).IsntError() && moved == kTransfer;
    });
}

// Wall-clock time, with the four ways of reading run in order for each cipher.
BENCHMARK_CAPTURE(DriverUnitRead, Aes, AES_ALGORITHM)->UseRealTime();
BENCHMARK_CAPTURE(DriverChainRead, Aes, AES_ALGORITHM)->UseRealTime();
BENCHMARK_CAPTURE(UserCipherStreamRead, Aes, AES_ALGORITHM)->UseRealTime();
BENCHMARK_CAPTURE(PlainDataFileRead, Aes, AES_ALGORITHM)->UseRealTime();
BENCHMARK_CAPTURE(DriverUnitRead, Blowfish, BLOWFISH_ALGORITHM)->UseRealTime();
BENCHMARK_CAPTURE(DriverChainRead, Blowfish, BLOWFISH_ALGORITHM)->UseRealTime();
BENCHMARK_CAPTURE(UserCipherStreamRead, Blowfish, BLOWFISH_ALGORITHM)->UseRealTime();
BENCHMARK_CAPTURE(PlainDataFileRead, Blowfish, BLOWFISH_ALGORITHM)->UseRealTime();

} // namespace
