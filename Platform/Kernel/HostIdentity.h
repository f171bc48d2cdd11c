// Inside the stand-in: calls that the kernel makes on its own behalf (the
// registry) run with the host's file-system identity, even on a thread that
// impersonates a user: the hives are the host's files, not the user's.
#pragma once

namespace Nt::detail {

// For the life of the object the calling thread's file-system uid and gid
// are the host's (its effective ids); afterwards they are what they were.
class CHostIdentityScope {
public:
    CHostIdentityScope();
    ~CHostIdentityScope();
    CHostIdentityScope(const CHostIdentityScope&) = delete;
    CHostIdentityScope& operator=(const CHostIdentityScope&) = delete;

private:
    int mUid;
    int mGid;
};

} // namespace Nt::detail
