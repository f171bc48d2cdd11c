// Running another program of the installation in this process's place.
#pragma once

#include <string>
#include <vector>

namespace Qvt::Posix {

// Replaces this process with the program `name` from this program's folder,
// `arguments` (the first replaced by that program's path) as its command
// line. Returns only on failure, with the errno; `program` then names what
// could not be run (empty when this program's own path is unknown).
int RunSiblingProgram(const char* name, std::vector<char*> arguments, std::string& program);

} // namespace Qvt::Posix
