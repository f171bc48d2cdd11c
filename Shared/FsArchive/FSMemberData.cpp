/*
 * Packs one member. The source is read in pieces, and the CRC-32 runs over the uncompressed bytes.
 * The pieces pass through one stream-mode compression whose output goes straight to the target at
 * its position, so the stored size is how far the target's position moved. Each turn of the loop
 * writes pending output first, refills input only once the compressor has taken all of it, and
 * stops when the compressor reports the end of the stream.
 */
#include "Shared/FsArchive/FSMemberData.h"

#include <algorithm>

#include "Base/QvtArray.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace Qvt {

CErrorState PackMemberData(CFSMemberHeader& member, CCompressContext& compress, CStream& source,
                           CStream& target, IFSProgress& progress)
{
    QVT_ASSERT(!member.IsEmpty());
    // The bytes left from the position to the high-water mark; a position past the mark gives 0
    // rather than wrapping around.
    const uint64_t size = source.GetHighWater() - std::min(source.GetHighWater(), source.GetPosition());
    const uint64_t storedStart = target.GetPosition();
    CCRC32 crc;
    CArray<uint8_t> input;
    CArray<uint8_t> output;
    if (CErrorState error = input.SetSize(FS_DATA_PIECE_SIZE); error.IsError())
        return error;
    if (CErrorState error = output.SetSize(FS_DATA_PIECE_SIZE); error.IsError())
        return error;

    if (CErrorState error = progress.UpdateProgress(FS_PROGRESS_MEMBER, "", 0, 0); error.IsError())
        return error;
    if (CErrorState error = compress.ResetStream(); error.IsError())
        return error;

    // An empty source skips compression altogether, so its stored size is 0 and nothing is
    // written.
    if (size != 0) {
        uint64_t remaining = size;
        const uint8_t* next = input.Data();
        uint32_t pending = 0;  // input bytes not yet taken by the compressor
        uint32_t produced = 0; // output bytes not yet written
        do {
            if (produced != 0) {
                if (CErrorState error = target.Write(produced, output.Data()); error.IsError())
                    return error;
                produced = 0;
            }
            if (pending == 0 && remaining != 0) {
                const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(remaining, FS_DATA_PIECE_SIZE));
                uint32_t moved = 0;
                if (CErrorState error = source.Read(piece, input.Data(), moved); error.IsError())
                    return error;
                // Fewer bytes than asked means the source shrank after its size was taken; this is
                // reported as an end-of-file read failure.
                if (moved != piece)
                    return CErrorState(eQvtError_FileRead, Win32::ERROR_HANDLE_EOF);
                crc.Update(input.Data(), piece);
                remaining -= piece;
                next = input.Data();
                pending = piece;
                // The percent of the source read so far: a 200 KiB file is read in pieces of 64,
                // 64, 64 and 8 KiB, which report 32, 64, 96 and 100.
                const auto percent = static_cast<uint32_t>(100 * (size - remaining) / size);
                if (CErrorState error = progress.UpdateProgress(FS_PROGRESS_MEMBER, "", percent, 0);
                    error.IsError())
                    return error;
            }
            // Finish once the whole file has been read: the compressor then
            // takes what is pending and ends the stream.
            if (CErrorState error = compress.StreamCompress(output.Data(), FS_DATA_PIECE_SIZE, produced, next,
                                                            pending, remaining == 0);
                error.IsError())
                return error;
        } while (!compress.IsStreamEnd());
        // The finishing call's last output is written here, because the loop exits right after
        // that call.
        if (produced != 0) {
            if (CErrorState error = target.Write(produced, output.Data()); error.IsError())
                return error;
        }
    }

    // The header's three fields are set only on success; any failure above leaves them as they
    // were.
    member.SetUncompressedSize(size);
    member.SetStoredSize(target.GetPosition() - storedStart);
    member.SetCRC32(crc.Value());
    return progress.UpdateProgress(FS_PROGRESS_MEMBER, "", 100, 0);
}

} // namespace Qvt
