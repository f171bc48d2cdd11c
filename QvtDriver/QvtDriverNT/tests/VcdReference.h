// The reference Mode 2 disc of the CD tests: a VideoCD that vcdimager builds
// from a tiny MPEG-1 stream (make_vcd_reference.py), read back as its raw
// 2352-byte sectors.
#pragma once

#include <cstdint>
#include <vector>

namespace Qvt::test {

// The disc's sectors back to back, LBA 0 first; empty (with a test
// failure) when the image could not be made.
std::vector<uint8_t> MakeVcdReferenceImage();

} // namespace Qvt::test
