// The full table of contents as MMC lays out READ TOC format 2: a 4-byte
// header (data length, first and last session) and 11-byte descriptors
// (session, ADR/control, TNO, POINT, Min, Sec, Frame, zero, PMIN, PSEC,
// PFRAME). Each disc below is built from its sessions and tracks, then cut,
// bent or left whole; the parser's sessions are what both the source page
// (rows, sector count) and the creator (sessions, offsets) use.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QvtCoreDLL/DiscReader/FullToc.h"

namespace Qvt {
namespace {

constexpr uint8_t kData = 0x14;
constexpr uint8_t kAudio = 0x10;

struct STrackSpec {
    uint8_t number;
    uint8_t control;
    uint32_t start;
};
struct SSessionSpec {
    uint8_t number;
    std::vector<STrackSpec> tracks;
    uint32_t leadOut;
};

void PutMsf(std::vector<uint8_t>& out, uint32_t lba)
{
    const uint32_t frames = lba + 150;
    out.push_back(static_cast<uint8_t>(frames / 4500));
    out.push_back(static_cast<uint8_t>(frames / 75 % 60));
    out.push_back(static_cast<uint8_t>(frames % 75));
}

void Descriptor(std::vector<uint8_t>& toc, uint8_t session, uint8_t control, uint8_t point, uint8_t pmin, uint8_t psec,
                uint8_t pframe)
{
    toc.insert(toc.end(), {session, control, 0, point, 0, 0, 0, 0, pmin, psec, pframe});
}

void TrackDescriptor(std::vector<uint8_t>& toc, uint8_t session, uint8_t control, uint8_t point, uint32_t lba)
{
    toc.insert(toc.end(), {session, control, 0, point, 0, 0, 0, 0});
    PutMsf(toc, lba);
}

// A disc as a drive answers it: per session 0xA0, 0xA1, 0xA2, then the
// tracks; `tracksFirst` puts the tracks before the lead-in entries.
std::vector<uint8_t> Disc(const std::vector<SSessionSpec>& sessions, bool tracksFirst = false)
{
    std::vector<uint8_t> toc = {0, 0, sessions.front().number, sessions.back().number};
    for (const SSessionSpec& s : sessions) {
        auto tracks = [&] {
            for (const STrackSpec& t : s.tracks)
                TrackDescriptor(toc, s.number, t.control, t.number, t.start);
        };
        if (tracksFirst)
            tracks();
        Descriptor(toc, s.number, s.tracks.front().control, 0xA0, s.tracks.front().number, 0, 0);
        Descriptor(toc, s.number, s.tracks.back().control, 0xA1, s.tracks.back().number, 0, 0);
        TrackDescriptor(toc, s.number, s.tracks.back().control, 0xA2, s.leadOut);
        if (!tracksFirst)
            tracks();
    }
    const size_t length = toc.size() - 2;
    toc[0] = static_cast<uint8_t>(length >> 8);
    toc[1] = static_cast<uint8_t>(length);
    return toc;
}

std::vector<uint8_t> WithLength(std::vector<uint8_t> toc, uint16_t length)
{
    toc[0] = static_cast<uint8_t>(length >> 8);
    toc[1] = static_cast<uint8_t>(length);
    return toc;
}

// What the parser made of a disc, in one line a session:
// "<number>: <track>@<start>-<end> ... | <lead-out>".
std::vector<std::string> Summary(const std::vector<SFullTocSession>& sessions)
{
    std::vector<std::string> lines;
    for (const SFullTocSession& s : sessions) {
        std::string line = std::to_string(s.number) + ":";
        for (const SFullTocTrack& t : s.tracks)
            line += " " + std::to_string(t.descriptor.point) + "@" + std::to_string(t.start) + "-" +
                    std::to_string(t.end);
        line += " | " + std::to_string(s.leadOut) + " +" + std::to_string(s.others.size());
        lines.push_back(line);
    }
    return lines;
}

const std::vector<SSessionSpec> kOneDataTrack = {{1, {{1, kData, 0}}, 1000}};
const std::vector<SSessionSpec> kMixedMode = {{1, {{1, kAudio, 0}, {2, kData, 18000}}, 25000}};
const std::vector<SSessionSpec> kTwoSessions = {{1, {{1, kData, 0}}, 1000}, {2, {{2, kData, 12400}}, 13000}};

std::vector<SSessionSpec> NinetyNineTracks()
{
    std::vector<SSessionSpec> disc = {{1, {}, 99 * 300}};
    for (uint8_t n = 1; n <= 99; ++n)
        disc[0].tracks.push_back({n, kAudio, (n - 1u) * 300});
    return disc;
}

struct SReadCase {
    const char* name;
    std::vector<uint8_t> answer;
    std::vector<std::string> sessions;
    uint64_t sectors;
};

TEST(FullToc, ReadsTheSessionsAndTracksOfWholeAnswers)
{
    std::vector<uint8_t> leadOutFirst = Disc(kMixedMode, true);
    const std::vector<SReadCase> cases = {
        {"one data track", Disc(kOneDataTrack), {"1: 1@0-1000 | 1000 +3"}, 1000},
        {"mixed mode", Disc(kMixedMode), {"1: 1@0-18000 2@18000-25000 | 25000 +3"}, 25000},
        // Only the sessions' own sectors count; the gap between is not read.
        {"two sessions", Disc(kTwoSessions), {"1: 1@0-1000 | 1000 +3", "2: 2@12400-13000 | 13000 +3"}, 1600},
        {"tracks before the lead-in entries", leadOutFirst, {"1: 1@0-18000 2@18000-25000 | 25000 +3"}, 25000},
        // Bytes past the data length are not descriptors.
        {"trailing bytes", [] {
             std::vector<uint8_t> toc = Disc(kOneDataTrack);
             toc.insert(toc.end(), {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
             return toc;
         }(),
         {"1: 1@0-1000 | 1000 +3"}, 1000},
        // A length that is no whole number of descriptors: the whole ones.
        {"length 2 + 11n + 1", WithLength(Disc(kOneDataTrack), 2 + 4 * 11 + 1), {"1: 1@0-1000 | 1000 +3"}, 1000},
        // An answer cut short by the allocation: the whole descriptors in it.
        {"cut inside the last descriptor", [] {
             std::vector<uint8_t> toc = Disc(kMixedMode);
             toc.resize(toc.size() - 3);
             return toc;
         }(),
         {"1: 1@0-25000 | 25000 +3"}, 25000},
    };
    for (const SReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SFullTocSession> sessions;
        ASSERT_TRUE(FullToc::Parse(c.answer, sessions));
        EXPECT_EQ(Summary(sessions), c.sessions);
        EXPECT_EQ(FullToc::SectorCount(sessions), c.sectors);
    }
}

TEST(FullToc, NinetyNineTracksNeedASecondReadWithTheWholeLength)
{
    const std::vector<uint8_t> disc = Disc(NinetyNineTracks());
    ASSERT_EQ(disc.size(), 4u + 102 * 11);
    // The first 804 bytes hold 72 descriptors: the lead-in entries and 69
    // tracks, which the parser takes as they are.
    const std::vector<uint8_t> first(disc.begin(), disc.begin() + FullToc::kFirstAllocation);
    EXPECT_EQ(FullToc::AllocationToAskAgain(first), disc.size());
    std::vector<SFullTocSession> sessions;
    ASSERT_TRUE(FullToc::Parse(first, sessions));
    EXPECT_EQ(sessions[0].tracks.size(), 69u);

    ASSERT_TRUE(FullToc::Parse(disc, sessions));
    EXPECT_EQ(FullToc::AllocationToAskAgain(disc), disc.size());
    ASSERT_EQ(sessions[0].tracks.size(), 99u);
    EXPECT_EQ(sessions[0].tracks.back().start, 98u * 300);
    EXPECT_EQ(sessions[0].tracks.back().end, 99u * 300);
    // A whole answer within the first allocation needs none; nor does an
    // answer too short to say.
    EXPECT_EQ(FullToc::AllocationToAskAgain(Disc(kOneDataTrack)), 0u);
    EXPECT_EQ(FullToc::AllocationToAskAgain(std::vector<uint8_t>{0x03}), 0u);
    EXPECT_EQ(FullToc::AllocationToAskAgain(WithLength(first, 0xFFFF)), 0xFFFFu);
}

TEST(FullToc, RefusesTablesThatDescribeNoReadableDisc)
{
    const std::vector<uint8_t> one = Disc(kOneDataTrack);
    auto edited = [](std::vector<uint8_t> toc, size_t at, uint8_t value) {
        toc[at] = value;
        return toc;
    };
    // Descriptor k starts at 4 + 11k; in kOneDataTrack 0 is 0xA0, 2 the
    // lead-out, 3 the track.
    const size_t leadOut = 4 + 2 * 11;
    const size_t track = 4 + 3 * 11;
    std::vector<uint8_t> thousandFirst = Disc({{1, {{1, kData, 1000}}, 900}});
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"header only", {0, 2, 1, 1}},
        {"L 0", WithLength(one, 0)},
        {"L 2", WithLength(one, 2)},
        {"L 12: no whole descriptor", WithLength(one, 12)},
        {"L 13 without the lead-out", WithLength(one, 13)},
        {"first session 0", edited(one, 2, 0)},
        {"last session 0", edited(one, 3, 0)},
        {"first above last", edited(edited(one, 2, 2), 3, 1)},
        {"a descriptor of session 9", edited(one, track, 9)},
        {"no lead-out", edited(one, leadOut + 3, 0xB0)},
        {"no track", edited(one, track + 3, 0xB0)},
        {"a lead-out below the first track", thousandFirst},
        {"a lead-out at the first track", Disc({{1, {{1, kData, 500}}, 500}})},
        {"a track before sector 0", edited(one, track + 9, 1)},
        {"a second session without tracks", edited(Disc(kTwoSessions), 4 + 7 * 11 + 3, 0xB1)},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        std::vector<SFullTocSession> sessions(1);
        EXPECT_FALSE(FullToc::Parse(answer, sessions));
        EXPECT_TRUE(sessions.empty());
    }
    // L 0xFFFF over a short answer reads only what was received.
    std::vector<SFullTocSession> sessions;
    EXPECT_TRUE(FullToc::Parse(WithLength(one, 0xFFFF), sessions));
}

} // namespace
} // namespace Qvt
