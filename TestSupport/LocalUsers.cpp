/*
 * Makes real local accounts with useradd for tests that run as root, and removes them with userdel
 * when the object dies. It also looks up account gids with the reentrant passwd calls; a lookup
 * failure, including a 4096-byte buffer that is too small, counts as no account.
 */
#include "TestSupport/LocalUsers.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace Qvt::test {

int64_t AccountGid(uint32_t uid)
{
    // Reentrant: tests look accounts up from more than one thread.
    passwd entry {};
    passwd* account = nullptr;
    char buffer[4096];
    return ::getpwuid_r(uid, &entry, buffer, sizeof buffer, &account) == 0 && account != nullptr
               ? int64_t{account->pw_gid}
               : -1;
}

// Both numbers keep their 65534 defaults when no "nobody" account is found.
SAccount Nobody()
{
    SAccount nobody;
    passwd entry {};
    passwd* account = nullptr;
    char buffer[4096];
    if (::getpwnam_r("nobody", &entry, buffer, sizeof buffer, &account) == 0 && account != nullptr) {
        nobody.uid = account->pw_uid;
        nobody.gid = account->pw_gid;
    }
    return nobody;
}

// On any failure the constructor stops, and users already made stay in mNames so that the
// destructor still removes them.
CLocalUsers::CLocalUsers(int count)
{
    if (::geteuid() != 0) {
        mWhy = "needs root to make local users";
        return;
    }
    for (int i = 0; i < count; ++i) {
        // Unique among the tests that run at once, and among the fixtures
        // of one test program.
        static int made = 0;
        // Names look like "qvth1234n0". The static counter keeps climbing across every CLocalUsers
        // in the process.
        const std::string name = "qvth" + std::to_string(::getpid()) + "n" + std::to_string(made++);
        const std::string add = "useradd -M -U -s /usr/sbin/nologin " + name + " >/dev/null 2>&1";
        // Tests that run at once may find the account files locked a moment.
        bool added = false;
        // Up to 20 tries 100 ms apart, so about two seconds, before giving up.
        for (int attempt = 0; attempt < 20 && !added; ++attempt) {
            added = std::system(add.c_str()) == 0;
            if (!added)
                ::usleep(100000);
        }
        if (!added) {
            mWhy = "useradd cannot make the local user " + name;
            return;
        }
        // The name is recorded before the lookup so that the destructor removes the account even
        // if the lookup fails.
        mNames.push_back(name);
        const passwd* account = ::getpwnam(name.c_str());
        if (account == nullptr) {
            mWhy = "the local user " + name + " has no account entry";
            return;
        }
        mUids.push_back(account->pw_uid);
        mGids.push_back(account->pw_gid);
    }
}

CLocalUsers::~CLocalUsers()
{
    for (const std::string& name : mNames) {
        const std::string remove = "userdel " + name + " >/dev/null 2>&1";
        // Removal is retried just as adding is; a user still present after 20 tries is left behind
        // without notice.
        for (int attempt = 0; attempt < 20 && std::system(remove.c_str()) != 0; ++attempt)
            ::usleep(100000);
    }
}

} // namespace Qvt::test
