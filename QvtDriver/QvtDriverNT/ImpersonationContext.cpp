#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Security.h"

namespace Qvt {
namespace {

CErrorState ImpersonationError(Nt::NTSTATUS status)
{
    return CErrorState(eQvtError_CipherOperation, static_cast<uint32_t>(status));
}

} // namespace

CQvtImpersonationContext::~CQvtImpersonationContext()
{
    if (mImpersonating)
        Revert();
    ReleaseToken();
}

CErrorState CQvtImpersonationContext::Prepare(uint32_t processId)
{
    Nt::CLIENT_ID client{reinterpret_cast<Nt::HANDLE>(static_cast<Nt::ULONG_PTR>(processId)), nullptr};
    Nt::OBJECT_ATTRIBUTES attributes;
    Nt::InitializeObjectAttributes(&attributes, nullptr, Nt::OBJ_KERNEL_HANDLE, nullptr, nullptr);
    Nt::HANDLE process = nullptr;
    Nt::NTSTATUS status = Nt::ZwOpenProcess(&process, Nt::PROCESS_ALL_ACCESS, &attributes, &client);
    if (!Nt::NT_SUCCESS(status))
        return ImpersonationError(status);

    Nt::HANDLE token = nullptr;
    status = Nt::ZwOpenProcessTokenEx(process, Nt::TOKEN_ALL_ACCESS, Nt::OBJ_KERNEL_HANDLE, &token);
    Nt::HANDLE impersonation = nullptr;
    if (Nt::NT_SUCCESS(status)) {
        Nt::SECURITY_QUALITY_OF_SERVICE quality{sizeof(Nt::SECURITY_QUALITY_OF_SERVICE), Nt::SecurityImpersonation,
                                                Nt::SECURITY_DYNAMIC_TRACKING, Nt::FALSE};
        attributes.SecurityQualityOfService = &quality;
        status = Nt::ZwDuplicateToken(token, Nt::TOKEN_IMPERSONATE | Nt::TOKEN_QUERY, &attributes, Nt::FALSE,
                                      Nt::TokenImpersonation, &impersonation);
        Nt::ZwClose(token);
    }
    Nt::ZwClose(process);
    if (!Nt::NT_SUCCESS(status))
        return ImpersonationError(status);
    mPrepared = true;
    mProcessId = processId;
    mToken = impersonation;
    return {};
}

CErrorState CQvtImpersonationContext::Impersonate()
{
    const Nt::NTSTATUS status =
        Nt::ZwSetInformationThread(Nt::NtCurrentThread(), Nt::ThreadImpersonationToken, &mToken, sizeof mToken);
    if (!Nt::NT_SUCCESS(status))
        return ImpersonationError(status);
    mImpersonating = true;
    return {};
}

void CQvtImpersonationContext::Revert()
{
    Nt::HANDLE none = nullptr;
    Nt::ZwSetInformationThread(Nt::NtCurrentThread(), Nt::ThreadImpersonationToken, &none, sizeof none);
    mImpersonating = false;
}

void CQvtImpersonationContext::ReleaseToken()
{
    if (mToken != nullptr)
        Nt::ZwClose(mToken);
    mPrepared = false;
    mImpersonating = false;
    mProcessId = 0;
    mToken = nullptr;
}

} // namespace Qvt
