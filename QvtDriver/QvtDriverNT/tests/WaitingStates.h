// States a thread may wait in that keep a queued request with the unit's
// worker: each enters its state on the calling thread and answers what
// leaves it again.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>

#include "Platform/Kernel/Irql.h"
#include "QvtDriver/QvtDriverNT/ImageOwner.h"

namespace Qvt::test {

// Raised to APC level, above the passive level a take-back needs.
inline std::function<void()> RaiseAbovePassiveLevel()
{
    Nt::KIRQL old = 0;
    Nt::KeRaiseIrql(Nt::APC_LEVEL, &old);
    return [old] { Nt::KeLowerIrql(old); };
}

// Impersonating this process's own user.
inline std::function<void()> ImpersonateSelf()
{
    SQvtImageOwner self;
    self.known = true;
    self.uid = ::getuid();
    self.gid = ::getgid();
    auto impersonation = std::make_shared<CQvtOwnerImpersonation>();
    EXPECT_TRUE(impersonation->Impersonate(self).IsntError());
    return [impersonation] { impersonation->Revert(); };
}

} // namespace Qvt::test
