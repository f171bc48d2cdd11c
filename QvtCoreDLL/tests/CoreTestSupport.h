// Helpers of the core library's tests: running a program and reading what
// it wrote.
#pragma once

#include <string>
#include <vector>

namespace Qvt::test {

struct SProgramRun {
    int exitCode = -1;
    std::string output; // stdout
};

// Runs `argv` with the extra environment `environment` ("NAME=value") and
// waits for it.
SProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// The lines of a file; none when it does not exist.
std::vector<std::string> FileLines(const std::string& path);

// The symbols the shared library at `path` defines for other modules, as
// nm -D --defined-only lists them, sorted; empty when nm fails.
std::vector<std::string> DefinedSymbols(const std::string& path);

} // namespace Qvt::test
