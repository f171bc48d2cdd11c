// Key hygiene of the driver host program, read from outside through /proc:
// an AES-256 file disk is mounted with its key, read and written through
// its volume (the oracle is the data the image was made with), and
// unmounted; then no 8-byte run of the key is left anywhere in the host's
// memory, nor, looked at one by one, on any of its threads' stacks. A host is no process another user may dump or trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/tests/StreamTestSupport.h"

namespace Qvt::test {
namespace {

constexpr QvtUnitAddress kDisk = MakeUnitAddress(0, 0, 0);
constexpr uint32_t kBlock = 512;
constexpr size_t kRun = 8;

struct SRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

// The stack of every thread of `pid`: the mapping its stack pointer lies in
// (from /proc/<pid>/task/<tid>/syscall, whose second last field it is).
// `threads` counts the threads, so that a caller sees none was missed.
std::vector<SRange> ThreadStacks(pid_t pid, size_t& threads)
{
    std::vector<uint64_t> pointers;
    threads = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        ++threads;
        std::ifstream syscall(task.path() / "syscall");
        std::vector<std::string> fields;
        for (std::string field; syscall >> field;)
            fields.push_back(field);
        // "running" or a blocked call's number, its six arguments, the
        // stack pointer and the program counter.
        if (fields.size() >= 3)
            pointers.push_back(std::stoull(fields[fields.size() - 2], nullptr, 16));
    }
    std::vector<SRange> stacks;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::string range = line.substr(0, line.find(' '));
        const SRange mapping{std::stoull(range.substr(0, range.find('-')), nullptr, 16),
                             std::stoull(range.substr(range.find('-') + 1), nullptr, 16)};
        for (const uint64_t pointer : pointers) {
            if (pointer >= mapping.start && pointer < mapping.end) {
                stacks.push_back(mapping);
                break;
            }
        }
    }
    return stacks;
}

// How many of the `secret`'s 8-byte runs lie in the readable memory of
// `pid` (counting each place one is found), or in `only` those ranges when
// given. Mappings of many gigabytes are a sanitizer's shadow or
// reservations, not data, and are passed over.
size_t RunsInMemory(pid_t pid, const Bytes& secret, const std::vector<SRange>* only = nullptr)
{
    constexpr uint64_t kLargestMapping = uint64_t{64} << 30;
    constexpr size_t kChunk = 4u << 20;
    std::array<bool, 256> first{};
    for (size_t i = 0; i + kRun <= secret.size(); ++i)
        first[secret[i]] = true;
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0)
        return 0;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<uint8_t> chunk(kChunk + kRun);
    size_t found = 0;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        const uint64_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (perms[0] != 'r' || end - start > kLargestMapping || line.find("[vvar") != std::string::npos ||
            line.find("[vsyscall]") != std::string::npos)
            continue;
        if (only != nullptr && std::none_of(only->begin(), only->end(), [&](const SRange& range) {
                return range.start == start && range.end == end;
            }))
            continue;
        for (uint64_t at = start; at < end; at += kChunk) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk + kRun - 1, end - at));
            const ssize_t got = ::pread(memory, chunk.data(), want, static_cast<off_t>(at));
            if (got < static_cast<ssize_t>(kRun))
                continue;
            const size_t last = std::min<size_t>(static_cast<size_t>(got) - kRun, kChunk - 1);
            for (size_t i = 0; i <= last; ++i) {
                if (!first[chunk[i]])
                    continue;
                for (size_t k = 0; k + kRun <= secret.size(); ++k) {
                    if (std::memcmp(&chunk[i], &secret[k], kRun) == 0) {
                        ++found;
                        break;
                    }
                }
            }
        }
    }
    ::close(memory);
    return found;
}

// READ(10) or WRITE(10) of `data` at `lba` through the volume's
// pass-through, the data inside the request; the SCSI status (0xFF when the
// request failed). A unit attention is asked again.
uint8_t PassThrough(Win32::HANDLE volume, bool write, uint32_t lba, Bytes& data)
{
    struct SRequest {
        Nt::SCSI_PASS_THROUGH record;
        uint8_t sense[32];
    };
    const size_t header = (sizeof(SRequest) + 15) / 16 * 16;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Bytes buffer(header + data.size());
        auto* request = reinterpret_cast<SRequest*>(buffer.data());
        request->record.Length = sizeof(Nt::SCSI_PASS_THROUGH);
        request->record.CdbLength = 10;
        request->record.SenseInfoLength = sizeof request->sense;
        request->record.DataIn = write ? Nt::SCSI_IOCTL_DATA_OUT : Nt::SCSI_IOCTL_DATA_IN;
        request->record.DataTransferLength = static_cast<Nt::ULONG>(data.size());
        request->record.TimeOutValue = 10;
        request->record.DataBufferOffset = header;
        request->record.SenseInfoOffset = offsetof(SRequest, sense);
        const uint16_t blocks = static_cast<uint16_t>(data.size() / kBlock);
        const uint8_t cdb[10] = {static_cast<uint8_t>(write ? 0x2A : 0x28), 0, static_cast<uint8_t>(lba >> 24),
                                 static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
                                 static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(blocks >> 8),
                                 static_cast<uint8_t>(blocks), 0};
        std::memcpy(request->record.Cdb, cdb, sizeof cdb);
        if (write)
            std::copy(data.begin(), data.end(), buffer.begin() + static_cast<ptrdiff_t>(header));
        Win32::DWORD returned = 0;
        if (!Win32::DeviceIoControl(volume, Nt::IOCTL_SCSI_PASS_THROUGH, buffer.data(),
                                    static_cast<Win32::DWORD>(buffer.size()), buffer.data(),
                                    static_cast<Win32::DWORD>(buffer.size()), &returned, nullptr))
            return 0xFF;
        if (request->record.ScsiStatus == 0 && !write)
            std::copy(buffer.begin() + static_cast<ptrdiff_t>(header), buffer.end(), data.begin());
        if (request->record.ScsiStatus == 0 || (request->sense[2] & 0x0F) != 6)
            return request->record.ScsiStatus;
    }
    return 0xFF;
}

class HostKeyTest : public StreamTest {};

TEST_F(HostKeyTest, NoRunOfAKeyOutlivesItsUnmountInTheHost)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read the host's memory";
    std::filesystem::create_directories(HostPath("config"));
    std::ofstream(HostPath("config") / "optical-drives") << "# none\n";

    Bytes keyBuffer = RandomBytes(kCipherKeySize, 78);
    const Bytes key(keyBuffer.begin(), keyBuffer.begin() + 32);
    const Bytes keyExport = KeyExport(AES_ALGORITHM, CBC_MODE, keyBuffer, RandomBytes(kCipherIVSize, 79));
    const Bytes data = RandomBytes(1 << 20, 80);
    Bytes blob;
    {
        // The image's files close with its mount info.
        CQvtFileDiskMountInfo mountInfo;
        mountInfo.SetCipherAlgorithm(AES_ALGORITHM);
        mountInfo.SetCipherMode(CBC_MODE);
        PlanFiles(mountInfo, {data.size()});
        blob = WriteFileDisk(mountInfo, keyExport, data);
    }

    Nt::test::CHostProcess host;
    ASSERT_TRUE(host.Start(QVT_HOST));
    CErrorState error;
    IQvtDriverAPI* api = nullptr;
    Win32::HANDLE mutex = nullptr;
    CreateDriverInterface(&error, &api, &mutex);
    ASSERT_EQ(error, CErrorState());
    ASSERT_EQ(api->Mount(kDisk, keyExport.data(), static_cast<uint32_t>(keyExport.size()), blob.data(),
                         static_cast<uint32_t>(blob.size())),
              CErrorState());
    QvtDeviceInfo info{};
    ASSERT_EQ(api->QueryDevice(kDisk, &info), CErrorState());
    const std::string volumePath = std::string("\\\\.\\") + static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]) + ":";

    // Sectors go through the cipher both ways.
    const Win32::HANDLE volume = Win32::CreateFileA(volumePath.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE,
                                                    Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr,
                                                    Win32::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, Win32::INVALID_HANDLE_VALUE);
    Bytes sectors(64 * kBlock);
    ASSERT_EQ(PassThrough(volume, false, 100, sectors), 0);
    EXPECT_TRUE(std::equal(sectors.begin(), sectors.end(), data.begin() + 100 * kBlock));
    std::reverse(sectors.begin(), sectors.end());
    ASSERT_EQ(PassThrough(volume, true, 100, sectors), 0);
    Bytes again(sectors.size());
    ASSERT_EQ(PassThrough(volume, false, 100, again), 0);
    EXPECT_EQ(again, sectors);
    Win32::CloseHandle(volume);
    EXPECT_GT(RunsInMemory(host.Pid(), key), 0u) << "the scan finds the key while it is in use";

    ASSERT_EQ(api->Unmount(kDisk, 1), CErrorState());
    ASSERT_EQ(api->QueryDevice(kDisk, &info), CErrorState());
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kImageAttached], 0);
    DestroyDriverInterface(api, mutex);
    // The media poll and the units' workers have had their turn since.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(RunsInMemory(host.Pid(), key), 0u);
    // Every thread's stack on its own: each thread found, and none of them
    // with a run of the key.
    size_t threads = 0;
    const std::vector<SRange> stacks = ThreadStacks(host.Pid(), threads);
    EXPECT_GT(threads, 1u);
    EXPECT_GE(stacks.size(), 1u);
    EXPECT_EQ(RunsInMemory(host.Pid(), key, &stacks), 0u) << "a key run on the stack of one of " << threads
                                                             << " threads";
}

TEST_F(HostKeyTest, AHostIsNoProcessItsUsersMayDump)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the host as another user";
    // A process that may not be dumped has its /proc files owned by root,
    // whoever it runs as.
    std::filesystem::create_directories(HostPath("config"));
    std::ofstream(HostPath("config") / "optical-drives") << "# none\n";
    const std::string root = StateRootPath();
    const Qvt::test::SAccount nobody = Qvt::test::Nobody();
    const std::string uid = std::to_string(nobody.uid);
    const std::string gid = std::to_string(nobody.gid);
    ASSERT_EQ(std::system(("chown -R " + uid + ":" + gid + " " + root).c_str()), 0);
    Nt::test::CHostProcess host;
    ASSERT_TRUE(host.Start(QVT_HOST, {}, {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--"}));
    struct stat status {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(host.Pid()) + "/status").c_str(), &status), 0);
    EXPECT_EQ(Nt::test::ProcessStatus(host.Pid(), "Uid"), nobody.uid);
    EXPECT_EQ(status.st_uid, 0u);
}

} // namespace
} // namespace Qvt::test
