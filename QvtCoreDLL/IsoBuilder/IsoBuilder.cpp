/*
 * Builds an in-memory tree of ISO 9660 directories and entries from host files and folders.
 * AddPath splits a backslash-separated image path, makes any missing directories, then adds a file
 * or scans a folder recursively. Each directory links to its parent, first and last child and next
 * sibling, and keeps its entries in a list that runs newest first, with name maps filled lazily.
 * Folders that would lie deeper than the relocation depth go into a relocation folder in the root,
 * and a plain record keeps their first place. Out-of-memory raises CComboError, user-facing
 * problems raise Ui::Exception, limits raise ISOException, and a progress answer of 1 raises
 * Ui::EAbort.
 */
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Base/QvtAssert.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoRefusals.h"

namespace Qvt {
namespace {

[[noreturn]] void ThrowOutOfMemory()
{
    // Allocation failures, whether a null from new or a std::bad_alloc caught in AddPath, all
    // leave as this one CComboError.
    throw CComboError(eQvtError_OutOfMemory);
}

void Check(const CErrorState& error)
{
    if (error.IsError())
        throw CComboError(error);
}

// Gives a string made a moment ago its text; a string whose construction
// failed counts as failed even when the assignment would succeed.
void Assign(CString& string, std::string_view text)
{
    Check(string.ErrorState());
    Check(string.SetText(std::string(text).c_str()));
}

// The host path of a name inside a folder.
std::string ChildPath(const std::string& folderPath, std::string_view name)
{
    std::string path = folderPath;
    // Example: "/src" and "a" give "/src/a"; "/" and "a" give "/a" with no doubled slash; "" and
    // "a" give "/a".
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// The host path's last component.
std::string_view LastComponent(std::string_view path)
{
    const size_t slash = path.rfind('/');
    // A path without a slash is its own last component.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

IsoBuilder::IsoBuilder(IsoBuilderSeams seams)
    : mSeams(std::move(seams)), mBuildTime(mSeams.clock()), mRootDiskTime(mBuildTime)
{
    // If the volume identifier fails, the constructor returns with mRoot still null; AddPath
    // asserts on that.
    SetErrorState(mVolumeIdentifier.ErrorState());
    KeepFirstError(mVolumeIdentifier.SetText(IsoSettings::kDefaultVolumeIdentifier));
    if (IsError())
        return;
    mRootBlank = new IsoDirEntry;
    mRoot = new IsoDirectory;
    // Both the allocations and the string members they construct are checked, because a string
    // reports a failed construction through its error state.
    if (mRootBlank == nullptr || mRoot == nullptr || mRootBlank->name.IsError() ||
        mRootBlank->sourcePath.IsError() || mRoot->wholeName.IsError() || mRoot->name.IsError()) {
        SetError(eQvtError_OutOfMemory);
        return;
    }
    // The root is its own parent, which is why FreeTree and AttachDots treat the root specially.
    mRoot->parent = mRoot;
    mRoot->self = mRootBlank;
}

IsoBuilder::~IsoBuilder()
{
    FreeTree();
    // mRootBlank is the root's entry and lies in no entry list, so FreeTree never reaches it.
    delete mRootBlank;
}

void IsoBuilder::SetVolumeIdentifier(const std::string& text)
{
    Assign(mVolumeIdentifier, IsoEncodeText(text));
}

char IsoBuilder::ReportProgress(char kind, int value, const std::string& text)
{
    if (mProgress == nullptr)
        return 0;
    const char answer = mProgress(kind, value, text);
    // Only an answer of 1 aborts the build; any other answer is passed back to the caller.
    if (answer == 1)
        throw Ui::EAbort();
    return answer;
}

void IsoBuilder::FreeTree()
{
    // Walks the tree without recursion. Each step descends into the first child, unlinking it so
    // the next sibling comes up on return. A directory with no children left has its entries freed
    // and is deleted, and the walk climbs to its parent; the root maps to null, which ends the
    // loop.
    IsoDirectory* directory = mRoot;
    while (directory != nullptr) {
        if (IsoDirectory* child = directory->firstChild) {
            directory->firstChild = child->next; // detached: visited once
            directory = child;
            continue;
        }
        while (IsoDirEntry* entry = directory->entries) {
            directory->entries = entry->next;
            delete entry;
        }
        IsoDirectory* parent = directory == mRoot ? nullptr : directory->parent;
        delete directory;
        directory = parent;
    }
    mRoot = nullptr;
    // The relocation folder lived inside the tree, so its pointer is cleared along with the root.
    mRelocation = nullptr;
}

// ---- Adding paths ----------------------------------------------------------

void IsoBuilder::AddPath(std::string imagePath, const std::string& sourcePath)
{
    QVT_ASSERT(mRoot != nullptr);
    try {
        // Every component is checked before the tree changes.
        struct Component {
            std::string wholeName; // the image path up to here (UTF-8)
            std::string name;      // code page 936
        };
        std::vector<Component> folders;
        std::string_view entryName;
        if (!imagePath.empty()) {
            // A leading backslash is skipped. Example: "\a\b\f.txt" gives folders with whole names
            // "\a" and "\a\b", named "a" and "b", and entry name "f.txt". A trailing backslash
            // leaves the entry name empty.
            size_t start = imagePath.front() == '\\' ? 1 : 0;
            for (size_t cut; (cut = imagePath.find('\\', start)) != std::string::npos; start = cut + 1) {
                folders.push_back({imagePath.substr(0, cut),
                                   IsoEncodeName(std::string_view(imagePath).substr(start, cut - start), false)});
            }
            entryName = std::string_view(imagePath).substr(start);
        }

        IsoFileStatus status;
        // The source is checked before any directory is made, so a missing source leaves the tree
        // unchanged.
        if (!mSeams.files->Status(sourcePath, status))
            throw Ui::Exception(IsoMessageOpenFailed(sourcePath));
        // A folder's contents go straight into the target directory, so it needs no name. A file
        // takes the image path's last name, or, if that is empty, the source path's last
        // component.
        const std::string name = status.kind == IsoFileKind::Folder ? std::string()
                                 : entryName.empty() ? IsoEncodeName(LastComponent(sourcePath), true)
                                                     : IsoEncodeName(entryName, false);

        IsoDirectory* directory = mRoot;
        for (const Component& folder : folders) {
            IsoDirectory* found = FindSubdirectory(directory, folder.name);
            // Each missing folder on the way is made with its own entry dated with the build time.
            directory = found != nullptr ? found : MakeDirectory(directory, folder.wholeName, folder.name, nullptr);
        }
        if (status.kind == IsoFileKind::Folder)
            ScanFolder(directory, sourcePath);
        else
            InsertFromDisk(directory, sourcePath, name, status);
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

// The relocation folder and its entry are passed over: they are not the
// image's own folders. Only when one of them was filed under its name first
// does the list have to be searched.
IsoDirectory* IsoBuilder::FindSubdirectory(IsoDirectory* parent, std::string_view name) const
{
    // The map keeps the first directory filed under each name, because MakeDirectory uses emplace.
    const auto filed = parent->subdirectoryByName.find(name);
    if (filed == parent->subdirectoryByName.end())
        return nullptr;
    if (filed->second != mRelocation)
        return filed->second;
    for (IsoDirectory* child = parent->firstChild; child != nullptr; child = child->next) {
        if (child != mRelocation && child->Name() == name)
            return child;
    }
    return nullptr;
}

IsoDirEntry* IsoBuilder::FindEntry(IsoDirectory* directory, std::string_view name) const
{
    // Entries added since the last lookup are filed first, so a lookup sees every entry.
    FileNewEntries(directory);
    const auto filed = directory->entryByName.find(name);
    if (filed == directory->entryByName.end())
        return nullptr;
    const IsoDirEntry* relocationEntry = mRelocation != nullptr ? mRelocation->self : nullptr;
    if (filed->second != relocationEntry)
        return filed->second;
    // The list runs from the entry added last.
    for (IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
        if (entry != relocationEntry && entry->Name() == name)
            return entry;
    }
    return nullptr;
}

// The list runs from the entry added last, so the entries added since the
// last lookup are filed oldest first: each name keeps its newest entry.
void IsoBuilder::FileNewEntries(IsoDirectory* directory) const
{
    std::vector<IsoDirEntry*> added;
    // The walk stops at the list head recorded at the last filing, so only newer entries are
    // collected.
    for (IsoDirEntry* entry = directory->entries; entry != directory->newestFiled; entry = entry->next)
        added.push_back(entry);
    for (auto entry = added.rbegin(); entry != added.rend(); ++entry)
        directory->entryByName.insert_or_assign((*entry)->Name(), *entry);
    // The current head is recorded so that the next call files only entries added after it.
    directory->newestFiled = directory->entries;
}

// ---- Entries and directories -----------------------------------------------

IsoDirEntry* IsoBuilder::NewEntry(IsoDirectory* owner, std::string_view name, std::string_view sourcePath)
{
    // The unique_ptr frees the entry if an Assign throws, before the entry is linked into any
    // list.
    std::unique_ptr<IsoDirEntry> entry(new IsoDirEntry);
    if (!entry)
        ThrowOutOfMemory();
    Assign(entry->name, name);
    Assign(entry->sourcePath, sourcePath);
    IsoPutBoth16(entry->record.volumeSequenceNumber, IsoSettings::kVolumeSequenceNumber);
    entry->owner = owner;
    // New entries go to the head, which is why every list runs newest first.
    entry->next = owner->entries;
    owner->entries = entry.get();
    return entry.release();
}

void IsoBuilder::SetDate(IsoDirEntry* entry, int64_t time) const
{
    IsoDate(LocalDate(time), entry->record.date);
}

// An entry for what a folder listing (or the source path itself) named.
IsoDirEntry* IsoBuilder::MakeDiskEntry(IsoDirectory* directory, std::string_view name, const std::string& path,
                                       const IsoFileStatus& status)
{
    const bool folder = status.kind == IsoFileKind::Folder;
    IsoDirEntry* entry = NewEntry(directory, name, path);
    if (folder)
        entry->record.fileFlags = kIsoFileFlagDirectory;
    // The cast to 32 bits relies on InsertFromDisk having refused files above kLargestFile;
    // folders always get length 0.
    entry->SetDataLength(folder ? 0 : static_cast<uint32_t>(status.size));
    SetDate(entry, status.modificationTime);
    IsoTranslateName(name, folder, entry->record.identifier);
    entry->priority = kIsoPriorityFromDisk;
    return entry;
}

// The entry of a directory that an image path makes.
IsoDirEntry* IsoBuilder::MakeDirectoryEntry(IsoDirectory* parent, std::string_view name, std::string_view path)
{
    IsoDirEntry* entry = NewEntry(parent, name, path);
    entry->record.fileFlags = kIsoFileFlagDirectory;
    entry->SetDataLength(0);
    SetDate(entry, mBuildTime);
    IsoTranslateName(name, true, entry->record.identifier);
    entry->priority = kIsoPriorityMade;
    return entry;
}

// Makes a subdirectory of `parent` standing behind `self`, or, without one,
// with an entry and "." and ".." of its own.
IsoDirectory* IsoBuilder::MakeDirectory(IsoDirectory* parent, std::string_view wholeName, std::string_view name,
                                        IsoDirEntry* self)
{
    uint32_t depth = 1;
    // Children of the root have depth 1. A parent already deeper than kRelocationDepth cannot take
    // a child and throws eIsoFailure_TooDeep.
    if (parent != mRoot) {
        if (parent->depth > IsoSettings::kRelocationDepth)
            throw ISOException(eIsoFailure_TooDeep);
        depth = parent->depth + 1;
    }
    // With no entry supplied, the directory gets a made entry and, further down, its own "." and
    // "..".
    const bool made = self == nullptr;
    if (made)
        self = MakeDirectoryEntry(parent, name, wholeName);

    std::unique_ptr<IsoDirectory> directory(new IsoDirectory);
    if (!directory)
        ThrowOutOfMemory();
    Assign(directory->wholeName, wholeName);
    Assign(directory->name, name);
    directory->self = self;
    directory->depth = depth;
    directory->parent = parent;
    // Children are appended at the tail, so siblings keep the order in which they were added.
    if (parent->lastChild != nullptr)
        parent->lastChild->next = directory.get();
    else
        parent->firstChild = directory.get();
    parent->lastChild = directory.get();
    IsoDirectory* result = directory.release();
    self->directory = result;
    // emplace never replaces a name that is already filed, so the first directory of a name stays
    // in the map.
    parent->subdirectoryByName.emplace(result->Name(), result);
    if (made)
        AttachDots(result);
    return result;
}

// Gives a directory the "." and ".." it lacks, dated with the build time.
void IsoBuilder::AttachDots(IsoDirectory* directory)
{
    const IsoDirEntry* self = directory->self;
    const auto attach = [&](std::string_view dot, IsoDirectory* owner) {
        IsoDirEntry* entry = NewEntry(directory, dot, {});
        entry->owner = owner;
        // The dots take their directory entry's priority, or the from-disk priority when that is
        // zero, and copy only its two hidden flags.
        entry->priority = self->priority != 0 ? self->priority : kIsoPriorityFromDisk;
        entry->flags = self->flags & (eIsoEntry_HiddenFromIso | eIsoEntry_HiddenFromJoliet);
        entry->record.fileFlags = kIsoFileFlagDirectory;
        entry->SetExtent(0);
        entry->SetDataLength(2048);
        SetDate(entry, mBuildTime);
        IsoTranslateName(dot, true, entry->record.identifier);
        // The identifier length is forced to 1 whatever IsoTranslateName wrote.
        entry->record.identifierLength = 1;
    };
    // Each goes to the head of the list: ".." first, so that "." leads.
    if ((directory->flags & eIsoDirectory_HasDotDot) == 0) {
        // For the root, directory->parent is the root itself, so the root's ".." points back at
        // the root.
        attach("..", directory->parent);
        directory->flags |= eIsoDirectory_HasDotDot;
    }
    if ((directory->flags & eIsoDirectory_HasDot) == 0) {
        attach(".", directory);
        directory->flags |= eIsoDirectory_HasDot;
    }
}

// The folder in the root that takes folders nested too deep, made on first
// need. Joliet shows them at their first place instead.
IsoDirectory* IsoBuilder::RelocationFolder()
{
    if (mRelocation != nullptr)
        return mRelocation;
    const std::string_view name = IsoSettings::kRelocationFolderName;
    IsoDirEntry* entry = MakeDirectoryEntry(mRoot, name, {});
    // The relocation folder's entry and its directory are both hidden from Joliet, since Joliet
    // shows relocated folders at their first place.
    entry->flags |= eIsoEntry_HiddenFromJoliet;
    // Because an entry is passed in, MakeDirectory attaches no dots, so AttachDots is called
    // explicitly on the next lines.
    mRelocation = MakeDirectory(mRoot, name, name, entry);
    mRelocation->flags |= eIsoDirectory_HiddenFromJoliet;
    AttachDots(mRelocation);
    return mRelocation;
}

// ---- Reading folders -------------------------------------------------------

void IsoBuilder::ScanFolder(IsoDirectory* directory, const std::string& folderPath)
{
    std::vector<std::string> names;
    if (!mSeams.files->List(folderPath, names))
        throw Ui::Exception(IsoMessageFolderFailed(folderPath));
    const auto checkLength = [&](std::string_view name) {
        // Example: a 250-byte folder path and a 9-byte name give 250 + 9 + 2 = 261, above 260, and
        // the scan throws eIsoFailure_PathTooLong.
        if (folderPath.size() + name.size() + 2 > IsoSettings::kLongestScannedPath)
            throw ISOException(eIsoFailure_PathTooLong);
    };

    checkLength(".");
    // Dots are read only when the directory lacks them, so a folder merged in later keeps the
    // first folder's "." and "..".
    if ((directory->flags & eIsoDirectory_HasDot) == 0)
        InsertDot(directory, folderPath, ".");
    checkLength("..");
    if ((directory->flags & eIsoDirectory_HasDotDot) == 0)
        InsertDot(directory, folderPath, "..");

    for (const std::string& listed : names) {
        checkLength(listed);
        const std::string path = ChildPath(folderPath, listed);
        // Listed names are encoded the same way as a source path's last component.
        const std::string name = IsoEncodeName(listed, true);
        IsoFileStatus status;
        if (!mSeams.files->Status(path, status))
            throw Ui::Exception(IsoMessageOpenFailed(path));
        InsertFromDisk(directory, path, name, status);
    }
}

// "." and ".." read from disk carry their folders' times; in the root, the
// time of the folder whose contents fill it.
void IsoBuilder::InsertDot(IsoDirectory* directory, const std::string& folderPath, std::string_view dot)
{
    const std::string path = ChildPath(folderPath, dot);
    IsoFileStatus status;
    // The root's ".." has no folder on disk. Because "." is inserted first, it takes the time the
    // root's "." has just stored.
    if (directory == mRoot && dot == "..") {
        status.kind = IsoFileKind::Folder;
        status.modificationTime = mRootDiskTime;
    } else if (!mSeams.files->Status(path, status)) {
        throw Ui::Exception(IsoMessageOpenFailed(path));
    }
    if (directory == mRoot && dot == ".")
        mRootDiskTime = status.modificationTime;
    // The kind is forced to Folder, so a status that reported anything else still gives a
    // directory entry.
    status.kind = IsoFileKind::Folder;
    MakeDiskEntry(directory, dot, path, status);
    directory->flags |= dot == "." ? eIsoDirectory_HasDot : eIsoDirectory_HasDotDot;
}

void IsoBuilder::InsertFromDisk(IsoDirectory* directory, const std::string& path, std::string_view name,
                                const IsoFileStatus& status)
{
    switch (status.kind) {
    case IsoFileKind::Other:
        // Anything that is neither a regular file nor a folder is refused.
        throw Ui::Exception(IsoMessageNotRegular(path));
    case IsoFileKind::Regular: {
        if (status.size > IsoSettings::kLargestFile)
            throw Ui::Exception(IsoMessageTooLarge(path));
        int error = 0;
        // The file is opened only to prove it can be read; the error number is not used.
        if (!mSeams.files->Open(path, error))
            throw Ui::Exception(IsoMessageOpenFailed(path));
        MakeDiskEntry(directory, name, path, status);
        return;
    }
    case IsoFileKind::Folder:
        break;
    }

    // A folder whose name the directory already holds is merged into it.
    if (IsoDirEntry* existing = FindEntry(directory, name)) {
        // A folder meeting a plain file of the same name is refused. A relocated record still
        // counts, because its directory field points into the relocation folder.
        if (!existing->IsDirectory() && !existing->IsRelocated())
            throw Ui::Exception(IsoMessageFolderMeetsFile(path));
        IsoDirectory* target = existing->directory;
        QVT_ASSERT(target != nullptr);
        ScanFolder(target, path);
        return;
    }

    IsoDirEntry* entry = MakeDiskEntry(directory, name, path, status);
    // The entry stays in its directory whatever its depth; only a directory that would lie too
    // deep is sent to the relocation folder.
    if (directory->depth > IsoSettings::kRelocationDepth) {
        Relocate(entry, path);
        return;
    }
    // MakeDirectory receives the disk entry, so the dots come from the scan of the folder on disk
    // instead.
    ScanFolder(MakeDirectory(directory, path, name, entry), path);
}

// Moves a folder that would lie too deep into the relocation folder; a plain
// record keeps its first place.
void IsoBuilder::Relocate(IsoDirEntry* entry, const std::string& path)
{
    IsoDirectory* relocation = RelocationFolder();
    IsoDirEntry* copy = NewEntry(relocation, entry->Name(), entry->sourcePath.Text());
    // The copy takes the full record, directory flag included, while the original below loses the
    // flag and its length and is marked relocated.
    copy->record = entry->record;
    copy->dataSize = entry->dataSize;
    copy->priority = kIsoPriorityMade;
    copy->relocatedFrom = entry;

    entry->record.fileFlags &= static_cast<uint8_t>(~kIsoFileFlagDirectory);
    entry->SetDataLength(0);
    entry->flags |= eIsoEntry_Relocated;

    // The relocated directory hangs under the relocation folder, so its depth is counted from
    // there: the relocation folder's depth 1 plus 1, giving 2.
    entry->directory = MakeDirectory(relocation, path, entry->Name(), copy);
    ScanFolder(entry->directory, path);
}

} // namespace Qvt
