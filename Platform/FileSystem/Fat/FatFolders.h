// The folders of a mounted FAT volume: those held in memory (the root
// always, others while in use or waiting to be written, and recent ones up
// to a budget), the walk of a path through them, and the placing and
// erasing of names in a folder's bytes. Changes stay in memory, their
// sectors marked, until the write-back (FatWriteBack.h) writes them after
// the FAT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/FileSystem/Fat/FatBootSector.h"
#include "Platform/FileSystem/Fat/FatDirectory.h"
#include "Platform/FileSystem/Fat/FatSectorIo.h"
#include "Platform/FileSystem/Fat/FatTable.h"

namespace Qvt::Fs::Fat {

// The longest path the platform reached, in UTF-16 units after the drive
// ("X:" + path + NUL within MAX_PATH), and the shorter one a new folder
// could have (room left for an 8.3 name inside it).
constexpr size_t kMaxPathUnits = 257;
constexpr size_t kMaxFolderPathUnits = 245;

// Where a path led.
struct SResolvedPath {
    std::shared_ptr<CFatDirectory> folder; // holds the last component; null for "/"
    int record = -1;                       // the last component's record, -1 when absent
    std::u16string name;
    std::vector<uint32_t> ancestors;       // first clusters of the folders walked
    size_t pathUnits = 0;                  // the path's length in UTF-16 units, with separators
};

// Where a new name will go in a folder.
struct SNamePlacement {
    uint8_t shortName[11];
    uint8_t caseBits = 0;
    bool longName = false;
    uint32_t count = 1;     // entries
    int slot = -1;          // the first, or -1 when the folder must grow
    uint32_t growClusters = 0;
};

// Shared by the volume's readers: the cache has a lock of its own. The
// folders' bytes change only under the volume's writer lock.
class CFatFolders {
public:
    CFatFolders(const SFatGeometry& geometry, CFatSectorIo& io, CFatTable& fat);

    // The root folder's key: its first cluster on FAT32, else 0.
    uint32_t RootKey() const;
    // The cluster a folder's ".." names for `folder` as a parent.
    uint32_t ParentCluster(const CFatDirectory& folder) const;
    // The folder whose first cluster is `cluster`, read when it is not held.
    [[nodiscard]] int Get(uint32_t cluster, std::shared_ptr<CFatDirectory>& folder);
    // Drops the folder (removed) from the cache.
    void Forget(uint32_t cluster);
    // A folder just made at `cluster`: ".", ".." (naming `parent`) and
    // empty slots, held as fresh (written with the FAT) without being read.
    void Adopt(uint32_t cluster, const uint8_t* dotEntry, uint32_t parent);
    std::vector<std::shared_ptr<CFatDirectory>> Held();
    // The first cluster a folder entry names: EIO when it is no data cluster.
    [[nodiscard]] int ChildCluster(const uint8_t* entry, uint32_t& cluster) const;
    // Walks `path` ('/'-separated, absolute) down to its last component.
    [[nodiscard]] int Resolve(const std::string& path, SResolvedPath& resolved);

    // Plans where `name` goes in `folder`: its short name (with a numeric
    // tail when it needs one), its entries, and by how many clusters the
    // folder must grow. ENOSPC when it cannot be placed.
    [[nodiscard]] int PlanPlacement(CFatDirectory& folder, const std::u16string& name, SNamePlacement& placement);
    // Places the planned name with `entry`'s fields in `folder` (a grown
    // folder's new clusters are written zeroed before the FAT links them):
    // `slot` is its short entry.
    [[nodiscard]] int Place(CFatDirectory& folder, const std::u16string& name, SNamePlacement& placement,
                            const uint8_t* entry, uint32_t& slot);
    // Marks the record's entries free in the folder's bytes (not written).
    void EraseRecord(CFatDirectory& folder, const SFolderRecord& record);

private:
    [[nodiscard]] int Load(uint32_t cluster, std::shared_ptr<CFatDirectory>& folder);
    void Trim();
    // One zeroed cluster more at the end of the folder's chain.
    [[nodiscard]] int Grow(CFatDirectory& folder);

    const SFatGeometry& mGeometry;
    CFatSectorIo& mIo;
    CFatTable& mFat;
    std::mutex mLock;
    std::unordered_map<uint32_t, std::shared_ptr<CFatDirectory>> mFolders;
};

} // namespace Qvt::Fs::Fat
