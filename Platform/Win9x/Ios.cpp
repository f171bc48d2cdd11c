// IOS_Register: the supervisor keeps each packet and points its linkage
// block at the supervisor's service routine, which serves the DCB requests
// (IosDcbs.cpp) and no other (a non-zero result).
#include "Platform/Win9x/Ios.h"

#include <mutex>
#include <vector>

#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Win9xHost.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

constexpr uint16_t kNotServed = 1;

struct SRegistrations {
    std::mutex mutex;
    std::vector<DRIVER_REGISTRATION_PACKET*> packets;
};

SRegistrations& Registrations()
{
    static SRegistrations* registrations = new SRegistrations; // lives as long as any driver may register
    return *registrations;
}

void ServiceRoutine(ISP_HEADER* request)
{
    RequireRing0("IOS service routine");
    if (!detail::ServeDcbRequest(request))
        request->Result = kNotServed;
}

} // namespace

uint32_t IOS_Register(DRIVER_REGISTRATION_PACKET* packet)
{
    RequireRing0("IOS_Register");
    if (packet->LinkageBlock != nullptr)
        packet->LinkageBlock->ServiceRoutine = &ServiceRoutine;
    SRegistrations& registrations = Registrations();
    std::lock_guard lock(registrations.mutex);
    registrations.packets.push_back(packet);
    return 0;
}

namespace detail {

void ResetIos()
{
    ResetIosDcbs();
    SRegistrations& registrations = Registrations();
    std::lock_guard lock(registrations.mutex);
    registrations.packets.clear();
}

} // namespace detail

namespace Host {

std::vector<DRIVER_REGISTRATION_PACKET*> RegisteredPackets()
{
    SRegistrations& registrations = Registrations();
    std::lock_guard lock(registrations.mutex);
    return registrations.packets;
}

} // namespace Host
} // namespace W9x
