/*
 * Runs programs for the tests with posix_spawnp, their standard output read through a pipe, and
 * splits text and files into lines. It also lists the symbols a shared library exports by running
 * nm over it and keeping the global entries. DefinedSymbols builds on RunProgram and Lines, and
 * FileLines reads a whole file before handing it to Lines.
 */
#include "QvtCoreDLL/tests/CoreTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

extern char** environ;

namespace Qvt::test {

// exitCode stays -1 when the pipe or the spawn fails, or when the child does not exit normally.
SProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    SProgramRun run;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return run;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The extra entries go ahead of the inherited ones. envStrings must outlive the spawn, since
    // env holds pointers into it.
    std::vector<std::string> envStrings = environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        envStrings.emplace_back(*entry);
    std::vector<char*> env;
    for (std::string& entry : envStrings)
        env.push_back(entry.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child does not keep the read end;
    // stderr is not captured.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    // The parent closes its own write end, so read() sees end of file once the child exits;
    // without that the loop below would never end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    char buffer[4096];
    ssize_t got;
    // All output is read before waitpid, so a child that fills the pipe cannot stall.
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// getline drops each '\n'. A last line without one is still kept, a trailing newline adds no empty
// line, and a '\r' stays in its line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A missing file gives an empty read, so the result has no lines.
std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return Lines(text.str());
}

std::vector<std::string> DefinedSymbols(const std::string& path)
{
    const SProgramRun run = RunProgram({"nm", "-D", "--defined-only", path});
    std::vector<std::string> defined;
    if (run.exitCode != 0)
        return defined;
    for (const std::string& line : Lines(run.output)) {
        std::istringstream fields(line); // address, kind, name
        std::string address, kind, name;
        fields >> address >> kind >> name;
        // A local entry (lower-case kind) binds nothing outside; the linker
        // may list some for the library's own relocations.
        if (!kind.empty() && std::isupper(static_cast<unsigned char>(kind[0])))
            defined.push_back(name);
    }
    std::sort(defined.begin(), defined.end());
    return defined;
}

} // namespace Qvt::test
