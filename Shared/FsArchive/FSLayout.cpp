/*
 * Computes where an archive's extended and main headers go when building, and finds the main
 * header when reading; when the layout is not given, it is chosen from what offset 0 holds.
 */
#include "Shared/FsArchive/FSLayout.h"

#include <algorithm>

#include "Base/QvtAssert.h"
#include "Shared/FsArchive/FSHeader.h"

namespace Qvt {

namespace {

// The cipher block of the encrypted region (AES).
constexpr uint64_t kCipherBlock = 16;

} // namespace

SFSPlacement PlaceFSArchive(EFSLayout layout, uint64_t start, uint64_t end)
{
    QVT_ASSERT(layout == FS_LAYOUT_STANDALONE || layout == FS_LAYOUT_APPENDED);
    if (layout == FS_LAYOUT_STANDALONE)
        return {start + FS_FILLER_SIZE, start};
    // Rounds the start up to a whole cipher block: a start of 1000 gives 1008, and the appended
    // main header then lies at the larger of 1512 and `end`.
    const uint64_t extendedHeader = (start + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
    return {extendedHeader, std::max(start + FS_FILLER_SIZE, end)};
}

CErrorState LocateFSMainHeader(CStream& file, EFSLayout& layout, uint64_t& offset)
{
    const uint64_t length = file.GetHighWater();
    if (length < CFSMainHeader::kLength)
        return CErrorState(eQvtError_HeaderMalformed);
    if (layout == FS_LAYOUT_UNKNOWN) {
        CFSMainHeader header;
        const CErrorState error = header.Read(file, 0);
        // A read that fails only because offset 0 holds no valid main header means the appended
        // layout; any other failure, such as a read error, is returned.
        const bool invalid = error.ErrorCode() == eQvtError_HeaderMalformed ||
                             error.ErrorCode() == eQvtError_UnknownFormat;
        if (error.IsError() && !invalid)
            return error;
        layout = error.IsntError() && header.GetMagic() == FS_MAIN_HEADER_MAGIC ? FS_LAYOUT_STANDALONE
                                                                               : FS_LAYOUT_APPENDED;
    }
    QVT_ASSERT(layout == FS_LAYOUT_STANDALONE || layout == FS_LAYOUT_APPENDED);
    offset = layout == FS_LAYOUT_STANDALONE ? 0 : length - CFSMainHeader::kLength;
    return {};
}

} // namespace Qvt
