// The driver interface object: one virtual operation per driver command,
// called by the console, the service and the core's mount, unmount, eject
// and ASPI code through its slots, so their order is fixed. Each operation
// builds its command block, sends it through the port device and answers
// the driver's result pair (or the transport's). Pointers the driver reads
// or writes are registered with the request (Platform/Win32/DriverDevice.h)
// and travel in the block as their tokens.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class IQvtDriverAPI {
public:
    virtual ~IQvtDriverAPI() = default;
    virtual CErrorState GetVersion(uint32_t* version) = 0;
    virtual CErrorState Reserved() = 0; // answers -99963
    virtual CErrorState SetDeviceCount(uint32_t diskCount, uint32_t cdCount) = 0;
    virtual CErrorState DeleteSurplusUnits() = 0;
    virtual CErrorState Mount(QvtUnitAddress address, const void* key, uint32_t keyLength, const void* mountInfo,
                              uint32_t mountInfoLength) = 0;
    virtual CErrorState Unmount(QvtUnitAddress address, uint8_t force) = 0;
    virtual CErrorState Eject(QvtUnitAddress address, uint8_t force) = 0;
    virtual CErrorState LoadMedium(QvtUnitAddress address) = 0;
    virtual CErrorState UnmountAll() = 0;
    virtual CErrorState QueryDevice(QvtUnitAddress address, QvtDeviceInfo* deviceInfo) = 0;
    virtual CErrorState ListDevices(QvtDeviceListEntry* infoArray, uint32_t capacity, uint32_t* count) = 0;
    virtual CErrorState ReadCdSectors(QvtUnitAddress address, uint8_t mode, void* buffer, uint32_t startSector,
                                      uint32_t sectorCount, uint32_t bytesPerSector) = 0;
    virtual CErrorState SetNotifyEvent(Win32::HANDLE event) = 0;
    virtual CErrorState GetNotice(uint32_t* address, uint32_t* kind, uint32_t* startSector, uint32_t* length) = 0;
    virtual CErrorState PlayFinished(QvtUnitAddress address, uint32_t kind) = 0;
    virtual CErrorState SendAspiCommand(void* requestBlock) = 0;
};

// How many bytes of an ASPI request block the driver may read and write,
// by its command byte (the published ASPI for Win32 layouts, 32-bit).
uint32_t AspiRequestBlockSize(uint8_t command);

// QvtCreateDriverAPI: opens the driver's port device and makes its driver mutex. -99930 when
// the port did not open; the mutex's error when it cannot be made. The
// interface is handed out only on success.
void CreateDriverInterface(CErrorState* error, IQvtDriverAPI** driverAPI, Win32::HANDLE* mutex);
// QvtDestroyDriverAPI: closes the mutex handle and destroys the object,
// which closes the port.
void DestroyDriverInterface(IQvtDriverAPI* driverAPI, Win32::HANDLE mutex);

} // namespace Qvt
