// The security attributes with which the system makes its named objects on
// the NT family, so that the service (another account) and the programs of
// every logged-on user share them: Everyone's SID, an access list of one
// entry that gives it all access, an absolute security descriptor holding
// that list, and an inheritable handle. Built at construction, freed at
// destruction.
#pragma once

#include "Base/Win32Types.h"
#include "Platform/Win32/SecurityApi.h"

namespace Qvt {

class CEveryoneSecurity {
public:
    // With `wanted` false nothing is built and Attributes() is null (the
    // 9x family knows no security). `allAccess` is the object kind's "all
    // access" mask.
    CEveryoneSecurity(bool wanted, Win32::ACCESS_MASK allAccess);
    ~CEveryoneSecurity();
    CEveryoneSecurity(const CEveryoneSecurity&) = delete;
    CEveryoneSecurity& operator=(const CEveryoneSecurity&) = delete;

    // 0 when built (or not wanted), else the system error of the step that
    // failed: GetLastError(), or the result of SetEntriesInAclA.
    Win32::DWORD Failure() const { return mFailure; }

    // The attributes to create with: null when not wanted or not built.
    Win32::SECURITY_ATTRIBUTES* Attributes() { return mBuilt ? &mAttributes : nullptr; }

private:
    Win32::DWORD Build(Win32::ACCESS_MASK allAccess);

    Win32::PSID mEveryone = nullptr;
    Win32::ACL* mAcl = nullptr;
    Win32::PSECURITY_DESCRIPTOR mDescriptor = nullptr;
    Win32::SECURITY_ATTRIBUTES mAttributes = {};
    Win32::DWORD mFailure = 0;
    bool mBuilt = false;
};

} // namespace Qvt
