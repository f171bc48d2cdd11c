#include "Platform/DriveView/UnitVolume.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Base/LastError.h"
#include "Platform/Win32/ShareAccess.h"

namespace Qvt::DriveView {
namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;

constexpr uint8_t kSenseNotReady = 0x2;
constexpr uint8_t kSenseIllegalRequest = 0x5;
constexpr uint8_t kSenseUnitAttention = 0x6;
constexpr uint8_t kSenseDataProtect = 0x7;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscLbaOutOfRange = 0x21;

constexpr uint32_t kCommandSeconds = 60;
// Unit attentions (a new medium) a command waits out before it gives up.
constexpr int kAttentionRetries = 4;
// The most one command moves when the adapter names no limit.
constexpr uint32_t kDefaultTransfer = 64 * 1024;
constexpr uint32_t kCdSector = 2048;

// One pass-through request: the record, its sense, then the data.
struct SRequest {
    Nt::SCSI_PASS_THROUGH pass;
    uint8_t sense[32];
};

class CUnitVolume final : public Fs::IVolume {
public:
    explicit CUnitVolume(Win32::HANDLE handle) : mHandle(handle) {}
    ~CUnitVolume() override { Win32::CloseHandle(mHandle); }
    CUnitVolume(const CUnitVolume&) = delete;
    CUnitVolume& operator=(const CUnitVolume&) = delete;

    // Learns the medium's size, its sector size and whether it takes writes.
    int Prepare()
    {
        int error = ReadyUnit();
        if (error != 0)
            return error;
        uint8_t capacity[8] = {};
        const uint8_t readCapacity[10] = {kReadCapacity};
        if ((error = Command(readCapacity, Nt::SCSI_IOCTL_DATA_IN, capacity, sizeof capacity)) != 0)
            return error;
        mSectorCount = uint64_t{Get32(capacity)} + 1;
        mSectorSize = Get32(capacity + 4);
        if (mSectorSize == 0 || mSectorSize % 512 != 0 || mSectorSize > kCdSector)
            return EIO;
        // A CD's user data are read only; a disk says in its mode header
        // whether it is write-protected (WP, bit 7 of the device-specific byte).
        mReadOnly = mSectorSize == kCdSector;
        if (!mReadOnly) {
            uint8_t header[4] = {};
            const uint8_t modeSense[6] = {kModeSense6, 0x08, 0x3F, 0, sizeof header, 0};
            mReadOnly = Command(modeSense, Nt::SCSI_IOCTL_DATA_IN, header, sizeof header) != 0 ||
                        (header[2] & 0x80) != 0;
        }
        Nt::IO_SCSI_CAPABILITIES capabilities{};
        Win32::DWORD returned = 0;
        mTransfer = kDefaultTransfer;
        if (Win32::DeviceIoControl(mHandle, Nt::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities,
                                   sizeof capabilities, &returned, nullptr) &&
            capabilities.MaximumTransferLength >= mSectorSize)
            mTransfer = capabilities.MaximumTransferLength / mSectorSize * mSectorSize;
        mTransfer = std::min<uint32_t>(mTransfer, 0xFFFF * mSectorSize);
        return 0;
    }

    uint32_t SectorSize() const override { return mSectorSize; }
    uint64_t SectorCount() const override { return mSectorCount; }
    bool IsReadOnly() const override { return mReadOnly; }

    int Read(uint64_t sector, uint32_t count, void* data) override
    {
        return Transfer(sector, count, static_cast<uint8_t*>(data), false);
    }

    int Write(uint64_t sector, uint32_t count, const void* data) override
    {
        if (mReadOnly)
            return EROFS;
        return Transfer(sector, count, static_cast<uint8_t*>(const_cast<void*>(data)), true);
    }

    int Flush() override
    {
        {
            std::lock_guard lock(mMutex);
            if (!mDirty)
                return 0;
            mDirty = false;
        }
        if (Win32::FlushFileBuffers(mHandle))
            return 0;
        std::lock_guard lock(mMutex);
        mDirty = true;
        return EIO;
    }

private:
    static uint32_t Get32(const uint8_t* bytes)
    {
        return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    }

    int ReadyUnit()
    {
        const uint8_t testUnitReady[6] = {kTestUnitReady};
        return Command(testUnitReady, Nt::SCSI_IOCTL_DATA_IN, nullptr, 0);
    }

    int Transfer(uint64_t sector, uint32_t count, uint8_t* data, bool write)
    {
        if (sector > mSectorCount || count > mSectorCount - sector || sector + count > 0x100000000ull)
            return EINVAL;
        const uint32_t perCommand = mTransfer / mSectorSize;
        while (count != 0) {
            const uint32_t now = std::min(count, perCommand);
            const auto at = static_cast<uint32_t>(sector);
            const uint8_t cdb[10] = {write ? kWrite10 : kRead10,
                                     0,
                                     static_cast<uint8_t>(at >> 24),
                                     static_cast<uint8_t>(at >> 16),
                                     static_cast<uint8_t>(at >> 8),
                                     static_cast<uint8_t>(at),
                                     0,
                                     static_cast<uint8_t>(now >> 8),
                                     static_cast<uint8_t>(now),
                                     0};
            const int error = Command(cdb, write ? Nt::SCSI_IOCTL_DATA_OUT : Nt::SCSI_IOCTL_DATA_IN, data,
                                      now * mSectorSize);
            if (error != 0)
                return error;
            if (write) {
                std::lock_guard lock(mMutex);
                mDirty = true;
            }
            sector += now;
            count -= now;
            data += size_t{now} * mSectorSize;
        }
        return 0;
    }

    // One command with its data; a unit attention is waited out. The
    // commands go one at a time through one request buffer, which the
    // client library shares with the host once (its memory stays mapped
    // there), rather than a buffer per thread that would be shared anew.
    template <size_t N>
    int Command(const uint8_t (&cdb)[N], uint8_t direction, uint8_t* data, uint32_t length)
    {
        static_assert(N <= 16);
        std::lock_guard lock(mRequestMutex);
        std::vector<uint8_t>& request = mRequest;
        const size_t total = sizeof(SRequest) + length;
        if (request.size() < total)
            request.resize(total);
        for (int attempt = 0;; ++attempt) {
            SRequest record{};
            record.pass.Length = sizeof record.pass;
            record.pass.CdbLength = N;
            record.pass.SenseInfoLength = sizeof record.sense;
            record.pass.DataIn = length == 0 ? Nt::SCSI_IOCTL_DATA_IN : direction;
            record.pass.DataTransferLength = length;
            record.pass.TimeOutValue = kCommandSeconds;
            record.pass.DataBufferOffset = sizeof record;
            record.pass.SenseInfoOffset = offsetof(SRequest, sense);
            std::memcpy(record.pass.Cdb, cdb, N);
            std::memcpy(request.data(), &record, sizeof record);
            const bool sends = direction == Nt::SCSI_IOCTL_DATA_OUT && length != 0;
            if (sends)
                std::memcpy(request.data() + sizeof record, data, length);
            Win32::DWORD returned = 0;
            if (!Win32::DeviceIoControl(mHandle, Nt::IOCTL_SCSI_PASS_THROUGH, request.data(),
                                        static_cast<Win32::DWORD>(sends ? total : sizeof record), request.data(),
                                        static_cast<Win32::DWORD>(total), &returned, nullptr))
                return Win32::GetLastError() == 5 ? EACCES : EIO;
            std::memcpy(&record, request.data(), sizeof record);
            if (record.pass.ScsiStatus == 0) {
                if (record.pass.DataTransferLength != length)
                    return EIO;
                if (!sends && length != 0)
                    std::memcpy(data, request.data() + sizeof record, length);
                return 0;
            }
            const uint8_t key = record.sense[2] & 0x0F;
            const uint8_t code = record.sense[12];
            if (key == kSenseUnitAttention && attempt < kAttentionRetries)
                continue;
            if (key == kSenseNotReady && code == kAscMediumNotPresent)
                return ENOMEDIUM;
            if (key == kSenseDataProtect)
                return EROFS;
            if (key == kSenseIllegalRequest && code == kAscLbaOutOfRange)
                return EINVAL;
            return EIO;
        }
    }

    const Win32::HANDLE mHandle;
    uint32_t mSectorSize = 512;
    uint64_t mSectorCount = 0;
    uint32_t mTransfer = kDefaultTransfer;
    bool mReadOnly = true;
    std::mutex mMutex;
    bool mDirty = false;
    std::mutex mRequestMutex;
    std::vector<uint8_t> mRequest;
};

} // namespace

std::unique_ptr<Fs::IVolume> OpenUnitVolume(char letter, int& error)
{
    const std::string name = std::string("\\\\.\\") + letter + ":";
    Win32::HANDLE handle = Win32::CreateFileA(name.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE, 0, nullptr,
                                              Win32::OPEN_EXISTING, 0, nullptr);
    if (handle == Win32::INVALID_HANDLE_VALUE) {
        error = ENOENT;
        return nullptr;
    }
    auto volume = std::make_unique<CUnitVolume>(handle);
    Win32::DWORD returned = 0;
    if (!Win32::DeviceIoControl(handle, Nt::FSCTL_QVT_ATTACH_VIEW, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        error = EACCES;
        return nullptr;
    }
    error = volume->Prepare();
    return error == 0 ? std::move(volume) : nullptr;
}

} // namespace Qvt::DriveView
