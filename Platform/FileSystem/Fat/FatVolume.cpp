#include "Platform/FileSystem/Fat/FatVolume.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "Base/LittleEndian.h"
#include "Platform/FileSystem/Fat/FatNames.h"
#include "Platform/FileSystem/Fat/FatTime.h"

namespace Qvt::Fs::Fat {
namespace {

// The longest path the platform reached, in UTF-16 units after the drive
// ("X:" + path + NUL within MAX_PATH), and the shorter one a new folder
// could have (room left for an 8.3 name inside it).
constexpr size_t kMaxPathUnits = 257;
constexpr size_t kMaxFolderPathUnits = 245;
// Folders kept in memory beyond those in use or waiting to be written.
constexpr size_t kFolderCacheBytes = 32u << 20;

constexpr uint32_t kFsInfoLead = 0x41615252;
constexpr uint32_t kFsInfoStruct = 0x61417272;
constexpr uint32_t kFsInfoTrail = 0xAA550000;
constexpr size_t kFsInfoFree = 488;
constexpr size_t kFsInfoNext = 492;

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

CFatVolume::CFatVolume(std::shared_ptr<IVolume> volume, const SFatGeometry& geometry, bool readOnly)
    : m_geometry(geometry), m_io(std::move(volume), geometry.bytesPerSector, geometry.totalSectors),
      m_readOnly(readOnly), m_slotsPerSector(geometry.bytesPerSector / kEntryBytes)
{
}

CFatVolume::~CFatVolume()
{
    // Without a clean detach the data still goes out; the volume stays
    // marked dirty, as after a cut.
    if (!m_detached && !m_readOnly) {
        (void)Flush();
    }
}

int CFatVolume::Mount(std::shared_ptr<IVolume> volume, bool readOnly, std::shared_ptr<CFatVolume>& mounted)
{
    const uint32_t volumeSector = volume->SectorSize();
    if (volumeSector == 0 || volumeSector > 4096 || volume->SectorCount() == 0) {
        return ENODEV;
    }
    std::vector<uint8_t> first(std::max<uint32_t>(volumeSector, 512));
    const uint32_t sectorsFor512 = (512 + volumeSector - 1) / volumeSector;
    if (volume->SectorCount() < sectorsFor512) {
        return ENODEV;
    }
    int r = volume->Read(0, sectorsFor512, first.data());
    if (r != 0) {
        return EIO;
    }
    SFatGeometry geometry;
    r = ParseBootSector(first.data(), first.size(), volume->SectorCount() * volumeSector, geometry);
    if (r != 0) {
        return r;
    }
    if (geometry.bytesPerSector % volumeSector != 0) {
        return ENODEV;
    }
    std::vector<uint8_t> boot(geometry.bytesPerSector);
    r = volume->Read(0, geometry.bytesPerSector / volumeSector, boot.data());
    if (r != 0) {
        return EIO;
    }
    const bool writable = !readOnly && !volume->IsReadOnly();
    std::shared_ptr<CFatVolume> v(new CFatVolume(std::move(volume), geometry, !writable));
    r = v->Load(boot);
    if (r != 0) {
        v->m_detached = true;
        return r;
    }
    mounted = std::move(v);
    return 0;
}

int CFatVolume::Load(const std::vector<uint8_t>& boot)
{
    m_boot = boot;
    int r = m_fat.Load(m_io, m_geometry);
    if (r != 0) {
        return EIO;
    }
    if (m_geometry.fsInfoSector != 0) {
        std::vector<uint8_t> info(m_geometry.bytesPerSector);
        if (m_io.ReadSectors(m_geometry.fsInfoSector, 1, info.data()) == 0 && LoadLE32(&info[0]) == kFsInfoLead &&
            LoadLE32(&info[484]) == kFsInfoStruct && LoadLE32(&info[508]) == kFsInfoTrail) {
            m_fsInfo = std::move(info);
        }
    }
    std::shared_ptr<CFatDirectory> root;
    r = GetFolder(RootKey(), root);
    if (r != 0) {
        return EIO;
    }
    m_label = root->label;
    // The dirty flag is set before the first write, not at mount: a volume
    // mounted writable but only read is left byte for byte as it was, and
    // the view writes nothing over what another road (a raw writer of the
    // unit's sectors) put on the medium meanwhile.
    m_wasDirty = !m_fat.CleanBit() || (m_geometry.dirtyOffset != 0 && (m_boot[m_geometry.dirtyOffset] & 1) != 0);
    return 0;
}

const char* CFatVolume::TypeName() const
{
    switch (m_geometry.type) {
    case EFatType::Fat12: return "FAT12";
    case EFatType::Fat16: return "FAT16";
    default: return "FAT32";
    }
}

int CFatVolume::Check(bool writing) const
{
    if (m_detached) {
        return EIO;
    }
    return writing && m_readOnly ? EROFS : 0;
}

int CFatVolume::FindRecord(int check, const std::string& path, int rootError, SResolved& res)
{
    int r = check;
    if (r == 0) {
        r = Resolve(path, res);
    }
    if (r != 0) {
        return r;
    }
    if (!res.folder) {
        return rootError;
    }
    return res.record < 0 ? ENOENT : 0;
}

int CFatVolume::CheckWriting()
{
    int r = Check(true);
    if (r == 0 && !m_markedDirty) {
        r = SetVolumeDirty(true);
        m_markedDirty = r == 0;
    }
    return r;
}

uint32_t CFatVolume::RootKey() const
{
    return m_geometry.type == EFatType::Fat32 ? m_geometry.rootCluster : 0;
}

// ---- folders ------------------------------------------------------------------

int CFatVolume::GetFolder(uint32_t cluster, std::shared_ptr<CFatDirectory>& folder)
{
    std::lock_guard<std::mutex> guard(m_cacheLock);
    auto found = m_folders.find(cluster);
    if (found != m_folders.end()) {
        folder = found->second;
        return 0;
    }
    const int r = LoadFolder(cluster, folder);
    if (r != 0) {
        return r;
    }
    TrimCache();
    m_folders.emplace(cluster, folder);
    return 0;
}

int CFatVolume::LoadFolder(uint32_t cluster, std::shared_ptr<CFatDirectory>& folder)
{
    auto f = std::make_shared<CFatDirectory>();
    f->firstCluster = cluster;
    f->slotsPerSector = m_slotsPerSector;
    const SFatGeometry& g = m_geometry;
    if (cluster == 0) {
        f->bytes.resize(size_t(g.rootSectors) * g.bytesPerSector);
        for (uint32_t s = 0; s < g.rootSectors; ++s) {
            f->sectors.push_back(g.rootSector + s);
        }
        int r = m_io.ReadSectors(g.rootSector, g.rootSectors, f->bytes.data());
        if (r != 0) {
            return r;
        }
        f->slotLimit = g.rootEntries;
        f->full = true; // the fixed root never grows
    } else {
        std::vector<SClusterRun> runs;
        uint32_t length = 0;
        int r = m_fat.Chain(cluster, runs, length);
        if (r != 0) {
            return r;
        }
        const uint32_t maxClusters = std::max<uint32_t>(1, kMaxFolderEntries * kEntryBytes / g.clusterBytes);
        uint32_t taken = 0;
        for (const SClusterRun& run : runs) {
            const uint32_t count = std::min(run.count, maxClusters - taken);
            const size_t at = f->bytes.size();
            f->bytes.resize(at + size_t(count) * g.clusterBytes);
            r = m_io.ReadSectors(g.ClusterSector(run.first), uint64_t(count) * g.sectorsPerCluster, &f->bytes[at]);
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
    f->Parse(cluster == RootKey());
    folder = std::move(f);
    return 0;
}

void CFatVolume::TrimCache()
{
    size_t total = 0;
    for (const auto& [key, f] : m_folders) {
        total += f->bytes.size();
    }
    for (auto it = m_folders.begin(); it != m_folders.end() && total > kFolderCacheBytes;) {
        if (it->second.use_count() == 1 && !it->second->IsDirty() && it->first != RootKey()) {
            total -= it->second->bytes.size();
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

int CFatVolume::ChildFolderCluster(const uint8_t* entry, uint32_t& cluster) const
{
    cluster = EntryCluster(entry);
    if (m_geometry.type != EFatType::Fat32) {
        cluster &= 0xFFFF;
    }
    return m_geometry.IsDataCluster(cluster) ? 0 : EIO;
}

int CFatVolume::Resolve(const std::string& path, SResolved& r)
{
    if (path.empty() || path[0] != '/') {
        return EINVAL;
    }
    std::vector<std::string> parts;
    SplitPath(path, parts);
    std::shared_ptr<CFatDirectory> folder;
    int e = GetFolder(RootKey(), folder);
    if (e != 0) {
        return e;
    }
    r = SResolved{};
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
        r.pathUnits += 1 + name.size();
        if (r.pathUnits > kMaxPathUnits) {
            return ENAMETOOLONG;
        }
        const SShortNamePlan plan = PlanShortName(name);
        const int index = folder->Find(UpcaseName(name), plan.exact ? plan.name : nullptr);
        if (i + 1 == parts.size()) {
            r.folder = folder;
            r.record = index;
            r.name = std::move(name);
            return 0;
        }
        if (index < 0) {
            return ENOENT;
        }
        const uint8_t* entry = folder->Entry(folder->records[size_t(index)].slot);
        if ((entry[kEntryAttributes] & kAttrFolder) == 0) {
            return ENOTDIR;
        }
        uint32_t cluster = 0;
        e = ChildFolderCluster(entry, cluster);
        if (e == 0) {
            e = GetFolder(cluster, folder);
        }
        if (e != 0) {
            return e;
        }
        r.ancestors.push_back(cluster);
    }
    return 0;
}

std::shared_ptr<SFatNode> CFatVolume::NodeFor(const CFatDirectory& folder, uint32_t slot)
{
    std::lock_guard<std::mutex> guard(m_cacheLock);
    std::shared_ptr<SFatNode>& node = m_nodes[folder.SlotKey(slot)];
    if (!node) {
        node = std::make_shared<SFatNode>();
        node->id = m_nextId++;
        node->folderCluster = folder.firstCluster;
        node->slot = slot;
    }
    return node;
}

void CFatVolume::EntryAttributes(const uint8_t* e, uint64_t id, SFileAttributes& a) const
{
    const uint8_t attributes = e[kEntryAttributes];
    a = SFileAttributes{};
    a.folder = (attributes & kAttrFolder) != 0;
    a.size = a.folder ? 0 : LoadLE32(e + kEntrySize);
    a.id = id;
    a.modified = TimeFromFatStamp(LoadLE16(e + kEntryWriteDate), LoadLE16(e + kEntryWriteTime));
    a.accessed = TimeFromFatStamp(LoadLE16(e + kEntryAccessDate), 0);
    a.created = TimeFromFatStamp(LoadLE16(e + kEntryCreateDate), LoadLE16(e + kEntryCreateTime), e[kEntryCreateTenMs]);
    a.readOnly = (attributes & kAttrReadOnly) != 0;
    a.hidden = (attributes & kAttrHidden) != 0;
    a.system = (attributes & kAttrSystem) != 0;
    a.archive = (attributes & kAttrArchive) != 0;
}

uint8_t* CFatVolume::NodeEntry(SFatNode& node, std::shared_ptr<CFatDirectory>& holder)
{
    if (node.removed) {
        return node.orphan.data();
    }
    if (GetFolder(node.folderCluster, holder) != 0 || node.slot >= holder->SlotCount()) {
        return nullptr;
    }
    return holder->Entry(node.slot);
}

// ---- reading ------------------------------------------------------------------

int CFatVolume::Space(SSpace& space)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    int r = Check(false);
    if (r != 0) {
        return r;
    }
    space = SSpace{};
    space.blockBytes = m_geometry.clusterBytes;
    space.totalBlocks = m_geometry.clusterCount;
    space.freeBlocks = m_fat.FreeCount();
    space.maximumNameLength = kMaxNameUnits;
    return 0;
}

int CFatVolume::Stat(const std::string& path, SFileAttributes& attributes)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    int r = Check(false);
    SResolved res;
    if (r == 0) {
        r = Resolve(path, res);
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
    EntryAttributes(res.folder->Entry(slot), NodeFor(*res.folder, slot)->id, attributes);
    return 0;
}

int CFatVolume::List(const std::string& path, std::vector<SFolderEntry>& entries)
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    int r = Check(false);
    SResolved res;
    if (r == 0) {
        r = Resolve(path, res);
    }
    if (r != 0) {
        return r;
    }
    std::shared_ptr<CFatDirectory> folder;
    if (!res.folder) {
        r = GetFolder(RootKey(), folder);
    } else {
        if (res.record < 0) {
            return ENOENT;
        }
        const uint8_t* e = res.folder->Entry(res.folder->records[size_t(res.record)].slot);
        if ((e[kEntryAttributes] & kAttrFolder) == 0) {
            return ENOTDIR;
        }
        uint32_t cluster = 0;
        r = ChildFolderCluster(e, cluster);
        if (r == 0) {
            r = GetFolder(cluster, folder);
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
        EntryAttributes(folder->Entry(record.slot), NodeFor(*folder, record.slot)->id, entry.attributes);
        entries.push_back(std::move(entry));
    }
    return 0;
}

// ---- writing: the ordered steps ----------------------------------------------------

int CFatVolume::FlushTable(bool withFsInfo)
{
    int r = m_fat.Flush(m_io);
    if (r != 0 || !withFsInfo || m_fsInfo.empty()) {
        return r;
    }
    const uint32_t freeCount = m_fat.FreeCount();
    const uint32_t next = m_fat.NextFreeHint();
    if (LoadLE32(&m_fsInfo[kFsInfoFree]) == freeCount && LoadLE32(&m_fsInfo[kFsInfoNext]) == next) {
        return 0;
    }
    StoreLE32(&m_fsInfo[kFsInfoFree], freeCount);
    StoreLE32(&m_fsInfo[kFsInfoNext], next);
    return m_io.WriteSectors(m_geometry.fsInfoSector, 1, m_fsInfo.data());
}

int CFatVolume::WriteFolder(CFatDirectory& folder)
{
    if (!folder.IsDirty()) {
        return 0;
    }
    // The clusters an entry names are in the FAT on the volume before the
    // entry is.
    int r = FlushTable(false);
    if (r != 0) {
        return r;
    }
    const uint32_t bps = m_geometry.bytesPerSector;
    for (size_t s = 0; s < folder.sectors.size();) {
        if (folder.dirtySectors[s] == 0) {
            ++s;
            continue;
        }
        size_t end = s + 1;
        while (end < folder.sectors.size() && folder.dirtySectors[end] != 0 &&
               folder.sectors[end] == folder.sectors[end - 1] + 1) {
            ++end;
        }
        r = m_io.WriteSectors(folder.sectors[s], end - s, &folder.bytes[s * bps]);
        if (r != 0) {
            return r;
        }
        std::fill(folder.dirtySectors.begin() + long(s), folder.dirtySectors.begin() + long(end), 0);
        s = end;
    }
    return 0;
}

int CFatVolume::PlanPlacement(CFatDirectory& folder, const std::u16string& name, SPlacement& p)
{
    const SShortNamePlan plan = PlanShortName(name);
    p = SPlacement{};
    if (plan.exact && !folder.HasShortName(plan.name)) {
        std::memcpy(p.shortName, plan.name, 11);
        p.longName = plan.needsLongName;
        p.caseBits = plan.needsLongName ? 0 : plan.caseBits;
    } else {
        p.longName = true;
        // The short names taken, gathered once: a folder of many alike long
        // names then costs one pass, not one per tail tried.
        std::unordered_set<std::string> taken;
        for (uint32_t slot = 0; slot < folder.endSlot; ++slot) {
            const uint8_t* e = folder.Entry(slot);
            if (e[0] != kEntryFree && (e[kEntryAttributes] & 0x3F) != kAttrLongName) {
                taken.emplace(reinterpret_cast<const char*>(e), 11);
            }
        }
        uint32_t n = 1;
        for (; n <= 999999; ++n) {
            ShortNameWithTail(plan, n, p.shortName);
            if (taken.count(std::string(reinterpret_cast<const char*>(p.shortName), 11)) == 0) {
                break;
            }
        }
        if (n > 999999) {
            return ENOSPC;
        }
    }
    p.count = p.longName ? 1 + uint32_t((name.size() + kLongUnits - 1) / kLongUnits) : 1;
    p.slot = folder.FindFreeSlots(p.count);
    if (p.slot >= 0) {
        return 0;
    }
    // The folder must grow: by as many clusters as the entries need past
    // the free slots at its end.
    if (folder.firstCluster == 0 || folder.full) {
        return ENOSPC;
    }
    uint32_t tailFree = 0;
    for (uint32_t s = folder.SlotCount(); s > 0; --s) {
        if (s - 1 < folder.endSlot && folder.Entry(s - 1)[0] != kEntryFree) {
            break;
        }
        ++tailFree;
    }
    const uint32_t slotsPerCluster = m_geometry.clusterBytes / kEntryBytes;
    p.growClusters = (p.count - tailFree + slotsPerCluster - 1) / slotsPerCluster;
    if (folder.SlotCount() + uint64_t(p.growClusters) * slotsPerCluster > kMaxFolderEntries ||
        m_fat.FreeCount() < p.growClusters) {
        return ENOSPC;
    }
    return 0;
}

int CFatVolume::GrowFolder(CFatDirectory& folder)
{
    const SFatGeometry& g = m_geometry;
    uint32_t cluster = 0;
    int r = m_fat.Allocate(folder.clusters.back() + 1, cluster);
    if (r != 0) {
        return r;
    }
    // The new cluster is zeros on the volume before the FAT links it.
    r = m_io.ZeroBytes(g.ClusterSector(cluster) * g.bytesPerSector, g.clusterBytes);
    if (r != 0) {
        m_fat.Set(cluster, 0);
        return r;
    }
    m_fat.Set(folder.clusters.back(), cluster);
    const bool atEnd = folder.endSlot == folder.SlotCount();
    folder.clusters.push_back(cluster);
    for (uint32_t s = 0; s < g.sectorsPerCluster; ++s) {
        folder.sectors.push_back(g.ClusterSector(cluster) + s);
        folder.dirtySectors.push_back(0);
    }
    folder.bytes.resize(folder.bytes.size() + g.clusterBytes, 0);
    if (atEnd) {
        folder.endSlot = folder.SlotCount() - g.clusterBytes / uint32_t(kEntryBytes);
    }
    return 0;
}

int CFatVolume::Place(CFatDirectory& folder, const std::u16string& name, SPlacement& p, const uint8_t* entry,
                      uint32_t& slotOut)
{
    for (uint32_t i = 0; i < p.growClusters; ++i) {
        const int r = GrowFolder(folder);
        if (r != 0) {
            return r;
        }
    }
    if (p.slot < 0) {
        p.slot = folder.FindFreeSlots(p.count);
        if (p.slot < 0) {
            return EIO;
        }
    }
    const uint32_t first = uint32_t(p.slot);
    const uint32_t last = first + p.count - 1;
    const uint32_t oldEnd = folder.endSlot;
    uint8_t* shortEntry = folder.Entry(last);
    std::memcpy(shortEntry, entry, kEntryBytes);
    std::memcpy(shortEntry + kEntryName, p.shortName, 11);
    shortEntry[kEntryCase] = p.caseBits;
    if (p.longName) {
        static constexpr size_t kUnitAt[kLongUnits] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        const uint8_t checksum = ShortNameChecksum(p.shortName);
        const uint32_t pieces = p.count - 1;
        for (uint32_t i = 0; i < pieces; ++i) {
            const uint32_t order = pieces - i; // the last piece comes first
            uint8_t* e = folder.Entry(first + i);
            std::memset(e, 0, kEntryBytes);
            e[kLongOrder] = uint8_t(order | (i == 0 ? kLongLast : 0));
            e[kEntryAttributes] = kAttrLongName;
            e[kLongChecksum] = checksum;
            for (size_t u = 0; u < kLongUnits; ++u) {
                const size_t at = (order - 1) * kLongUnits + u;
                const uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0x0000 : 0xFFFF;
                StoreLE16(e + kUnitAt[u], unit);
            }
        }
    }
    folder.MarkDirty(first, last);
    // Placed past the end mark: the slot after keeps the folder ended there.
    if (last >= oldEnd && last + 1 < folder.SlotCount() && folder.Entry(last + 1)[0] != kEntryEnd) {
        std::memset(folder.Entry(last + 1), 0, kEntryBytes);
        folder.MarkDirty(last + 1, last + 1);
    }
    folder.AddRecords(first, last);
    slotOut = last;
    return WriteFolder(folder);
}

void CFatVolume::EraseRecord(CFatDirectory& folder, const SFolderRecord& record)
{
    const uint32_t first = record.firstSlot;
    const uint32_t slot = record.slot;
    for (uint32_t s = first; s <= slot; ++s) {
        folder.Entry(s)[0] = kEntryFree;
    }
    folder.MarkDirty(first, slot);
    folder.RemoveRecord(slot); // `record` may be the folder's own, now gone
}

// Forgets the entry at `key` once it is gone from its folder: an open file
// keeps its clusters until it is closed, anything else gives them back now.
void CFatVolume::Release(uint64_t key, const uint8_t* entry)
{
    std::shared_ptr<SFatNode> node;
    {
        std::lock_guard<std::mutex> guard(m_cacheLock);
        auto found = m_nodes.find(key);
        if (found != m_nodes.end()) {
            node = found->second;
            m_nodes.erase(found);
        }
    }
    if (node && node->openCount > 0) {
        node->removed = true;
        std::memcpy(node->orphan.data(), entry, kEntryBytes);
        return;
    }
    const uint32_t cluster = EntryCluster(entry);
    if (m_geometry.IsDataCluster(cluster)) {
        m_fat.FreeChain(cluster);
    }
}

void CFatVolume::StampNew(uint8_t* e, uint8_t attributes, uint32_t cluster)
{
    std::memset(e, 0, kEntryBytes);
    e[kEntryAttributes] = attributes;
    const STime now = CurrentTime();
    const SFatStamp created = FatStampFromTime(now, false);
    const SFatStamp written = FatStampFromTime(now, true);
    e[kEntryCreateTenMs] = created.tenMs;
    StoreLE16(e + kEntryCreateTime, created.time);
    StoreLE16(e + kEntryCreateDate, created.date);
    StoreLE16(e + kEntryAccessDate, created.date);
    StoreLE16(e + kEntryWriteTime, written.time);
    StoreLE16(e + kEntryWriteDate, written.date);
    SetEntryCluster(e, cluster);
}

int CFatVolume::SetVolumeDirty(bool dirty)
{
    m_fat.SetCleanBit(!dirty);
    int r = FlushTable(false);
    if (r != 0 || m_geometry.dirtyOffset == 0) {
        return r;
    }
    uint8_t& flag = m_boot[m_geometry.dirtyOffset];
    const uint8_t wanted = uint8_t(dirty ? flag | 1 : flag & ~1);
    if (wanted == flag) {
        return 0;
    }
    flag = wanted;
    return m_io.WriteSectors(0, 1, m_boot.data());
}

// ---- writing: the operations ------------------------------------------------------

int CFatVolume::Create(const std::string& path, std::unique_ptr<IOpenFile>& file)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    int r = CheckWriting();
    SResolved res;
    if (r == 0) {
        r = Resolve(path, res);
    }
    if (r != 0) {
        return r;
    }
    if (!res.folder || res.record >= 0) {
        return EEXIST;
    }
    SPlacement placement;
    r = PlanPlacement(*res.folder, res.name, placement);
    if (r != 0) {
        return r;
    }
    uint8_t entry[kEntryBytes];
    StampNew(entry, kAttrArchive, 0);
    uint32_t slot = 0;
    r = Place(*res.folder, res.name, placement, entry, slot);
    if (r != 0) {
        return r;
    }
    lock.unlock();
    return Open(path, true, file);
}

int CFatVolume::MakeFolder(const std::string& path)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    int r = CheckWriting();
    SResolved res;
    if (r == 0) {
        r = Resolve(path, res);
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
    SPlacement placement;
    r = PlanPlacement(*res.folder, res.name, placement);
    if (r != 0) {
        return r;
    }
    if (m_fat.FreeCount() < placement.growClusters + 1) {
        return ENOSPC;
    }
    uint32_t cluster = 0;
    r = m_fat.Allocate(0, cluster);
    if (r != 0) {
        return r;
    }
    // The new folder's cluster: "." and "..", then zeros, written before
    // the FAT and the entry name it.
    const SFatGeometry& g = m_geometry;
    std::vector<uint8_t> content(g.clusterBytes, 0);
    uint8_t entry[kEntryBytes];
    StampNew(entry, kAttrFolder, cluster);
    std::memcpy(&content[0], entry, kEntryBytes);
    std::memcpy(&content[0], ".          ", 11);
    std::memcpy(&content[kEntryBytes], entry, kEntryBytes);
    std::memcpy(&content[kEntryBytes], "..         ", 11);
    const uint32_t parent = res.folder->firstCluster == RootKey() ? 0 : res.folder->firstCluster;
    SetEntryCluster(&content[kEntryBytes], parent);
    r = m_io.WriteSectors(g.ClusterSector(cluster), g.sectorsPerCluster, content.data());
    if (r == 0) {
        uint32_t slot = 0;
        r = Place(*res.folder, res.name, placement, entry, slot);
    }
    if (r != 0) {
        m_fat.Set(cluster, 0);
    }
    return r;
}

int CFatVolume::Remove(const std::string& path)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    SResolved res;
    int r = FindRecord(CheckWriting(), path, EISDIR, res);
    if (r != 0) {
        return r;
    }
    CFatDirectory& folder = *res.folder;
    const SFolderRecord record = folder.records[size_t(res.record)];
    uint8_t entry[kEntryBytes];
    std::memcpy(entry, folder.Entry(record.slot), kEntryBytes);
    if ((entry[kEntryAttributes] & kAttrFolder) != 0) {
        return EISDIR;
    }
    if ((entry[kEntryAttributes] & kAttrReadOnly) != 0) {
        return EACCES;
    }
    const uint64_t key = folder.SlotKey(record.slot);
    EraseRecord(folder, record);
    r = WriteFolder(folder);
    if (r != 0) {
        return r;
    }
    Release(key, entry);
    return 0;
}

int CFatVolume::RemoveFolder(const std::string& path)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    SResolved res;
    int r = FindRecord(CheckWriting(), path, EBUSY, res);
    if (r != 0) {
        return r;
    }
    CFatDirectory& folder = *res.folder;
    const SFolderRecord record = folder.records[size_t(res.record)];
    uint8_t entry[kEntryBytes];
    std::memcpy(entry, folder.Entry(record.slot), kEntryBytes);
    if ((entry[kEntryAttributes] & kAttrFolder) == 0) {
        return ENOTDIR;
    }
    uint32_t cluster = 0;
    std::shared_ptr<CFatDirectory> child;
    r = ChildFolderCluster(entry, cluster);
    if (r == 0) {
        r = GetFolder(cluster, child);
    }
    if (r != 0) {
        return r;
    }
    if (!child->IsEmpty() || child.get() == &folder) {
        return ENOTEMPTY;
    }
    const uint64_t key = folder.SlotKey(record.slot);
    EraseRecord(folder, record);
    r = WriteFolder(folder);
    if (r != 0) {
        return r;
    }
    {
        std::lock_guard<std::mutex> guard(m_cacheLock);
        m_folders.erase(cluster);
    }
    Release(key, entry);
    return 0;
}

int CFatVolume::Rename(const std::string& fromPath, const std::string& toPath)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    int r = CheckWriting();
    SResolved from, to;
    if (r == 0) {
        r = Resolve(fromPath, from);
    }
    if (r == 0) {
        r = Resolve(toPath, to);
    }
    if (r != 0) {
        return r;
    }
    if (!from.folder || !to.folder) {
        return from.folder ? EEXIST : EBUSY; // the root neither moves nor is replaced
    }
    if (from.record < 0) {
        return ENOENT;
    }
    CFatDirectory& source = *from.folder;
    CFatDirectory& target = *to.folder;
    const SFolderRecord moving = source.records[size_t(from.record)];
    uint8_t entry[kEntryBytes];
    std::memcpy(entry, source.Entry(moving.slot), kEntryBytes);
    const bool isFolder = (entry[kEntryAttributes] & kAttrFolder) != 0;
    const bool sameRecord = &source == &target && to.record >= 0 &&
                            target.records[size_t(to.record)].slot == moving.slot;
    if (sameRecord && moving.name == Utf8FromUtf16(to.name)) {
        return 0;
    }
    SFolderRecord replaced;
    uint8_t replacedEntry[kEntryBytes];
    const bool replacing = to.record >= 0 && !sameRecord;
    if (replacing) {
        replaced = target.records[size_t(to.record)];
        std::memcpy(replacedEntry, target.Entry(replaced.slot), kEntryBytes);
        if ((replacedEntry[kEntryAttributes] & kAttrFolder) != 0) {
            return isFolder ? EEXIST : EISDIR;
        }
        if (isFolder) {
            return ENOTDIR;
        }
        if ((replacedEntry[kEntryAttributes] & kAttrReadOnly) != 0) {
            return EACCES;
        }
    }
    uint32_t folderCluster = 0;
    if (isFolder) {
        r = ChildFolderCluster(entry, folderCluster);
        if (r != 0) {
            return r;
        }
        for (uint32_t ancestor : to.ancestors) {
            if (ancestor == folderCluster) {
                return EINVAL; // into itself
            }
        }
        if (to.pathUnits > kMaxFolderPathUnits) {
            return ENAMETOOLONG;
        }
    }

    // 1. The old names leave the folders' bytes; the new name's place is
    //    found with them gone (undone when there is none).
    const uint64_t oldKey = source.SlotKey(moving.slot);
    std::vector<uint8_t> sourceBefore = source.bytes, targetBefore = target.bytes;
    EraseRecord(source, moving);
    if (replacing) {
        EraseRecord(target, replaced);
    }
    SPlacement placement;
    r = PlanPlacement(target, to.name, placement);
    if (r != 0) {
        source.bytes = std::move(sourceBefore);
        if (&target != &source) {
            target.bytes = std::move(targetBefore);
        }
        source.Parse(source.firstCluster == RootKey());
        target.Parse(target.firstCluster == RootKey());
        return r;
    }
    // 2. The old entries go first: a cut then loses the name, never leaves
    //    two entries on the same clusters.
    r = WriteFolder(source);
    if (r == 0) {
        r = WriteFolder(target);
    }
    // 3. The new name, with the old entry's times, attributes and clusters.
    uint32_t newSlot = 0;
    if (r == 0) {
        r = Place(target, to.name, placement, entry, newSlot);
    }
    if (r != 0) {
        return r;
    }
    // 4. A folder moved elsewhere points its ".." at its new parent.
    if (isFolder && &source != &target) {
        std::shared_ptr<CFatDirectory> moved;
        r = GetFolder(folderCluster, moved);
        if (r != 0) {
            return r;
        }
        if (moved->SlotCount() > 1 && std::memcmp(moved->Entry(1), "..         ", 11) == 0) {
            SetEntryCluster(moved->Entry(1), target.firstCluster == RootKey() ? 0 : target.firstCluster);
            moved->MarkDirty(1, 1);
            r = WriteFolder(*moved);
            if (r != 0) {
                return r;
            }
        }
    }
    // 5. The replaced file is let go before the moved one takes its place
    //    among the open nodes: the new name often lands in the slot the
    //    replaced entry left, and that slot's node is the replaced file's.
    if (replacing) {
        Release(target.SlotKey(replaced.slot), replacedEntry);
    }
    {
        std::lock_guard<std::mutex> guard(m_cacheLock);
        auto found = m_nodes.find(oldKey);
        if (found != m_nodes.end()) {
            std::shared_ptr<SFatNode> node = found->second;
            m_nodes.erase(found);
            node->folderCluster = target.firstCluster;
            node->slot = newSlot;
            m_nodes[target.SlotKey(newSlot)] = node;
        }
    }
    return 0;
}

int CFatVolume::ChangeEntry(const std::string& path, const std::function<void(uint8_t*)>& change)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    int r = CheckWriting();
    SResolved res;
    if (r == 0) {
        r = Resolve(path, res);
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
    return WriteFolder(*res.folder);
}

int CFatVolume::ChangeNodeEntry(SFatNode& node, const std::function<void(uint8_t*)>& change)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    const int r = CheckWriting();
    if (r != 0) {
        return r;
    }
    std::shared_ptr<CFatDirectory> holder;
    uint8_t* entry = NodeEntry(node, holder);
    if (entry == nullptr) {
        return EIO;
    }
    change(entry);
    if (!holder) {
        return 0; // removed while open: its entry is kept in memory only
    }
    holder->MarkDirty(node.slot, node.slot);
    return WriteFolder(*holder);
}

void CFatVolume::StampTimes(uint8_t* entry, const STime* modified, const STime* accessed)
{
    if (modified != nullptr) {
        const SFatStamp stamp = FatStampFromTime(*modified, true);
        StoreLE16(entry + kEntryWriteDate, stamp.date);
        StoreLE16(entry + kEntryWriteTime, stamp.time);
    }
    if (accessed != nullptr) {
        StoreLE16(entry + kEntryAccessDate, FatStampFromTime(*accessed, false).date);
    }
}

void CFatVolume::MarkAttributes(uint8_t* entry, bool readOnly, bool hidden, bool system)
{
    uint8_t a = entry[kEntryAttributes] & uint8_t(~(kAttrReadOnly | kAttrHidden | kAttrSystem));
    a |= uint8_t((readOnly ? kAttrReadOnly : 0) | (hidden ? kAttrHidden : 0) | (system ? kAttrSystem : 0));
    entry[kEntryAttributes] = a;
}

int CFatVolume::SetTimes(const std::string& path, const STime* modified, const STime* accessed)
{
    return ChangeEntry(path, [&](uint8_t* entry) { StampTimes(entry, modified, accessed); });
}

int CFatVolume::SetAttributes(const std::string& path, bool readOnly, bool hidden, bool system)
{
    return ChangeEntry(path, [&](uint8_t* entry) { MarkAttributes(entry, readOnly, hidden, system); });
}

int CFatVolume::Flush()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    int r = Check(true);
    if (r != 0) {
        return r == EROFS ? 0 : r;
    }
    if (!m_markedDirty) {
        return 0; // nothing was written
    }
    r = FlushTable(true);
    std::vector<std::shared_ptr<CFatDirectory>> folders;
    {
        std::lock_guard<std::mutex> guard(m_cacheLock);
        for (const auto& [key, folder] : m_folders) {
            folders.push_back(folder);
        }
    }
    for (const auto& folder : folders) {
        if (r == 0) {
            r = WriteFolder(*folder);
        }
    }
    if (r == 0) {
        r = m_io.Flush();
    }
    return r;
}

int CFatVolume::Detach()
{
    int r = Flush();
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (m_detached) {
        return EIO;
    }
    if (r == 0 && m_markedDirty && !m_wasDirty) {
        r = SetVolumeDirty(false);
        if (r == 0) {
            r = m_io.Flush();
        }
    }
    m_detached = true;
    return r;
}

} // namespace Qvt::Fs::Fat
