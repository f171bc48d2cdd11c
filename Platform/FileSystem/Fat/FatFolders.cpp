/*
 * Keeps the mounted volume's folders in memory, keyed by first cluster, and walks paths through
 * them. Get returns a held folder or loads it (the fixed root's sectors, or a cluster chain from
 * the FAT capped at the folder size limit), trimming the cache before holding it; Adopt holds a
 * newly made folder without reading it. Resolve starts at the root, parses and upcases each
 * component and descends through folder entries, recording each cluster it enters. The map is
 * guarded by mLock, and Load and Trim run only with that lock already taken by their callers.
 */
#include "Platform/FileSystem/Fat/FatFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/FileSystem/Fat/FatNames.h"

namespace Qvt::Fs::Fat {
namespace {

// Folders kept in memory beyond those in use or waiting to be written.
constexpr size_t kFolderCacheBytes = 32u << 20;

// Starts past the leading '/' that Resolve requires and skips empty components, so "/a//b/" gives
// {"a","b"} and "/" gives none.
void SplitPath(const std::string& path, std::vector<std::string>& parts)
{
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > at) {
            parts.emplace_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
}

} // namespace

CFatFolders::CFatFolders(const SFatGeometry& geometry, CFatSectorIo& io, CFatTable& fat)
    : mGeometry(geometry), mIo(io), mFat(fat)
{
}

uint32_t CFatFolders::RootKey() const
{
    return mGeometry.type == EFatType::Fat32 ? mGeometry.rootCluster : 0;
}

uint32_t CFatFolders::ParentCluster(const CFatDirectory& folder) const
{
    // ".." names the root as cluster 0, on FAT32 too.
    return folder.firstCluster == RootKey() ? 0 : folder.firstCluster;
}

// Trim runs before the new folder enters the map, so the folder just read cannot be evicted by
// this same call; a failed load caches nothing.
int CFatFolders::Get(uint32_t cluster, std::shared_ptr<CFatDirectory>& folder)
{
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mFolders.find(cluster);
    if (found != mFolders.end()) {
        folder = found->second;
        return 0;
    }
    const int r = Load(cluster, folder);
    if (r != 0) {
        return r;
    }
    Trim();
    mFolders.emplace(cluster, folder);
    return 0;
}

// Drops only the cache's reference; anyone still holding the folder keeps a working copy.
void CFatFolders::Forget(uint32_t cluster)
{
    std::lock_guard<std::mutex> guard(mLock);
    mFolders.erase(cluster);
}

// Both dot entries copy every field of dotEntry and then have their names overwritten; only ".."
// gets the parent cluster, and every sector starts dirty so the write-back writes the whole
// cluster.
void CFatFolders::Adopt(uint32_t cluster, const uint8_t* dotEntry, uint32_t parent)
{
    const SFatGeometry& g = mGeometry;
    auto f = std::make_shared<CFatDirectory>();
    f->firstCluster = cluster;
    f->slotsPerSector = g.bytesPerSector / kEntryBytes;
    f->clusters.push_back(cluster);
    for (uint32_t s = 0; s < g.sectorsPerCluster; ++s) {
        f->sectors.push_back(g.ClusterSector(cluster) + s);
    }
    f->bytes.assign(g.clusterBytes, 0);
    std::memcpy(&f->bytes[0], dotEntry, kEntryBytes);
    std::memcpy(&f->bytes[0], ".          ", 11);
    std::memcpy(&f->bytes[kEntryBytes], dotEntry, kEntryBytes);
    std::memcpy(&f->bytes[kEntryBytes], "..         ", 11);
    SetEntryCluster(&f->bytes[kEntryBytes], parent);
    f->dirtySectors.assign(f->sectors.size(), 1);
    f->fresh = true;
    f->Parse(false);
    // The lock covers only the map; assigning by key replaces any folder already held under this
    // cluster.
    std::lock_guard<std::mutex> guard(mLock);
    Trim();
    mFolders[cluster] = std::move(f);
}

// A copy of the held pointers, so callers can walk them after the lock is released.
std::vector<std::shared_ptr<CFatDirectory>> CFatFolders::Held()
{
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<std::shared_ptr<CFatDirectory>> folders;
    folders.reserve(mFolders.size());
    for (const auto& [key, folder] : mFolders) {
        folders.push_back(folder);
    }
    return folders;
}

int CFatFolders::Load(uint32_t cluster, std::shared_ptr<CFatDirectory>& folder)
{
    auto f = std::make_shared<CFatDirectory>();
    f->firstCluster = cluster;
    f->slotsPerSector = mGeometry.bytesPerSector / kEntryBytes;
    const SFatGeometry& g = mGeometry;
    // Cluster 0 is the FAT12/16 fixed root region: rootSectors sectors from rootSector, with at
    // most rootEntries slots used.
    if (cluster == 0) {
        f->bytes.resize(size_t(g.rootSectors) * g.bytesPerSector);
        for (uint32_t s = 0; s < g.rootSectors; ++s) {
            f->sectors.push_back(g.rootSector + s);
        }
        int r = mIo.ReadSectors(g.rootSector, g.rootSectors, f->bytes.data());
        if (r != 0) {
            return r;
        }
        f->slotLimit = g.rootEntries;
        f->full = true; // the fixed root never grows
    } else {
        std::vector<SClusterRun> runs;
        uint32_t length = 0;
        int r = mFat.Chain(cluster, runs, length);
        if (r != 0) {
            return r;
        }
        // A chain longer than a folder may be is read up to that size; the
        // folder is then full.
        const uint32_t maxClusters = std::max<uint32_t>(1, kMaxFolderEntries * kEntryBytes / g.clusterBytes);
        uint32_t taken = 0;
        for (const SClusterRun& run : runs) {
            // Each run is clipped to the clusters still allowed: with maxClusters 4, runs of 3 and
            // 5 read 3 and then 1, and the folder is marked full.
            const uint32_t count = std::min(run.count, maxClusters - taken);
            const size_t at = f->bytes.size();
            f->bytes.resize(at + size_t(count) * g.clusterBytes);
            // One read per clipped run, since a run's clusters are contiguous on the volume.
            r = mIo.ReadSectors(g.ClusterSector(run.first), uint64_t(count) * g.sectorsPerCluster, &f->bytes[at]);
            if (r != 0) {
                return r;
            }
            for (uint32_t c = 0; c < count; ++c) {
                f->clusters.push_back(run.first + c);
                for (uint32_t s = 0; s < g.sectorsPerCluster; ++s) {
                    f->sectors.push_back(g.ClusterSector(run.first + c) + s);
                }
            }
            taken += count;
            if (taken == maxClusters) {
                f->full = true;
                break;
            }
        }
    }
    f->dirtySectors.assign(f->sectors.size(), 0);
    // Rootness is judged by RootKey, so a FAT32 root loaded through its chain counts as the root.
    f->Parse(cluster == RootKey());
    folder = std::move(f);
    return 0;
}

void CFatFolders::Trim()
{
    // Called with mLock held. The budget is the sum of held folders' byte sizes, and eviction
    // follows the map's iteration order, not how recently a folder was used.
    size_t total = 0;
    for (const auto& [key, f] : mFolders) {
        total += f->bytes.size();
    }
    // Only a folder nobody holds and with nothing to write goes; the root
    // stays.
    for (auto it = mFolders.begin(); it != mFolders.end() && total > kFolderCacheBytes;) {
        // A use count of 1 means the map holds the only reference.
        if (it->second.use_count() == 1 && !it->second->IsDirty() && it->first != RootKey()) {
            total -= it->second->bytes.size();
            it = mFolders.erase(it);
        } else {
            ++it;
        }
    }
}

int CFatFolders::ChildCluster(const uint8_t* entry, uint32_t& cluster) const
{
    cluster = EntryCluster(entry);
    if (mGeometry.type != EFatType::Fat32) {
        cluster &= 0xFFFF; // the high half is not FAT12/16's
    }
    // The cluster is still written out when EIO is returned.
    return mGeometry.IsDataCluster(cluster) ? 0 : EIO;
}

int CFatFolders::Resolve(const std::string& path, SResolvedPath& r)
{
    // Only absolute paths are accepted; anything else is EINVAL before any folder is read.
    if (path.empty() || path[0] != '/') {
        return EINVAL;
    }
    std::vector<std::string> parts;
    SplitPath(path, parts);
    std::shared_ptr<CFatDirectory> folder;
    int e = Get(RootKey(), folder);
    if (e != 0) {
        return e;
    }
    // Reset only after the root loads, so a failed root read leaves the caller's result untouched.
    r = SResolvedPath{};
    r.ancestors.push_back(RootKey());
    if (parts.empty()) {
        return 0; // the root itself
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        std::u16string name;
        e = ParseName(parts[i], name);
        if (e != 0) {
            return e;
        }
        // Each component counts its units plus one separator, checked as it goes: "/ab/c" counts 3
        // and then 2, 5 in all.
        r.pathUnits += 1 + name.size();
        if (r.pathUnits > kMaxPathUnits) {
            return ENAMETOOLONG;
        }
        // A name that can be a short name also finds the entry of that
        // short name ("PROGRA~1" finds "Program Files").
        const SShortNamePlan plan = PlanShortName(name);
        const int index = folder->Find(UpcaseName(name), plan.exact ? plan.name : nullptr);
        // The last component resolves even when it is absent (record -1), leaving its folder for a
        // caller that creates it.
        if (i + 1 == parts.size()) {
            r.folder = folder;
            r.record = index;
            r.name = std::move(name);
            return 0;
        }
        // A missing middle component is ENOENT, and one that is no folder is ENOTDIR.
        if (index < 0) {
            return ENOENT;
        }
        const uint8_t* entry = folder->Entry(folder->records[size_t(index)].slot);
        if ((entry[kEntryAttributes] & kAttrFolder) == 0) {
            return ENOTDIR;
        }
        uint32_t cluster = 0;
        e = ChildCluster(entry, cluster);
        if (e == 0) {
            e = Get(cluster, folder);
        }
        if (e != 0) {
            return e;
        }
        // Only folders that were entered are recorded, so the last component's own cluster is
        // never added.
        r.ancestors.push_back(cluster);
    }
    return 0;
}

} // namespace Qvt::Fs::Fat
