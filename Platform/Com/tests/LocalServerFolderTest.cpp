// The user's folder of local servers against another user who made it
// first: the server cannot serve there, and says so, naming the folder and
// its owner; with a runtime folder the system made for the user
// ($XDG_RUNTIME_DIR) the user serves from there whatever lies in the state
// root. The users are uids the root test takes on in forked children.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Com/LocalServer.h"
#include "Platform/Com/tests/TestCalc.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Com::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kSquatter = 4411;
constexpr uid_t kUser = 4412;

// What a server of `kUser` finds, in a child that is that user: 0 when it
// serves from a folder under `expectedFolder`, 1 when it is refused and the
// fault names the folder and the squatter, 2 otherwise.
int ServeAsUser(const std::string& runtime, const std::string& expectedFolder, bool served)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
            ::setresuid(kUser, kUser, kUser) != 0)
            ::_exit(3);
        if (runtime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        CComPtr<IClassFactory> factory;
        CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid());
        const HRESULT result = ServeLocalClass(CLSID_TestCalc, factory.Get());
        const std::string fault = LocalServerFolderFault();
        const bool inFolder = LocalServerPath(CLSID_TestCalc).rfind(expectedFolder, 0) == 0;
        if (served)
            ::_exit(SUCCEEDED(result) && fault.empty() && inFolder ? 0 : 2);
        const bool named = fault.find(expectedFolder) != std::string::npos &&
                           fault.find("uid " + std::to_string(kSquatter)) != std::string::npos;
        ::_exit(FAILED(result) && named ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LocalServerFolderTest, AFolderAnotherUserMadeIsReportedAndTheRuntimeFolderServes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be two further users";
    const fs::path root = Win32::StateRoot();
    fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(root / "run/com");
    ::chmod((root / "run").c_str(), 01777);
    ::chmod((root / "run/com").c_str(), 01777);
    // Another user took the name first, as any user can in the shared run/.
    const fs::path taken = root / "run/com" / ("u" + std::to_string(kUser));
    fs::create_directories(taken);
    ASSERT_EQ(::chown(taken.c_str(), kSquatter, kSquatter), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0700), 0);

    EXPECT_EQ(ServeAsUser("", taken.string(), false), 1) << "refused, and the fault names the folder and its owner";

    // A runtime folder of the user's own, made by root as the system makes
    // it at log-in.
    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    EXPECT_EQ(ServeAsUser(runtime.string(), runtime.string() + "/qvtarken-com-", true), 0);

    // A runtime folder that is not the user's own is passed over.
    ASSERT_EQ(::chown(runtime.c_str(), kSquatter, kSquatter), 0);
    EXPECT_EQ(ServeAsUser(runtime.string(), taken.string(), false), 1);
}

} // namespace
} // namespace Qvt::Com::test
