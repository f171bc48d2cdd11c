// A reader of ISO 9660 images with a Joliet supplementary descriptor, written
// from ECMA-119 for the tests and the fuzz target. It shares no code with the
// builder: it reads what an image says and checks it against the standard and
// the builder's promises (path tables that mirror each other and list each
// directory once in order, records that never reach a sector's end, sorted
// directories, extents inside the volume that never overlap).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Qvt::test {

struct IsoReadRecord {
    std::string path;      // "/" for the root; ISO 9660 identifiers as written ("/A/B.TXT;1"),
                           // Joliet names in UTF-8
    uint32_t extent = 0;
    uint32_t size = 0;     // data length
    bool directory = false;
    uint8_t date[7] = {};
    uint32_t pathTableNumber = 0; // directories: their number in the path tables
    uint32_t parentNumber = 0;    // directories: their parent's number
};

struct IsoReadHierarchy {
    uint32_t pathTableSize = 0;
    uint32_t lPathTable = 0;
    uint32_t mPathTable = 0;
    std::vector<IsoReadRecord> directories; // in path-table order, the root first
    std::vector<IsoReadRecord> files;       // in the order of the tree walk
};

struct IsoReadVolume {
    uint32_t sectors = 0;           // the volume space size
    std::string systemIdentifier;   // trailing spaces removed; Joliet in UTF-8
    std::string volumeIdentifier;
    std::string jolietSystemIdentifier;
    std::string jolietVolumeIdentifier;
    std::string creationDate;       // the 16 digits
    int8_t creationOffset = 0;
    IsoReadHierarchy iso;
    IsoReadHierarchy joliet;
};

// Reads `image`; every rule it breaks is added to `problems` as a line of
// text, so an image that the reader accepts leaves it empty.
IsoReadVolume IsoReadImage(std::span<const uint8_t> image, std::vector<std::string>& problems);

} // namespace Qvt::test
