/*
 * Lays out and writes an ISO 9660 image with a Joliet hierarchy by walking one fixed table of
 * fragments several times. Build's first pass runs each fragment's size operation, which moves the
 * sector counter on, and notes where each fragment starts. Its second pass runs the generate
 * operations, which need extents that only later fragments assign. Write then runs every
 * fragment's write operation in the same order and checks that each one starts exactly where the
 * layout put it. mDirectoryBehind is filled while directory extents are assigned and read when
 * file extents are assigned.
 */
#include "QvtCoreDLL/IsoBuilder/IsoLayout.h"

#include <new>

#include "Base/QvtAssert.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoRefusals.h"

namespace Qvt {
namespace {

// The largest count a 32-bit sector number holds; Advance checks the 64-bit counter against it.
constexpr uint64_t kLargestImage = 0xFFFFFFFF; // sectors

// One table of a pair takes its size in whole sectors, raised to an even
// count.
uint32_t PathTableSectors(uint32_t bytes)
{
    // With 2048-byte sectors, 5000 bytes take 3 sectors, raised to 4; 3000 bytes take 2 and stay
    // 2.
    const uint32_t sectors = static_cast<uint32_t>(IsoSectorsOf(bytes));
    return sectors + (sectors & 1);
}

} // namespace

// One row of the fragment table. Build skips a null size or generate operation, but Write calls
// write for every row, so every row must have one.
struct IsoLayout::Fragment {
    const char* name;
    void (IsoLayout::*size)();
    void (IsoLayout::*generate)();
    void (IsoLayout::*write)(CStream&);
};

// The row order is the image order. kFileDataFragment (10) and kTrailingPaddingFragment (11) index
// this table, so any reordering must keep them in step.
const IsoLayout::Fragment IsoLayout::kFragments[kFragmentCount] = {
    {"Initial padding", &IsoLayout::SizeInitialPadding, nullptr, &IsoLayout::WriteInitialPadding},
    {"Primary Volume Descriptor", &IsoLayout::SizeOneSector, &IsoLayout::GenerateRootRecord,
     &IsoLayout::WritePrimaryDescriptor},
    {"Joliet Volume Descriptor", &IsoLayout::SizeOneSector, &IsoLayout::GenerateJolietRootRecord,
     &IsoLayout::WriteJolietDescriptor},
    {"End Volume Descriptor", &IsoLayout::SizeOneSector, nullptr, &IsoLayout::WriteTerminator},
    {"Version block", &IsoLayout::SizeOneSector, nullptr, &IsoLayout::WriteVersionBlock},
    {"Path table", &IsoLayout::SizePathTables, &IsoLayout::IsoBuildPathTables, &IsoLayout::WritePathTables},
    {"Joliet path table", &IsoLayout::SizeJolietPathTables, &IsoLayout::IsoBuildJolietPathTables,
     &IsoLayout::WriteJolietPathTables},
    {"Directory tree", &IsoLayout::IsoAssignDirectoryExtents, nullptr, &IsoLayout::WriteDirectories},
    {"Joliet directory tree", &IsoLayout::IsoAssignJolietDirectoryExtents, nullptr,
     &IsoLayout::WriteJolietDirectories},
    {"Directory tree cleanup", nullptr, nullptr, &IsoLayout::FreeDirectoryTree},
    {"File data", nullptr, &IsoLayout::IsoAssignFileExtents, &IsoLayout::IsoWriteFiles},
    // Sized once the file data is: it follows it.
    {"Trailing padding", nullptr, &IsoLayout::SizeTrailingPadding, &IsoLayout::WriteTrailingPadding},
};

const char* IsoLayout::FragmentName(size_t index) const
{
    return kFragments[index].name;
}

void IsoLayout::Build()
{
    IsoDirectory* root = mBuilder.Root();
    // Build needs a finished tree whose root lists "." first.
    QVT_ASSERT(root != nullptr && root->entries != nullptr && root->entries->IsDot()); // a finished tree
    try {
        // The root's "." stands for it from now on (in its records and in
        // the path tables).
        root->self = root->entries;

        // SizeInitialPadding sets the counter to the system area rather than adding to it, so this
        // reset only matters before the first row.
        mSectors = 0;
        uint32_t* firstSector = mFirstSectors.data();
        for (const Fragment& fragment : kFragments) {
            *firstSector++ = static_cast<uint32_t>(mSectors);
            if (fragment.size != nullptr)
                (this->*fragment.size)();
        }
        // This pass runs only once every size is known. For example, the primary root record (row
        // 1) needs the root extent, and row 7 assigns that extent.
        for (const Fragment& fragment : kFragments) {
            if (fragment.generate != nullptr)
                (this->*fragment.generate)();
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure becomes the product's out-of-memory error.
        throw CComboError(eQvtError_OutOfMemory);
    }
}

void IsoLayout::Write(CStream& stream)
{
    QVT_ASSERT(!mWriteStarted); // once per layout: the write frees the tree
    mWriteStarted = true;
    try {
        const uint32_t* firstSector = mFirstSectors.data();
        for (const Fragment& fragment : kFragments) {
            // Each write operation must emit exactly the sectors its fragment was sized for;
            // otherwise later fragments would land off their recorded sectors.
            QVT_ASSERT(mWritten == *firstSector++);
            (this->*fragment.write)(stream);
        }
        QVT_ASSERT(mWritten == mSectors);
    } catch (const std::bad_alloc&) {
        throw CComboError(eQvtError_OutOfMemory);
    }
}

// Sector numbers are 32 bits wide: an image that needs more is refused
// before any number wraps.
void IsoLayout::Advance(uint64_t sectors)
{
    // The counter is 64 bits wide, so adding even a huge file's sectors cannot wrap before this
    // check.
    mSectors += sectors;
    if (mSectors > kLargestImage)
        throw Ui::Exception(IsoMessageImageTooLarge());
}

IsoDirectory* IsoLayout::DirectoryBehind(const IsoDirEntry* entry) const
{
    const auto found = mDirectoryBehind.find(entry);
    return found != mDirectoryBehind.end() ? found->second : nullptr;
}

// The parent that the Joliet hierarchy shows: for a folder in the relocation
// folder, the directory that holds it at its first place.
const IsoDirectory* IsoLayout::JolietParent(const IsoDirectory* directory) const
{
    // The relocation folder itself, and any folder outside it, shows its real parent.
    if (directory->parent != mBuilder.RelocationDirectory() || directory == mBuilder.RelocationDirectory())
        return directory->parent;
    const IsoDirEntry* first = directory->self->relocatedFrom;
    if (first == nullptr)
        throw ISOException(eIsoFailure_NoRelocatedCopy);
    return first->owner;
}

// ---- Sizes -----------------------------------------------------------------

void IsoLayout::SizeInitialPadding()
{
    mSectors = kSystemAreaSectors;
}

void IsoLayout::SizeOneSector()
{
    Advance(1);
}

void IsoLayout::SizePathTables()
{
    // The pair is an L table at lSector followed by an M table of the same size, hence twice the
    // sectors.
    mPathTables.sectors = PathTableSectors(mBuilder.PathTableSize());
    mPathTables.lSector = static_cast<uint32_t>(mSectors);
    Advance(2 * uint64_t{mPathTables.sectors});
}

void IsoLayout::SizeJolietPathTables()
{
    mJolietPathTables.sectors = PathTableSectors(mBuilder.JolietPathTableSize());
    mJolietPathTables.lSector = static_cast<uint32_t>(mSectors);
    Advance(2 * uint64_t{mJolietPathTables.sectors});
}

// Every directory, parent before children, children in creation order, takes
// the next sectors. Also notes which directory stands behind each record.
void IsoLayout::IsoAssignDirectoryExtents()
{
    IsoDirectory* root = mBuilder.Root();
    const IsoDirectory* relocation = mBuilder.RelocationDirectory();
    // Directories are numbered from 1 in walk order, which makes the path-table index follow the
    // extent order.
    IsoForEachDirectory(root, [&](IsoDirectory* directory) {
        if (directory->self == nullptr)
            throw ISOException(eIsoFailure_NoOwnEntry);
        if (directory != root) {
            mDirectoryBehind.emplace(directory->self, directory);
            // A relocated folder is reachable through its record in the relocation folder and
            // through the record at its first place. Both records map to the same directory.
            if (directory->parent == relocation && directory != relocation) {
                if (directory->self->relocatedFrom == nullptr)
                    throw ISOException(eIsoFailure_NoRelocatedCopy);
                mDirectoryBehind.emplace(directory->self->relocatedFrom, directory);
            }
        }
        // A hidden directory stays in the map but takes no index and no sectors.
        if (directory->IsHiddenFromIso())
            return;
        directory->pathIndex = ++mDirectoryCount;
        // An extent that is already set is kept, but the counter still advances by the directory's
        // size.
        if (directory->extent == 0)
            directory->extent = static_cast<uint32_t>(mSectors);
        Advance(IsoSectorsOf(directory->size));
    });
}

void IsoLayout::IsoAssignJolietDirectoryExtents()
{
    IsoForEachDirectory(mBuilder.Root(), [&](IsoDirectory* directory) {
        if (directory->IsHiddenFromJoliet())
            return;
        directory->jolietPathIndex = ++mJolietDirectoryCount;
        if (directory->jolietExtent == 0)
            directory->jolietExtent = static_cast<uint32_t>(mSectors);
        Advance(IsoSectorsOf(directory->jolietSize));
    });
}

// ---- Generate --------------------------------------------------------------

void IsoLayout::GenerateRootRecord()
{
    const IsoDirectory* root = mBuilder.Root();
    IsoRootRecord(root->extent, IsoWholeSectors(root->size), mBuilder.LocalDate(mBuilder.RootDiskTime()), mRootRecord);
}

void IsoLayout::GenerateJolietRootRecord()
{
    const IsoDirectory* root = mBuilder.Root();
    IsoRootRecord(root->jolietExtent, IsoWholeSectors(root->jolietSize), mBuilder.LocalDate(mBuilder.RootDiskTime()),
                  mJolietRootRecord);
}

// Every record gets its first sector and data length; file data follows the
// directories, each file on sectors of its own, in the walk order of the
// directories and the ISO 9660 order of their entries.
void IsoLayout::IsoAssignFileExtents()
{
    IsoForEachDirectory(mBuilder.Root(), [&](IsoDirectory* directory) {
        for (IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
            // Records whose start sector is already set keep it.
            if (entry->startSector != 0)
                continue;
            if (entry->IsDot() || entry->IsDotDot()) {
                const IsoDirectory* target = entry->IsDot() ? directory : directory->parent;
                entry->SetExtent(target->extent);
                entry->SetDataLength(IsoWholeSectors(target->size));
            } else if (entry->IsDirectory()) {
                const IsoDirectory* behind = DirectoryBehind(entry);
                // A directory record must resolve to a directory that this one directly holds.
                if (behind == nullptr || behind->parent != directory)
                    throw ISOException(eIsoFailure_NoDirectory);
                entry->SetExtent(behind->extent);
                entry->SetDataLength(IsoWholeSectors(behind->size));
            } else {
                // An empty file gets the current sector as its extent, takes no sectors and is not
                // queued for writing.
                entry->SetExtent(static_cast<uint32_t>(mSectors));
                if (entry->dataSize != 0) {
                    // This reads startSector just after SetExtent set it, so mFiles stays in
                    // sector order.
                    mFiles.push_back({entry->sourcePath.Text(), entry->startSector, entry->dataSize});
                    Advance(IsoSectorsOf(entry->dataSize));
                }
            }
        }
    });
}

void IsoLayout::SizeTrailingPadding()
{
    // This replaces the first sector noted by the first pass, which came before file data was
    // sized.
    mFirstSectors[kTrailingPaddingFragment] = static_cast<uint32_t>(mSectors);
    // Padding is added only when no file data took sectors. If the counter still equals the file
    // data's first sector, 150 zero sectors follow; otherwise none do.
    mTrailingPadding = mSectors == mFirstSectors[kFileDataFragment] ? kTrailingPaddingSectors : 0;
    Advance(mTrailingPadding);
}

IsoHierarchyFacts IsoLayout::Facts(const PathTables& tables, uint32_t size, const IsoRootRecordBytes& root) const
{
    // The M table's first sector is the L table's plus the sectors one table takes.
    return {size, tables.lSector, tables.lSector + tables.sectors, &root};
}

} // namespace Qvt
