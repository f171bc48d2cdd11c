// One physical CD/DVD drive as the disc reader talks to it: each command
// through the core's ASPI exports while holding the ASPI mutex (waited for
// at most 10000 ms, released right after the command), so that the
// console, the source page and the creator never interleave commands.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"

namespace Qvt {

class IWnAspi32;

// What READ DISC STRUCTURE and READ CAPACITY tell of the medium.
struct SDiscInfo {
    bool isDvd = false;
    bool isProtected = false;
    uint32_t sectorCount = 0;
};

// SET CD SPEED's read speed (kB/s) for a multiplier of the speed list: 0
// (the fastest) asks the drive's maximum, 0xFFFF; a CD's 1X is 75 raw
// sectors a second (176.4 kB/s), a DVD's 1385 kB/s; rounded up.
uint16_t ReadSpeedFor(uint32_t multiplier, bool dvd);

class CDiscDrive {
public:
    CDiscDrive(IWnAspi32* aspi, Win32::HANDLE mutex, uint32_t device) : mAspi(aspi), mMutex(mutex), mDevice(device) {}

    uint32_t Device() const { return mDevice; }

    CErrorState PreventRemoval(bool prevent) const;
    CErrorState SetSpeed(uint16_t readSpeed) const;
    // A DVD only when the drive says so and the call succeeds.
    CErrorState DiscInfo(SDiscInfo& info) const;
    // The full table of contents (format 2, MSF), asked again with a larger
    // allocation when the first 804 bytes could not hold it. `answer` gets
    // the bytes the drive could have sent (zero beyond what it did).
    CErrorState ReadFullToc(std::vector<uint8_t>& answer) const;
    CErrorState SectorMode(uint32_t sector, uint32_t& mode) const;
    CErrorState ReadRaw(uint32_t sector, uint32_t count, bool subChannel, uint8_t* buffer, uint32_t size) const;
    CErrorState Read10(uint32_t sector, uint16_t count, uint8_t* buffer, uint32_t size) const;

private:
    template <typename Call>
    CErrorState Locked(Call&& call) const;

    IWnAspi32* mAspi;
    Win32::HANDLE mMutex;
    uint32_t mDevice;
};

} // namespace Qvt
