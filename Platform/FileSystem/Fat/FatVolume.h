// A mounted FAT volume: the boot sector's layout, the FAT, the folders held
// in memory and the files' identities, with every operation the file-system
// view offers. Writes reach the volume in the order that keeps a cut
// harmless (at most lost clusters for fsck.fat to reclaim):
//   - a file's data, then the FAT (every copy), then its folder entry;
//   - an entry that gives clusters up is written before the FAT frees them;
//   - a rename removes the old entry before it writes the new one.
// Readers share the volume; a writer has it alone (a shared mutex). The
// folder cache and the file identities are shared by readers too and have a
// lock of their own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/FileSystem/Fat/FatBootSector.h"
#include "Platform/FileSystem/Fat/FatDirectory.h"
#include "Platform/FileSystem/Fat/FatSectorIo.h"
#include "Platform/FileSystem/Fat/FatTable.h"
#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::Fs::Fat {

// A file or folder while the volume is attached: its identity, where its
// entry is, and (once removed while open) the entry it had.
struct SFatNode {
    uint64_t id = 0;
    uint32_t folderCluster = 0; // the folder holding its entry
    uint32_t slot = 0;          // its short entry there
    bool removed = false;       // removed while open: `orphan` is its entry
    std::array<uint8_t, kEntryBytes> orphan{};
    std::atomic<int> openCount{0};
    uint32_t generation = 0;    // changes whenever its chain does
};

// An open file's map of its chain, rebuilt when the chain changes.
struct SChainMap {
    uint32_t generation = ~0u;
    uint32_t first = 0;
    std::vector<SClusterRun> runs;
    std::vector<uint32_t> runStart; // the file cluster each run begins at
    uint32_t length = 0;
    int error = 0;
};

class CFatVolume : public std::enable_shared_from_this<CFatVolume> {
public:
    static int Mount(std::shared_ptr<IVolume> volume, bool readOnly, std::shared_ptr<CFatVolume>& mounted);
    ~CFatVolume();

    const char* TypeName() const;
    bool IsReadOnly() const { return m_readOnly; }
    std::string Label() const { return m_label; }
    uint32_t SerialNumber() const { return m_geometry.serial; }
    int Space(SSpace& space);

    int Stat(const std::string& path, SFileAttributes& attributes);
    int List(const std::string& path, std::vector<SFolderEntry>& entries);
    int Open(const std::string& path, bool write, std::unique_ptr<IOpenFile>& file);
    int Create(const std::string& path, std::unique_ptr<IOpenFile>& file);
    int Remove(const std::string& path);
    int Rename(const std::string& from, const std::string& to);
    int MakeFolder(const std::string& path);
    int RemoveFolder(const std::string& path);
    int SetTimes(const std::string& path, const STime* modified, const STime* accessed);
    int SetAttributes(const std::string& path, bool readOnly, bool hidden, bool system);
    int Flush();
    int Detach();

    // The open files' side (FatFile.cpp).
    int FileAttributes(SFatNode& node, SFileAttributes& attributes);
    int FileRead(SFatNode& node, SChainMap& map, uint64_t offset, void* data, size_t length, size_t& done);
    int FileWrite(SFatNode& node, SChainMap& map, uint64_t offset, const void* data, size_t length, size_t& done);
    int FileTruncate(SFatNode& node, uint64_t size);
    int FileFlush(SFatNode& node);
    int FileSetTimes(SFatNode& node, const STime* modified, const STime* accessed);
    int FileSetAttributes(SFatNode& node, bool readOnly, bool hidden, bool system);
    void FileClose(SFatNode& node, bool wrote);

private:
    struct SResolved {
        std::shared_ptr<CFatDirectory> folder; // holds the last component; null for "/"
        int record = -1;                       // the last component's record, -1 when absent
        std::u16string name;
        std::vector<uint32_t> ancestors;       // first clusters of the folders walked
        size_t pathUnits = 0;                  // the path's length in UTF-16 units, with separators
    };
    // Where a new name will go in a folder.
    struct SPlacement {
        uint8_t shortName[11];
        uint8_t caseBits = 0;
        bool longName = false;
        uint32_t count = 1;     // entries
        int slot = -1;          // the first, or -1 when the folder must grow
        uint32_t growClusters = 0;
    };

    CFatVolume(std::shared_ptr<IVolume> volume, const SFatGeometry& geometry, bool readOnly);
    int Load(const std::vector<uint8_t>& boot);

    int Check(bool writing) const;
    // Check(true), and the volume marked dirty before its first write.
    int CheckWriting();
    uint32_t RootKey() const;
    int GetFolder(uint32_t cluster, std::shared_ptr<CFatDirectory>& folder);
    int LoadFolder(uint32_t cluster, std::shared_ptr<CFatDirectory>& folder);
    void TrimCache();
    int Resolve(const std::string& path, SResolved& resolved);
    // The record `path` names once `check` (a Check result) passed: its
    // error, the look-up's, `rootError` for the root (which has no record),
    // or ENOENT.
    int FindRecord(int check, const std::string& path, int rootError, SResolved& res);
    int ChildFolderCluster(const uint8_t* entry, uint32_t& cluster) const;
    std::shared_ptr<SFatNode> NodeFor(const CFatDirectory& folder, uint32_t slot);
    void EntryAttributes(const uint8_t* entry, uint64_t id, SFileAttributes& attributes) const;
    uint8_t* NodeEntry(SFatNode& node, std::shared_ptr<CFatDirectory>& holder);

    // The FAT's changed sectors, and (at a flush) the FSInfo sector's count.
    int FlushTable(bool withFsInfo);
    int WriteFolder(CFatDirectory& folder);
    int PlanPlacement(CFatDirectory& folder, const std::u16string& name, SPlacement& placement);
    int Place(CFatDirectory& folder, const std::u16string& name, SPlacement& placement,
              const uint8_t* entry, uint32_t& slot);
    int GrowFolder(CFatDirectory& folder);
    void EraseRecord(CFatDirectory& folder, const SFolderRecord& record);
    void Release(uint64_t key, const uint8_t* entry);
    int SetVolumeDirty(bool dirty);
    void StampNew(uint8_t* entry, uint8_t attributes, uint32_t cluster);
    // Changes the entry of the file at `path`, or of an open file's node
    // (only in memory once it was removed), and writes its folder.
    int ChangeEntry(const std::string& path, const std::function<void(uint8_t*)>& change);
    int ChangeNodeEntry(SFatNode& node, const std::function<void(uint8_t*)>& change);
    static void StampTimes(uint8_t* entry, const STime* modified, const STime* accessed);
    static void MarkAttributes(uint8_t* entry, bool readOnly, bool hidden, bool system);

    // FatFile.cpp
    int MapChain(SFatNode& node, const uint8_t* entry, SChainMap& map);
    // `data` null on a write: zeros.
    int TransferFile(const SChainMap& map, uint64_t offset, uint8_t* data, uint64_t length, bool write);
    int GrowChain(SFatNode& node, uint8_t* entry, SChainMap& map, uint64_t size);
    void StampWrite(uint8_t* entry);

    SFatGeometry m_geometry;
    CFatSectorIo m_io;
    CFatTable m_fat;
    bool m_readOnly;
    bool m_wasDirty = false;    // dirty before this mount
    bool m_markedDirty = false; // set by this mount's first write
    std::atomic<bool> m_detached{false};
    std::string m_label;
    std::vector<uint8_t> m_boot;    // the boot sector (one file-system sector)
    std::vector<uint8_t> m_fsInfo;  // FAT32: the FSInfo sector when valid
    uint32_t m_slotsPerSector = 16;

    std::shared_mutex m_lock;
    std::mutex m_cacheLock;
    std::unordered_map<uint32_t, std::shared_ptr<CFatDirectory>> m_folders;
    std::unordered_map<uint64_t, std::shared_ptr<SFatNode>> m_nodes;
    uint64_t m_nextId = 2;
};

} // namespace Qvt::Fs::Fat
