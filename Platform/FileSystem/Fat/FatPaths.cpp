// The volume's operations on paths: looking a name up or listing a folder,
// making a file or a folder, removing one, renaming, and setting an entry's
// times and attributes. Each changes the FAT and the folders in memory;
// the write-back writes them later, in the order the volume's header sets
// out.
#include <cerrno>
#include <cstring>

#include "Platform/FileSystem/Fat/FatEntry.h"
#include "Platform/FileSystem/Fat/FatNames.h"
#include "Platform/FileSystem/Fat/FatVolume.h"

namespace Qvt::Fs::Fat {

int CFatVolume::FindRecord(int check, const std::string& path, int rootError, SResolvedPath& res)
{
    int r = check;
    if (r == 0) {
        r = mFolders.Resolve(path, res);
    }
    if (r != 0) {
        return r;
    }
    if (!res.folder) {
        return rootError;
    }
    return res.record < 0 ? ENOENT : 0;
}

// ---- reading ------------------------------------------------------------------

int CFatVolume::Stat(const std::string& path, SFileAttributes& attributes)
{
    std::shared_lock<std::shared_mutex> lock(mLock);
    int r = Check(false);
    SResolvedPath res;
    if (r == 0) {
        r = mFolders.Resolve(path, res);
    }
    if (r != 0) {
        return r;
    }
    if (!res.folder) {
        attributes = SFileAttributes{};
        attributes.folder = true;
        attributes.id = 1;
        return 0;
    }
    if (res.record < 0) {
        return ENOENT;
    }
    const uint32_t slot = res.folder->records[size_t(res.record)].slot;
    ReadEntryAttributes(res.folder->Entry(slot), mNodes.For(*res.folder, slot)->id, attributes);
    return 0;
}

int CFatVolume::List(const std::string& path, std::vector<SFolderEntry>& entries)
{
    std::shared_lock<std::shared_mutex> lock(mLock);
    int r = Check(false);
    SResolvedPath res;
    if (r == 0) {
        r = mFolders.Resolve(path, res);
    }
    if (r != 0) {
        return r;
    }
    std::shared_ptr<CFatDirectory> folder;
    if (!res.folder) {
        r = mFolders.Get(mFolders.RootKey(), folder);
    } else {
        if (res.record < 0) {
            return ENOENT;
        }
        const uint8_t* e = res.folder->Entry(res.folder->records[size_t(res.record)].slot);
        if ((e[kEntryAttributes] & kAttrFolder) == 0) {
            return ENOTDIR;
        }
        uint32_t cluster = 0;
        r = mFolders.ChildCluster(e, cluster);
        if (r == 0) {
            r = mFolders.Get(cluster, folder);
        }
    }
    if (r != 0) {
        return r;
    }
    entries.clear();
    entries.reserve(folder->records.size());
    for (const SFolderRecord& record : folder->records) {
        SFolderEntry entry;
        entry.name = record.name;
        ReadEntryAttributes(folder->Entry(record.slot), mNodes.For(*folder, record.slot)->id, entry.attributes);
        entries.push_back(std::move(entry));
    }
    return 0;
}

// ---- making -------------------------------------------------------------------

int CFatVolume::Create(const std::string& path, std::unique_ptr<IOpenFile>& file)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    int r = CheckWriting();
    SResolvedPath res;
    if (r == 0) {
        r = mFolders.Resolve(path, res);
    }
    if (r != 0) {
        return r;
    }
    if (!res.folder || res.record >= 0) {
        return EEXIST;
    }
    SNamePlacement placement;
    r = mFolders.PlanPlacement(*res.folder, res.name, placement);
    if (r == 0) {
        r = mWriteBack.MakeRoom(placement.growClusters);
    }
    if (r != 0) {
        return r;
    }
    uint8_t entry[kEntryBytes];
    StampNewEntry(entry, kAttrArchive, 0);
    uint32_t slot = 0;
    r = mFolders.Place(*res.folder, res.name, placement, entry, slot);
    if (r != 0) {
        return r;
    }
    mWriteBack.Changed();
    lock.unlock();
    return Open(path, true, file);
}

int CFatVolume::MakeFolder(const std::string& path)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    int r = CheckWriting();
    SResolvedPath res;
    if (r == 0) {
        r = mFolders.Resolve(path, res);
    }
    if (r != 0) {
        return r;
    }
    if (!res.folder || res.record >= 0) {
        return EEXIST;
    }
    if (res.pathUnits > kMaxFolderPathUnits) {
        return ENAMETOOLONG;
    }
    SNamePlacement placement;
    r = mFolders.PlanPlacement(*res.folder, res.name, placement);
    if (r == 0) {
        r = mWriteBack.MakeRoom(placement.growClusters + 1);
    }
    uint32_t cluster = 0;
    if (r == 0) {
        r = mFat.Allocate(0, cluster);
    }
    if (r != 0) {
        return r;
    }
    // The new folder's cluster ("." and "..", then zeros) is held in
    // memory as a fresh folder: it goes out with the FAT, before the entry
    // that names it.
    uint8_t entry[kEntryBytes];
    StampNewEntry(entry, kAttrFolder, cluster);
    mFolders.Adopt(cluster, entry, mFolders.ParentCluster(*res.folder));
    uint32_t slot = 0;
    r = mFolders.Place(*res.folder, res.name, placement, entry, slot);
    if (r != 0) {
        mFolders.Forget(cluster);
        mFat.Set(cluster, 0); // named by nothing, on the volume or here
        return r;
    }
    mWriteBack.Changed();
    return 0;
}

// ---- removing -----------------------------------------------------------------

int CFatVolume::FindToRemove(const std::string& path, int rootError, SRemoval& removal)
{
    SResolvedPath res;
    const int r = FindRecord(CheckWriting(), path, rootError, res);
    if (r != 0) {
        return r;
    }
    removal.folder = res.folder;
    removal.record = res.folder->records[size_t(res.record)];
    std::memcpy(removal.entry, res.folder->Entry(removal.record.slot), kEntryBytes);
    return 0;
}

int CFatVolume::Erase(const SRemoval& removal)
{
    CFatDirectory& folder = *removal.folder;
    const uint64_t key = folder.SlotKey(removal.record.slot);
    mFolders.EraseRecord(folder, removal.record);
    Release(key, removal.entry);
    mWriteBack.Changed();
    return 0;
}

int CFatVolume::Remove(const std::string& path)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    SRemoval removal;
    const int r = FindToRemove(path, EISDIR, removal);
    if (r != 0) {
        return r;
    }
    if ((removal.entry[kEntryAttributes] & kAttrFolder) != 0) {
        return EISDIR;
    }
    if ((removal.entry[kEntryAttributes] & kAttrReadOnly) != 0) {
        return EACCES;
    }
    return Erase(removal);
}

int CFatVolume::RemoveFolder(const std::string& path)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    SRemoval removal;
    int r = FindToRemove(path, EBUSY, removal);
    if (r != 0) {
        return r;
    }
    const CFatDirectory& folder = *removal.folder;
    const uint8_t* entry = removal.entry;
    if ((entry[kEntryAttributes] & kAttrFolder) == 0) {
        return ENOTDIR;
    }
    uint32_t cluster = 0;
    std::shared_ptr<CFatDirectory> child;
    r = mFolders.ChildCluster(entry, cluster);
    if (r == 0) {
        r = mFolders.Get(cluster, child);
    }
    if (r != 0) {
        return r;
    }
    // A damaged entry may name its own folder: that one is not empty.
    if (!child->IsEmpty() || child.get() == &folder) {
        return ENOTEMPTY;
    }
    r = Erase(removal);
    if (r == 0) {
        mFolders.Forget(cluster);
    }
    return r;
}

// ---- renaming -----------------------------------------------------------------

int CFatVolume::Rename(const std::string& fromPath, const std::string& toPath)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    int r = CheckWriting();
    SResolvedPath from, to;
    if (r == 0) {
        r = mFolders.Resolve(fromPath, from);
    }
    if (r == 0) {
        r = mFolders.Resolve(toPath, to);
    }
    SRename rename;
    bool unchanged = false;
    if (r == 0) {
        r = CheckRename(from, to, rename, unchanged);
    }
    if (r != 0 || unchanged) {
        return r;
    }
    CFatDirectory& source = *from.folder;
    CFatDirectory& target = *to.folder;
    // 1. The old names leave the folders' bytes, and the new name's place
    //    is found with them gone.
    SNamePlacement placement;
    r = EraseForRename(source, target, to.name, rename, placement);
    // 2. The old entries reach the volume first: a cut then loses the
    //    name, never leaves two entries on the same clusters. When all of
    //    them share one sector with the new name, that sector goes whole.
    if (r == 0 && !RenameInOneSector(source, target, rename, placement)) {
        r = mWriteBack.Commit();
    }
    if (r == 0) {
        r = mWriteBack.MakeRoom(placement.growClusters);
    }
    // 3. The new name, with the old entry's times, attributes and clusters.
    uint32_t newSlot = 0;
    if (r == 0) {
        r = mFolders.Place(target, to.name, placement, rename.entry, newSlot);
    }
    // 4. A folder moved elsewhere points its ".." at its new parent.
    if (r == 0 && rename.isFolder && &source != &target) {
        r = RepointParent(rename.folderCluster, target);
    }
    if (r != 0) {
        return r;
    }
    // 5. The replaced file is let go before the moved one takes its place
    //    among the nodes: the new name often lands in the slot the replaced
    //    entry left, and that slot's node is the replaced file's.
    if (rename.replacing) {
        Release(target.SlotKey(rename.replaced.slot), rename.replacedEntry);
    }
    mNodes.Move(rename.movingKey, target, newSlot);
    mWriteBack.Changed();
    return 0;
}

bool CFatVolume::RenameInOneSector(const CFatDirectory& source, const CFatDirectory& target, const SRename& rename,
                                   const SNamePlacement& placement) const
{
    if (&source != &target || placement.slot < 0 || placement.growClusters != 0) {
        return false;
    }
    const uint32_t sector = rename.moving.firstSlot / source.slotsPerSector;
    const auto inSector = [&](uint32_t first, uint32_t last) {
        return first / source.slotsPerSector == sector && last / source.slotsPerSector == sector;
    };
    return inSector(rename.moving.firstSlot, rename.moving.slot) &&
           inSector(uint32_t(placement.slot), uint32_t(placement.slot) + placement.count - 1) &&
           (!rename.replacing || inSector(rename.replaced.firstSlot, rename.replaced.slot));
}

// Whether and how `from` may become `to`: `unchanged` when it already is.
int CFatVolume::CheckRename(const SResolvedPath& from, const SResolvedPath& to, SRename& rename, bool& unchanged)
{
    unchanged = false;
    if (!from.folder || !to.folder) {
        return from.folder ? EEXIST : EBUSY; // the root neither moves nor is replaced
    }
    if (from.record < 0) {
        return ENOENT;
    }
    const CFatDirectory& source = *from.folder;
    const CFatDirectory& target = *to.folder;
    rename.moving = source.records[size_t(from.record)];
    rename.movingKey = source.SlotKey(rename.moving.slot);
    std::memcpy(rename.entry, source.Entry(rename.moving.slot), kEntryBytes);
    rename.isFolder = (rename.entry[kEntryAttributes] & kAttrFolder) != 0;
    // The same entry under another spelling (a change of case) is renamed
    // in place; under the same spelling nothing changes.
    const bool sameRecord =
        &source == &target && to.record >= 0 && target.records[size_t(to.record)].slot == rename.moving.slot;
    if (sameRecord && rename.moving.name == Utf8FromUtf16(to.name)) {
        unchanged = true;
        return 0;
    }
    // Only a file replaces a file, and not a read-only one.
    rename.replacing = to.record >= 0 && !sameRecord;
    if (rename.replacing) {
        rename.replaced = target.records[size_t(to.record)];
        std::memcpy(rename.replacedEntry, target.Entry(rename.replaced.slot), kEntryBytes);
        if ((rename.replacedEntry[kEntryAttributes] & kAttrFolder) != 0) {
            return rename.isFolder ? EEXIST : EISDIR;
        }
        if (rename.isFolder) {
            return ENOTDIR;
        }
        if ((rename.replacedEntry[kEntryAttributes] & kAttrReadOnly) != 0) {
            return EACCES;
        }
    }
    if (rename.isFolder) {
        const int r = mFolders.ChildCluster(rename.entry, rename.folderCluster);
        if (r != 0) {
            return r;
        }
        for (uint32_t ancestor : to.ancestors) {
            if (ancestor == rename.folderCluster) {
                return EINVAL; // into itself
            }
        }
        if (to.pathUnits > kMaxFolderPathUnits) {
            return ENAMETOOLONG;
        }
    }
    return 0;
}

// Erases the moving name (and the one it replaces) from the folders' bytes
// and plans the new name with them gone, so that it may take their slots.
// Without room for it, the folders are as they were.
int CFatVolume::EraseForRename(CFatDirectory& source, CFatDirectory& target, const std::u16string& name,
                               const SRename& rename, SNamePlacement& placement)
{
    std::vector<uint8_t> sourceBefore = source.bytes, targetBefore = target.bytes;
    mFolders.EraseRecord(source, rename.moving);
    if (rename.replacing) {
        mFolders.EraseRecord(target, rename.replaced);
    }
    const int r = mFolders.PlanPlacement(target, name, placement);
    if (r != 0) {
        source.bytes = std::move(sourceBefore);
        if (&target != &source) {
            target.bytes = std::move(targetBefore);
        }
        source.Parse(source.firstCluster == mFolders.RootKey());
        target.Parse(target.firstCluster == mFolders.RootKey());
    }
    return r;
}

// Points the ".." entry of the folder at `folderCluster` at `parent`.
int CFatVolume::RepointParent(uint32_t folderCluster, const CFatDirectory& parent)
{
    std::shared_ptr<CFatDirectory> moved;
    const int r = mFolders.Get(folderCluster, moved);
    if (r != 0) {
        return r;
    }
    if (moved->SlotCount() <= 1 || std::memcmp(moved->Entry(1), "..         ", 11) != 0) {
        return 0; // a damaged folder without one keeps what it has
    }
    SetEntryCluster(moved->Entry(1), mFolders.ParentCluster(parent));
    moved->MarkDirty(1, 1);
    return 0;
}

// ---- times and attributes -----------------------------------------------------

int CFatVolume::ChangeEntry(const std::string& path, const std::function<void(uint8_t*)>& change)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    int r = CheckWriting();
    SResolvedPath res;
    if (r == 0) {
        r = mFolders.Resolve(path, res);
    }
    if (r != 0 || !res.folder) {
        return r; // the root has no entry to hold times or attributes
    }
    if (res.record < 0) {
        return ENOENT;
    }
    const uint32_t slot = res.folder->records[size_t(res.record)].slot;
    change(res.folder->Entry(slot));
    res.folder->MarkDirty(slot, slot);
    mWriteBack.Changed();
    return 0;
}

int CFatVolume::SetTimes(const std::string& path, const STime* modified, const STime* accessed)
{
    return ChangeEntry(path, [&](uint8_t* entry) { StampEntryTimes(entry, modified, accessed); });
}

int CFatVolume::SetAttributes(const std::string& path, bool readOnly, bool hidden, bool system)
{
    return ChangeEntry(path, [&](uint8_t* entry) { MarkEntryAttributes(entry, readOnly, hidden, system); });
}

} // namespace Qvt::Fs::Fat
