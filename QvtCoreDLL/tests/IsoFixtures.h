// Fixtures of the image analyst's tests: ISO 9660 images that xorriso
// composes from a few files, the same sectors wrapped into raw 2352-byte CD
// sectors, sparse images of a chosen size, and what independent readers make
// of them: libcdio's iso-info and cd-info, util-linux's isosize.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Qvt::test {

using IsoBytes = std::vector<uint8_t>;

inline constexpr uint32_t kCookedSector = 2048;
inline constexpr uint32_t kRawSector = 2352;

// Runs a shell command and gives its standard output; `status` gets its
// exit status.
std::string RunShell(const std::string& command, int& status);
std::string Quoted(const std::string& text);

// An ISO image made by `xorriso -as mkisofs` from a folder of a few files
// created in `workFolder`, written to `imagePath` (host paths).
void MakeCookedIso(const std::string& workFolder, const std::string& imagePath);

// The forms of raw sectors: mode 1, mode 2 form 1 and form 2 (sub-header
// copies equal), and mode 2 whose sub-header copies differ.
enum class ERawForm { Mode1, Form1, Form2, DifferingSubHeaders };
// Each 2048-byte sector of `cooked` in a raw sector of that form: sync
// pattern, header (address and mode), sub-headers for mode 2, the user data
// and zeros for the error codes.
IsoBytes WrapRaw(const IsoBytes& cooked, ERawForm form);

// A sparse file of `sectorCount` sectors of `sectorSize` bytes that begins
// with `head`. False when the file system refuses the size.
bool MakeSparseImage(const std::string& path, const IsoBytes& head, uint64_t sectorCount, uint32_t sectorSize);

IsoBytes ReadHostFile(const std::string& path);
void WriteHostBytes(const std::string& path, const IsoBytes& bytes);

// What cd-info reads from a raw image `imagePath` as the one track of a cue
// sheet of the given track type ("MODE1/2352", "MODE2/2352"): the track
// list's lines "track: MM:SS:FF LSN" (the lead-out as track 170) and the
// block count of the ISO 9660 file system it found (0 for none). The sheet
// and a link to the image lie beside the image.
struct SCdInfo {
    std::vector<std::string> tracks;
    uint32_t isoBlocks = 0;
};
SCdInfo ReadWithCdInfo(const std::string& imagePath, const std::string& trackType);

// The sector count isosize (util-linux) reads from a cooked image's
// primary volume descriptor.
uint32_t IsoSizeSectors(const std::string& imagePath);

// The file names iso-info lists in a cooked image's ISO 9660 tree.
std::vector<std::string> IsoInfoFiles(const std::string& imagePath);

// The process's open file descriptors.
size_t OpenDescriptorCount();

} // namespace Qvt::test
