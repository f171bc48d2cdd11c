// A member's data as the builder packs it: the source file's bytes, read in
// pieces of at most 64 KiB, CRC-32 over them and deflated as one zlib stream
// into the cipher stream right after the member's header. An empty file
// stores nothing at all.
#pragma once

#include "Shared/Compress/CompressContext.h"
#include "Shared/FsArchive/FSHeader.h"
#include "Shared/FsArchive/FSProgress.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt {

// Pieces of member data, read and written.
inline constexpr uint32_t FS_DATA_PIECE_SIZE = 65536;

// Packs the bytes from `source`'s position to its high-water position (the
// source file's size) into `target` at its position, through `compress`
// (a stream-mode context) and reports the member percent to `progress` at
// the start, after each piece read and at the end. Stores the uncompressed
// size, the stored size (the bytes written to `target`) and the CRC-32 in
// `member`. A source that yields fewer bytes than it held at the start is
// -99992 / 38; -99998 when the buffers cannot be had; else the first failure
// of the streams, the compressor or a report.
CErrorState PackMemberData(CFSMemberHeader& member, CCompressContext& compress, CStream& source,
                           CStream& target, IFSProgress& progress);

} // namespace Qvt
