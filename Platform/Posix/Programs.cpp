/*
 * Finds this program's file through /proc/self/exe and replaces the process with a named program
 * from the same folder.
 */
#include "Platform/Posix/Programs.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace Qvt::Posix {

int RunSiblingProgram(const char* name, std::vector<char*> arguments, std::string& program)
{
    program.clear();
    char self[PATH_MAX];
    // readlink adds no terminator; an empty answer becomes ENOENT.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return length < 0 ? errno : ENOENT;
    program.assign(self, static_cast<size_t>(length));
    // "/opt/q/bin/tool" gives "/opt/q/bin/" + name; with no slash, npos + 1 is 0 and the name
    // stands alone.
    program = program.substr(0, program.rfind('/') + 1) + name;
    arguments[0] = program.data();
    // `arguments` is a copy, so the terminator leaves the caller's vector untouched; it needs at
    // least one element.
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    return errno;
}

} // namespace Qvt::Posix
