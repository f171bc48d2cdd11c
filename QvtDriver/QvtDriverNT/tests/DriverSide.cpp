/*
 * Bridges into the driver's build so that the user-mode half sees only SResult and standard types.
 * Each driver error is flattened into its error code and system error, and ReadFile stops at the
 * first failing step of construction, open, size or read.
 */
#include "QvtDriver/QvtDriverNT/tests/DriverSide.h"

#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace DriverSide {
namespace {

SResult Result(const Qvt::CErrorState& error)
{
    return {error.ErrorCode(), error.SystemError()};
}

} // namespace

SResult CreateFactory()
{
    return Result(Qvt::CCommonImpFactoryNT::CreateInstance());
}

void DestroyFactory()
{
    Qvt::CCommonImpFactoryNT::DestroyInstance();
}

bool FactoryInstalled()
{
    return Qvt::CCommonImpFactory::Instance() != nullptr;
}

SResult ReadFile(const char* windowsPath, std::string& data)
{
    Qvt::CFile file;
    if (file.IsError())
        return Result(file);
    if (Qvt::CErrorState error = file.Open(windowsPath, Qvt::CFILE_READ_ONLY); error.IsError())
        return Result(error);
    uint64_t size = 0;
    if (Qvt::CErrorState error = file.GetSize(&size); error.IsError())
        return Result(error);
    // The string is sized to the whole file and filled from offset 0; the 64-bit size is cut to 32
    // bits for Read.
    data.assign(size, '\0');
    return Result(file.Read(data.data(), 0, static_cast<uint32_t>(size)));
}

uint32_t Crc32(const std::string& data)
{
    return Qvt::CalcCRC32(data.data(), data.size());
}

std::string UnitKeyName(uint8_t pathId, uint8_t targetId, uint8_t lun)
{
    char name[Qvt::kUnitKeyNameSize];
    // The returned string ends at the first zero byte the formatter wrote into the buffer.
    Qvt::FormatUnitKeyName(name, pathId, targetId, lun);
    return name;
}

} // namespace DriverSide
