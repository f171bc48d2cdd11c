#include "QvtDriver/QvtDriver98/DriverEntry9x.h"

#include <cstring>

#include "Platform/Win9x/ScsiPort9x.h"
#include "QvtDriver/QvtDriver98/CommonImpFactory9x.h"
#include "QvtDriver/QvtDriver98/DriverParts98.h"
#include "QvtDriver/QvtDriver98/DriverSingletons9x.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext.h"
#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/ExitList.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt {
namespace {

// The service key the parameters path is made from (it gains "\Parameters").
constexpr char16_t kServiceKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Velarquintos";

// The packet is zero but for its linkage block, which the supervisor fills.
W9x::IOS_LINKAGE_BLOCK gLinkageBlock;
W9x::DRIVER_REGISTRATION_PACKET gRegistrationPacket;

CErrorState CreateDriverObjects()
{
    return CQvtDriverSingletons::Instance()->CreateAll();
}

void DestroyDriverObjects()
{
    if (CQvtDriverSingletons* holder = CQvtDriverSingletons::Instance())
        holder->DestroyAll();
}

// The singletons, in the order the entry makes them.
constexpr SSingletonStep kSingletons9x[] = {
    {&CCommonImpFactory9x::CreateInstance, &CCommonImpFactory9x::DestroyInstance},
    {&CCipherFactory::CreateInstance, &CCipherFactory::DestroyInstance},
    {&CCompressFactory::CreateInstance, &CCompressFactory::DestroyInstance},
    {&CreatePartsImageFactory, &DestroyPartsImageFactory},
    {&CQvtPlatformFactory::CreateInstance, &CQvtPlatformFactory::DestroyInstance},
    {&CQvtDriverSingletons9x::CreateInstance, &CQvtDriverSingletons::DestroyInstance},
    {&CreateDriverObjects, &DestroyDriverObjects},
};

// The glue fills the registration data (and installs the hooks); the
// Windows 9x record is the NT record's first fields.
CErrorState StartPort(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING argument2)
{
    Nt::HW_INITIALIZATION_DATA filled = {};
    if (CErrorState error = CQvtAdapterFacade::Instance()->InnerObject()->FillInitData(filled); error.IsError())
        return error;
    W9x::HW_INITIALIZATION_DATA record;
    std::memcpy(&record, &filled, sizeof record);
    const Nt::ULONG status = W9x::ScsiPortInitialize(driverObject, argument2, &record, nullptr);
    return status != 0 ? CErrorState(0, status) : CErrorState();
}

CErrorState Load(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING argument2)
{
    detail::RunStaticInitializers();
    Nt::UNICODE_STRING serviceKey;
    serviceKey.Buffer = const_cast<Nt::WCHAR*>(kServiceKey);
    serviceKey.Length = sizeof kServiceKey - sizeof(Nt::WCHAR);
    serviceKey.MaximumLength = sizeof kServiceKey;
    CErrorState error = detail::SetDriverGlobals(driverObject, serviceKey);
    if (error.IsError())
        return error;
    gRegistrationPacket = {};
    gRegistrationPacket.LinkageBlock = &gLinkageBlock;
    // What the supervisor answers is not looked at.
    W9x::IOS_Register(&gRegistrationPacket);
    error = CreateInOrder(kSingletons9x);
    if (error.IsntError())
        error = StartPort(driverObject, argument2);
    return error;
}

// The system's road when it frees the driver's module: the file-system hook
// and the unload hook come off.
void FreeModule()
{
    if (CQvtFileSystemHookContext* context = CQvtFileSystemHookContext::Instance())
        context->RemoveHook();
    if (const auto removeUnloadHook = Driver98PartsInForce().removeUnloadHook)
        removeUnloadHook();
}

void TearDown()
{
    FreeModule();
    DestroyInReverse(kSingletons9x);
    RunExitList();
    detail::ClearDriverGlobals();
}

Nt::NTSTATUS StatusOf(const CErrorState& error)
{
    return error.ErrorCode() != 0 ? error.ErrorCode() : static_cast<Nt::NTSTATUS>(error.SystemError());
}

} // namespace

Nt::NTSTATUS DriverEntry(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING argument2)
{
    Nt::NTSTATUS status = Nt::STATUS_DRIVER_INTERNAL_ERROR;
    try {
        const CErrorState error = Load(driverObject, argument2);
        if (error.IsntError()) {
            driverObject->DriverUnload = &DriverUnload;
            return Nt::STATUS_SUCCESS;
        }
        status = StatusOf(error);
    } catch (...) {
        // Nothing the entry calls is meant to throw; whatever did, the load
        // fails as cleanly as any other failure.
    }
    TearDown();
    return status;
}

void DriverUnload(Nt::PDRIVER_OBJECT)
{
    TearDown();
}

const W9x::DRIVER_REGISTRATION_PACKET& DriverRegistrationPacket()
{
    return gRegistrationPacket;
}

const W9x::IOS_LINKAGE_BLOCK& IosLinkageBlock()
{
    return gLinkageBlock;
}

} // namespace Qvt
