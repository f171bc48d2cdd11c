// The feature descriptors that GET CONFIGURATION walks, in order, each with
// the profiles it applies to. Two descriptors carry a value slot: the
// caller's value goes big-endian into their bytes 4 to 7.
#pragma once

#include <cstdint>
#include <span>

namespace Qvt {

struct SFeatureDescriptor {
    uint32_t profiles; // bits of CQvtLogicalUnit's kProfile* values
    bool valueSlot;
    uint8_t length;
    uint8_t bytes[16];
};

std::span<const SFeatureDescriptor> FeatureTable();

} // namespace Qvt
