// Writing a laid-out image: the fragments front to back in whole sectors,
// the directory records of both hierarchies, and the file data with its
// progress reports.
#include <cstring>
#include <memory>
#include <new>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoJoliet.h"
#include "QvtCoreDLL/IsoBuilder/IsoLayout.h"
#include "QvtCoreDLL/IsoBuilder/IsoRefusals.h"

namespace Qvt {
namespace {

// File data goes out in pieces of this size.
constexpr uint32_t kChunkBytes = 32768;

// Writes a laid-out image front to back through IsoLayout, each piece as whole 2048-byte sectors,
// while mWritten counts the sectors already out. WriteJolietDescriptor builds its sector from
// mPrimary, so the primary descriptor must be written first. Directory and file writers assert or
// check that mWritten equals the extent the layout gave them, so the writers must run in layout
// order. Path tables, the directory tree and the file list are released once their sectors are
// written, so FreeDirectoryTree belongs after both directory passes and before nothing that still
// reads the tree.
void SizeBuffer(CArray<uint8_t>& buffer, uint32_t bytes)
{
    const CErrorState error = buffer.SetSize(bytes);
    if (error.IsError())
        throw CComboError(error);
    // The zero fill leaves the gaps between records, each padding byte and each sector's tail as
    // 0x00.
    std::memset(buffer.Data(), 0, bytes);
}

// A record may not cross a sector's end, nor end on it: when it would, it
// starts the next sector.
uint32_t RecordPosition(uint32_t position, uint32_t recordLength)
{
    // Example: at 2014 a 34-byte record would end exactly at 2048, so it moves to 2048; at 2000 it
    // stays, ending at 2034.
    if (position % kIsoSectorBytes + recordLength >= kIsoSectorBytes)
        return (position / kIsoSectorBytes + 1) * kIsoSectorBytes;
    return position;
}

} // namespace

void IsoLayout::WriteSectors(CStream& stream, uint8_t* data, uint32_t bytes)
{
    // Only whole sectors may go out, as mWritten counts sectors and every later extent check
    // compares against it.
    QVT_ASSERT(bytes % kIsoSectorBytes == 0);
    stream.Write(data, bytes);
    mWritten += bytes / kIsoSectorBytes;
}

int IsoLayout::Percent() const
{
    // The product is taken in 64 bits so that mWritten * 100 cannot wrap; 300 of 1200 sectors
    // gives 25.
    return static_cast<int>(uint64_t{mWritten} * 100 / mSectors);
}

// ---- System area, descriptors, path tables ---------------------------------

void IsoLayout::WriteInitialPadding(CStream& stream)
{
    IsoSector zeros{};
    for (uint32_t i = 0; i < kSystemAreaSectors; ++i)
        WriteSectors(stream, zeros, sizeof(zeros));
}

void IsoLayout::WriteTrailingPadding(CStream& stream)
{
    IsoSector zeros{};
    for (uint32_t i = 0; i < mTrailingPadding; ++i)
        WriteSectors(stream, zeros, sizeof(zeros));
}

void IsoLayout::WritePrimaryDescriptor(CStream& stream)
{
    // The time comes from the builder's seams, so a test can give a fixed clock.
    const IsoLocalDate now = mBuilder.LocalDate(mBuilder.Seams().clock());
    const CString& volume = mBuilder.VolumeIdentifier();
    IsoPrimaryDescriptor(Facts(mPathTables, mBuilder.PathTableSize(), mRootRecord), TotalSectors(),
                         {volume.Text(), volume.Length()}, now, mPrimary);
    // The sector stays in mPrimary because the Joliet descriptor is made from it.
    WriteSectors(stream, mPrimary, sizeof(mPrimary));
}

void IsoLayout::WriteJolietDescriptor(CStream& stream)
{
    IsoSector joliet;
    IsoJolietDescriptor(mPrimary, Facts(mJolietPathTables, mBuilder.JolietPathTableSize(), mJolietRootRecord), joliet);
    WriteSectors(stream, joliet, sizeof(joliet));
}

void IsoLayout::WriteTerminator(CStream& stream)
{
    IsoSector terminator;
    IsoTerminator(terminator);
    WriteSectors(stream, terminator, sizeof(terminator));
}

void IsoLayout::WriteVersionBlock(CStream& stream)
{
    IsoSector zeros{};
    WriteSectors(stream, zeros, sizeof(zeros));
}

void IsoLayout::WritePathTables(CStream& stream)
{
    WriteSectors(stream, mPathTables.l.Data(), mPathTables.l.Size());
    WriteSectors(stream, mPathTables.m.Data(), mPathTables.m.Size());
    // Releasing after the write frees the tables' memory before the larger passes that follow.
    mPathTables.l.Release();
    mPathTables.m.Release();
}

void IsoLayout::WriteJolietPathTables(CStream& stream)
{
    WriteSectors(stream, mJolietPathTables.l.Data(), mJolietPathTables.l.Size());
    WriteSectors(stream, mJolietPathTables.m.Data(), mJolietPathTables.m.Size());
    mJolietPathTables.l.Release();
    mJolietPathTables.m.Release();
}

// ---- Directories -----------------------------------------------------------

void IsoLayout::WriteDirectories(CStream& stream)
{
    IsoForEachDirectory(mBuilder.Root(), [&](const IsoDirectory* directory) {
        if (!directory->IsHiddenFromIso())
            IsoWriteDirectory(stream, directory);
    });
}

void IsoLayout::WriteJolietDirectories(CStream& stream)
{
    IsoForEachDirectory(mBuilder.Root(), [&](const IsoDirectory* directory) {
        if (!directory->IsHiddenFromJoliet())
            IsoWriteJolietDirectory(stream, directory);
    });
}

void IsoLayout::IsoWriteDirectory(CStream& stream, const IsoDirectory* directory)
{
    // The layout's extents must have been given in the same IsoForEachDirectory order used to
    // write.
    QVT_ASSERT(mWritten == directory->extent);
    const uint32_t bytes = IsoWholeSectors(directory->size);
    CArray<uint8_t> buffer;
    SizeBuffer(buffer, bytes);
    uint32_t position = 0;
    for (const IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
        if (entry->IsHiddenFromIso())
            continue;
        const uint32_t length = entry->record.length;
        position = RecordPosition(position, length);
        QVT_ASSERT(position + length <= bytes);
        // Only the fixed part and the identifier are copied; the record's length, not this count,
        // moves the position.
        std::memcpy(buffer.Data() + position, &entry->record, kIsoRecordFixedBytes + entry->record.identifierLength);
        position += length; // an even identifier is followed by one 0x00
    }
    WriteSectors(stream, buffer.Data(), bytes);
}

void IsoLayout::IsoWriteJolietDirectory(CStream& stream, const IsoDirectory* directory)
{
    QVT_ASSERT(mWritten == directory->jolietExtent);
    const uint32_t bytes = IsoWholeSectors(directory->jolietSize);
    CArray<uint8_t> buffer;
    SizeBuffer(buffer, bytes);
    uint32_t position = 0;
    for (const IsoDirEntry* entry = directory->jolietEntries; entry != nullptr; entry = entry->jolietNext) {
        if (entry->IsHiddenFromJoliet())
            continue;
        // A folder moved for depth shows here, through its copy.
        const IsoDirEntry* shown = entry;
        // A relocated entry takes its fixed fields from the moved folder's own entry, so the
        // Joliet record describes the copy.
        if (entry->IsRelocated()) {
            const IsoDirectory* moved = DirectoryBehind(entry);
            if (moved == nullptr)
                throw ISOException(eIsoFailure_NoRelocatedCopy);
            shown = moved->self;
        }
        const uint32_t length = entry->jolietRecordLength;
        position = RecordPosition(position, length);
        QVT_ASSERT(position + length <= bytes);
        uint8_t* record = buffer.Data() + position;
        std::memcpy(record, &shown->record, kIsoRecordFixedBytes);
        // The ISO 9660 length copied above differs from the Joliet one, so it is overwritten.
        record[Iso9660::Record::kLength] = static_cast<uint8_t>(length);

        const IsoDirectory* target = nullptr;
        if (entry->IsDot())
            target = directory;
        else if (entry->IsDotDot())
            target = JolietParent(directory);
        else if (shown->IsDirectory() && (target = DirectoryBehind(shown)) == nullptr)
            throw ISOException(eIsoFailure_NoJolietDirectory);
        // Only directories get Joliet extents and sizes; a file keeps the extent and length copied
        // from its ISO 9660 record, so both hierarchies point at the same file data.
        if (target != nullptr) {
            IsoPutBoth32(record + Iso9660::Record::kExtent, target->jolietExtent);
            IsoPutBoth32(record + Iso9660::Record::kDataLength, IsoWholeSectors(target->jolietSize));
        }

        if (entry->IsDotOrDotDot()) {
            record[Iso9660::Record::kIdentifierLength] = 1;
            // "." and ".." are written as the single bytes 0x00 and 0x01, as in the ISO 9660
            // hierarchy.
            record[Iso9660::Record::kIdentifier] = entry->IsDot() ? 0x00 : 0x01;
        } else {
            uint8_t name[2 * kIsoJolietNameMax];
            const size_t nameBytes = IsoJolietIdentifier(entry->Name(), name);
            // The length set when the tree was finished is 34 plus the name bytes; a
            // five-character name gives 10 bytes and a 44-byte record.
            QVT_ASSERT(kIsoRecordFixedBytes + 1 + nameBytes == length);
            record[Iso9660::Record::kIdentifierLength] = static_cast<uint8_t>(nameBytes);
            std::memcpy(record + Iso9660::Record::kIdentifier, name, nameBytes);
        }
        position += length;
    }
    WriteSectors(stream, buffer.Data(), bytes);
}

void IsoLayout::FreeDirectoryTree(CStream&)
{
    // The stream is unused; the lookup from entries to directories is cleared along with the tree
    // it was built for.
    mDirectoryBehind.clear();
    mBuilder.FreeTree();
}

// ---- File data -------------------------------------------------------------

void IsoLayout::IsoWriteFiles(CStream& stream)
{
    // The chunk buffer is made only when files remain, and released once all are copied.
    if (mFilesWritten < mFiles.size())
        SizeBuffer(mChunk, kChunkBytes);
    for (; mFilesWritten < mFiles.size(); ++mFilesWritten)
        IsoWriteFileData(stream, mFiles[mFilesWritten]);
    mFiles.clear();
    mFilesWritten = 0;
    mChunk.Release();
}

// Reports a file that cannot go into the image, and ends the write.
void IsoLayout::FailFile(const std::string& message, CErrorState error)
{
    // The message goes out as a progress report of kind 3 before the error ends the write.
    mBuilder.ReportProgress(3, Percent(), message);
    throw CComboError(error);
}

// Copies one file, exactly the size it had when it entered the tree: a file
// that has changed size since would give an image whose records do not match
// its data, so the change ends the write.
void IsoLayout::IsoWriteFileData(CStream& stream, const IsoWriteItem& item)
{
    // A file must begin at the sector the layout gave it, or the records would point at the wrong
    // data.
    if (mWritten != item.firstSector)
        throw ISOException(eIsoFailure_FileOutOfPlace);
    const std::string& path = item.sourcePath;
    mBuilder.ReportProgress(1, Percent(), IsoForDisplay(path));

    int error = 0;
    const std::unique_ptr<IsoSourceFile> file = mBuilder.Seams().files->Open(path, error);
    if (!file)
        FailFile(IsoMessageOpenFailed(path), {eQvtError_FileOpen, Win32::Win32ErrorFromErrno(error)});
    // The size is compared with the one recorded when the file entered the tree, before copying
    // and again after the last chunk.
    const auto checkSize = [&] {
        uint64_t size = 0;
        if (!file->Size(size, error))
            FailFile(IsoMessageReadFailed(path), {eQvtError_FileRead, Win32::Win32ErrorFromErrno(error)});
        if (size != item.size)
            FailFile(IsoMessageModified(path), {eQvtError_FileRead, 0});
    };
    checkSize();

    uint32_t remaining = item.size;
    while (remaining > 0) {
        const uint32_t wanted = remaining < kChunkBytes ? remaining : kChunkBytes;
        // Only the last piece can be short: 5000 remaining bytes give a 6144-byte chunk whose
        // bytes 5000 to 6143 are zeroed.
        const uint32_t chunk = IsoWholeSectors(wanted);
        uint8_t* data = mChunk.Data();
        std::memset(data + wanted, 0, chunk - wanted);
        // Read may return fewer bytes than asked, so it repeats until the piece is full; an end of
        // file before then means the file shrank.
        for (uint32_t got = 0; got < wanted;) {
            const int64_t done = file->Read(data + got, wanted - got, error);
            if (done < 0)
                FailFile(IsoMessageReadFailed(path), {eQvtError_FileRead, Win32::Win32ErrorFromErrno(error)});
            if (done == 0)
                FailFile(IsoMessageModified(path), {eQvtError_FileRead, 0}); // shorter than recorded
            got += static_cast<uint32_t>(done);
        }
        // wanted equals remaining only for the last piece, so the size is checked once more just
        // after the final read.
        if (wanted == remaining)
            checkSize(); // grown while it was copied
        WriteSectors(stream, data, chunk);
        remaining -= wanted;
        // An empty message reports progress per chunk without naming the file again.
        mBuilder.ReportProgress(1, Percent(), "");
    }
}

} // namespace Qvt
