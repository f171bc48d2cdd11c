// The driver host program with the Windows 9x driver, which
// "qvtarken start --platform 9x" runs: the driver's module is loaded and
// its entry run under the ring-0 lock, its peers reach it through VWIN32
// and the SCSI port VxD, and the storage stack with drive letters runs
// around its port. Its driver opens image files as itself for every
// caller, so the host serves its own user alone. At stop the module is
// freed through the VxD loader (the driver's unload hook runs first), then
// the driver is unloaded; whatever of the system's it still held is
// reported. Options besides the host's: "--clock-speedup X" runs the
// system's clock X times as fast (for tests).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Host/DriverHost.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vxd.h"
#include "Platform/Win9x/VxdHost.h"
#include "Platform/Win9x/Win9xHost.h"
#include "Platform/Win9x/host/Vwin32FrontEnd.h"
#include "QvtDriver/QvtDriver98/DriverEntry9x.h"
#include "QvtDriver/QvtDriver98/DriverParts98.h"

namespace {

W9x::HPEMODULE gModule = nullptr;

void FreeModule()
{
    if (gModule != nullptr)
        W9x::Host::FreeModule(std::exchange(gModule, nullptr));
}

void Unload(Nt::PDRIVER_OBJECT driver)
{
    FreeModule();
    {
        W9x::CRing0Scope ring0;
        Qvt::DriverUnload(driver);
    }
    const std::string left = W9x::Host::Leftovers();
    if (!left.empty())
        std::fprintf(stderr, "qvtarken: still held at the unload: %s\n", left.c_str());
}

// The configuration manager enumerates the new adapter's devices, and the
// supervisor's device blocks follow, before any program runs.
void EnumerateDevices()
{
    const uint32_t before = W9x::Host::DcbRebuilds();
    {
        W9x::CRing0Scope ring0;
        W9x::DEVNODE root = 0;
        if (W9x::_CONFIGMG_Locate_DevNode(&root, nullptr, 0) != W9x::CR_SUCCESS ||
            W9x::_CONFIGMG_Reenumerate_DevNode(root, 0) != W9x::CR_SUCCESS)
            return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (W9x::Host::DcbRebuilds() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Nt::NTSTATUS Entry(Nt::PDRIVER_OBJECT driver, Nt::PUNICODE_STRING registryPath)
{
    gModule = W9x::Host::LoadModule(reinterpret_cast<void*>(&Qvt::DriverEntry));
    Nt::NTSTATUS status;
    {
        W9x::CRing0Scope ring0;
        status = Qvt::DriverEntry(driver, registryPath);
    }
    if (!Nt::NT_SUCCESS(status)) {
        FreeModule();
        return status;
    }
    driver->DriverUnload = &Unload;
    EnumerateDevices();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Qvt::SetDriver98Parts(Qvt::Driver98Parts());
    static W9x::Host::CVwin32FrontEnd frontEnd;
    Nt::Host::SDriverHostOptions options;
    options.entry = &Entry;
    // The key the system loads the driver from, under which it keeps its
    // units (apart from the NT build's).
    options.service = u"Velarquintos";
    options.storageStack = true;
    options.perUserOnly = true;
    options.frontEnd = &frontEnd;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--clock-speedup") == 0 && i + 1 < argc)
            options.clockSpeedup = std::atof(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    return Nt::Host::DriverHostMain(static_cast<int>(rest.size()), rest.data(), options);
}
