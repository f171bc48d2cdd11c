// The archive read ahead: opening an archive reads the members' headers one
// after the other, and an extraction their stored bytes, a few hundred bytes
// each when the files are small. This stream answers such reads from one
// large piece of the file read at once, instead of a seek and a read of the
// file per header or member. Read-only.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt {

class CReadAheadStream final : public CStream {
public:
    // How much of the file one read of it fetches.
    static constexpr uint32_t kPieceSize = 256 * 1024;

    // Reads `file` (lent, never kept beyond this object); its high-water
    // position is this stream's.
    explicit CReadAheadStream(CStream& file);

    // As the file's Read: from the piece held when it covers the bytes
    // asked for, else from a new piece starting at the position (reads as
    // large as a piece go straight to the file).
    CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) override;
    // -99975: the stream only reads.
    CErrorState Write(uint32_t count, const void* buffer) override;
    CErrorState Flush() override { return {}; }

private:
    CErrorState Fill();

    CStream& mFile;
    CArray<uint8_t> mPiece;
    // Where the piece held starts in the file, and how many of its bytes
    // the file had.
    uint64_t mPieceAt = 0;
    uint32_t mPieceBytes = 0;
};

} // namespace Qvt
