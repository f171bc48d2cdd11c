// CQvtImpersonationContext: the NT build's impersonation of the process that
// sent a request, around the mount service's file work on its worker thread,
// so that image files open with the sender's rights. Prepare takes an
// impersonation token from the process (-99972 with the status when the
// process is gone, or when the host may not take its identity); the work
// then runs between Impersonate and Revert, and the token is released. A
// context never stays prepared between work items.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Platform/Kernel/NtTypes.h"

namespace Qvt {

class CQvtImpersonationContext {
public:
    CQvtImpersonationContext() = default;
    // Reverts an impersonation still in force and releases the token.
    ~CQvtImpersonationContext();
    CQvtImpersonationContext(const CQvtImpersonationContext&) = delete;
    CQvtImpersonationContext& operator=(const CQvtImpersonationContext&) = delete;

    CErrorState Prepare(uint32_t processId);
    // -99972 with the status when the thread cannot take the identity; the
    // work must not run then.
    CErrorState Impersonate();
    void Revert();
    void ReleaseToken();

    // Prepare, impersonate, run `work`, revert and release: the work's
    // answer, or the failure that kept it from running.
    template <class Work>
    CErrorState RunImpersonated(uint32_t processId, Work&& work)
    {
        CErrorState result = Prepare(processId);
        if (result.IsntError())
            result = Impersonate();
        if (result.IsntError()) {
            result = work();
            Revert();
        }
        ReleaseToken();
        return result;
    }

    bool Prepared() const { return mPrepared; }
    bool Impersonating() const { return mImpersonating; }

private:
    bool mPrepared = false;
    bool mImpersonating = false;
    uint32_t mProcessId = 0;
    Nt::HANDLE mToken = nullptr;
};

} // namespace Qvt
