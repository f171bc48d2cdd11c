#include "Platform/DriveView/UnitVolume.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Platform/DriveView/CommandPool.h"
#include "Platform/Win32/DriverDevice.h"

#include "Base/LastError.h"
#include "Base/ScsiCodes.h"
#include "Base/ScsiPassThrough.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"

namespace Qvt::DriveView {
namespace {

constexpr uint32_t kCommandSeconds = 60;
// Unit attentions (a new medium) a command waits out before it gives up.
constexpr int kAttentionRetries = 4;
// The most one command moves when the adapter names no limit.
constexpr uint32_t kDefaultTransfer = 64 * 1024;
constexpr uint32_t kCdSector = 2048;
// Connections a view keeps to its unit, each with one command in flight:
// while the host works on one command the next waits at it. Two keep the
// unit busy (the host serves one command of a unit at a time) and leave the
// user's connections (64 by default, for up to 22 lettered units) to other
// programs.
constexpr size_t kConnections = 2;
// The shortest piece a transfer is cut into to keep the connections busy.
// A read one command takes goes whole: the host cuts it into the adapter's
// pieces and starts each as the one before ends, which costs less than a
// second round trip through it. A write's pieces wait for each other in the
// host, so a write goes out on both connections.
constexpr uint32_t kLeastPiece = 64 * 1024;

// One pass-through request: the record and its sense; the data are the
// caller's buffer, which the record names by its token.
struct SRequest {
    Nt::SCSI_PASS_THROUGH_DIRECT pass;
    uint8_t sense[32];
};

// Names the open a view's: it stands for the volume's file system.
bool AttachView(Win32::HANDLE handle)
{
    Win32::DWORD returned = 0;
    return Win32::DeviceIoControl(handle, Nt::FSCTL_QVT_ATTACH_VIEW, nullptr, 0, nullptr, 0, &returned, nullptr);
}

// A further open of the unit, named a view's; INVALID_HANDLE_VALUE when
// none can be had.
Win32::HANDLE OpenView(const std::string& name)
{
    Win32::HANDLE handle = Win32::CreateFileA(name.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE, 0, nullptr,
                                              Win32::OPEN_EXISTING, 0, nullptr);
    if (handle != Win32::INVALID_HANDLE_VALUE && !AttachView(handle)) {
        Win32::CloseHandle(handle);
        return Win32::INVALID_HANDLE_VALUE;
    }
    return handle;
}

class CUnitVolume final : public Fs::IVolume {
public:
    explicit CUnitVolume(Win32::HANDLE handle) : mHandle(handle), mFree{handle} {}
    ~CUnitVolume() override
    {
        for (Win32::HANDLE extra : mExtra)
            Win32::CloseHandle(extra);
        Win32::CloseHandle(mHandle);
    }
    CUnitVolume(const CUnitVolume&) = delete;
    CUnitVolume& operator=(const CUnitVolume&) = delete;

    // Learns the medium's size, its sector size and whether it takes writes.
    int Prepare()
    {
        int error = ReadyUnit();
        if (error != 0)
            return error;
        uint8_t capacity[8] = {};
        const uint8_t readCapacity[10] = {eScsiOp_ReadCapacity};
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
            const uint8_t modeSense[6] = {eScsiOp_ModeSense6, 0x08, 0x3F, 0, sizeof header, 0};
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

    // Opens up to kConnections - 1 more connections to the unit, each
    // named a view's as the first; fewer where the host takes no more.
    void Widen(const std::string& name)
    {
        while (mExtra.size() + 1 < kConnections) {
            Win32::HANDLE extra = OpenView(name);
            if (extra == Win32::INVALID_HANDLE_VALUE)
                return;
            mExtra.push_back(extra);
            std::lock_guard lock(mFreeMutex);
            mFree.push_back(extra);
        }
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

    // The runs' commands, each run cut as a write of its own is, all go out
    // side by side over the connections: a flush's sectors scattered over
    // both FATs cost about one round trip instead of one each. Nothing is
    // sent when a run lies past the medium's end.
    int WriteRuns(std::span<const Fs::SSectorRun> runs) override
    {
        if (mReadOnly)
            return EROFS;
        std::vector<SPiece> pieces;
        for (const Fs::SSectorRun& run : runs) {
            if (!InRange(run.sector, run.count))
                return EINVAL;
            Cut(run.sector, run.count, static_cast<uint8_t*>(const_cast<void*>(run.data)), true, pieces);
        }
        return Send(pieces, true);
    }

    // Answers once a FLUSH sent after every write that had ended when the
    // call came has succeeded: the last one, when it was sent late enough,
    // else one of its own. It never answers for a FLUSH still under way or
    // one that failed.
    int Flush() override
    {
        const uint64_t written = mWritten;
        {
            std::lock_guard lock(mFlushMutex);
            if (mFlushed >= written)
                return 0;
        }
        CConnection connection(*this);
        const uint64_t covered = mWritten;
        if (!Win32::FlushFileBuffers(connection.Handle()))
            return EIO;
        std::lock_guard lock(mFlushMutex);
        mFlushed = std::max(mFlushed, covered);
        return 0;
    }

private:
    static uint32_t Get32(const uint8_t* bytes)
    {
        return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    }

    int ReadyUnit()
    {
        const uint8_t testUnitReady[6] = {eScsiOp_TestUnitReady};
        return Command(testUnitReady, Nt::SCSI_IOCTL_DATA_IN, nullptr, 0);
    }

    // One command's share of a transfer: `count` sectors from `sector`.
    struct SPiece {
        uint64_t sector;
        uint32_t count;
        uint8_t* data;
    };

    bool InRange(uint64_t sector, uint32_t count) const
    {
        return sector <= mSectorCount && count <= mSectorCount - sector && sector + count <= 0x100000000ull;
    }

    // Cuts a transfer into its commands' pieces, appended to `pieces`: a
    // read one command takes goes whole; else as many pieces as there are
    // connections, so that all of them carry the transfer, but none shorter
    // than kLeastPiece (nor longer than a command takes).
    void Cut(uint64_t sector, uint32_t count, uint8_t* data, bool write, std::vector<SPiece>& pieces) const
    {
        const uint32_t largest = mTransfer / mSectorSize;
        const uint32_t perCommand =
            !write && count <= largest
                ? std::max<uint32_t>(count, 1)
                : std::min(largest, std::max<uint32_t>((count + kConnections - 1) / kConnections,
                                                       kLeastPiece / mSectorSize));
        for (uint32_t done = 0; done < count; done += perCommand)
            pieces.push_back({sector + done, std::min(perCommand, count - done), data + uint64_t{done} * mSectorSize});
    }

    int Transfer(uint64_t sector, uint32_t count, uint8_t* data, bool write)
    {
        if (!InRange(sector, count))
            return EINVAL;
        std::vector<SPiece> pieces;
        Cut(sector, count, data, write, pieces);
        return Send(pieces, write);
    }

    // The pieces' commands go out side by side; once one has failed no
    // further one starts, and the first failure (in order) is answered.
    int Send(const std::vector<SPiece>& pieces, bool write)
    {
        return mPool.Run(pieces.size(), [&](size_t index) {
            const SPiece& piece = pieces[index];
            const auto at = static_cast<uint32_t>(piece.sector);
            const uint8_t cdb[10] = {write ? eScsiOp_Write10 : eScsiOp_Read10,
                                     0,
                                     static_cast<uint8_t>(at >> 24),
                                     static_cast<uint8_t>(at >> 16),
                                     static_cast<uint8_t>(at >> 8),
                                     static_cast<uint8_t>(at),
                                     0,
                                     static_cast<uint8_t>(piece.count >> 8),
                                     static_cast<uint8_t>(piece.count),
                                     0};
            const int error = Command(cdb, write ? Nt::SCSI_IOCTL_DATA_OUT : Nt::SCSI_IOCTL_DATA_IN, piece.data,
                                      piece.count * mSectorSize);
            if (error == 0 && write)
                ++mWritten;
            return error;
        });
    }

    // One command with its data; a unit attention is waited out. The data
    // stay in the caller's buffer: it is registered with the request, and
    // the client library lays a large one in memory it shares with the
    // host, so the bytes travel in no frame. Each command has a connection
    // of its own for its length, and its record on its own stack.
    template <size_t N>
    int Command(const uint8_t (&cdb)[N], uint8_t direction, uint8_t* data, uint32_t length)
    {
        static_assert(N <= 16);
        CConnection connection(*this);
        for (int attempt = 0;; ++attempt) {
            SRequest record{};
            record.pass.Length = sizeof record.pass;
            record.pass.CdbLength = N;
            record.pass.SenseInfoLength = sizeof record.sense;
            record.pass.DataIn = length == 0 ? Nt::SCSI_IOCTL_DATA_IN : direction;
            record.pass.DataTransferLength = length;
            record.pass.TimeOutValue = kCommandSeconds;
            record.pass.SenseInfoOffset = offsetof(SRequest, sense);
            std::memcpy(record.pass.Cdb, cdb, N);
            if (length != 0) {
                const uint32_t token = Win32::RegisterDriverBuffer(
                    data, length,
                    direction == Nt::SCSI_IOCTL_DATA_OUT ? Win32::EDriverBuffer::In : Win32::EDriverBuffer::InOut);
                if (token == 0)
                    return EIO;
                record.pass.DataBuffer = reinterpret_cast<void*>(static_cast<uintptr_t>(token));
            }
            Win32::DWORD returned = 0;
            if (!Win32::DeviceIoControl(connection.Handle(), Nt::IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof record,
                                        &record, sizeof record, &returned, nullptr))
                return Win32::GetLastError() == 5 ? EACCES : EIO;
            if (record.pass.ScsiStatus == 0)
                return record.pass.DataTransferLength == length ? 0 : EIO;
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

    // A connection free of commands, held for one command.
    class CConnection {
    public:
        explicit CConnection(CUnitVolume& volume) : mVolume(volume)
        {
            std::unique_lock lock(mVolume.mFreeMutex);
            mVolume.mFreed.wait(lock, [&] { return !mVolume.mFree.empty(); });
            mHandle = mVolume.mFree.back();
            mVolume.mFree.pop_back();
        }
        ~CConnection()
        {
            {
                std::lock_guard lock(mVolume.mFreeMutex);
                mVolume.mFree.push_back(mHandle);
            }
            mVolume.mFreed.notify_one();
        }
        CConnection(const CConnection&) = delete;
        CConnection& operator=(const CConnection&) = delete;
        Win32::HANDLE Handle() const { return mHandle; }

    private:
        CUnitVolume& mVolume;
        Win32::HANDLE mHandle = nullptr;
    };

    const Win32::HANDLE mHandle;
    uint32_t mSectorSize = 512;
    uint64_t mSectorCount = 0;
    uint32_t mTransfer = kDefaultTransfer;
    bool mReadOnly = true;
    // Writes that have ended, and how many of them a successful FLUSH
    // covers (those that had ended when it was sent).
    std::atomic<uint64_t> mWritten = 0;
    std::mutex mFlushMutex;
    uint64_t mFlushed = 0;
    std::vector<Win32::HANDLE> mExtra; // connections beside mHandle
    std::mutex mFreeMutex;
    std::condition_variable mFreed;
    std::vector<Win32::HANDLE> mFree; // connections no command holds
    // Helpers that send a transfer's further commands while the caller
    // sends its first.
    CCommandPool mPool{kConnections - 1};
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
    if (!AttachView(handle)) {
        error = EACCES;
        return nullptr;
    }
    error = volume->Prepare();
    if (error != 0)
        return nullptr;
    volume->Widen(name);
    return volume;
}

} // namespace Qvt::DriveView
