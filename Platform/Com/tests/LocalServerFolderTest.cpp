// The user's folder of local servers against another user who made it
// first, as any user can in the shared run/com/: without a runtime folder
// the user's servers live in a folder of the user's own cache folder, where
// its clients reach them; a user who has no such folder either is refused
// and told why (the folder and the one who took it); with a runtime folder
// the system made for the user ($XDG_RUNTIME_DIR) the user serves from
// there whatever lies in the state root. The users are local accounts the
// test makes, each with its own group.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Platform/Com/LocalServer.h"
#include "Platform/Com/tests/TestCalc.h"
#include "Platform/StateRoot/StateRoot.h"
#include "TestSupport/LocalUsers.h"

namespace Qvt::Com::test {
namespace {

namespace fs = std::filesystem;

// What happens when the user serves the test class, in a child that is the
// user with `home` and `runtime` ("" for none): 0 when it serves from a
// folder under `expected` and a client of the user's reaches the server
// there, 1 when it is refused and the fault names `expected` and the uid
// `squatter`, 2 otherwise.
int ServeAsUser(uint32_t uid, uint32_t gid, const std::string& home, const std::string& runtime,
                const std::string& expected, uint32_t squatter)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        for (const auto& [name, value] : {std::pair{"HOME", home}, std::pair{"XDG_RUNTIME_DIR", runtime}}) {
            if (value.empty())
                ::unsetenv(name);
            else
                ::setenv(name, value.c_str(), 1);
        }
        ::unsetenv("XDG_CACHE_HOME");
        RegisterTestCalcMarshaler();
        CComPtr<IClassFactory> factory;
        CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid());
        const HRESULT served = ServeLocalClass(CLSID_TestCalc, factory.Get());
        const std::string fault = LocalServerFolderFault();
        if (FAILED(served)) {
            const bool named = fault.find(expected) != std::string::npos &&
                               fault.find("uid " + std::to_string(squatter)) != std::string::npos;
            ::_exit(named ? 1 : 2);
        }
        if (!fault.empty() || LocalServerPath(CLSID_TestCalc).rfind(expected, 0) != 0)
            ::_exit(2);
        // A client of the user's finds the server where it serves.
        std::atomic<bool> done{false};
        LONG sum = 0;
        std::thread client([&] {
            CComPtr<ITestCalc> calc;
            if (SUCCEEDED(ConnectLocalObject(CLSID_TestCalc, IID_ITestCalc, calc.OutVoid())))
                calc->Add(2, 3, &sum);
            done = true;
        });
        while (!done) {
            pollfd wake{LocalServerWakeFd(), POLLIN, 0};
            if (::poll(&wake, 1, 100) > 0)
                ServeLocalClients();
        }
        client.join();
        ::_exit(sum == 5 ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LocalServerFolderTest, AFolderAnotherUserMadeLeavesTheUserItsOwnCacheOrRuntimeFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be two further users";
    Qvt::test::CLocalUsers users(2);
    if (!users.Made())
        GTEST_SKIP() << users.Why();
    const uint32_t squatter = users.Uid(0);
    const uint32_t user = users.Uid(1);
    const uint32_t group = users.Gid(1);
    const fs::path root = Win32::StateRoot();
    fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(root / "run/com");
    ::chmod((root / "run").c_str(), 01777);
    ::chmod((root / "run/com").c_str(), 01777);
    // The squatter took the user's name first.
    const fs::path taken = root / "run/com" / ("u" + std::to_string(user));
    fs::create_directories(taken);
    ASSERT_EQ(::chown(taken.c_str(), squatter, users.Gid(0)), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0700), 0);
    // A home of the user's own, and a runtime folder as the system makes one
    // at log-in.
    const fs::path home = root / "家";
    const fs::path runtime = root / "runtime";
    for (const fs::path& folder : {home, runtime}) {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), user, group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    const std::string cache = (home / ".cache" / "qvtarken-com-").string();
    const std::string nowhere = "/nonexistent";

    struct SCase {
        const char* what;
        std::string home;
        std::string runtime;
        std::string expected;
        int outcome;
    };
    const SCase cases[] = {
        {"its own cache folder", home.string(), "", cache, 0},
        {"no folder of its own", nowhere, "", taken.string(), 1},
        {"its runtime folder", nowhere, runtime.string(), runtime.string() + "/qvtarken-com-", 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ServeAsUser(user, group, c.home, c.runtime, c.expected, squatter), c.outcome);
    }

    // A runtime folder that is not the user's own is passed over.
    ASSERT_EQ(::chown(runtime.c_str(), squatter, users.Gid(0)), 0);
    EXPECT_EQ(ServeAsUser(user, group, home.string(), runtime.string(), cache, squatter), 0);
    EXPECT_EQ(ServeAsUser(user, group, nowhere, runtime.string(), taken.string(), squatter), 1);
}

} // namespace
} // namespace Qvt::Com::test
