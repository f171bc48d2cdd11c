// A block transfer longer than the adapter takes, cut into commands it
// does take: READ and WRITE of 10, 12 and 16 bytes whose data is a whole
// number of blocks, each piece the same command on the next blocks. The
// class device sends a command's pieces to the unit at once, so that the
// port starts each piece as the one before ends (a write's last piece
// first), and none after one that failed; the pieces' outcomes fold into
// the one the whole command answers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Kernel/NtTypes.h"

namespace Nt::Host {

// The longest block transfer the class devices take from a caller (a pass-
// through), whatever the adapter's largest transfer.
inline constexpr ULONG kLargestClassTransfer = 1u << 20;

struct STransferPiece {
    UCHAR cdb[16] = {};
    ULONG offset = 0; // into the data
    ULONG length = 0;
};

// The pieces of `cdb` moving `length` bytes, none longer than `largest`;
// empty when the command is no READ or WRITE of 10, 12 or 16 bytes, its
// blocks do not divide the length evenly, or a block is longer than
// `largest`.
std::vector<STransferPiece> CutTransfer(std::span<const UCHAR> cdb, ULONG length, ULONG largest);

// Whether the command writes to the medium.
bool IsWriteTransfer(std::span<const UCHAR> cdb);

} // namespace Nt::Host
