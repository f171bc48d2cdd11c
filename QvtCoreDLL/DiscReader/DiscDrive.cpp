/*
 * Sends commands for one drive address, each wrapped by Locked. Locked takes the named mutex, runs
 * the command and releases the mutex, so no command starts without it. ReadSpeedFor turns the
 * page's speed multiplier into the value SetSpeed sends.
 */
#include "QvtCoreDLL/DiscReader/DiscDrive.h"

#include <algorithm>

#include "QvtCoreDLL/DiscReader/FullToc.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"

namespace Qvt {
namespace {

constexpr uint8_t kFullTocFormat = 2;
constexpr uint8_t kMsfAddresses = 1;

} // namespace

uint16_t ReadSpeedFor(uint32_t multiplier, bool dvd)
{
    // 0xFFFF asks the drive for its maximum speed.
    if (multiplier == 0)
        return 0xFFFF;
    // For example, a CD at 32X is 32 × 1764 = 56,448 tenths, rounded up to 5645 kB/s. A DVD at 16X
    // is 221,600 tenths, or 22,160 kB/s. A DVD at 48X would be 66,480 and is clamped to 0xFFFF.
    const uint64_t tenthsOfKilobytes = uint64_t{multiplier} * (dvd ? 13850 : 1764);
    return static_cast<uint16_t>(std::min<uint64_t>((tenthsOfKilobytes + 9) / 10, 0xFFFF));
}

template <typename Call>
CErrorState CDiscDrive::Locked(Call&& call) const
{
    // A failed wait is returned as it is, and the command never runs.
    if (CErrorState waited = Core::QvtWaitNamedMutex(mMutex, kQvtMutexWaitMilliseconds); waited.IsError())
        return waited;
    // The release's own result is dropped; the caller sees only the command's result.
    const CErrorState result = call();
    (void)Core::QvtReleaseNamedMutex(mMutex);
    return result;
}

CErrorState CDiscDrive::PreventRemoval(bool prevent) const
{
    return Locked([&] { return Core::QvtCdPreventRemoval(mAspi, mDevice, prevent ? 1 : 0); });
}

CErrorState CDiscDrive::SetSpeed(uint16_t readSpeed) const
{
    return Locked([&] { return Core::QvtCdSetSpeed(mAspi, mDevice, readSpeed); });
}

CErrorState CDiscDrive::DiscInfo(SDiscInfo& info) const
{
    // Reset first, so a failed call leaves a CD with no sectors.
    info = {};
    uint8_t isDvd = 0, isProtected = 0, reserved = 0;
    uint32_t sectors = 0;
    const CErrorState error =
        Locked([&] { return Core::QvtCdGetDiscInfo(mAspi, mDevice, &isDvd, &isProtected, &reserved, &sectors); });
    if (error.IsntError())
        info = {isDvd != 0, isProtected != 0, sectors};
    return error;
}

CErrorState CDiscDrive::ReadFullToc(std::vector<uint8_t>& answer) const
{
    answer.assign(FullToc::kFirstAllocation, 0);
    auto read = [&] {
        return Locked([&] {
            return Core::QvtCdReadToc(mAspi, mDevice, kFullTocFormat, kMsfAddresses, 0, answer.data(),
                                      static_cast<uint32_t>(answer.size()));
        });
    };
    if (CErrorState error = read(); error.IsError())
        return error;
    // A non-zero size means the first answer was too small. The buffer is refilled with zeros at
    // that size, and the second read's result is returned as it is.
    if (const uint32_t again = FullToc::AllocationToAskAgain(answer); again != 0) {
        answer.assign(again, 0);
        return read();
    }
    return {};
}

CErrorState CDiscDrive::SectorMode(uint32_t sector, uint32_t& mode) const
{
    return Locked([&] { return Core::QvtCdGetSectorMode(mAspi, mDevice, sector, &mode); });
}

CErrorState CDiscDrive::ReadRaw(uint32_t sector, uint32_t count, bool subChannel, uint8_t* buffer,
                                uint32_t size) const
{
    return Locked([&] { return Core::QvtCdReadRaw(mAspi, mDevice, sector, count, subChannel ? 1 : 0, buffer, size); });
}

CErrorState CDiscDrive::Read10(uint32_t sector, uint16_t count, uint8_t* buffer, uint32_t size) const
{
    return Locked([&] { return Core::QvtScsiRead10(mAspi, mDevice, sector, count, buffer, size); });
}

} // namespace Qvt
