/*
 * Builds the pieces of the world-access security attributes in a fixed order. Each piece is kept
 * in its own member, so the destructor frees whatever exists even when a later step failed.
 */
#include "Shared/Common/QvtWin32/EveryoneSecurity.h"

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/MemoryApi.h"

namespace Qvt {

using namespace Qvt::Win32;

CEveryoneSecurity::CEveryoneSecurity(bool wanted, ACCESS_MASK allAccess)
{
    if (wanted) {
        mFailure = Build(allAccess);
        // Attributes() hands out the attributes only after every step has succeeded.
        mBuilt = mFailure == ERROR_SUCCESS;
    }
}

CEveryoneSecurity::~CEveryoneSecurity()
{
    // Neither call changes the last error, which the creation that used the
    // attributes left for its caller.
    if (mEveryone != nullptr)
        FreeSid(mEveryone);
    if (mAcl != nullptr)
        LocalFree(mAcl);
    if (mDescriptor != nullptr)
        LocalFree(mDescriptor);
}

DWORD CEveryoneSecurity::Build(ACCESS_MASK allAccess)
{
    if (!AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &mEveryone))
        return GetLastError();

    EXPLICIT_ACCESS_A access = {};
    access.grfAccessPermissions = allAccess;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPSTR>(mEveryone);
    // SetEntriesInAclA returns its error rather than setting the last error, so its result is what
    // gets passed on.
    if (const DWORD result = SetEntriesInAclA(1, &access, nullptr, &mAcl); result != ERROR_SUCCESS)
        return result;

    // The descriptor is absolute: it points to mAcl instead of copying it. The list must therefore
    // live as long as the descriptor, and both do until destruction.
    mDescriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
    if (mDescriptor == nullptr)
        return GetLastError();
    if (!InitializeSecurityDescriptor(mDescriptor, SECURITY_DESCRIPTOR_REVISION))
        return GetLastError();
    if (!SetSecurityDescriptorDacl(mDescriptor, TRUE, mAcl, FALSE))
        return GetLastError();

    mAttributes.nLength = sizeof mAttributes;
    mAttributes.lpSecurityDescriptor = mDescriptor;
    // Handles created with these attributes are inherited by child processes.
    mAttributes.bInheritHandle = TRUE;
    return ERROR_SUCCESS;
}

} // namespace Qvt
