// The description of one simulated CD/DVD drive, a text file in the state
// root's simcd/ folder: where the drive sits (port, target), the image it
// holds and its form, and the alignment mask its adapter asks of data
// buffers. One "key value" per line; '#' starts a comment:
//
//   port 2
//   target 0
//   image /srv/discs/game.bin
//   format raw            # iso (2048-byte sectors, the default) or raw (2352)
//   subchannel /srv/discs/game.sub   # raw only: 96 bytes per sector
//   alignment 0x1         # default 0
//   track 1 data 0        # raw only: number, data or audio, first sector
//   track 2 audio 18000
//   session 1 1 11400     # raw only: number, first track, lead-out sector;
//   session 2 2 40000     # sessions in order from 1, the first from track
//                         # 1, each lead-out before the next session's
//                         # first track (none: one session over the disc)
//   dvd                   # cooked only: a DVD whatever its size (larger
//                         # than 358400 sectors is one anyway)
//   protection 1          # DVD only: the copy-protection system byte
//   toc /srv/discs/game.toc   # READ TOC format 2 answers these bytes
//   readerror 1234        # reading this sector fails (3/11/00), every time
//   log /tmp/drive.log    # appends "speed <read> <write>" for SET CD SPEED
//                         # "prevent <0|1>" for PREVENT ALLOW, and "eject"
//                         # or "load" for START STOP UNIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Nt::Host {

struct SDriveTrack {
    uint8_t number = 0;
    bool audio = false;
    uint32_t start = 0;

    bool operator==(const SDriveTrack&) const = default;
};

struct SDriveSession {
    uint8_t number = 0;
    uint8_t firstTrack = 0;
    uint32_t leadOut = 0;

    bool operator==(const SDriveSession&) const = default;
};

struct SDriveDescription {
    uint8_t port = 0;
    uint8_t target = 0;
    std::string image;
    bool raw = false;
    std::string subchannel;
    uint32_t alignmentMask = 0;
    std::vector<SDriveTrack> tracks; // in order of their first sector
    std::vector<SDriveSession> sessions; // in order of their number
    bool dvd = false;
    uint8_t protection = 0;
    std::string toc;
    std::vector<uint32_t> readErrors;
    std::string log;

    bool operator==(const SDriveDescription&) const = default;
};

// Where a description fails.
struct SDescriptionResult {
    bool placed = false; // port and target are known: the drive exists
    bool valid = false;  // the rest is sound too: the drive has its image
    std::string error;   // why not, for the message on stderr
};

// Reads a description. A description whose port or target is missing or
// wrong places no drive; one with a bad other line places a drive without
// a medium. Lines are at most 4096 bytes and the file at most 64 KiB.
SDescriptionResult ParseDriveDescription(std::string_view text, SDriveDescription& description);

} // namespace Nt::Host
