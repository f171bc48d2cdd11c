// Reading mounted images through the real driver host, each figure against
// its floor in the same run (bench/AgainstFloor.h), both by wall time since
// the host does the work in another process:
//
// - an AES-256 file disk mounted with QvtMountImage (64 MiB; QVT_BENCH_SMALL=1:
//   4 MiB), READ(10) of 4 KiB, 64 KiB and 1 MiB requests through the core library's
//   transport (the volume opened by CreateFileA and SCSI pass-through by
//   DeviceIoControl; the ASPI layer serves CD units only) and through the sg
//   shim (SG_IO on /dev/qvtsg/<letter>, as sg3-utils send it), against pread
//   plus DecryptSectors of the same bytes of the data file by the image's own
//   key;
// - an ISO mounted on the CD unit, READ(10) of the same sizes through the sg
//   shim, against pread of the same sectors of the image file;
// - WRITE(10) of 64 KiB and 1 MiB as one command each through the sg shim,
//   against EncryptSectors plus pwrite;
// - 4 and 16 clients (each its own connection) reading the disk at once in
//   1 MiB requests on either road, against one client reading as much.
//
// A request goes as commands of the longest transfer the unit reports
// (IOCTL_SCSI_GET_CAPABILITIES), one after another, as sg_dd sends them.
// The shim is loaded into the benchmark itself (dlopen) and its open, ioctl
// and close called directly: the request is measured, not a program start.
// The counters of bench/ProcessCost.h give each request's CPU time on both
// sides and the context switches.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Image/QvtStream.h"
#include "bench/AgainstFloor.h"
#include "bench/BenchStateRoot.h"
#include "bench/CipherFloor.h"
#include "bench/ProcessCost.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;

constexpr uint32_t kDiskSector = 512;
constexpr uint32_t kCdSector = 2048;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint32_t kSgTimeoutMs = 60000;
constexpr uint32_t kPassThroughSeconds = 60;
// Commands that meet the new medium's unit attention first.
constexpr int kAttentionAttempts = 3;

std::array<uint8_t, 10> Read10Cdb(uint32_t sector, uint16_t count)
{
    return {kRead10,
            0,
            static_cast<uint8_t>(sector >> 24),
            static_cast<uint8_t>(sector >> 16),
            static_cast<uint8_t>(sector >> 8),
            static_cast<uint8_t>(sector),
            0,
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count),
            0};
}

uint64_t DiskBytes()
{
    return bench::SmallRun() ? 4u << 20 : 64u << 20;
}

uint32_t IsoPayloadBytes()
{
    return bench::SmallRun() ? 4u << 20 : 64u << 20;
}

// The sg shim's entries, loaded into this process: the same code a
// preloaded tool reaches through its open and ioctl.
class CSgShim {
public:
    // Loaded for good: the shim's tables live as long as the process.
    CSgShim()
    {
        void* library = ::dlopen(QVT_SGSHIM_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr)
            return;
        mOpen = reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(library, "open"));
        mIoctl = reinterpret_cast<int (*)(int, unsigned long, ...)>(::dlsym(library, "ioctl"));
        mClose = reinterpret_cast<int (*)(int)>(::dlsym(library, "close"));
    }
    CSgShim(const CSgShim&) = delete;
    CSgShim& operator=(const CSgShim&) = delete;

    bool Loaded() const { return mOpen != nullptr && mIoctl != nullptr && mClose != nullptr; }
    int Open(char letter) const { return mOpen((std::string("/dev/qvtsg/") + letter).c_str(), O_RDWR | O_CLOEXEC); }
    int Close(int fd) const { return mClose(fd); }

    // One command moving `data` from the device (or, `toDevice`, to it);
    // whether it ended with GOOD.
    bool Command(int fd, const uint8_t* cdb, uint8_t cdbLength, uint8_t* data, uint32_t length,
                 bool toDevice = false) const
    {
        uint8_t sense[32] = {};
        sg_io_hdr_t header{};
        header.interface_id = 'S';
        header.cmd_len = cdbLength;
        header.cmdp = const_cast<uint8_t*>(cdb);
        header.dxfer_direction = length == 0 ? SG_DXFER_NONE : toDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        header.dxfer_len = length;
        header.dxferp = data;
        header.mx_sb_len = sizeof sense;
        header.sbp = sense;
        header.timeout = kSgTimeoutMs;
        return mIoctl(fd, SG_IO, &header) == 0 && header.info == SG_INFO_OK && header.resid == 0;
    }

    bool Read10(int fd, uint32_t sector, uint16_t count, uint8_t* data, uint32_t length) const
    {
        const std::array<uint8_t, 10> cdb = Read10Cdb(sector, count);
        return Command(fd, cdb.data(), cdb.size(), data, length);
    }

    bool Write10(int fd, uint32_t sector, uint16_t count, const uint8_t* data, uint32_t length) const
    {
        std::array<uint8_t, 10> cdb = Read10Cdb(sector, count);
        cdb[0] = kWrite10;
        return Command(fd, cdb.data(), cdb.size(), const_cast<uint8_t*>(data), length, true);
    }
    // Past the unit attention the attach left.
    bool Ready(int fd) const
    {
        const uint8_t cdb[6] = {kTestUnitReady};
        for (int attempt = 0; attempt < kAttentionAttempts; ++attempt)
            if (Command(fd, cdb, sizeof cdb, nullptr, 0))
                return true;
        return false;
    }

private:
    int (*mOpen)(const char*, int, ...) = nullptr;
    int (*mIoctl)(int, unsigned long, ...) = nullptr;
    int (*mClose)(int) = nullptr;
};

// The disk's volume through the core library's transport: "\\.\X:" opened
// with CreateFileA (a connection to the host) and READ(10) sent as SCSI
// pass-through by DeviceIoControl, its data in the request's own buffer.
class CVolume {
public:
    CVolume() = default;
    ~CVolume()
    {
        if (mHandle != Win32::INVALID_HANDLE_VALUE)
            Win32::CloseHandle(mHandle);
    }
    CVolume(const CVolume&) = delete;
    CVolume& operator=(const CVolume&) = delete;

    bool Open(char letter)
    {
        const std::string name = std::string("\\\\.\\") + letter + ":";
        mHandle = Win32::CreateFileA(name.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE,
                                     Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr, Win32::OPEN_EXISTING,
                                     0, nullptr);
        if (mHandle == Win32::INVALID_HANDLE_VALUE)
            return false;
        std::vector<uint8_t> sector(kDiskSector);
        for (int attempt = 0; attempt < kAttentionAttempts; ++attempt)
            if (Read10(0, 1, sector.data(), kDiskSector))
                return true;
        return false;
    }

    // The longest transfer the unit takes; 0 when it does not say.
    uint32_t MaximumTransfer() const
    {
        Nt::IO_SCSI_CAPABILITIES capabilities{};
        Win32::DWORD returned = 0;
        if (!Win32::DeviceIoControl(mHandle, Nt::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities,
                                    sizeof capabilities, &returned, nullptr))
            return 0;
        return capabilities.MaximumTransferLength;
    }

    // One command of at most the unit's largest transfer.
    bool Read10(uint32_t sector, uint16_t count, uint8_t* data, uint32_t length)
    {
        const size_t total = sizeof(SRecord) + length;
        if (mRequest.size() < total)
            mRequest.resize(total);
        SRecord record{};
        record.pass.Length = sizeof record.pass;
        record.pass.CdbLength = 10;
        record.pass.SenseInfoLength = sizeof record.sense;
        record.pass.DataIn = Nt::SCSI_IOCTL_DATA_IN;
        record.pass.DataTransferLength = length;
        record.pass.TimeOutValue = kPassThroughSeconds;
        record.pass.DataBufferOffset = sizeof record;
        record.pass.SenseInfoOffset = offsetof(SRecord, sense);
        const std::array<uint8_t, 10> cdb = Read10Cdb(sector, count);
        std::memcpy(record.pass.Cdb, cdb.data(), cdb.size());
        std::memcpy(mRequest.data(), &record, sizeof record);
        Win32::DWORD returned = 0;
        if (!Win32::DeviceIoControl(mHandle, Nt::IOCTL_SCSI_PASS_THROUGH, mRequest.data(),
                                    static_cast<Win32::DWORD>(sizeof record), mRequest.data(),
                                    static_cast<Win32::DWORD>(total), &returned, nullptr))
            return false;
        std::memcpy(&record, mRequest.data(), sizeof record);
        if (record.pass.ScsiStatus != 0 || record.pass.DataTransferLength != length)
            return false;
        std::memcpy(data, mRequest.data() + sizeof record, length);
        return true;
    }

private:
    struct SRecord {
        Nt::SCSI_PASS_THROUGH pass;
        uint8_t sense[32];
    };

    Win32::HANDLE mHandle = Win32::INVALID_HANDLE_VALUE;
    std::vector<uint8_t> mRequest;
};

// The driver host on a state root of the run's own (the fixture of the
// host's end-to-end tests), an AES file disk on its disk unit and an ISO on
// its CD unit, the pass-through access to the disk and the shim's descriptors
// of both units. The root is a base so that it is made before the world and
// removed after it.
class CHostDiskWorld : private bench::CBenchStateRoot, public test::DriverHostTest {
public:
    CHostDiskWorld()
    {
        // The host probes no real optical drive of the machine.
        std::filesystem::create_directories(Root() / "config");
        std::ofstream(Root() / "config/optical-drives") << "# none\n";
        ::setenv("QVT_SG_SOCKET", (Root() / "run/sgpeer/socket").c_str(), 1);
        SetUp();
        if (!HasFailure())
            Prepare();
        mReady = !HasFailure() && mDiskFd >= 0 && mCdFd >= 0;
    }
    ~CHostDiskWorld() override
    {
        if (mDiskFd >= 0)
            mShim.Close(mDiskFd);
        if (mCdFd >= 0)
            mShim.Close(mCdFd);
        TearDown();
    }

    bool Ready() const { return mReady; }
    pid_t HostPid() const { return mHost.Pid(); }
    const CSgShim& Shim() const { return mShim; }
    int DiskFd() const { return mDiskFd; }
    int CdFd() const { return mCdFd; }
    CVolume& Volume() { return mVolume; }
    char DiskLetter() const { return mDiskLetter; }
    uint32_t MaximumTransfer() const { return mMaximumTransfer; }
    std::string DiskData() const { return HostPath("disk.001").string(); }
    std::string Iso() const { return HostPath("disc.iso").string(); }
    const std::vector<uint8_t>& DiskKey() const { return mKey; }
    uint32_t CdSectors() const { return mCdSectors; }

private:
    void TestBody() override { }

    void Prepare()
    {
        ASSERT_TRUE(mShim.Loaded()) << ::dlerror();
        CreateFileDisk("disk", DiskBytes(), test::kDriverHostPassphrase, 1, [](CQvtStream& stream) {
            std::vector<uint8_t> chunk(1 << 20);
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
            CErrorState written;
            for (uint64_t at = 0; at < DiskBytes() && written.IsntError(); at += chunk.size())
                written = stream.Write(static_cast<uint32_t>(chunk.size()), chunk.data());
            return written;
        });
        mKey.resize(mCipher.GetKeyExportSize());
        ASSERT_EQ(mCipher.ExportKey(mKey.data(), static_cast<uint32_t>(mKey.size())), CErrorState());
        MakeIso();

        QvtUnitAddress disk = 0;
        QvtUnitAddress cd = 0;
        ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, disk));
        ASSERT_TRUE(FindUnit(kQvtUnitKindCd, cd));
        ASSERT_EQ(MountWithPassphrase(disk, "disk.qvt"), CErrorState());
        {
            Ui::test::CDialogDriver noDialogs;
            CErrorState error(1, 1);
            ASSERT_EQ(
                *Core::QvtMountImage(&error, mDriver, mMutex, &cd, StoredPath("disc.iso").c_str(), nullptr, nullptr),
                CErrorState());
        }
        const char diskLetter = DriveLetter(disk);
        mDiskLetter = diskLetter;
        const char cdLetter = DriveLetter(cd);
        mDiskFd = mShim.Open(diskLetter);
        mCdFd = mShim.Open(cdLetter);
        ASSERT_GE(mDiskFd, 0);
        ASSERT_GE(mCdFd, 0);
        ASSERT_TRUE(mShim.Ready(mDiskFd));
        ASSERT_TRUE(mShim.Ready(mCdFd));
        ASSERT_TRUE(mVolume.Open(diskLetter));
        mMaximumTransfer = mVolume.MaximumTransfer();
        ASSERT_GE(mMaximumTransfer, kCdSector);
    }

    // disc.iso: one file of patterned bytes, made by xorriso.
    void MakeIso()
    {
        const std::filesystem::path source = Root() / "iso-source";
        std::filesystem::create_directories(source);
        std::vector<char> bytes(IsoPayloadBytes());
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 + (i >> 11));
        std::ofstream(source / "payload.bin", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const std::string command =
            "xorriso -as mkisofs -quiet -o '" + Iso() + "' '" + source.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        mCdSectors = static_cast<uint32_t>(std::filesystem::file_size(Iso()) / kCdSector);
    }

    CSgShim mShim;
    bool mReady = false;
    std::vector<uint8_t> mKey;
    uint32_t mCdSectors = 0;
    int mDiskFd = -1;
    int mCdFd = -1;
    char mDiskLetter = 0;
    uint32_t mMaximumTransfer = 0;
    CVolume mVolume;
};

CHostDiskWorld& World()
{
    static CHostDiskWorld world; // made once; its end stops the host
    return world;
}

// One request of `state.range(0)` bytes per iteration, from the unit's
// start again at its end, against the floor's read of the same bytes. A
// request larger than the unit's largest transfer goes as several
// commands one after another, as sg_dd sends them: `transfer` reads one
// (its first sector and count into the bytes).
template <class Transfer>
void ReadUnit(benchmark::State& state, bench::CCipherFloor& floor, uint32_t sector, uint32_t unitSectors,
              Transfer transfer)
{
    CHostDiskWorld& world = World();
    if (!world.Ready()) {
        state.SkipWithError("cannot set up the world");
        return;
    }
    if (!floor.Ok()) {
        state.SkipWithError("cannot open the floor's file");
        return;
    }
    const auto bytes = static_cast<uint32_t>(state.range(0));
    const uint32_t perRequest = bytes / sector;
    const uint32_t requests = unitSectors / perRequest;
    const uint32_t perTransfer = std::min(bytes, world.MaximumTransfer());
    std::vector<uint8_t> buffer(bytes);
    const auto first = [&](uint64_t i) { return static_cast<uint32_t>(i % requests * perRequest); };
    const auto read = [&](uint64_t i) {
        for (uint32_t done = 0; done < bytes; done += perTransfer) {
            const auto count = static_cast<uint16_t>(perTransfer / sector);
            if (!transfer(world, first(i) + done / sector, count, buffer.data() + done, perTransfer))
                return false;
        }
        return true;
    };
    const bench::CProcessCost cost(world.HostPid());
    bench::AgainstFloor(state, bytes, read,
                        [&](uint64_t i) { return floor.Read(uint64_t{first(i)} * sector, buffer.data(), bytes); });
    cost.Report(state);
}

// The brief run makes one request of each kind.
void Brief(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime();
    if (bench::SmallRun())
        benchmark->Iterations(1);
}

void BM_EncryptedDiskVolumeRead10(benchmark::State& state)
{
    bench::CCipherFloor floor(World().DiskData(), AES_ALGORITHM, World().DiskKey());
    ReadUnit(state, floor, kDiskSector, static_cast<uint32_t>(DiskBytes() / kDiskSector),
             [](CHostDiskWorld& w, uint32_t at, uint16_t count, uint8_t* to, uint32_t length) {
                 return w.Volume().Read10(at, count, to, length);
             });
}
BENCHMARK(BM_EncryptedDiskVolumeRead10)->Apply(Brief);

void BM_EncryptedDiskSgShimRead10(benchmark::State& state)
{
    bench::CCipherFloor floor(World().DiskData(), AES_ALGORITHM, World().DiskKey());
    ReadUnit(state, floor, kDiskSector, static_cast<uint32_t>(DiskBytes() / kDiskSector),
             [](CHostDiskWorld& w, uint32_t at, uint16_t count, uint8_t* to, uint32_t length) {
                 return w.Shim().Read10(w.DiskFd(), at, count, to, length);
             });
}
BENCHMARK(BM_EncryptedDiskSgShimRead10)->Apply(Brief);

// WRITE(10) of a whole request as one command through the sg shim (the
// host cuts what is longer than the adapter takes into its pieces), against
// EncryptSectors plus pwrite of the same bytes by the image's own key.
void BM_EncryptedDiskSgShimWrite10(benchmark::State& state)
{
    CHostDiskWorld& world = World();
    bench::CCipherFloor floor(world.DiskData(), AES_ALGORITHM, world.DiskKey());
    if (!world.Ready() || !floor.Ok())
        return state.SkipWithError("cannot set up the world");
    const auto bytes = static_cast<uint32_t>(state.range(0));
    if (bytes > world.MaximumTransfer())
        return state.SkipWithError("the unit takes no command this long");
    const uint32_t perRequest = bytes / kDiskSector;
    const auto requests = static_cast<uint32_t>(DiskBytes() / bytes);
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const auto first = [&](uint64_t i) { return static_cast<uint32_t>(i % requests * perRequest); };
    const bench::CProcessCost cost(world.HostPid());
    bench::AgainstFloor(
        state, bytes,
        [&](uint64_t i) {
            return world.Shim().Write10(world.DiskFd(), first(i), static_cast<uint16_t>(perRequest), data.data(),
                                        bytes);
        },
        [&](uint64_t i) { return floor.Write(uint64_t{first(i)} * kDiskSector, data.data(), bytes, false); });
    cost.Report(state);
}
BENCHMARK(BM_EncryptedDiskSgShimWrite10)->Apply([](benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(64 << 10)->Arg(1 << 20)->UseManualTime();
    if (bench::SmallRun())
        benchmark->Iterations(1);
});

void BM_IsoSgShimRead10(benchmark::State& state)
{
    bench::CCipherFloor floor(World().Iso(), AES_ALGORITHM, {});
    ReadUnit(state, floor, kCdSector, World().CdSectors(),
             [](CHostDiskWorld& w, uint32_t at, uint16_t count, uint8_t* to, uint32_t length) {
                 return w.Shim().Read10(w.CdFd(), at, count, to, length);
             });
}
BENCHMARK(BM_IsoSgShimRead10)->Apply(Brief);

// `clients` readers at once, each on a connection of its own, each reading
// its own stretch of the disk in 1 MiB requests, against one reader making
// all of their requests one after another: the ratio is the clients'
// throughput over one client's.
template <class Client>
void ReadWithClients(benchmark::State& state, Client makeClient)
{
    CHostDiskWorld& world = World();
    if (!world.Ready()) {
        state.SkipWithError("cannot set up the world");
        return;
    }
    constexpr uint32_t kRequest = 1 << 20;
    constexpr uint32_t kRequestsPerClient = 2;
    const auto clients = static_cast<uint32_t>(state.range(0));
    const uint32_t perTransfer = std::min(kRequest, world.MaximumTransfer());
    const uint32_t requestSectors = kRequest / kDiskSector;
    const auto diskRequests = static_cast<uint32_t>(DiskBytes() / kRequest);
    using TReader = decltype(makeClient(world));
    std::vector<TReader> readers;
    for (uint32_t i = 0; i <= clients; ++i) {
        readers.push_back(makeClient(world));
        if (!readers.back()) {
            state.SkipWithError("cannot open a client");
            return;
        }
    }
    // Reader `r` reads requests `first`, `first` + 1, ... of the disk.
    const auto readRun = [&](TReader& reader, uint32_t first, uint32_t count, std::vector<uint8_t>& buffer) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t sector = (first + i) % diskRequests * requestSectors;
            for (uint32_t done = 0; done < kRequest; done += perTransfer) {
                if (!reader(sector + done / kDiskSector, static_cast<uint16_t>(perTransfer / kDiskSector),
                            buffer.data() + done, perTransfer))
                    return false;
            }
        }
        return true;
    };
    std::vector<std::vector<uint8_t>> buffers(clients + 1, std::vector<uint8_t>(kRequest));
    const auto together = [&](uint64_t iteration) {
        std::vector<std::thread> threads;
        std::vector<char> ok(clients, 0);
        for (uint32_t c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                const auto first = static_cast<uint32_t>(iteration * clients * kRequestsPerClient +
                                                         c * kRequestsPerClient);
                ok[c] = readRun(readers[c], first, kRequestsPerClient, buffers[c]) ? 1 : 0;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
    };
    const auto alone = [&](uint64_t iteration) {
        // A thread of its own too, so that both sides pay for starting one.
        bool ok = false;
        std::thread([&] {
            ok = readRun(readers[clients], static_cast<uint32_t>(iteration * clients * kRequestsPerClient),
                         clients * kRequestsPerClient, buffers[clients]);
        }).join();
        return ok;
    };
    const bench::CProcessCost cost(world.HostPid());
    bench::AgainstFloor(state, uint64_t{clients} * kRequestsPerClient * kRequest, together, alone);
    cost.Report(state);
}

void Clients(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(4)->Arg(16)->UseManualTime();
    if (bench::SmallRun())
        benchmark->Iterations(1);
}

// A reader on the sg shim: a descriptor of its own.
class CShimClient {
public:
    explicit CShimClient(const CHostDiskWorld& world) : mShim(&world.Shim()), mFd(world.Shim().Open(world.DiskLetter()))
    {
    }
    CShimClient(CShimClient&& other) noexcept : mShim(other.mShim), mFd(std::exchange(other.mFd, -1)) {}
    CShimClient& operator=(CShimClient&&) = delete;
    ~CShimClient()
    {
        if (mFd >= 0)
            mShim->Close(mFd);
    }
    explicit operator bool() const { return mFd >= 0; }
    bool operator()(uint32_t sector, uint16_t count, uint8_t* to, uint32_t length) const
    {
        return mShim->Read10(mFd, sector, count, to, length);
    }

private:
    const CSgShim* mShim;
    int mFd;
};

// A reader on the core library's transport: a volume handle of its own.
class CVolumeClient {
public:
    explicit CVolumeClient(const CHostDiskWorld& world) : mVolume(std::make_unique<CVolume>())
    {
        mOpen = mVolume->Open(world.DiskLetter());
    }
    explicit operator bool() const { return mOpen; }
    bool operator()(uint32_t sector, uint16_t count, uint8_t* to, uint32_t length) const
    {
        return mVolume->Read10(sector, count, to, length);
    }

private:
    std::unique_ptr<CVolume> mVolume;
    bool mOpen = false;
};

void BM_EncryptedDiskSgShimClients(benchmark::State& state)
{
    ReadWithClients(state, [](const CHostDiskWorld& world) { return CShimClient(world); });
}
BENCHMARK(BM_EncryptedDiskSgShimClients)->Apply(Clients);

void BM_EncryptedDiskVolumeClients(benchmark::State& state)
{
    ReadWithClients(state, [](const CHostDiskWorld& world) { return CVolumeClient(world); });
}
BENCHMARK(BM_EncryptedDiskVolumeClients)->Apply(Clients);

} // namespace
