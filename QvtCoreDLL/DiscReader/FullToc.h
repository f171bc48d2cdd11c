// A disc's table of contents as READ TOC format 2 (the full TOC, addresses
// as minute, second and frame) answers it: one parser for the source page,
// which lists the tracks and counts the sectors to read, and for the
// creator, which stores the sessions and reads their sectors. Drive bytes
// are outside input: the parser reads only whole descriptors inside both
// the answer's length field and the bytes received, and refuses a table
// that does not describe readable sessions instead of trusting it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Qvt {

// One 11-byte descriptor of the answer.
struct SFullTocDescriptor {
    uint8_t session = 0;
    uint8_t adrControl = 0;
    uint8_t tno = 0;
    uint8_t point = 0;
    uint8_t min = 0, sec = 0, frame = 0, zero = 0;
    uint8_t pmin = 0, psec = 0, pframe = 0;

    bool IsTrack() const { return point >= 1 && point <= 99; }
    // Control bit 0x04: the track holds data, not audio.
    bool IsDataTrack() const { return (adrControl & 0x04) != 0; }
};

// A track of a session: its descriptor and its sectors [start, end).
struct SFullTocTrack {
    SFullTocDescriptor descriptor;
    uint32_t start = 0;
    uint32_t end = 0;
    // Where the drive listed it among the session's descriptors (from 0).
    uint32_t position = 0;
};

// A descriptor of a session that is no track, and where the drive listed it
// among the session's descriptors (from 0).
struct SFullTocPoint {
    SFullTocDescriptor descriptor;
    uint32_t position = 0;
};

struct SFullTocSession {
    uint8_t number = 0;
    uint32_t leadOut = 0;
    // The session's descriptors that are no tracks (0xA0, 0xA1, 0xA2, the
    // mode-5 points 0xB0, 0xC0 and others), in the order the drive gave them.
    std::vector<SFullTocPoint> others;
    // Its tracks in the order of their first sector; at least one.
    std::vector<SFullTocTrack> tracks;

    uint32_t FirstSector() const { return tracks.front().start; }
    // The sectors from the first track to the lead-out.
    uint32_t SectorCount() const { return leadOut - FirstSector(); }
    // How many descriptors the drive listed for the session.
    uint32_t DescriptorCount() const { return static_cast<uint32_t>(others.size() + tracks.size()); }
};

class FullToc {
public:
    // The first READ TOC asks for this many bytes.
    static constexpr uint32_t kFirstAllocation = 804;
    static constexpr uint32_t kDescriptorSize = 11;
    static constexpr uint32_t kHeaderSize = 4;

    // When the first answer says that more follows than it could hold, the
    // allocation to ask again with (at most 65535); else 0.
    static uint32_t AllocationToAskAgain(std::span<const uint8_t> firstAnswer);

    // The sessions from first to last, or false when the bytes describe no
    // readable disc: no whole descriptor; a first or last session of 0, or
    // first above last; a descriptor of a session outside them; a session
    // without a track, without a lead-out, or whose lead-out lies below a
    // track's start; a track or lead-out address before sector 0.
    static bool Parse(std::span<const uint8_t> answer, std::vector<SFullTocSession>& sessions);

    // The sectors of all sessions together (the gaps between them are not
    // read).
    static uint64_t SectorCount(const std::vector<SFullTocSession>& sessions);
};

} // namespace Qvt
