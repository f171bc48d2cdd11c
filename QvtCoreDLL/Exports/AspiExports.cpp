// The exports of the ASPI access, its requests and the drive eject and
// load; the work is the Aspi library's.
#include "QvtCoreDLL/Aspi/AspiRequests.h"
#include "QvtCoreDLL/Aspi/DriveEject.h"
#include "QvtCoreDLL/Aspi/WnAspi32Access.h"
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt::Core {

// Each export below passes its arguments unchanged to the Aspi library's function of the same name
// inside AnswerPair. The caller gets that function's result pair in *error, or -99998 when memory
// runs out and -99910 for any other exception, and gets `error` back as the return value. Creation
// fills both the interface and its mutex, and the two are handed back together to
// QvtDestroyWnAspi32.
CErrorState* QvtCreateWnAspi32(CErrorState* error, IWnAspi32** aspi, HANDLE* mutex)
{
    // The lambda captures by reference. AnswerPair runs it before returning, so the caller's out
    // parameters are still alive when they are written.
    return AnswerPair(error, [&] { return Qvt::QvtCreateWnAspi32(aspi, mutex); });
}

// This returns nothing and does not run through AnswerPair, so the caller gets no result pair from
// destruction.
void QvtDestroyWnAspi32(IWnAspi32* aspi, HANDLE mutex)
{
    Qvt::QvtDestroyWnAspi32(aspi, mutex);
}

CErrorState* QvtAspiExecute(CErrorState* error, IWnAspi32* aspi, void* request)
{
    // The request arrives as an untyped pointer and is cast to an SRB_ExecSCSICmd block, so the
    // caller must pass that structure.
    return AnswerPair(error, [&] { return Qvt::QvtAspiExecute(aspi, static_cast<Aspi::SRB_ExecSCSICmd*>(request)); });
}

CErrorState* QvtAspiGetAdapterCount(CErrorState* error, IWnAspi32* aspi, uint8_t* count)
{
    return AnswerPair(error, [&] { return Qvt::QvtAspiGetAdapterCount(aspi, count); });
}

CErrorState* QvtAspiAdapterInquiry(CErrorState* error, IWnAspi32* aspi, uint8_t adapter, uint8_t* maxTargets)
{
    return AnswerPair(error, [&] { return Qvt::QvtAspiAdapterInquiry(aspi, adapter, maxTargets); });
}

CErrorState* QvtAspiGetDriveLetter(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress* device)
{
    // The unit address is passed by pointer here, while the other device calls take it by value.
    return AnswerPair(error, [&] { return Qvt::QvtAspiGetDriveLetter(aspi, device); });
}

CErrorState* QvtAspiGetDeviceType(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint8_t* deviceType)
{
    return AnswerPair(error, [&] { return Qvt::QvtAspiGetDeviceType(aspi, device, deviceType); });
}

CErrorState* QvtScsiInquiryName(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, char* name)
{
    return AnswerPair(error, [&] { return Qvt::QvtScsiInquiryName(aspi, device, name); });
}

CErrorState* QvtCdGetDiscInfo(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint8_t* isDvd,
                              uint8_t* isProtected, uint8_t* reserved, uint32_t* sectorCount)
{
    return AnswerPair(
        error, [&] { return Qvt::QvtCdGetDiscInfo(aspi, device, isDvd, isProtected, reserved, sectorCount); });
}

CErrorState* QvtCdGetSectorMode(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint32_t sector,
                                uint32_t* sectorMode)
{
    return AnswerPair(error, [&] { return Qvt::QvtCdGetSectorMode(aspi, device, sector, sectorMode); });
}

CErrorState* QvtCdReadToc(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint8_t format,
                          uint8_t timeFlag, uint8_t number, uint8_t* buffer, uint32_t length)
{
    return AnswerPair(error,
                      [&] { return Qvt::QvtCdReadToc(aspi, device, format, timeFlag, number, buffer, length); });
}

CErrorState* QvtCdPreventRemoval(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint8_t prevent)
{
    return AnswerPair(error, [&] { return Qvt::QvtCdPreventRemoval(aspi, device, prevent); });
}

CErrorState* QvtScsiModeSelect(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint16_t blockLength,
                               uint32_t)
{
    return AnswerPair(error, [&] { return Qvt::QvtScsiModeSelect(aspi, device, blockLength); });
}

CErrorState* QvtCdSetSpeed(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint16_t readSpeed)
{
    return AnswerPair(error, [&] { return Qvt::QvtCdSetSpeed(aspi, device, readSpeed); });
}

CErrorState* QvtScsiRead10(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint32_t sector,
                           uint16_t sectorCount, void* buffer, uint32_t bufferSize)
{
    return AnswerPair(error,
                      [&] { return Qvt::QvtScsiRead10(aspi, device, sector, sectorCount, buffer, bufferSize); });
}

CErrorState* QvtCdReadRaw(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint32_t sector,
                          uint32_t sectorCount, uint8_t subChannel, void* buffer, uint32_t bufferSize)
{
    return AnswerPair(error, [&] {
        return Qvt::QvtCdReadRaw(aspi, device, sector, sectorCount, subChannel, buffer, bufferSize);
    });
}

CErrorState* QvtCdLoadEject(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint8_t eject)
{
    return AnswerPair(error, [&] { return Qvt::QvtCdLoadEject(aspi, device, eject); });
}

CErrorState* QvtAspiIsMediaPresent(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress device, uint8_t* present)
{
    return AnswerPair(error, [&] { return Qvt::QvtAspiIsMediaPresent(aspi, device, present); });
}

// This needs no ASPI interface, because the volume is reached through its drive letter alone. It
// is the default volume step of the unmount road's eject pass, and `force` comes from the retry
// dialog's box.
CErrorState* QvtEjectDrive(CErrorState* error, char driveLetter, bool force)
{
    return AnswerPair(error, [&] { return Qvt::QvtEjectDrive(driveLetter, force); });
}

CErrorState* QvtLoadDrive(CErrorState* error, IWnAspi32* aspi, QvtUnitAddress* device)
{
    return AnswerPair(error, [&] { return Qvt::QvtLoadDrive(aspi, device); });
}

} // namespace Qvt::Core
