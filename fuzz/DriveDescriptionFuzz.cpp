// Descriptions of simulated drives as an administrator or a test may write
// them: nothing crashes, a drive is placed only at a port and target in
// range, and an accepted description's tracks start at sector 0 and run in
// order, numbered one after another from the first.
#include <cstdint>
#include <string_view>

#include "Platform/Kernel/Storage/DriveDescription.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Nt::Host::SDriveDescription description;
    const Nt::Host::SDescriptionResult result =
        Nt::Host::ParseDriveDescription(std::string_view(reinterpret_cast<const char*>(data), size), description);
    Check(!result.valid || result.placed);
    Check(result.valid || !result.error.empty());
    if (result.placed)
        Check(description.target < 32);
    if (result.valid) {
        Check(!description.image.empty() && description.image.front() == '/');
        Check((description.alignmentMask & (description.alignmentMask + 1)) == 0);
        Check(!(description.raw && description.dvd));
        Check(description.readErrors.size() <= 64);
        Check(description.toc.empty() || description.toc.front() == '/');
        for (size_t i = 0; i < description.tracks.size(); ++i) {
            Check(description.tracks[i].number >= 1 && description.tracks[i].number == description.tracks[0].number + i);
            Check(i == 0 ? description.tracks[i].start == 0
                         : description.tracks[i].start > description.tracks[i - 1].start);
        }
    }
    return 0;
}
