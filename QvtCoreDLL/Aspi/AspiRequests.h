// The core's ASPI requests: each builds one request block for a device,
// sends it through an IWnAspi32 and reads its answer. A device address is
// four bytes: the drive letter (filled by QvtAspiGetDriveLetter), the host
// adapter number, the target id and the LUN. Every request but those that
// ask the manager itself is an SCSI command through QvtAspiExecute. The
// caller holds the ASPI mutex around each call or sequence of calls.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "QvtCoreDLL/Aspi/AspiRecords.h"
#include "QvtCoreDLL/Aspi/IWnAspi32.h"

namespace Qvt {

using QvtAspiAddress = uint32_t;

constexpr uint8_t AspiAdapter(QvtAspiAddress device) { return static_cast<uint8_t>(device >> 8); }
constexpr uint8_t AspiTarget(QvtAspiAddress device) { return static_cast<uint8_t>(device >> 16); }
constexpr uint8_t AspiLun(QvtAspiAddress device) { return static_cast<uint8_t>(device >> 24); }

// What QvtCdGetSectorMode answers for a raw sector.
enum EQvtSectorMode : uint32_t {
    eQvtSectorMode_NoSync = 89,
    eQvtSectorMode_Mode0 = 88,
    eQvtSectorMode_Mode1 = 986,
    eQvtSectorMode_Mode2Form1 = 764,
    eQvtSectorMode_Mode2Form2 = 253,
    eQvtSectorMode_Mode2Mixed = 123, // the two sub-header copies differ
};

inline constexpr uint32_t kQvtRawSectorSize = 2352;

// Sends `request` with an event of its own and waits for it when the
// manager answers pending. {0, 0} when it ends with SS_COMP, else -99921.
CErrorState QvtAspiExecute(IWnAspi32* aspi, Aspi::SRB_ExecSCSICmd* request);

CErrorState QvtAspiGetAdapterCount(IWnAspi32* aspi, uint8_t* count);
CErrorState QvtAspiAdapterInquiry(IWnAspi32* aspi, uint8_t adapter, uint8_t* maxTargets);
CErrorState QvtAspiGetDriveLetter(IWnAspi32* aspi, QvtAspiAddress* device);
CErrorState QvtAspiGetDeviceType(IWnAspi32* aspi, QvtAspiAddress device, uint8_t* deviceType);
// `name` takes 25 bytes: the vendor and product, cut at their first zero.
CErrorState QvtScsiInquiryName(IWnAspi32* aspi, QvtAspiAddress device, char* name);
CErrorState QvtCdGetDiscInfo(IWnAspi32* aspi, QvtAspiAddress device, uint8_t* isDvd, uint8_t* isProtected,
                             uint8_t* reserved, uint32_t* sectorCount);
CErrorState QvtCdGetSectorMode(IWnAspi32* aspi, QvtAspiAddress device, uint32_t sector, uint32_t* sectorMode);
CErrorState QvtCdReadToc(IWnAspi32* aspi, QvtAspiAddress device, uint8_t format, uint8_t timeFlag, uint8_t number,
                         uint8_t* buffer, uint32_t length);
CErrorState QvtCdPreventRemoval(IWnAspi32* aspi, QvtAspiAddress device, uint8_t prevent);
CErrorState QvtScsiModeSelect(IWnAspi32* aspi, QvtAspiAddress device, uint16_t blockLength);
CErrorState QvtCdSetSpeed(IWnAspi32* aspi, QvtAspiAddress device, uint16_t readSpeed);
CErrorState QvtScsiRead10(IWnAspi32* aspi, QvtAspiAddress device, uint32_t sector, uint16_t sectorCount,
                          void* buffer, uint32_t bufferSize);
CErrorState QvtCdReadRaw(IWnAspi32* aspi, QvtAspiAddress device, uint32_t sector, uint32_t sectorCount,
                         uint8_t subChannel, void* buffer, uint32_t bufferSize);
CErrorState QvtCdLoadEject(IWnAspi32* aspi, QvtAspiAddress device, uint8_t eject);
CErrorState QvtAspiIsMediaPresent(IWnAspi32* aspi, QvtAspiAddress device, uint8_t* present);

// The answer's code for one raw sector (2352 bytes); -99975 for mode 3.
CErrorState ClassifyRawSector(const uint8_t* sector, uint32_t* sectorMode);

} // namespace Qvt
