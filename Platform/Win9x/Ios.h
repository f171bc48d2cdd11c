// The I/O supervisor (IOS) as a Windows 9x port driver's miniport meets it:
// a driver registers one registration packet, whose linkage block the
// supervisor fills; the block's first field is the supervisor's service
// routine, to which the driver then sends its service requests.
#pragma once

#include <cstdint>

namespace W9x {

// A service request: each starts with its function and the supervisor's
// result (0 when served).
struct ISP_HEADER {
    uint16_t Function;
    uint16_t Result;
};
using IOS_SERVICE_ROUTINE = void (*)(ISP_HEADER* request);

// The linkage block: the supervisor fills it at registration.
struct IOS_LINKAGE_BLOCK {
    IOS_SERVICE_ROUTINE ServiceRoutine;
    uint32_t Reserved[7];
};

// The driver registration packet.
struct DRIVER_REGISTRATION_PACKET {
    char EyeCatcher[8];
    uint32_t LoadGroup;
    void* AsyncEventRoutine;
    IOS_LINKAGE_BLOCK* LinkageBlock;
    char Name[16];
    uint8_t Revision;
    uint32_t FeatureCode;
    uint16_t InterfaceRequirements;
    uint8_t BusType;
    uint16_t RegistrationResult;
    uintptr_t ReferenceData;
    uint32_t Reserved[2];
};

// IOS service 7: registers the packet and fills its linkage block. The
// answer tells what the supervisor made of it (0 here).
uint32_t IOS_Register(DRIVER_REGISTRATION_PACKET* packet);

} // namespace W9x
