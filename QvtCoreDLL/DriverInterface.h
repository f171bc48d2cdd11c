// The driver interface object as the mount road calls it: one virtual
// operation per driver command, in the slot order other programs rely on.
// Each answers the driver's result pair, or the transport's when the
// request did not reach the driver. The object that sends the commands is
// made by QvtCreateDriverAPI; callers hold the driver mutex around each
// call.
#pragma once

#include <cstdint>

#include "Platform/Win32/Win32Types.h"
#include "Shared/Common/ErrorState.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class IQvtDriverAPI {
public:
    virtual ~IQvtDriverAPI() = default;
    virtual CErrorState GetVersion(uint32_t* version) = 0;
    virtual CErrorState Reserved() = 0;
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

} // namespace Qvt
