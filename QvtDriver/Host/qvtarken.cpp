// The driver host program with the NT driver, its own pieces named, over
// the storage stack with drive letters. "--platform 9x" runs the program
// beside it that hosts the Windows 9x driver instead, with the rest of the
// command line ("--platform nt", the default, is this one).
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Host/DriverHost.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/DriverPartsNT.h"

namespace {

// Runs the Windows 9x host program from this program's folder.
int RunWin9xHost(std::vector<char*> arguments)
{
    std::string program;
    const int error = Nt::Host::RunSiblingHost("qvtarken9x", std::move(arguments), program);
    if (!program.empty())
        std::fprintf(stderr, "qvtarken: cannot run %s: %s\n", program.c_str(), std::strerror(error));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    std::string platform = "nt";
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--platform") == 0 && i + 1 < argc)
            platform = argv[++i];
        else
            arguments.push_back(argv[i]);
    }
    if (platform == "9x")
        return RunWin9xHost(arguments);
    if (platform != "nt") {
        std::fprintf(stderr, "qvtarken: no platform %s (nt or 9x)\n", platform.c_str());
        return 2;
    }
    Qvt::SetDriverParts(Qvt::NtDriverParts());
    Nt::Host::SDriverHostOptions options;
    options.entry = &Qvt::DriverEntry;
    options.storageStack = true;
    options.driveViews = true;
    return Nt::Host::DriverHostMain(static_cast<int>(arguments.size()), arguments.data(), options);
}
