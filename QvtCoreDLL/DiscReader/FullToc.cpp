/*
 * Turns the answer to a full-TOC read into sessions whose tracks carry sector ranges, and sizes a
 * second request when the first one was too small. Parse collects descriptors per session, keeps
 * the non-track points in the drive's order, sorts the tracks by start and closes each range at
 * the next track or the session's lead-out. SectorCount then adds up the sessions.
 */
#include "QvtCoreDLL/DiscReader/FullToc.h"

#include <algorithm>
#include <optional>

#include "Shared/Image/CdAddress.h"

namespace Qvt {
namespace {

// The largest allocation the two-byte length field can ask for.
constexpr uint32_t kMaxAllocation = 0xFFFF;

uint32_t DataLength(std::span<const uint8_t> answer)
{
    // The first two bytes are a big-endian count of the bytes after them; an answer shorter than
    // two bytes counts as 0.
    return answer.size() < 2 ? 0 : static_cast<uint32_t>(answer[0]) << 8 | answer[1];
}

// The sector a descriptor's PMIN/PSEC/PFRAME name, when it lies on the disc.
std::optional<uint32_t> Address(const SFullTocDescriptor& descriptor)
{
    const int32_t lba = MsfToLba(descriptor.pmin, descriptor.psec, descriptor.pframe, true);
    if (lba < 0)
        return std::nullopt;
    return static_cast<uint32_t>(lba);
}

} // namespace

// Example: length field 0x0400 gives 1026 bytes, more than 804, so ask again with 1026; a field of
// 0xFFFF gives 65537, capped to 65535.
uint32_t FullToc::AllocationToAskAgain(std::span<const uint8_t> firstAnswer)
{
    const uint32_t whole = DataLength(firstAnswer) + 2;
    return whole > kFirstAllocation ? std::min(whole, kMaxAllocation) : 0;
}

bool FullToc::Parse(std::span<const uint8_t> answer, std::vector<SFullTocSession>& sessions)
{
    // Cleared first, so every false return leaves no sessions behind.
    sessions.clear();
    // Only bytes both received and covered by the length field are read, e.g. 100 bytes received
    // with a field of 200 leaves 100.
    const size_t usable = std::min<size_t>(answer.size(), size_t{DataLength(answer)} + 2);
    if (usable < kHeaderSize + kDescriptorSize)
        return false;
    const uint8_t first = answer[2];
    const uint8_t last = answer[3];
    if (first == 0 || last == 0 || first > last)
        return false;

    // One entry per session from first to last: first 1 and last 2 give sessions numbered 1 and 2.
    std::vector<SFullTocSession> found(last - first + 1u);
    std::vector<bool> hasLeadOut(found.size(), false);
    for (size_t i = 0; i < found.size(); ++i)
        found[i].number = static_cast<uint8_t>(first + i);
    for (size_t at = kHeaderSize; at + kDescriptorSize <= usable; at += kDescriptorSize) {
        const uint8_t* p = answer.data() + at;
        const SFullTocDescriptor descriptor{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10]};
        if (descriptor.session < first || descriptor.session > last)
            return false;
        SFullTocSession& session = found[descriptor.session - first];
        // The count taken before adding this descriptor is its index among the session's
        // descriptors, from 0.
        const uint32_t position = session.DescriptorCount();
        if (!descriptor.IsTrack()) {
            // Point 0xA2 gives the session's lead-out, the end of its last track.
            if (descriptor.point == 0xA2) {
                const std::optional<uint32_t> leadOut = Address(descriptor);
                if (!leadOut)
                    return false;
                session.leadOut = *leadOut;
                hasLeadOut[descriptor.session - first] = true;
            }
            session.others.push_back({descriptor, position});
            continue;
        }
        const std::optional<uint32_t> start = Address(descriptor);
        if (!start)
            return false;
        session.tracks.push_back({descriptor, *start, 0, position});
    }

    for (size_t i = 0; i < found.size(); ++i) {
        SFullTocSession& session = found[i];
        if (session.tracks.empty() || !hasLeadOut[i])
            return false;
        // Stable, so tracks with the same start keep the drive's order; position still records
        // where each one was listed.
        std::stable_sort(session.tracks.begin(), session.tracks.end(),
                         [](const SFullTocTrack& a, const SFullTocTrack& b) { return a.start < b.start; });
        // A lead-out at or before the last track's start would leave that track with no sectors or
        // a negative size.
        if (session.leadOut <= session.tracks.back().start)
            return false;
        for (size_t t = 0; t < session.tracks.size(); ++t)
            session.tracks[t].end = t + 1 < session.tracks.size() ? session.tracks[t + 1].start : session.leadOut;
    }
    sessions = std::move(found);
    return true;
}

uint64_t FullToc::SectorCount(const std::vector<SFullTocSession>& sessions)
{
    uint64_t sectors = 0;
    for (const SFullTocSession& session : sessions)
        sectors += session.SectorCount();
    return sectors;
}

} // namespace Qvt
