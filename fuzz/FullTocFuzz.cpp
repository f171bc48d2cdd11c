// The full table of contents from any bytes a drive could send: a refusal,
// or sessions whose tracks lie inside them, each descriptor at its own place
// in the drive's order, read from nothing beyond the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "QvtCoreDLL/DiscReader/FullToc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the bytes given, so a read past them is caught.
    const std::vector<uint8_t> answer(data, data + size);
    std::vector<Qvt::SFullTocSession> sessions;
    if (!Qvt::FullToc::Parse(answer, sessions))
        return sessions.empty() ? 0 : (std::abort(), 0);
    for (const Qvt::SFullTocSession& session : sessions) {
        if (session.tracks.empty())
            std::abort();
        uint32_t previous = session.FirstSector();
        for (const Qvt::SFullTocTrack& track : session.tracks) {
            if (track.start < previous || track.end < track.start || track.end > session.leadOut)
                std::abort();
            previous = track.start;
        }
        if (session.tracks.back().end != session.leadOut || session.SectorCount() == 0)
            std::abort();
        // The places the drive listed the descriptors at: 0 to count - 1,
        // each once.
        std::vector<bool> placed(session.DescriptorCount(), false);
        auto place = [&placed](uint32_t position) {
            if (position >= placed.size() || placed[position])
                std::abort();
            placed[position] = true;
        };
        for (const Qvt::SFullTocTrack& track : session.tracks)
            place(track.position);
        for (const Qvt::SFullTocPoint& point : session.others)
            place(point.position);
    }
    (void)Qvt::FullToc::AllocationToAskAgain(answer);
    return 0;
}
