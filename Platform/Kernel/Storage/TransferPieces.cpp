/*
 * Cuts a READ or WRITE of 10, 12 or 16 bytes into pieces that each move no more than `largest`
 * bytes. LayoutOf matches the opcode against kLayouts to find where the command keeps its first
 * block and its block count. CutTransfer reads both fields big-endian, takes the block size as
 * length divided by count, and rewrites copies of the command with each piece's first block and
 * count. IsWriteTransfer reads the write flag from the same table.
 */
#include "Platform/Kernel/Storage/TransferPieces.h"

#include <algorithm>
#include <cstring>

#include "Base/ScsiCodes.h"

namespace Nt::Host {
namespace {

// Where a transfer command keeps its first block and its block count.
struct SLayout {
    UCHAR opcode;
    bool write;
    UCHAR cdbLength;
    UCHAR lbaAt;
    UCHAR lbaBytes;
    UCHAR countAt;
    UCHAR countBytes;
};

// Offsets are byte positions in the CDB; for example READ(12) keeps a 4-byte first block at byte 2
// and a 4-byte count at byte 6.
constexpr SLayout kLayouts[] = {
    {Qvt::eScsiOp_Read10, false, 10, 2, 4, 7, 2},
    {Qvt::eScsiOp_Write10, true, 10, 2, 4, 7, 2},
    {Qvt::eScsiOp_Read12, false, 12, 2, 4, 6, 4},
    {Qvt::eScsiOp_Write12, true, 12, 2, 4, 6, 4},
    {Qvt::eScsiOp_Read16, false, 16, 2, 8, 10, 4},
    {Qvt::eScsiOp_Write16, true, 16, 2, 8, 10, 4},
};

const SLayout* LayoutOf(std::span<const UCHAR> cdb)
{
    if (cdb.empty())
        return nullptr;
    for (const SLayout& layout : kLayouts) {
        if (layout.opcode == cdb[0])
            return cdb.size() == layout.cdbLength ? &layout : nullptr;
    }
    return nullptr;
}

uint64_t GetBigEndian(const UCHAR* at, UCHAR bytes)
{
    uint64_t value = 0;
    for (UCHAR i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

void PutBigEndian(UCHAR* at, UCHAR bytes, uint64_t value)
{
    // Writes from the last byte back to the first, so `value`'s low byte lands last; bits above
    // `bytes` bytes are dropped.
    for (UCHAR i = bytes; i-- > 0; value >>= 8)
        at[i] = static_cast<UCHAR>(value);
}

} // namespace

std::vector<STransferPiece> CutTransfer(std::span<const UCHAR> cdb, ULONG length, ULONG largest)
{
    const SLayout* layout = LayoutOf(cdb);
    if (layout == nullptr)
        return {};
    const uint64_t lba = GetBigEndian(cdb.data() + layout->lbaAt, layout->lbaBytes);
    const uint64_t count = GetBigEndian(cdb.data() + layout->countAt, layout->countBytes);
    if (count == 0 || length == 0 || length % count != 0)
        return {};
    // The last block must be one the field can name: no piece's first
    // block wraps around to the medium's start.
    const uint64_t blocksNamed = layout->lbaBytes == 8 ? UINT64_MAX : uint64_t{1} << (8 * layout->lbaBytes);
    if (lba > blocksNamed - count)
        return {};
    // Worked example: length 131072 and count 256 give block 512; largest 65536 gives perPiece
    // 128, so two pieces at lba and lba+128, at offsets 0 and 65536, each 65536 long.
    const uint64_t block = length / count;
    const uint64_t perPiece = largest / block;
    // Zero when one block is longer than `largest`, which would otherwise loop forever.
    if (perPiece == 0)
        return {};
    std::vector<STransferPiece> pieces;
    for (uint64_t done = 0; done < count; done += perPiece) {
        const uint64_t blocks = std::min(perPiece, count - done);
        STransferPiece& piece = pieces.emplace_back();
        // The whole original CDB is copied, so its flag and control bytes carry over to every
        // piece.
        std::memcpy(piece.cdb, cdb.data(), cdb.size());
        PutBigEndian(piece.cdb + layout->lbaAt, layout->lbaBytes, lba + done);
        PutBigEndian(piece.cdb + layout->countAt, layout->countBytes, blocks);
        // done * block never exceeds `length`, so both casts fit a ULONG.
        piece.offset = static_cast<ULONG>(done * block);
        piece.length = static_cast<ULONG>(blocks * block);
    }
    return pieces;
}

bool IsWriteTransfer(std::span<const UCHAR> cdb)
{
    const SLayout* layout = LayoutOf(cdb);
    return layout != nullptr && layout->write;
}

} // namespace Nt::Host
