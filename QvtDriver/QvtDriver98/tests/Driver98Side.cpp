/*
 * Calls into the Windows 9x build as driver code would, holding the ring-0 lock through a
 * CRing0Scope for each call. ReadFile creates the build's implementation factory, reads the whole
 * file through CFile, then destroys the factory whatever the read answered, so it exists only
 * during the call. Each error state becomes an SResult of its code and system error.
 */
#include "QvtDriver/QvtDriver98/tests/Driver98Side.h"

#include "Platform/Win9x/Ring0Lock.h"
#include "QvtDriver/QvtDriver98/CommonImpFactory9x.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "Shared/Common/QvtFile.h"

namespace Driver98Side {
namespace {

SResult Result(const Qvt::CErrorState& error)
{
    return {error.ErrorCode(), error.SystemError()};
}

Qvt::CErrorState Read(const char* windowsPath, std::string& data)
{
    Qvt::CFile file;
    // A CFile can fail in its constructor, so its state is checked before Open.
    if (file.IsError())
        return file.ErrorState();
    if (Qvt::CErrorState error = file.Open(windowsPath, Qvt::CFILE_READ_ONLY); error.IsError())
        return error;
    uint64_t size = 0;
    if (Qvt::CErrorState error = file.GetSize(&size); error.IsError())
        return error;
    // The buffer is sized to the whole file first, so one Read from offset 0 fills it.
    data.assign(size, '\0');
    return file.Read(data.data(), 0, static_cast<uint32_t>(size));
}

} // namespace

SResult ReadFile(const char* windowsPath, std::string& data)
{
    W9x::CRing0Scope ring0;
    // If creation fails, Read is skipped and DestroyInstance is not called.
    if (Qvt::CErrorState error = Qvt::CCommonImpFactory9x::CreateInstance(); error.IsError())
        return Result(error);
    const Qvt::CErrorState error = Read(windowsPath, data);
    // Destroyed before the result is converted, so the factory is gone on every path after a
    // successful create.
    Qvt::CCommonImpFactory9x::DestroyInstance();
    return Result(error);
}

std::string UnitKeyName(uint8_t pathId, uint8_t targetId, uint8_t lun)
{
    W9x::CRing0Scope ring0;
    char name[Qvt::kUnitKeyNameSize];
    Qvt::FormatUnitKeyName(name, pathId, targetId, lun);
    return name;
}

bool FactoryInstalled()
{
    return Qvt::CCommonImpFactory::Instance() != nullptr;
}

} // namespace Driver98Side
