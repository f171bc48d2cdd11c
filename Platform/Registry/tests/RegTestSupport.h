// Helpers of the registry tests: the hive files of the current test's state
// root, running an outside program (the sqlite3 command, Python, qvtreg, the
// worker) and reading what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Registry/RegKey.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Registry::test {

inline std::string MachineHivePath()
{
    return Qvt::test::StateRootPath() + "/registry/machine.db";
}

inline std::string UserHivePath(uid_t user)
{
    return Qvt::test::StateRootPath() + "/registry/users/" + std::to_string(user) + "/user.db";
}

// Quotes one argument for the shell.
inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The sqlite3 command's answer to one statement on a hive, without the
// trailing line break.
inline std::string Sqlite3(const std::string& hive, const std::string& sql)
{
    Qvt::test::CommandResult run = Qvt::test::RunCommand("sqlite3 -readonly " + Quoted(hive) + " " + Quoted(sql));
    while (!run.output.empty() && run.output.back() == '\n')
        run.output.pop_back();
    return run.output;
}

inline std::string FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace Qvt::Registry::test
