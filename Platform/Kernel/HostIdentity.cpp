#include "Platform/Kernel/HostIdentity.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Nt::detail {
namespace {

// setfsuid and setfsgid answer the id in force; an id of -1 changes nothing.
// Both act on the calling thread only.
int SetFsUid(long uid)
{
    return static_cast<int>(::syscall(SYS_setfsuid, uid));
}

int SetFsGid(long gid)
{
    return static_cast<int>(::syscall(SYS_setfsgid, gid));
}

} // namespace

CHostIdentityScope::CHostIdentityScope() : mUid(SetFsUid(-1)), mGid(SetFsGid(-1))
{
    if (mGid != static_cast<int>(::getegid()))
        SetFsGid(::getegid());
    if (mUid != static_cast<int>(::geteuid()))
        SetFsUid(::geteuid());
}

CHostIdentityScope::~CHostIdentityScope()
{
    if (mUid != static_cast<int>(::geteuid()))
        SetFsUid(mUid);
    if (mGid != static_cast<int>(::getegid()))
        SetFsGid(mGid);
}

} // namespace Nt::detail
