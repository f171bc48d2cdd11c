// A mounted FAT volume: its mount state (the boot sector, whether it is
// read-only, dirty or detached) and every operation the file-system view
// offers, over the parts that keep the rest:
//   - the FAT and its FSInfo counts (FatTable.h),
//   - the folders held in memory and the names in them (FatFolders.h),
//   - the metadata changed and not yet written (FatWriteBack.h),
//   - the files' numbers and open counts (FatNodes.h);
// the operations on paths are in FatPaths.cpp, those of open files (their
// clusters) in FatFile.cpp.
// Writes reach the volume in the order that keeps a cut harmless (at most
// lost clusters for fsck.fat to reclaim):
//   - a file's data at once; then, gathered, the FAT (every copy), then the
//     folders' entries, at a file's flush or written close, a flush or a
//     detach;
//   - an entry that gives clusters up is written before the FAT frees them,
//     and no file gets them before;
//   - a rename removes the old entry before it writes the new one, unless
//     both lie in one sector.
// Readers share the volume; a writer has it alone (a shared mutex). The
// folder cache and the nodes are shared by readers too and have locks of
// their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Platform/FileSystem/Fat/FatBootSector.h"
#include "Platform/FileSystem/Fat/FatDirectory.h"
#include "Platform/FileSystem/Fat/FatFolders.h"
#include "Platform/FileSystem/Fat/FatNodes.h"
#include "Platform/FileSystem/Fat/FatSectorIo.h"
#include "Platform/FileSystem/Fat/FatTable.h"
#include "Platform/FileSystem/Fat/FatWriteBack.h"
#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::Fs::Fat {

class CFatVolume : public std::enable_shared_from_this<CFatVolume> {
public:
    [[nodiscard]] static int Mount(std::shared_ptr<IVolume> volume, bool readOnly,
                                   std::shared_ptr<CFatVolume>& mounted);
    ~CFatVolume();

    const char* TypeName() const;
    bool IsReadOnly() const { return mReadOnly; }
    std::string Label() const { return mLabel; }
    uint32_t SerialNumber() const { return mGeometry.serial; }
    [[nodiscard]] int Space(SSpace& space);
    [[nodiscard]] int Flush();
    [[nodiscard]] int Detach();

    // Paths (FatPaths.cpp).
    [[nodiscard]] int Stat(const std::string& path, SFileAttributes& attributes);
    [[nodiscard]] int List(const std::string& path, std::vector<SFolderEntry>& entries);
    [[nodiscard]] int Create(const std::string& path, std::unique_ptr<IOpenFile>& file);
    [[nodiscard]] int Remove(const std::string& path);
    [[nodiscard]] int Rename(const std::string& from, const std::string& to);
    [[nodiscard]] int MakeFolder(const std::string& path);
    [[nodiscard]] int RemoveFolder(const std::string& path);
    [[nodiscard]] int SetTimes(const std::string& path, const STime* modified, const STime* accessed);
    [[nodiscard]] int SetAttributes(const std::string& path, bool readOnly, bool hidden, bool system);

    // Open files (FatFile.cpp).
    [[nodiscard]] int Open(const std::string& path, bool write, std::unique_ptr<IOpenFile>& file);
    [[nodiscard]] int FileAttributes(SFatNode& node, SFileAttributes& attributes);
    [[nodiscard]] int FileRead(SFatNode& node, SChainMap& map, uint64_t offset, void* data, size_t length,
                               size_t& done);
    [[nodiscard]] int FileWrite(SFatNode& node, SChainMap& map, uint64_t offset, const void* data, size_t length,
                                size_t& done);
    [[nodiscard]] int FileTruncate(SFatNode& node, uint64_t size);
    [[nodiscard]] int FileFlush(SFatNode& node);
    [[nodiscard]] int FileSetTimes(SFatNode& node, const STime* modified, const STime* accessed);
    [[nodiscard]] int FileSetAttributes(SFatNode& node, bool readOnly, bool hidden, bool system);
    void FileClose(SFatNode& node, bool wrote);

private:
    // A rename, checked and ready to be carried out.
    struct SRename {
        SFolderRecord moving;
        uint64_t movingKey = 0;         // the moving entry's place, for its node
        uint8_t entry[kEntryBytes];     // the moving entry
        bool isFolder = false;
        uint32_t folderCluster = 0;     // a moving folder's first cluster
        bool replacing = false;         // a file of the new name gives way
        SFolderRecord replaced;
        uint8_t replacedEntry[kEntryBytes];
    };

    CFatVolume(std::shared_ptr<IVolume> volume, const SFatGeometry& geometry, bool readOnly);
    [[nodiscard]] int Load(const std::vector<uint8_t>& boot);

    // EIO once detached; EROFS for a write to a read-only volume.
    [[nodiscard]] int Check(bool writing) const;
    // Check(true), and the volume marked dirty before its first write.
    [[nodiscard]] int CheckWriting();
    // The dirty flags of the FAT's entry 1 and of the boot sector.
    [[nodiscard]] int SetVolumeDirty(bool dirty);

    // The record `path` names once `check` (a Check result) passed: its
    // error, the look-up's, `rootError` for the root (which has no record),
    // or ENOENT.
    [[nodiscard]] int FindRecord(int check, const std::string& path, int rootError, SResolvedPath& res);
    // A name about to be removed: its folder, its record and a copy of its
    // entry (which outlives the record).
    struct SRemoval {
        std::shared_ptr<CFatDirectory> folder;
        SFolderRecord record;
        uint8_t entry[kEntryBytes];
    };
    // FindRecord for a write, and the record's entry copied.
    [[nodiscard]] int FindToRemove(const std::string& path, int rootError, SRemoval& removal);
    // Takes the name out of its folder, then lets the entry go (its
    // clusters once the folder is written, or after its last close).
    [[nodiscard]] int Erase(const SRemoval& removal);
    // Forgets the entry at `key` once it is gone from its folder: an open
    // file keeps its clusters until it is closed, anything else gives them
    // up now (held until the folder is written).
    void Release(uint64_t key, const uint8_t* entry);
    // Changes the entry of the file at `path`, or of an open file's node
    // (its own copy once it was removed).
    [[nodiscard]] int ChangeEntry(const std::string& path, const std::function<void(uint8_t*)>& change);
    [[nodiscard]] int ChangeNodeEntry(SFatNode& node, const std::function<void(uint8_t*)>& change);
    // The node's entry: in its folder (kept alive by `holder`), or its own
    // copy once removed; null when its folder cannot be read.
    uint8_t* NodeEntry(SFatNode& node, std::shared_ptr<CFatDirectory>& holder);

    // A rename's steps (FatPaths.cpp).
    [[nodiscard]] int CheckRename(const SResolvedPath& from, const SResolvedPath& to, SRename& rename, bool& unchanged);
    [[nodiscard]] int EraseForRename(CFatDirectory& source, CFatDirectory& target, const std::u16string& name,
                                     const SRename& rename, SNamePlacement& placement);
    // Whether the rename's erased and placed entries all lie in one sector,
    // which then reaches the volume whole: no order to keep among them.
    bool RenameInOneSector(const CFatDirectory& source, const CFatDirectory& target, const SRename& rename,
                           const SNamePlacement& placement) const;
    [[nodiscard]] int RepointParent(uint32_t folderCluster, const CFatDirectory& parent);

    // Open files' clusters (FatFile.cpp).
    [[nodiscard]] int MapChain(SFatNode& node, const uint8_t* entry, SChainMap& map);
    // `data` null on a write: zeros. `zeroTail`: past the write, its last
    // sector is nobody's (CFatSectorIo::WriteBytes).
    [[nodiscard]] int TransferFile(const SChainMap& map, uint64_t offset, uint8_t* data, uint64_t length, bool write,
                                   bool zeroTail = false);
    [[nodiscard]] int GrowChain(SFatNode& node, uint8_t* entry, SChainMap& map, uint64_t size);

    SFatGeometry mGeometry;
    CFatSectorIo mIo;
    CFatTable mFat;
    CFatFolders mFolders;
    CFatWriteBack mWriteBack;
    CFatNodes mNodes;
    bool mReadOnly;
    bool mWasDirty = false;    // dirty before this mount
    bool mMarkedDirty = false; // set by this mount's first write
    std::atomic<bool> mDetached{false};
    std::string mLabel;
    std::vector<uint8_t> mBoot; // the boot sector (one file-system sector)

    std::shared_mutex mLock;
};

} // namespace Qvt::Fs::Fat
