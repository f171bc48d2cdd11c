/*
 * Lets the current thread act as a requesting process. Prepare duplicates the process's primary
 * token as an impersonation token, Impersonate puts it on the thread, Revert removes it, and
 * ReleaseToken closes it and resets every field. RunImpersonated calls these in order, and the
 * destructor undoes whatever is still in force.
 */
#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Security.h"
#include "QvtDriver/QvtDriverNT/ImageOwner.h"

namespace Qvt {

CQvtImpersonationContext::~CQvtImpersonationContext()
{
    if (mImpersonating)
        Revert();
    ReleaseToken();
}

CErrorState CQvtImpersonationContext::Prepare(uint32_t processId)
{
    Nt::HANDLE token = nullptr;
    // Full access is asked for on the primary token because it is duplicated rather than only
    // queried.
    Nt::NTSTATUS status = OpenProcessPrimaryToken(processId, Nt::TOKEN_ALL_ACCESS, token);
    Nt::HANDLE impersonation = nullptr;
    if (Nt::NT_SUCCESS(status)) {
        Nt::OBJECT_ATTRIBUTES attributes;
        Nt::InitializeObjectAttributes(&attributes, nullptr, Nt::OBJ_KERNEL_HANDLE, nullptr, nullptr);
        Nt::SECURITY_QUALITY_OF_SERVICE quality{sizeof(Nt::SECURITY_QUALITY_OF_SERVICE), Nt::SecurityImpersonation,
                                                Nt::SECURITY_DYNAMIC_TRACKING, Nt::FALSE};
        attributes.SecurityQualityOfService = &quality;
        // A primary token cannot be set on a thread, so an impersonation-level copy is made. The
        // primary handle is closed either way.
        status = Nt::ZwDuplicateToken(token, Nt::TOKEN_IMPERSONATE | Nt::TOKEN_QUERY, &attributes, Nt::FALSE,
                                      Nt::TokenImpersonation, &impersonation);
        Nt::ZwClose(token);
    }
    if (!Nt::NT_SUCCESS(status))
        return ImpersonationError(status);
    // The fields change only on success, so a failed Prepare leaves the context unprepared.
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

// ReleaseToken does not revert the thread, so a caller reverts before releasing, as the destructor
// does.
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
