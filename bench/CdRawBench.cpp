// Raw CD sectors per second. Building one whole sector (sync, header, EDC,
// P and Q) around stored user data; and READ CD with flags 0xF8 through the
// CD medium, 32 sectors a request, from a track that stores 2048 bytes of
// user data per sector (every sector built) against one that stores whole
// 2352-byte sectors (only copied).
//
// No library on this machine encodes a sector's EDC and ECC, so building has
// no peer; the track that is only copied is the floor of READ CD.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Kernel/ScsiPort.h"
#include "QvtDriver/QvtDriverNT/CdRawSector.h"
#include "QvtDriver/QvtDriverNT/CdromMedium.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace {

using namespace Qvt;

void BuildRawSector(benchmark::State& state)
{
    const auto build = static_cast<ECdRawBuild>(state.range(0));
    std::vector<uint8_t> sector(kCdRawSectorSize);
    for (size_t i = 0; i < sector.size(); ++i)
        sector[i] = static_cast<uint8_t>(i * 31 + 7);
    uint32_t lba = 0;
    for (auto _ : state) {
        BuildCdRawSector(sector.data(), lba++, build);
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCdRawSectorSize);
}
BENCHMARK(BuildRawSector)->Arg(eCdRaw_Mode1)->Arg(eCdRaw_Mode2Form1)->Arg(eCdRaw_Mode2Form2);

// An image stream over bytes in memory.
class CMemoryStream : public CQvtStream {
public:
    CMemoryStream(CQvtDeviceMountInfo* info, std::vector<uint8_t> bytes)
        : CQvtStream(info, bytes.size()), mBytes(std::move(bytes)) {}
    CErrorState Read(uint32_t length, void* buffer) override
    {
        if (!FitsLength(length))
            return CErrorState(eQvtError_EndOfStream);
        std::memcpy(buffer, mBytes.data() + Position(), length);
        SetPosition(Position() + length);
        return {};
    }
    CErrorState Write(uint32_t, const void*) override { return CErrorState(eQvtError_FileWrite); }

private:
    std::vector<uint8_t> mBytes;
};

constexpr uint32_t kTrackSectors = 1024;
constexpr uint32_t kSectorsPerRequest = 32;

// A one-track disc whose sectors are stored as `mode` says, `size` bytes
// each.
void ReadCdWhole(benchmark::State& state, uint16_t mode, uint16_t size)
{
    if (CCommonImpFactoryNT::CreateInstance().IsError())
        std::abort();
    auto* info = new CQvtFileCdromMountInfo;
    CQvtSession* session = nullptr;
    CQvtEntity* track = nullptr;
    if (info->SessionSet().AddSession(&session).IsError() || session->AddEntity(&track).IsError())
        std::abort();
    session->SetEndSector(kTrackSectors);
    session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
    track->SetPoint(1);
    track->SetModeWord(mode);
    track->SetBytesPerSector(size);
    track->SetSectors(0, kTrackSectors);
    track->SetStoredSectors(0, kTrackSectors);
    std::vector<uint8_t> bytes(size_t{kTrackSectors} * size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
    if (size == kCdRawSectorSize)
        for (uint32_t lba = 0; lba < kTrackSectors; ++lba)
            BuildCdRawSector(bytes.data() + size_t{lba} * size, lba, eCdRaw_Mode1);
    CQvtCdromMedium medium;
    if (medium.IsError() || medium.Attach(info, new CMemoryStream(info, std::move(bytes))).IsError())
        std::abort();

    std::vector<uint8_t> buffer(kSectorsPerRequest * kCdRawSectorSize);
    QvtSrbExtension extension{};
    extension.WorkerOwned = 1;
    Nt::SCSI_REQUEST_BLOCK srb{};
    srb.SrbExtension = &extension;
    uint32_t lba = 0;
    for (auto _ : state) {
        srb.DataBuffer = buffer.data();
        srb.DataTransferLength = static_cast<uint32_t>(buffer.size());
        if (medium.Read(&srb, lba, kSectorsPerRequest, 0, 0xF8, 0).IsError())
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
        lba = (lba + kSectorsPerRequest) % kTrackSectors;
    }
    IgnoreError(medium.Detach(), "the timing is done");
    CCommonImpFactoryNT::DestroyInstance();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSectorsPerRequest);
}

void ReadCdFromUserData(benchmark::State& state)
{
    ReadCdWhole(state, 0x42, 2048);
}
BENCHMARK(ReadCdFromUserData);

void ReadCdFromWholeSectors(benchmark::State& state)
{
    ReadCdWhole(state, 0x3DA, 2352);
}
BENCHMARK(ReadCdFromWholeSectors);

} // namespace
