// The ASPI manager as the core and the console reach it: the support query
// and the request call of the ASPI for Win32 interface. Its object pointer
// crosses from the core into the console, so the order of its virtual
// operations is fixed: destructor, GetASPI32SupportInfo, SendASPI32Command.
#pragma once

#include <cstdint>

namespace Qvt {

class IWnAspi32 {
public:
    virtual ~IWnAspi32() = default;

    // Bits 8 to 15 the status, bits 0 to 7 the number of host adapters.
    virtual uint32_t GetASPI32SupportInfo() = 0;

    // Hands one request block to the manager; answers the status it came
    // back with (SS_PENDING while it runs on, else its final status).
    virtual uint32_t SendASPI32Command(void* request) = 0;
};

} // namespace Qvt
