// The service program as a child of a test, on the test's state root, its
// stderr in a file of the root; and the wait for a condition that other
// processes bring about.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/TestSupport.h"

namespace Qvt::test {

// Whether `done` came true within `seconds`, asked every 20 ms.
inline bool WaitUntil(const std::function<bool()>& done, int seconds = 20)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class CServiceProcess {
public:
    CServiceProcess(const char* program, const std::string& busAddress, const std::vector<std::string>& arguments = {})
    {
        mErrors = StateRootPath() + "/service-" + std::to_string(++sCount) + ".err";
        mPid = ::fork();
        if (mPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int errors = ::open(mErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(errors, STDERR_FILENO);
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>(program)};
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
    }
    ~CServiceProcess()
    {
        if (mPid > 0)
            Stop();
    }
    CServiceProcess(const CServiceProcess&) = delete;
    CServiceProcess& operator=(const CServiceProcess&) = delete;

    // SIGTERM, and the wait status once it ended (-1 when it did not end
    // within 20 s, and was killed).
    int Stop()
    {
        ::kill(mPid, SIGTERM);
        return Wait();
    }
    int Wait()
    {
        int status = -1;
        if (!WaitUntil([&] { return ::waitpid(mPid, &status, WNOHANG) == mPid; })) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            status = -1;
        }
        mPid = -1;
        return status;
    }
    std::string Errors() const
    {
        std::ifstream in(mErrors);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static inline int sCount = 0;
    pid_t mPid = -1;
    std::string mErrors;
};

} // namespace Qvt::test
