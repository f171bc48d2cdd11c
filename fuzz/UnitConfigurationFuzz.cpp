// libFuzzer target: the driver's reader of its saved unit list over any
// bytes. A list that reads holds at most one unit per target of the bus and
// writes back to the same bytes; nothing outside the value is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QvtDriver/QvtDriverNT/UnitConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Qvt::SQvtConfiguration configuration;
    const Qvt::CErrorState result = Qvt::DecodeConfiguration(data, size, configuration);
    if (result.IsError()) {
        if (result.ErrorCode() != Qvt::eQvtError_DriverConfigCorrupt)
            __builtin_trap();
        return 0;
    }
    uint32_t targets = 0;
    for (uint32_t i = 0; i < configuration.count; ++i) {
        const Qvt::SQvtUnitEntry& entry = configuration.entries[i];
        if (entry.pathId != 0 || entry.lun != 0 || entry.targetId >= Qvt::kBusTargets ||
            (targets >> entry.targetId & 1) != 0)
            __builtin_trap();
        targets |= uint32_t{1} << entry.targetId;
    }
    // Written back, the list is the same bytes up to the kind bytes, which
    // are written 0 or 1.
    uint8_t again[Qvt::kConfigurationMaxSize];
    const uint32_t length = Qvt::EncodeConfiguration(configuration, again);
    if (length != size)
        __builtin_trap();
    for (uint32_t i = 0; i < length; ++i) {
        const bool kindByte = i >= Qvt::kConfigurationHeaderSize && (i - Qvt::kConfigurationHeaderSize) % 4 == 0;
        if (kindByte ? (again[i] == 0) != (data[i] == 0) : again[i] != data[i])
            __builtin_trap();
    }
    return 0;
}
