// The driver host program with the NT driver.
#include "Platform/Kernel/host/DriverHost.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"

int main(int argc, char** argv)
{
    Nt::Host::SDriverHostOptions options;
    options.entry = &Qvt::DriverEntry;
    return Nt::Host::DriverHostMain(argc, argv, options);
}
