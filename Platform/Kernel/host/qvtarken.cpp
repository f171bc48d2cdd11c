// The driver host program with the NT driver, its own pieces named, over
// the storage stack with drive letters.
#include "Platform/Kernel/host/DriverHost.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/DriverPartsNT.h"

int main(int argc, char** argv)
{
    Qvt::SetDriverParts(Qvt::NtDriverParts());
    Nt::Host::SDriverHostOptions options;
    options.entry = &Qvt::DriverEntry;
    options.storageStack = true;
    return Nt::Host::DriverHostMain(argc, argv, options);
}
