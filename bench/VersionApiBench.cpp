// The cost of one GetVersionExA, which the named objects ask on every open,
// with the configuration file in place and without it, beside uname, the
// host's own answer to which system runs.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Win32/VersionApi.h"

namespace {

using namespace Qvt::Win32;

// A state root of its own, removed at the end.
class CBenchRoot {
public:
    explicit CBenchRoot(bool configured)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvt-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        mRoot = pattern;
        ::setenv("QVT_ROOT", mRoot.c_str(), 1);
        if (configured) {
            ::mkdir((mRoot + "/config").c_str(), 0700);
            std::ofstream(mRoot + "/config/windows-version") << "NT 5.0.2195 Service Pack 4\n";
        }
    }
    ~CBenchRoot()
    {
        std::filesystem::remove_all(mRoot);
        ::unsetenv("QVT_ROOT");
    }

private:
    std::string mRoot;
};

void BM_GetVersionExA(benchmark::State& state)
{
    const CBenchRoot root(state.range(0) != 0);
    for (auto _ : state) {
        OSVERSIONINFOA info = {};
        info.dwOSVersionInfoSize = sizeof info;
        if (!GetVersionExA(&info)) {
            state.SkipWithError("GetVersionExA failed");
            break;
        }
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_GetVersionExA)->ArgName("configured")->Arg(0)->Arg(1);

void BM_Uname(benchmark::State& state)
{
    for (auto _ : state) {
        utsname name;
        if (::uname(&name) != 0) {
            state.SkipWithError("uname failed");
            break;
        }
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_Uname);

} // namespace
