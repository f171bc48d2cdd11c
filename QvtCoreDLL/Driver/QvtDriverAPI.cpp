/*
 * Implements the driver interface as one object that opens the driver's port device when it is
 * built and keeps the open result as its own error state. Each operation fills a zeroed block of
 * its command's size with little-endian fields and turns caller pointers into registration tokens
 * through Register. It then hands the block to Send, which stamps the common header, ships the
 * block through a CQvtSrbIoControl request, clears the registrations and builds the result pair
 * from the header the driver filled back. CreateDriverInterface builds the object and the named
 * driver mutex together and hands the interface out only when both succeed; DestroyDriverInterface
 * releases the two.
 */
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"

#include <new>
#include <string>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "Platform/Win32/DriverDevice.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "Shared/Common/WindowsVersion.h"
#include "Shared/DriverAPI/DriverCommands.h"

namespace Qvt {
namespace {

using Win32::EDriverBuffer;

// The status the driver answers for a handle it cannot reference.
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;

// Inherits CErrorState so the constructor's open result stays on the object, where
// CreateDriverInterface reads it through IsError before handing the object out.
class CQvtDriverAPI final : public IQvtDriverAPI, public CErrorState {
public:
    explicit CQvtDriverAPI(const std::string& devicePath)
    {
        // mDriverControl is fully constructed before this body runs and must not be initialized
        // yet; Open's answer then replaces the object's whole error state.
        QVT_ASSERT(!IsDriverOpened());
        static_cast<CErrorState&>(*this) = mDriverControl.Open(devicePath);
    }

    bool IsDriverOpened() const { return mDriverControl.IsInitialized(); }

    CErrorState GetVersion(uint32_t* version) override
    {
        uint8_t block[QvtGetVersionBlock::kSize] = {};
        // The interface version goes in the reserved field on the way out; the driver's version is
        // read back from the same block only on success, so *version is left untouched on any
        // failure.
        StoreLE32(block + QvtGetVersionBlock::kReserved, kQvtDriverInterfaceVersion);
        const CErrorState result = Send(eQvtDriverCmd_GetVersion, block, sizeof block);
        if (result.IsntError())
            *version = LoadLE32(block + QvtGetVersionBlock::kVersion);
        return result;
    }

    // Sends nothing to the driver and builds no block.
    CErrorState Reserved() override { return CErrorState(eQvtError_NotImplemented); }

    CErrorState SetDeviceCount(uint32_t diskCount, uint32_t cdCount) override
    {
        uint8_t block[QvtSetDeviceCountBlock::kSize] = {};
        StoreLE32(block + QvtSetDeviceCountBlock::kDiskCount, diskCount);
        StoreLE32(block + QvtSetDeviceCountBlock::kCdCount, cdCount);
        return Send(eQvtDriverCmd_SetDeviceCount, block, sizeof block);
    }

    CErrorState DeleteSurplusUnits() override
    {
        // Commands without arguments send only the common header, which Send fills completely.
        uint8_t block[DriverCommandHeader::kSize] = {};
        return Send(eQvtDriverCmd_DeleteSurplusUnits, block, sizeof block);
    }

    CErrorState Mount(QvtUnitAddress address, const void* key, uint32_t keyLength, const void* mountInfo,
                      uint32_t mountInfoLength) override
    {
        uint8_t block[QvtMountBlock::kSize] = {};
        StoreLE32(block + QvtMountBlock::kAddress, address);
        // Key and mount info travel as registration tokens rather than addresses; a null pointer
        // becomes token 0 in Register, while its length is still stored as given.
        StoreLE32(block + QvtMountBlock::kKey, Register(key, keyLength, EDriverBuffer::In));
        StoreLE32(block + QvtMountBlock::kKeyLength, keyLength);
        StoreLE32(block + QvtMountBlock::kMountInfo, Register(mountInfo, mountInfoLength, EDriverBuffer::In));
        StoreLE32(block + QvtMountBlock::kMountInfoLength, mountInfoLength);
        return Send(eQvtDriverCmd_Mount, block, sizeof block);
    }

    CErrorState Unmount(QvtUnitAddress address, uint8_t force) override
    {
        return SendUnitForce(eQvtDriverCmd_Unmount, address, force);
    }

    CErrorState Eject(QvtUnitAddress address, uint8_t force) override
    {
        return SendUnitForce(eQvtDriverCmd_Eject, address, force);
    }

    CErrorState LoadMedium(QvtUnitAddress address) override
    {
        uint8_t block[QvtUnitBlock::kSize] = {};
        StoreLE32(block + QvtUnitBlock::kAddress, address);
        return Send(eQvtDriverCmd_LoadMedium, block, sizeof block);
    }

    CErrorState UnmountAll() override
    {
        uint8_t block[DriverCommandHeader::kSize] = {};
        return Send(eQvtDriverCmd_UnmountAll, block, sizeof block);
    }

    CErrorState QueryDevice(QvtUnitAddress address, QvtDeviceInfo* deviceInfo) override
    {
        QVT_ASSERT(deviceInfo);
        uint8_t block[QvtQueryDeviceBlock::kSize] = {};
        StoreLE32(block + QvtQueryDeviceBlock::kAddress, address);
        // Registered for in-and-out access because the driver fills the whole QvtDeviceInfo back.
        StoreLE32(block + QvtQueryDeviceBlock::kDeviceInfo,
                  Register(deviceInfo, sizeof(QvtDeviceInfo), EDriverBuffer::InOut));
        return Send(eQvtDriverCmd_QueryDevice, block, sizeof block);
    }

    CErrorState ListDevices(QvtDeviceListEntry* infoArray, uint32_t capacity, uint32_t* count) override
    {
        QVT_ASSERT(infoArray);
        uint8_t block[QvtListDevicesBlock::kSize] = {};
        // The byte count is computed in 64 bits so capacity times entry size cannot wrap; when it
        // passes 32 bits, token 0 is sent and nothing is registered, though the capacity still
        // goes in the block.
        const uint64_t bytes = uint64_t{capacity} * sizeof(QvtDeviceListEntry);
        StoreLE32(block + QvtListDevicesBlock::kEntries,
                  bytes > UINT32_MAX ? 0 : Register(infoArray, static_cast<uint32_t>(bytes), EDriverBuffer::InOut));
        StoreLE32(block + QvtListDevicesBlock::kCapacity, capacity);
        const CErrorState result = Send(eQvtDriverCmd_ListDevices, block, sizeof block);
        if (result.IsntError())
            *count = LoadLE32(block + QvtListDevicesBlock::kWritten);
        return result;
    }

    CErrorState ReadCdSectors(QvtUnitAddress address, uint8_t mode, void* buffer, uint32_t startSector,
                              uint32_t sectorCount, uint32_t bytesPerSector) override
    {
        uint8_t block[QvtReadCdSectorsBlock::kSize] = {};
        // Computed in 64 bits for the same reason as in ListDevices: 2048-byte sectors times
        // 0x200000 sectors is 2^32 bytes, one more than UINT32_MAX, so that request would carry
        // token 0 instead of a wrapped length of 0.
        const uint64_t bytes = uint64_t{sectorCount} * bytesPerSector;
        StoreLE32(block + QvtReadCdSectorsBlock::kAddress, address);
        block[QvtReadCdSectorsBlock::kMode] = mode;
        StoreLE32(block + QvtReadCdSectorsBlock::kBuffer,
                  bytes > UINT32_MAX ? 0 : Register(buffer, static_cast<uint32_t>(bytes), EDriverBuffer::InOut));
        StoreLE32(block + QvtReadCdSectorsBlock::kFirstSector, startSector);
        StoreLE32(block + QvtReadCdSectorsBlock::kSectorCount, sectorCount);
        StoreLE32(block + QvtReadCdSectorsBlock::kBytesPerSector, bytesPerSector);
        return Send(eQvtDriverCmd_ReadCdSectors, block, sizeof block);
    }

    CErrorState SetNotifyEvent(Win32::HANDLE event) override
    {
        // On Windows 9x the caller hands over the ring-0 handle that
        // OpenVxDHandle made, which the block carries as it is.
        uint8_t block[QvtSetNotifyEventBlock::kSize] = {};
        // A null event skips registration and is sent as 0, which the driver takes as "no event".
        uint32_t handle = 0;
        if (event != nullptr) {
            handle = IsWindows9x() ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event))
                                   : Win32::RegisterDriverEvent(event);
            // A handle that names no event of this module would travel as 0,
            // which the driver takes as "no event" and answers with success:
            // it is refused as the driver refuses a handle it cannot
            // reference.
            if (handle == 0)
                return CErrorState(eQvtError_DriverObject, kStatusInvalidHandle);
        }
        StoreLE32(block + QvtSetNotifyEventBlock::kEvent, handle);
        return Send(eQvtDriverCmd_SetNotifyEvent, block, sizeof block);
    }

    CErrorState GetNotice(uint32_t* address, uint32_t* kind, uint32_t* startSector, uint32_t* length) override
    {
        uint8_t block[QvtGetNoticeBlock::kSize] = {};
        const CErrorState result = Send(eQvtDriverCmd_GetNotice, block, sizeof block);
        if (result.IsntError()) {
            // The notice is decoded from its offset in the answered block and copied out field by
            // field only on success; all four out-pointers must be valid.
            const QvtDriverNotice notice = QvtDriverNotice::Load(block + QvtGetNoticeBlock::kNotice);
            *address = notice.address;
            *kind = notice.kind;
            *startSector = notice.firstSector;
            *length = notice.length;
        }
        return result;
    }

    CErrorState PlayFinished(QvtUnitAddress address, uint32_t kind) override
    {
        uint8_t block[QvtPlayFinishedBlock::kSize] = {};
        StoreLE32(block + QvtPlayFinishedBlock::kAddress, address);
        StoreLE32(block + QvtPlayFinishedBlock::kKind, kind);
        return Send(eQvtDriverCmd_PlayFinished, block, sizeof block);
    }

    CErrorState SendAspiCommand(void* requestBlock) override
    {
        uint8_t block[QvtAspiBlock::kSize] = {};
        // The first byte of an ASPI request block is its command code, which sets how many bytes
        // are registered; a null block reads no byte, and Register turns it into token 0 whatever
        // size is asked.
        const uint8_t command = requestBlock != nullptr ? *static_cast<const uint8_t*>(requestBlock) : 0;
        StoreLE32(block + QvtAspiBlock::kRequestBlock,
                  Register(requestBlock, AspiRequestBlockSize(command), EDriverBuffer::InOut));
        return Send(eQvtDriverCmd_Aspi, block, sizeof block);
    }

private:
    static QvtUserPtr32 Register(const void* address, uint32_t length, EDriverBuffer access)
    {
        // A null address yields token 0 without registering anything.
        return address != nullptr ? Win32::RegisterDriverBuffer(const_cast<void*>(address), length, access) : 0;
    }

    CErrorState SendUnitForce(EQvtDriverCmd command, QvtUnitAddress address, uint8_t force)
    {
        uint8_t block[QvtUnitForceBlock::kSize] = {};
        StoreLE32(block + QvtUnitForceBlock::kAddress, address);
        block[QvtUnitForceBlock::kForce] = force;
        return Send(command, block, sizeof block);
    }

    // Fills the header, sends the block and answers the driver's pair from
    // it, or the transport's when the request did not get through.
    CErrorState Send(EQvtDriverCmd command, uint8_t* cmdHeader, uint32_t cmdSize)
    {
        QVT_ASSERT(IsDriverOpened());
        QVT_ASSERT(cmdHeader && cmdSize);
        // The magic and command are written over the caller's zeroed header here, and both result
        // fields are cleared, so a driver that writes neither yields the success pair (0, 0).
        StoreLE32(cmdHeader + DriverCommandHeader::kMagicOffset, DriverCommandHeader::kMagic);
        StoreLE32(cmdHeader + DriverCommandHeader::kCommandOffset, command);
        StoreLE32(cmdHeader + DriverCommandHeader::kResultCodeOffset, 0);
        StoreLE32(cmdHeader + DriverCommandHeader::kSystemErrorOffset, 0);
        CErrorState result;
        {
            // The request lives in this inner scope so that it is destroyed before
            // ClearDriverRegistrations runs.
            CQvtSrbIoControl request(cmdHeader, cmdSize);
            if (request.IsntError())
                result = request.Send(mDriverControl);
            else
                result = request;
            if (request.IsCommandAttached()) {
                void* block = nullptr;
                uint32_t size = 0;
                // Detach takes the block back out of the request before it is destroyed; the
                // pointer and size it returns are not needed because the caller still holds
                // cmdHeader.
                request.Detach(block, size);
            }
        }
        // Registrations a request that was never sent did not take.
        Win32::ClearDriverRegistrations();
        // A transport failure takes precedence over the header, whose result fields the driver may
        // never have written.
        if (result.IsError())
            return result;
        // Otherwise the driver's result code is read as a signed value, and its system error
        // passes through CallerSystemError.
        return CErrorState(static_cast<int32_t>(LoadLE32(cmdHeader + DriverCommandHeader::kResultCodeOffset)),
                           CallerSystemError(LoadLE32(cmdHeader + DriverCommandHeader::kSystemErrorOffset)));
    }

    // The driver names a failure's system error by its NTSTATUS; callers of
    // the core meet the Win32 error the system makes of it, as everywhere
    // else (an access denied is 5 whether a file or a unit refused). A
    // status the system has no error for stays as the driver gave it.
    static uint32_t CallerSystemError(uint32_t driverSystemError)
    {
        constexpr uint32_t kErrorSeverity = 0xC0000000;
        // Only statuses with both top bits set are translated: 0 and 0x80000005 pass unchanged,
        // while kStatusInvalidHandle, 0xC0000008, becomes ERROR_INVALID_HANDLE, 6.
        if ((driverSystemError & kErrorSeverity) != kErrorSeverity)
            return driverSystemError;
        const Win32::DWORD error = Win32::Win32ErrorFromNtStatus(driverSystemError);
        return error == Win32::ERROR_MR_MID_NOT_FOUND ? driverSystemError : error;
    }

    // The port device connection, opened once in the constructor; every Send goes through it.
    CQvtDriverControl mDriverControl;
};

} // namespace

uint32_t AspiRequestBlockSize(uint8_t command)
{
    switch (command) {
    case 0: return 60; // host adapter inquiry
    case 1: return 12; // device type
    case 2: return 80; // execute SCSI command
    case 6: return 24; // disk information
    // Any command byte not listed gets 8 bytes, so the driver sees only the header of an unknown
    // request.
    default: return 8; // the header the driver answers 0x80 in
    }
}

void CreateDriverInterface(CErrorState* error, IQvtDriverAPI** driverAPI, Win32::HANDLE* mutex)
{
    *error = CErrorState();
    // nothrow new lets an allocation failure come back as an out-of-memory error instead of an
    // exception; a successful allocation still runs the constructor, which opens the device.
    CQvtDriverAPI* object = new (std::nothrow) CQvtDriverAPI(FindDriverDevicePath());
    if (object == nullptr) {
        error->SetError(eQvtError_OutOfMemory, 0);
        return;
    }
    // An open failure is reported as the general driver-open error with system error 0, not the
    // object's own detail, and the mutex is made only when the port opened.
    if (object->IsError()) {
        error->SetError(eQvtError_DriverOpen, 0);
    } else {
        const CQvtObjectName name(kQvtDriverMutexName);
        QvtCreateNamedMutex(error, name.Text(), mutex);
    }
    // Either failure deletes the object and leaves *driverAPI unwritten, so callers must check
    // *error before using it.
    if (error->IsError()) {
        delete object;
        return;
    }
    *driverAPI = object;
}

void DestroyDriverInterface(IQvtDriverAPI* driverAPI, Win32::HANDLE mutex)
{
    QVT_ASSERT(NULL != driverAPI);
    // The mutex handle is closed before the object is deleted.
    QvtCloseSyncHandle(mutex);
    delete driverAPI;
}

} // namespace Qvt
