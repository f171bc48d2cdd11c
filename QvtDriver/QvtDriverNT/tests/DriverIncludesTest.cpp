// Driver code sees the platform only through its own stand-ins
// (Platform/Kernel, and Platform/Win9x for the Windows 9x build): no file of
// the driver's folder (its tests aside) and no source of the driver's build
// includes anything of POSIX, Platform/Win32 or another stand-in, directly or
// through the headers it includes. The build names its folder and the
// folders it may include from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = QVT_SOURCE_ROOT;
// Headers the build generates (Blowfish's tables) live under the build tree.
const fs::path kBuildRoot = QVT_BINARY_ROOT;

// Headers outside the standard library that driver code may include (the
// compiler's processor intrinsics and CPUID are no platform interface).
const std::set<std::string> kAllowedSystemHeaders = {"zlib.h", "immintrin.h", "cpuid.h"};

std::vector<std::string> AllowedFolders()
{
    std::vector<std::string> folders;
    std::istringstream list(QVT_DRIVER_ALLOWED_FOLDERS);
    for (std::string folder; std::getline(list, folder, ',');)
        folders.push_back(folder);
    return folders;
}

struct SInclude {
    std::string name;
    bool angled;
};

// The #include lines of a file: `# include <name>` or `#include "name"`.
std::vector<SInclude> IncludesOf(const fs::path& file)
{
    std::vector<SInclude> includes;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] != '#')
            continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line.compare(at, 7, "include") != 0)
            continue;
        at = line.find_first_of("<\"", at + 7);
        if (at == std::string::npos)
            continue;
        const bool angled = line[at] == '<';
        const size_t end = line.find(angled ? '>' : '"', at + 1);
        if (end != std::string::npos)
            includes.push_back({line.substr(at + 1, end - at - 1), angled});
    }
    return includes;
}

// Why an include is not for driver code, or empty.
std::string Refusal(const SInclude& include)
{
    if (include.angled) {
        const bool standard = include.name.find('.') == std::string::npos && include.name.find('/') == std::string::npos;
        return standard || kAllowedSystemHeaders.count(include.name) ? "" : "a system header outside the C++ library";
    }
    static const std::vector<std::string> allowed = AllowedFolders();
    for (const std::string& folder : allowed) {
        if (include.name.starts_with(folder))
            return "";
    }
    return "a header outside " QVT_DRIVER_ALLOWED_FOLDERS;
}

TEST(DriverIncludesTest, DriverCodeIncludesNothingOfPosixOrOtherStandIns)
{
    std::vector<fs::path> pending;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / QVT_DRIVER_FOLDER)) {
        const fs::path relative = fs::relative(entry.path(), kRoot);
        if (entry.is_regular_file() && *std::next(relative.begin(), 2) != "tests" &&
            (relative.extension() == ".h" || relative.extension() == ".cpp"))
            pending.push_back(entry.path());
    }
    std::ifstream sources(QVT_DRIVER_SOURCES);
    for (std::string source; std::getline(sources, source);) {
        if (!source.empty())
            pending.push_back(source);
    }
    ASSERT_GT(pending.size(), 10u);

    std::set<fs::path> seen;
    while (!pending.empty()) {
        const fs::path file = fs::weakly_canonical(pending.back());
        pending.pop_back();
        if (!seen.insert(file).second)
            continue;
        ASSERT_TRUE(fs::exists(file)) << file;
        for (const SInclude& include : IncludesOf(file)) {
            const std::string refusal = Refusal(include);
            EXPECT_EQ(refusal, "") << fs::relative(file, kRoot).string() << " includes " << include.name;
            if (!include.angled && refusal.empty())
                pending.push_back(fs::exists(kRoot / include.name) ? kRoot / include.name
                                                                   : kBuildRoot / include.name);
        }
    }
    EXPECT_TRUE(seen.count(fs::weakly_canonical(kRoot / "Base/ErrorState.h")));
}

} // namespace
