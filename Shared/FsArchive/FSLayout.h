// Where the pieces of an FS archive lie in its file. An archive stands alone
// in a file of its own, its plain main header first, or is appended to a copy
// of the self-extracting program, its main header last. Either way it begins
// at the start position S, the file's length when the build begins (0 for a
// stand-alone archive), with 512 filler bytes; the encrypted region (the
// extended header, then each member header and its data) follows.
//
// The extended header begins where no plain byte shares its 16-byte cipher
// block: stand-alone at S + 512, after the main header's sector; appended at
// S rounded up to 16, so that the program's last bytes are decrypted and
// encrypted again only in whole blocks and keep their value.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt {

enum EFSLayout : uint8_t {
    FS_LAYOUT_UNKNOWN = 0, // only for LocateFSMainHeader: tell the two apart
    FS_LAYOUT_STANDALONE = 1,
    FS_LAYOUT_APPENDED = 2,
};

// The filler bytes written at the start position so that a whole sector is
// there before the first encrypted write.
inline constexpr uint32_t FS_FILLER_SIZE = 512;

struct SFSPlacement {
    uint64_t extendedHeader; // where the encrypted region begins
    uint64_t mainHeader;
};

// The placement of an archive that starts at `start` in `layout`. `end` is
// the file's high-water position once the encrypted region is written (at
// least start + 512, the filler); only the appended layout's main header
// depends on it: it goes at the larger of start + 512 and `end`, so that it
// is the file's last 212 bytes.
SFSPlacement PlaceFSArchive(EFSLayout layout, uint64_t start, uint64_t end);

// Where the main header of the archive in `file` lies: 0 for the stand-alone
// layout, the file's high-water position - 212 for the appended layout. For
// FS_LAYOUT_UNKNOWN, `layout` becomes the stand-alone layout when offset 0
// holds a valid main header of its own magic, else the appended layout. A
// file too short for a main header is -99938; else the file's read failure.
CErrorState LocateFSMainHeader(CStream& file, EFSLayout& layout, uint64_t& offset);

} // namespace Qvt
