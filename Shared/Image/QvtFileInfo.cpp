/*
 * Serialises and manages the data-file entries of a file image. Each CQvtFileInfo stores one data
 * file's stream position, stream length and path as a record. CQvtFileInfoSet keeps these entries
 * in stream order in one array. Its lookup binary-searches the entries by where they end, and Read
 * and Write loop over that lookup, so a transfer that crosses file boundaries goes piece by piece
 * to each entry's own Read or Write. The set keeps two pairs of count and size: the exported pair
 * and the Max pair, which covers every entry laid out at creation. TrimToStreamSize brings the two
 * pairs back together once a new image is written.
 */
#include "Shared/Image/QvtFileInfo.h"

#include <algorithm>
#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/Image/InfoRecord.h"
#include "Shared/Image/RecordList.h"

namespace Qvt {

// ---- CQvtFileInfo ---------------------------------------------------------

CQvtFileInfo::CQvtFileInfo()
{
    // A failure while constructing the file or path member, such as running out of memory for the
    // path, is kept here because a constructor cannot return it.
    KeepFirstError(mFile);
    KeepFirstError(mPath);
}

CErrorState CQvtFileInfo::SetPath(const char* path)
{
    QVT_ASSERT(path);
    // The stored name length is a u16 that counts the NUL, so 0xFFFE characters plus the NUL is
    // the most that fits; the check comes before SetText, so a rejected path leaves the old one.
    if (std::strlen(path) > kMaxPathLength)
        return CErrorState(eQvtError_InvalidArgument);
    return mPath.SetText(path);
}

CErrorState CQvtFileInfo::GetFileSize(uint64_t* size)
{
    QVT_ASSERT(IsOpened());
    return mFile.GetSize(size);
}

// u32 record size, u64 stream position, u64 stream length, u16 name length
// with its NUL, then the name from byte 22 on.
struct CQvtFileInfo::Layout {
    // Only position (byte 4) and length (byte 12) go through the generic field helpers; the name
    // length and the name vary in size and are handled by hand.
    static constexpr SInfoField<CQvtFileInfo> kFields[] = {
        Field<&CQvtFileInfo::mStreamPosition>(4),
        Field<&CQvtFileInfo::mStreamLength>(12),
    };
    static constexpr uint32_t kNameLengthAt = 20;
    // The generic fields must end before the name length, and the name length must fill the last
    // two bytes of the 22-byte fixed part; moving an offset breaks the build, not the format.
    static_assert(FieldsEnd(kFields) <= kNameLengthAt && kNameLengthAt + 2 == kFixedSize);
};

CErrorState CQvtFileInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.Open(kFixedSize);
    if (error.IsError())
        return error;
    const uint16_t nameLength = reader.U16(Layout::kNameLengthAt);
    // The stored size must equal the fixed part plus the name, rounded up to 16: a name length of
    // 11 gives 22 + 11 = 33, so 48; the 64-bit sum cannot wrap.
    error = reader.ExpectSize(RoundRecordSize(uint64_t{kFixedSize} + nameLength));
    if (error.IsError())
        return error;

    // The name holds exactly one NUL, as its last byte.
    if (error = reader.Text(kFixedSize, nameLength, true, mPath); error.IsError())
        return error;
    // Fields are read only after the size check and the name have passed, so a record rejected by
    // those checks leaves position and length as they were.
    ReadFields(reader, Layout::kFields, *this);
    reader.Close();
    return {};
}

CErrorState CQvtFileInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    // The +1 counts the terminating NUL, which DoImport requires as the name's last byte.
    const uint32_t nameLength = mPath.Length() + 1;
    QVT_ASSERT(nameLength <= kMaxPathLength + 1);
    return ExportSizedRecord(DoGetSizeForExport(), Layout::kFields, *this, buffer, bufferLength, used,
                             [&](CInfoWriter& writer) {
                                 writer.PutU16(Layout::kNameLengthAt, static_cast<uint16_t>(nameLength));
                                 // Length()+1 bytes of the text are copied, so the NUL lands in
                                 // the record.
                                 writer.PutBytes(kFixedSize, mPath.Text(), nameLength);
                             });
}

uint32_t CQvtFileInfo::DoGetSizeForExport() const
{
    // Must match what DoExport writes and DoImport expects: a 5-character path gives 22 + 6 = 28,
    // rounded up to 32.
    return static_cast<uint32_t>(RoundRecordSize(uint64_t{kFixedSize} + mPath.Length() + 1));
}

void CQvtFileInfo::DoClear()
{
    ClearFields(Layout::kFields, *this);
    // The max size is not a stored field, so ClearFields does not reset it.
    mFileMaxSize = 0;
    if (IsOpened())
        IgnoreError(mFile.Close(), "the record is cleared whatever the close says");
    mPath.Clear();
}

// ---- CQvtFileInfoSet ------------------------------------------------------

namespace {
constexpr uint32_t kInitialFileInfoCapacity = 3;
}

CQvtFileInfoSet::CQvtFileInfoSet()
{
    // A failed initial sizing is kept in the error state, as in CQvtFileInfo's constructor.
    KeepFirstError(mFileInfos.SetSize(kInitialFileInfoCapacity));
}

CQvtFileInfoSet::~CQvtFileInfoSet()
{
    static_cast<void>(CloseFiles());
}

CErrorState CQvtFileInfoSet::AddFileInfo(uint64_t length, CQvtFileInfo** fileInfo)
{
    QVT_ASSERT(fileInfo);
    *fileInfo = nullptr;
    // The array grows before any count changes, so a failure leaves the set as it was.
    if (CErrorState error = mFileInfos.SetSize(mFileInfoCount + 1); error.IsError())
        return error;
    CQvtFileInfo& added = mFileInfos[mFileInfoCount];
    added.mOwner = this;
    // The new piece starts where the stream now ends: adding 100 and then 50 bytes gives positions
    // 0 and 100 and a total of 150.
    added.mStreamPosition = mTotalFileStreamSize;
    // Setting both the max size and the length to `length` lets Write accept the whole piece from
    // the start.
    added.mFileMaxSize = length;
    added.mStreamLength = length;

    mFileInfoCount += 1;
    mTotalFileStreamSize += length;
    // The Max pair follows the live pair here; SetTotalFileStreamSize moves only the live size
    // afterwards.
    mMaxFileInfoCount = mFileInfoCount;
    mMaxTotalFileStreamSize = mTotalFileStreamSize;
    *fileInfo = &added;
    return {};
}

CQvtFileInfo& CQvtFileInfoSet::GetFileInfo(uint32_t index)
{
    QVT_ASSERT(index < FileInfoCount());
    return mFileInfos[index];
}

const CQvtFileInfo& CQvtFileInfoSet::GetFileInfo(uint32_t index) const
{
    QVT_ASSERT(index < FileInfoCount());
    return mFileInfos[index];
}

CErrorState CQvtFileInfoSet::OpenFiles(uint32_t openFlags)
{
    // Runs over every laid-out entry, not just the exported count. Already open files are skipped,
    // so a second call after a failure resumes where the first one stopped.
    for (uint32_t i = 0; i < mMaxFileInfoCount; ++i) {
        if (mFileInfos[i].IsOpened())
            continue;
        if (CErrorState error = mFileInfos[i].Open(openFlags); error.IsError())
            return error;
    }
    return {};
}

CErrorState CQvtFileInfoSet::CloseFiles()
{
    CErrorState last;
    for (uint32_t i = 0; i < mMaxFileInfoCount; ++i) {
        if (!mFileInfos[i].IsOpened())
            continue;
        if (CErrorState error = mFileInfos[i].Close(); error.IsError())
            last = error;
    }
    return last;
}

CErrorState CQvtFileInfoSet::Flush()
{
    CErrorState first;
    for (uint32_t i = 0; i < mMaxFileInfoCount; ++i) {
        if (!mFileInfos[i].IsOpened())
            continue;
        // Only the first failure is kept, though every open file is still flushed.
        if (CErrorState error = mFileInfos[i].Flush(); error.IsError() && first.IsntError())
            first = error;
    }
    return first;
}

CErrorState CQvtFileInfoSet::FindFileInfo(uint64_t streamPosition, uint32_t wanted,
                                          CQvtFileInfo** fileInfo, uint32_t* available)
{
    QVT_ASSERT(fileInfo && available);
    *fileInfo = nullptr;
    *available = 0;
    // Entries are contiguous and in stream order, so their ends rise: the
    // first entry that ends behind the position holds it.
    CQvtFileInfo* const first = mFileInfos.Data();
    // Searches every laid-out entry, so writes can reach files past the exported stream end while
    // an image is created.
    CQvtFileInfo* const last = first + mMaxFileInfoCount;
    // For pieces [0,100) and [100,150) at position 100, the first ends at 100 <= 100 and is passed
    // over, so the second is found.
    CQvtFileInfo* found = std::partition_point(first, last, [&](const CQvtFileInfo& entry) {
        return entry.StreamPosition() + entry.StreamLength() <= streamPosition;
    });
    // The position is at or past the end of the last laid-out entry.
    if (found == last)
        return CErrorState(eQvtError_EndOfStream);
    // At position 120 with 100 wanted, left is 150 - 120 = 30 and available is 30; taking the min
    // with `wanted` keeps the value within 32 bits.
    const uint64_t left = found->StreamPosition() + found->StreamLength() - streamPosition;
    *fileInfo = found;
    *available = static_cast<uint32_t>(std::min<uint64_t>(left, wanted));
    return {};
}

CErrorState CQvtFileInfoSet::Read(uint64_t streamPosition, uint32_t len, void* buffer)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (len != 0) {
        CQvtFileInfo* fileInfo;
        uint32_t piece;
        // Each pass is clipped to the entry holding the position: 60 bytes at 80 over [0,100) and
        // [100,150) take 20 bytes from the first file, then 40 from the second.
        CErrorState error = FindFileInfo(streamPosition, len, &fileInfo, &piece);
        if (error.IsError())
            return error;
        QVT_ASSERT(fileInfo);
        // The data files must have been opened, for example by OpenFiles, before any transfer.
        QVT_ASSERT(fileInfo->IsOpened());
        if (error = fileInfo->Read(streamPosition, piece, bytes); error.IsError())
            return error;
        streamPosition += piece;
        bytes += piece;
        len -= piece;
    }
    return {};
}

CErrorState CQvtFileInfoSet::Write(uint64_t streamPosition, uint32_t len, const void* buffer)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (len != 0) {
        CQvtFileInfo* fileInfo;
        uint32_t tmpLen;
        CErrorState error = FindFileInfo(streamPosition, len, &fileInfo, &tmpLen);
        if (error.IsError())
            return error;
        QVT_ASSERT(tmpLen <= len);
        QVT_ASSERT(fileInfo);
        QVT_ASSERT(fileInfo->IsOpened());
        // The entry's Write may raise its stream length when it writes past that length.
        if (error = fileInfo->Write(streamPosition, tmpLen, bytes); error.IsError())
            return error;
        streamPosition += tmpLen;
        bytes += tmpLen;
        len -= tmpLen;
    }
    return {};
}

void CQvtFileInfoSet::SetTotalFileStreamSize(uint64_t size)
{
    QVT_ASSERT(FileInfoCount() > 0);
    QVT_ASSERT(size > 0);
    // Only the live size moves; the Max size stays at the laid-out total, which TrimToStreamSize
    // compares against.
    mTotalFileStreamSize = size;
}

CErrorState CQvtFileInfoSet::TrimToStreamSize()
{
    QVT_ASSERT(FileInfoCount() > 0);
    QVT_ASSERT(mMaxFileInfoCount > 0);
    QVT_ASSERT(FileInfoCount() <= mMaxFileInfoCount);
    QVT_ASSERT(mMaxTotalFileStreamSize >= mTotalFileStreamSize);

    // Entries that start at or behind the stream's end hold nothing. The
    // counts change only once every surplus file is gone.
    uint32_t keptCount = mFileInfoCount;
    uint64_t usedFileInfoStreamSize = 0;
    // Walks the live entries: with three pieces of 100 and a total of 150, the third starts at 200
    // and is dropped, while the other two are kept; keptCount is 2 and used is 200.
    for (uint32_t i = mFileInfoCount; i-- > 0;) {
        if (mFileInfos[i].StreamPosition() >= mTotalFileStreamSize)
            keptCount -= 1;
        else
            usedFileInfoStreamSize += mFileInfos[i].StreamLength();
    }
    QVT_ASSERT(usedFileInfoStreamSize >= mTotalFileStreamSize);
    QVT_ASSERT(keptCount > 0);

    for (uint32_t i = keptCount; i < mMaxFileInfoCount; ++i) {
        CQvtFileInfo& dropped = mFileInfos[i];
        if (dropped.IsOpened()) {
            if (CErrorState error = dropped.Close(); error.IsError())
                return error;
        }
        // The dropped entry's own file object deletes its file by the stored path, after it has
        // been closed.
        if (CErrorState error = dropped.mFile.Delete(dropped.Path()); error.IsError())
            return error;
    }

    // The last kept file holds the stream's end; the files were written in
    // order, so it already ends there on disk.
    if (usedFileInfoStreamSize > mTotalFileStreamSize) {
        CQvtFileInfo& lastFileInfo = mFileInfos[keptCount - 1];
        QVT_ASSERT(usedFileInfoStreamSize >= lastFileInfo.StreamPosition());
        QVT_ASSERT(lastFileInfo.StreamLength() > usedFileInfoStreamSize - mTotalFileStreamSize);
        // In the example, used exceeds the total by 50, so the second entry shrinks from 100 to
        // 50.
        lastFileInfo.mStreamLength -= usedFileInfoStreamSize - mTotalFileStreamSize;
        QVT_ASSERT(lastFileInfo.mStreamLength <= lastFileInfo.mFileMaxSize);
    }

    mFileInfoCount = keptCount;
    mMaxFileInfoCount = keptCount;
    // Clear resets each dropped entry's fields, closes its file if it is still open and empties
    // its path.
    for (uint32_t i = keptCount; i < mFileInfos.Size(); ++i)
        mFileInfos[i].Clear();
    // Shrinking only gives storage back; when it cannot, the cleared entries
    // behind the count stay and are never reached.
    static_cast<void>(mFileInfos.SetSize(keptCount));
    return {};
}

// u32 record size, u32 entry count, u64 total stream size, 24 bytes of 0;
// then the entries.
struct CQvtFileInfoSet::Layout {
    // The count sits at byte 4 and the total stream size at byte 8; the rest of the 40 bytes up to
    // the entries is the layout's zero padding.
    static constexpr SInfoField<CQvtFileInfoSet> kFields[] = {
        Count<&CQvtFileInfoSet::mFileInfoCount>(4),
        Field<&CQvtFileInfoSet::mTotalFileStreamSize>(8),
    };
    static_assert(FieldsEnd(kFields) <= kRecordSize);
};

CErrorState CQvtFileInfoSet::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    uint64_t count = 0;
    // The fixed part fills the count and the total, and hands back the stored entry count.
    CErrorState error = ImportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used, &count);
    if (error.IsError())
        return error;
    // The count is checked against the buffer, with 32 bytes as the smallest entry, before the
    // array is sized to it.
    if (error = CheckRecordCount(buffer, bufferLength, used, count, CQvtFileInfo::kMinRecordSize); error.IsError())
        return error;
    if (error = mFileInfos.SetSize(static_cast<uint32_t>(count)); error.IsError())
        return error;
    mFileInfoCount = static_cast<uint32_t>(count);
    // Each imported entry is tied back to this set.
    error = ImportRecords(mFileInfos, mFileInfoCount, buffer, bufferLength, used,
                          [this](CQvtFileInfo& fileInfo, uint32_t) { fileInfo.mOwner = this; });
    if (error.IsError())
        return error;
    // An imported image has no surplus entries, so the Max pair equals the live pair, and the
    // entries' max sizes stay 0.
    mMaxFileInfoCount = mFileInfoCount;
    mMaxTotalFileStreamSize = mTotalFileStreamSize;
    return {};
}

CErrorState CQvtFileInfoSet::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = ExportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
    if (error.IsError())
        return error;
    // Only the live entries are exported, never the surplus ones of a creation in progress.
    return ExportRecords(mFileInfos, mFileInfoCount, buffer, bufferLength, used);
}

uint32_t CQvtFileInfoSet::DoGetSizeForExport() const
{
    return kRecordSize + RecordsExportSize(mFileInfos, mFileInfoCount);
}

CErrorState CQvtFileInfoSet::DoValidate() const
{
    // The entries cut the stream into consecutive pieces from position 0 on;
    // lookups and the reads' bounds rely on it.
    uint64_t next = 0;
    for (uint32_t i = 0; i < mFileInfoCount; ++i) {
        const CQvtFileInfo& entry = mFileInfos[i];
        // Lengths 100 and 50 require positions 0 and 100; the overflow test keeps `next` from
        // wrapping.
        if (entry.StreamPosition() != next || entry.StreamLength() > UINT64_MAX - next)
            return CErrorState(eQvtError_ImageCorrupt);
        next += entry.StreamLength();
        if (CErrorState error = entry.Validate(); error.IsError())
            return error;
    }
    return {};
}

void CQvtFileInfoSet::DoClear()
{
    ClearFields(Layout::kFields, *this);
    mMaxFileInfoCount = 0;
    mMaxTotalFileStreamSize = 0;
    // Unlike TrimToStreamSize, this frees the entries' storage.
    mFileInfos.Release();
}

} // namespace Qvt
