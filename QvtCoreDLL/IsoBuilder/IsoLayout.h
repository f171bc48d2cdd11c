// The layout of a finished tree and the image it gives: a fixed sequence of
// fragments (system area, descriptors, both pairs of path tables, both
// directory hierarchies, file data), each with its first sector, so that the
// image size is known before anything is written and the image is written
// front to back without seeking.
//
// Failures are raised as IsoBuilder.h describes; the write also lets every
// exception of the output stream pass, and ends with Qvt::CComboError when a
// file cannot be opened (-99993) or read (-99992), or changed size since it
// entered the image (-99992), after reporting it (kind 3).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/QvtArray.h"
#include "Base/QvtMemory.h"
#include "QvtCoreDLL/ImageWrite/IsoStream.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoDescriptors.h"

namespace Qvt {

// Sectors that `bytes` take, a started one counting whole.
constexpr uint64_t IsoSectorsOf(uint64_t bytes)
{
    return (bytes + kIsoSectorBytes - 1) / kIsoSectorBytes;
}

// A directory's data length: its records' bytes in whole sectors.
constexpr uint32_t IsoWholeSectors(uint32_t bytes)
{
    return static_cast<uint32_t>(IsoSectorsOf(bytes) * kIsoSectorBytes);
}

// A file whose data the image holds: where it comes from and where it goes.
struct IsoWriteItem {
    std::string sourcePath;
    uint32_t firstSector;
    uint32_t size; // bytes, taken when the file entered the tree
};

class IsoLayout : public CHeapObject {
public:
    // Works on `builder`'s finished tree (IsoBuilder::FinishTree).
    explicit IsoLayout(IsoBuilder& builder) : mBuilder(builder) {}
    ~IsoLayout() = default;
    IsoLayout(const IsoLayout&) = delete;
    IsoLayout& operator=(const IsoLayout&) = delete;

    // Gives the root its "." as its own entry, every fragment, directory and
    // file its sectors, and builds the path tables and root records. A
    // layout of more than 2^32 - 1 sectors is refused.
    void Build();

    // The image size in 2048-byte sectors.
    uint32_t TotalSectors() const { return static_cast<uint32_t>(mSectors); }

    // Writes the whole image into `stream` in whole sectors, reporting the
    // progress of the file data. Frees the tree on the way (only once the
    // directories are out), so it runs once per layout.
    void Write(CStream& stream);

    // The fragments in image order.
    static constexpr size_t kFragmentCount = 12;
    const char* FragmentName(size_t index) const;
    uint32_t FragmentFirstSector(size_t index) const { return mFirstSectors[index]; }
    // The files still to write, in sector order.
    const std::vector<IsoWriteItem>& FilesToWrite() const { return mFiles; }
    uint32_t SectorsWritten() const { return mWritten; }

private:
    static constexpr uint32_t kSystemAreaSectors = 16;
    // Zeros after the last directory when no file data follows it: readers
    // (xorriso among them) read a block beyond a directory, and images of
    // mkisofs-style tools never end on one; they pad 150 sectors.
    static constexpr uint32_t kTrailingPaddingSectors = 150;
    static constexpr size_t kFileDataFragment = 10;
    static constexpr size_t kTrailingPaddingFragment = 11;
    static_assert(kTrailingPaddingFragment + 1 == kFragmentCount, "the padding is the last fragment");
    struct Fragment;
    static const Fragment kFragments[kFragmentCount];

    // A path-table pair: its sectors, first sector and both tables.
    struct PathTables {
        uint32_t sectors = 0;
        uint32_t lSector = 0;
        CArray<uint8_t> l;
        CArray<uint8_t> m;
    };

    void Advance(uint64_t sectors);

    // Size operations: each takes sectors from the counter.
    void SizeInitialPadding();
    void SizeOneSector();
    void SizePathTables();
    void SizeJolietPathTables();
    void IsoAssignDirectoryExtents();
    void IsoAssignJolietDirectoryExtents();

    // Generate operations, once every size is known.
    void GenerateRootRecord();
    void GenerateJolietRootRecord();
    void IsoBuildPathTables();
    void IsoBuildJolietPathTables();
    void IsoAssignFileExtents();
    void SizeTrailingPadding();

    // Write operations.
    void WriteInitialPadding(CStream& stream);
    void WritePrimaryDescriptor(CStream& stream);
    void WriteJolietDescriptor(CStream& stream);
    void WriteTerminator(CStream& stream);
    void WriteVersionBlock(CStream& stream);
    void WritePathTables(CStream& stream);
    void WriteJolietPathTables(CStream& stream);
    void WriteDirectories(CStream& stream);
    void WriteJolietDirectories(CStream& stream);
    void FreeDirectoryTree(CStream& stream);
    void IsoWriteFiles(CStream& stream);
    void WriteTrailingPadding(CStream& stream);

    void IsoWriteDirectory(CStream& stream, const IsoDirectory* directory);
    void IsoWriteJolietDirectory(CStream& stream, const IsoDirectory* directory);
    void IsoWriteFileData(CStream& stream, const IsoWriteItem& item);
    void WriteSectors(CStream& stream, uint8_t* data, uint32_t bytes);
    int Percent() const;
    [[noreturn]] void FailFile(const std::string& message, CErrorState error);

    // The directory that stands behind a directory record, and for a
    // relocated record, the directory its copy stands for.
    IsoDirectory* DirectoryBehind(const IsoDirEntry* entry) const;
    const IsoDirectory* JolietParent(const IsoDirectory* directory) const;

    IsoHierarchyFacts Facts(const PathTables& tables, uint32_t size, const IsoRootRecordBytes& root) const;

    IsoBuilder& mBuilder;
    uint64_t mSectors = 0; // the sector counter; the image size once laid out
    uint32_t mDirectoryCount = 0;       // directories of each hierarchy
    uint32_t mJolietDirectoryCount = 0;
    std::array<uint32_t, kFragmentCount> mFirstSectors{};
    uint32_t mTrailingPadding = 0; // sectors
    PathTables mPathTables;
    PathTables mJolietPathTables;
    IsoRootRecordBytes mRootRecord{};
    IsoRootRecordBytes mJolietRootRecord{};
    IsoSector mPrimary{};
    std::unordered_map<const IsoDirEntry*, IsoDirectory*> mDirectoryBehind;
    std::vector<IsoWriteItem> mFiles;
    size_t mFilesWritten = 0;
    CArray<uint8_t> mChunk; // file data on its way to the stream
    uint32_t mWritten = 0; // sectors written
    bool mWriteStarted = false;
};

} // namespace Qvt
