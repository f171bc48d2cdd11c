// Linux tools run by the peer tests: a command line through the shell, with
// its exit code and its output, and the same with the sg shim preloaded on a
// state root, so that SCSI tools reach the storage stack's lettered units.
// A target that runs tools through the shim names it as QVT_SGSHIM_PATH.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace Nt::test {

struct SToolResult {
    int exitCode = -1;  // -1 when it did not run or did not exit
    std::string output; // stdout and stderr together
};

inline SToolResult RunTool(const std::string& command)
{
    SToolResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
        result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

#ifdef QVT_SGSHIM_PATH
inline SToolResult RunThroughShim(const std::string& command, const std::string& stateRoot)
{
    return RunTool("env LD_PRELOAD=" QVT_SGSHIM_PATH " QVT_ROOT=" + stateRoot + " " + command);
}
#endif

} // namespace Nt::test
