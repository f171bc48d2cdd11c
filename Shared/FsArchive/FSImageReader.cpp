// The reading operations of CFSImage: opening an archive with the walk of
// its member headers, and inflating a member's data. An archive file is outside input
// from end to end, so every header must lie in the archive's region, links
// only rise, and a member's output never passes the size its header gives.
#include <algorithm>

#include "Base/QvtAssert.h"
#include "Shared/FsArchive/FSArchiveKey.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/FSMemberData.h"
#include "Shared/FsArchive/ReadAheadStream.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace Qvt {
namespace {

constexpr CErrorState kMalformed{eQvtError_HeaderMalformed};

// A header at an offset the format cannot address (4 GiB or more) belongs
// to a damaged archive.
CErrorState ReadHeader(CFSHeader& header, CStream& stream, uint64_t offset)
{
    const CErrorState error = header.Read(stream, offset);
    return error.ErrorCode() == eQvtError_OutOfRange ? kMalformed : error;
}

// Where a header at `offset` and the data after it end; false when the sum
// leaves 64 bits.
bool EndOf(uint64_t offset, uint32_t length, uint64_t stored, uint64_t& end)
{
    return !__builtin_add_overflow(offset, uint64_t{length}, &end) && !__builtin_add_overflow(end, stored, &end);
}

uint32_t Percent(uint64_t done, uint64_t total)
{
    return static_cast<uint32_t>(static_cast<unsigned __int128>(done) * 100 / total);
}

} // namespace

CErrorState CFSImage::Open(CStream& file, EFSLayout layout)
{
    QVT_ASSERT(layout == FS_LAYOUT_STANDALONE || layout == FS_LAYOUT_APPENDED);
    QVT_ASSERT(mMembers.Count() == 0 && mMainHeader.IsEmpty());
    if (IsError())
        return ErrorState();

    // The plain main header, and the archive key it wraps; the cipher
    // stream keeps its own copy of the key.
    uint64_t mainAt = 0;
    CErrorState error = LocateFSMainHeader(file, layout, mainAt);
    if (error.IsntError())
        error = ReadHeader(mMainHeader, file, mainAt);
    if (error.IsntError()) {
        CCipherContext context;
        error = OpenArchiveKey(mMainHeader, mPassphrase.Data(), context);
        if (error.IsntError())
            error = mCipherStream.Init(context);
    }
    if (error.IsError())
        return error;

    // The encrypted region: from the start of the file to the main header
    // when appended, from the main header's end to the file's end when
    // stand-alone.
    const bool standAlone = layout == FS_LAYOUT_STANDALONE;
    const uint64_t regionStart = standAlone ? mainAt + CFSMainHeader::kLength : 0;
    const uint64_t regionEnd = standAlone ? file.GetHighWater() : mainAt;
    // The member headers lie in the file's order, each after the data of
    // the one before: read ahead, not a seek and a read per header.
    CReadAheadStream ahead(file);
    const CLentStream lent(mCipherStream, ahead);

    const uint64_t extendedAt = mMainHeader.GetLink();
    error = ReadHeader(mMainHeaderEx, mCipherStream, extendedAt);
    // Where the headers and data read so far end: the next header starts
    // there or later.
    uint64_t end = 0;
    if (error.IsntError() &&
        (extendedAt < regionStart || !EndOf(extendedAt, mMainHeaderEx.GetLength(), 0, end) || end > regionEnd))
        error = kMalformed;
    if (error.IsntError())
        error = mCompress.Init(mMainHeaderEx.GetAlgorithm(), mMainHeaderEx.GetLevel(), true);

    for (uint64_t at = error.IsntError() ? mMainHeaderEx.GetLink() : 0; at != 0;) {
        if (at < end) {
            error = kMalformed;
            break;
        }
        auto* member = new SMemberInfo;
        if (member == nullptr) {
            error = CErrorState(eQvtError_OutOfMemory);
            break;
        }
        error = member->mSourcePath.ErrorState();
        if (error.IsntError())
            error = ReadHeader(member->mHeader, mCipherStream, at);
        if (error.IsntError() &&
            (!EndOf(at, member->mHeader.GetLength(), member->mHeader.GetStoredSize(), end) || end > regionEnd))
            error = kMalformed;
        if (error.IsError()) {
            delete member;
            break;
        }
        mMembers.AddTail(member);
        at = member->mHeader.GetLink();
    }
    return error;
}

CErrorState CFSImage::ExtractMember(CStream& file, const SMemberInfo& member, CStream& output,
                                    IFSProgress& progress)
{
    // A member's header lies where the header before it links to.
    const SMemberInfo* previous = member.Previous();
    const uint64_t at = previous != nullptr ? previous->mHeader.GetLink() : mMainHeaderEx.GetLink();
    const CLentStream lent(mCipherStream, file);
    mCipherStream.SetPosition(at + member.mHeader.GetLength());
    return DecompressMember(member.mHeader, mCompress, mCipherStream, output, progress);
}

CErrorState CFSImage::ReadStoredData(CStream& file, const SMemberInfo& member, std::vector<uint8_t>& stored,
                                      IFSProgress& progress)
{
    stored.clear();
    const uint64_t size = member.mHeader.GetStoredSize();
    if (size > FS_DATA_PIECE_SIZE)
        return CErrorState(eQvtError_InvalidArgument);
    if (CErrorState error = progress.UpdateProgress(FS_PROGRESS_MEMBER, "", 0, 0); error.IsError())
        return error;
    if (size == 0)
        return {};
    const SMemberInfo* previous = member.Previous();
    const uint64_t at = previous != nullptr ? previous->mHeader.GetLink() : mMainHeaderEx.GetLink();
    const CLentStream lent(mCipherStream, file);
    mCipherStream.SetPosition(at + member.mHeader.GetLength());
    stored.resize(size);
    uint32_t moved = 0;
    CErrorState error = mCipherStream.Read(static_cast<uint32_t>(size), stored.data(), moved);
    // Stored bytes the file does not hold: the archive ends early.
    if (error.IsntError() && moved != size)
        error = kMalformed;
    if (error.IsntError())
        error = progress.UpdateProgress(FS_PROGRESS_MEMBER, "", 100, 0);
    if (error.IsError())
        stored.clear();
    return error;
}

CErrorState CFSImage::DecompressMember(const CFSMemberHeader& member, CCompressContext& compress,
                                       CStream& cipher, CStream& output, IFSProgress& progress)
{
    const uint64_t stored = member.GetStoredSize();
    const uint64_t size = member.GetUncompressedSize();
    if (CErrorState error = progress.UpdateProgress(FS_PROGRESS_MEMBER, "", 0, 0); error.IsError())
        return error;
    if (CErrorState error = compress.ResetStream(); error.IsError())
        return error;
    // Nothing stored: an empty file (or a folder).
    if (stored == 0)
        return size == 0 ? progress.UpdateProgress(FS_PROGRESS_MEMBER, "", 100, 0) : kMalformed;

    // Pieces no bigger than the member needs: most members are small, and
    // the buffers are cleared when made. The output has room for a byte
    // more than the member's size, so that a stream that would pass it
    // shows (taken before the byte is added: a header may claim any size).
    CArray<uint8_t> input;
    CArray<uint8_t> inflated;
    const auto outputRoom = static_cast<uint32_t>(std::min<uint64_t>(size, FS_DATA_PIECE_SIZE - 1) + 1);
    if (CErrorState error = input.SetSize(static_cast<uint32_t>(std::min<uint64_t>(stored, FS_DATA_PIECE_SIZE)));
        error.IsError())
        return error;
    if (CErrorState error = inflated.SetSize(outputRoom); error.IsError())
        return error;

    CCRC32 crc;
    uint64_t remaining = stored; // stored bytes not yet read
    uint64_t room = size;        // output the header still allows
    const uint8_t* next = input.Data();
    uint32_t pending = 0;  // input bytes not yet taken by the decompressor
    uint32_t produced = 0; // output bytes not yet written
    // Writes the output made so far, unless it would pass the member's size.
    auto writeProduced = [&]() -> CErrorState {
        if (produced == 0)
            return {};
        if (produced > room)
            return kMalformed;
        crc.Update(inflated.Data(), produced);
        room -= produced;
        const uint32_t count = produced;
        produced = 0;
        return output.Write(count, inflated.Data());
    };

    do {
        if (CErrorState error = writeProduced(); error.IsError())
            return error;
        if (pending == 0 && remaining != 0) {
            const auto piece = static_cast<uint32_t>(std::min<uint64_t>(remaining, FS_DATA_PIECE_SIZE));
            uint32_t moved = 0;
            if (CErrorState error = cipher.Read(piece, input.Data(), moved); error.IsError())
                return error;
            // Stored bytes the file does not hold: the archive ends early.
            if (moved != piece)
                return kMalformed;
            remaining -= piece;
            next = input.Data();
            pending = piece;
            if (CErrorState error = progress.UpdateProgress(FS_PROGRESS_MEMBER, "", Percent(stored - remaining, stored), 0);
                error.IsError())
                return error;
        }
        // Finish once every stored byte has been read.
        if (CErrorState error = compress.StreamUncompress(inflated.Data(), outputRoom, produced, next,
                                                          pending, remaining == 0);
            error.IsError())
            return error;
    } while (!compress.IsStreamEnd());

    // The zlib stream must end exactly with the stored bytes, and give the
    // header's size and CRC-32.
    if (remaining != 0 || pending != 0)
        return kMalformed;
    if (CErrorState error = writeProduced(); error.IsError())
        return error;
    if (room != 0 || crc.Value() != member.GetCRC32())
        return kMalformed;
    return progress.UpdateProgress(FS_PROGRESS_MEMBER, "", 100, 0);
}

} // namespace Qvt
