// The open files of a FAT volume and their clusters: reading and writing a
// file a contiguous run at a time, growing its chain (zeros over any gap)
// and cutting it back, with the entry's size and times following; and a
// file removed while open, which keeps its clusters until its last close.
// Data is written at once; the FAT and the entry go out with the volume's
// other metadata at the file's flush or at its close after a write.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Base/LittleEndian.h"
#include "Platform/FileSystem/Fat/FatEntry.h"
#include "Platform/FileSystem/Fat/FatVolume.h"

namespace Qvt::Fs::Fat {
namespace {

// This is the largest size the entry's 32-bit size field holds; writes and truncates past it give
// EFBIG.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFF;

// One handle on an open file. Each call goes to the volume with the shared node and this handle's
// own chain map, which caches the cluster runs between calls.
class CFatOpenFile final : public IOpenFile {
public:
    CFatOpenFile(std::shared_ptr<CFatVolume> volume, std::shared_ptr<SFatNode> node, bool write)
        : mVolume(std::move(volume)), mNode(std::move(node)), mWrite(write)
    {
        // The count is undone in FileClose from the destructor. Release reads it to decide whether
        // a removed file keeps its clusters.
        ++mNode->openCount;
    }
    ~CFatOpenFile() override { mVolume->FileClose(*mNode, mWrite); }

    int Attributes(SFileAttributes& attributes) override { return mVolume->FileAttributes(*mNode, attributes); }
    int Read(uint64_t offset, void* data, size_t length, size_t& done) override
    {
        return mVolume->FileRead(*mNode, mMap, offset, data, length, done);
    }
    int Write(uint64_t offset, const void* data, size_t length, size_t& done) override
    {
        done = 0;
        // On a handle opened without write, this returns EBADF without touching the volume.
        return mWrite ? mVolume->FileWrite(*mNode, mMap, offset, data, length, done) : EBADF;
    }
    int Truncate(uint64_t size) override { return mWrite ? mVolume->FileTruncate(*mNode, size) : EBADF; }
    int SetTimes(const STime* modified, const STime* accessed) override
    {
        return mVolume->FileSetTimes(*mNode, modified, accessed);
    }
    int SetAttributes(bool readOnly, bool hidden, bool system) override
    {
        return mVolume->FileSetAttributes(*mNode, readOnly, hidden, system);
    }
    int Flush() override { return mVolume->FileFlush(*mNode); }

private:
    std::shared_ptr<CFatVolume> mVolume;
    std::shared_ptr<SFatNode> mNode;
    bool mWrite;
    // The map is rebuilt by MapChain whenever the node's generation or the entry's first cluster
    // changes.
    SChainMap mMap;
};

} // namespace

int CFatVolume::Open(const std::string& path, bool write, std::unique_ptr<IOpenFile>& file)
{
    std::shared_lock<std::shared_mutex> lock(mLock);
    SResolvedPath res;
    int r = FindRecord(Check(write), path, EISDIR, res);
    if (r != 0) {
        return r;
    }
    const uint32_t slot = res.folder->records[size_t(res.record)].slot;
    const uint8_t attributes = res.folder->Entry(slot)[kEntryAttributes];
    if ((attributes & kAttrFolder) != 0) {
        return EISDIR;
    }
    // A read-only entry refuses only a write open; read opens still succeed.
    if (write && (attributes & kAttrReadOnly) != 0) {
        return EACCES;
    }
    // shared_from_this keeps the volume alive as long as the handle lives.
    auto opened = std::make_unique<CFatOpenFile>(shared_from_this(), mNodes.For(*res.folder, slot), write);
    // A file `file` held before closes (and takes the lock) only once this
    // call has let it go.
    lock.unlock();
    file = std::move(opened);
    return 0;
}

uint8_t* CFatVolume::NodeEntry(SFatNode& node, std::shared_ptr<CFatDirectory>& holder)
{
    // A file removed while open reads and changes the copy of its entry held in orphan.
    if (node.removed) {
        return node.orphan.data();
    }
    // holder keeps the folder alive while the returned pointer is used. A slot beyond the folder
    // gives null, which callers report as EIO.
    if (mFolders.Get(node.folderCluster, holder) != 0 || node.slot >= holder->SlotCount()) {
        return nullptr;
    }
    return holder->Entry(node.slot);
}

void CFatVolume::Release(uint64_t key, const uint8_t* entry)
{
    const std::shared_ptr<SFatNode> node = mNodes.Take(key);
    // While the file is still open, its clusters are kept and its entry copied so the handles keep
    // working. The last FileClose frees the chain.
    if (node && node->openCount > 0) {
        node->removed = true;
        std::memcpy(node->orphan.data(), entry, kEntryBytes);
        return;
    }
    const uint32_t cluster = EntryCluster(entry);
    // An empty file's first cluster 0 is not a data cluster, so it frees nothing.
    if (mGeometry.IsDataCluster(cluster)) {
        mFat.FreeChainLater(cluster);
    }
}

int CFatVolume::ChangeNodeEntry(SFatNode& node, const std::function<void(uint8_t*)>& change)
{
    // The lock is exclusive because the change edits folder bytes in place.
    std::unique_lock<std::shared_mutex> lock(mLock);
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
    // Once removed while open, its entry is kept in memory only.
    if (holder) {
        holder->MarkDirty(node.slot, node.slot);
        mWriteBack.Changed();
    }
    return 0;
}

int CFatVolume::FileAttributes(SFatNode& node, SFileAttributes& attributes)
{
    std::shared_lock<std::shared_mutex> lock(mLock);
    int r = Check(false);
    if (r != 0) {
        return r;
    }
    std::shared_ptr<CFatDirectory> holder;
    const uint8_t* entry = NodeEntry(node, holder);
    if (entry == nullptr) {
        return EIO;
    }
    ReadEntryAttributes(entry, node.id, attributes);
    return 0;
}

int CFatVolume::MapChain(SFatNode& node, const uint8_t* entry, SChainMap& map)
{
    uint32_t first = EntryCluster(entry);
    if (mGeometry.type != EFatType::Fat32) {
        // On FAT12/16 only the low 16 bits name the cluster.
        first &= 0xFFFF;
    }
    // The cached map, or its cached error, is reused until a grow or a cut bumps the generation.
    if (map.generation == node.generation && map.first == first) {
        return map.error;
    }
    map.generation = node.generation;
    map.first = first;
    map.runStart.clear();
    // Cluster 0 (an empty file) goes to Chain, but any other value outside the data clusters gives
    // EIO without reading the FAT.
    map.error = first != 0 && !mGeometry.IsDataCluster(first) ? EIO : mFat.Chain(first, map.runs, map.length);
    if (map.error != 0) {
        map.runs.clear();
        map.length = 0;
        return map.error;
    }
    // runStart[k] is the file-cluster index where run k begins: runs of 3 and 2 clusters give 0
    // and 3.
    uint32_t at = 0;
    for (const SClusterRun& run : map.runs) {
        map.runStart.push_back(at);
        at += run.count;
    }
    return 0;
}

int CFatVolume::TransferFile(const SChainMap& map, uint64_t offset, uint8_t* data, uint64_t length, bool write,
                             bool zeroTail)
{
    const SFatGeometry& g = mGeometry;
    while (length > 0) {
        // This is the cluster's index within the file: offset 10000 with 4096-byte clusters is
        // index 2.
        const uint64_t index = offset / g.clusterBytes;
        if (index >= map.length) {
            return EIO; // the size goes past the chain
        }
        // upper_bound minus one gives the last run starting at or before index. With starts 0 and
        // 3, index 4 falls in run 1.
        const size_t k = size_t(std::upper_bound(map.runStart.begin(), map.runStart.end(), uint32_t(index)) -
                                map.runStart.begin()) - 1;
        const SClusterRun& run = map.runs[k];
        const uint32_t cluster = run.first + uint32_t(index - map.runStart[k]);
        const uint64_t runEnd = (uint64_t(map.runStart[k]) + run.count) * g.clusterBytes;
        // A piece never crosses the end of its run, because the next run may lie elsewhere on the
        // volume; each pass is one contiguous transfer.
        const uint64_t piece = std::min(length, runEnd - offset);
        // The byte address is the cluster's first sector times the sector size, plus the offset
        // within the cluster.
        const uint64_t at = g.ClusterSector(cluster) * g.bytesPerSector + offset % g.clusterBytes;
        int r;
        if (!write) {
            r = mIo.ReadBytes(at, size_t(piece), data);
        } else if (data != nullptr) {
            r = mIo.WriteBytes(at, size_t(piece), data, zeroTail);
        } else {
            // Null data on a write means zeros, which is how gaps are filled.
            r = mIo.ZeroBytes(at, piece);
        }
        if (r != 0) {
            return r;
        }
        offset += piece;
        length -= piece;
        if (data != nullptr) {
            data += piece;
        }
    }
    return 0;
}

int CFatVolume::FileRead(SFatNode& node, SChainMap& map, uint64_t offset, void* data, size_t length, size_t& done)
{
    done = 0;
    std::shared_lock<std::shared_mutex> lock(mLock);
    int r = Check(false);
    if (r != 0) {
        return r;
    }
    std::shared_ptr<CFatDirectory> holder;
    const uint8_t* entry = NodeEntry(node, holder);
    if (entry == nullptr) {
        return EIO;
    }
    const uint64_t size = LoadLE32(entry + kEntrySize);
    // A read at or past the end returns 0 with done 0; the reads before it are clipped to the
    // size.
    if (offset >= size || length == 0) {
        return 0;
    }
    const uint64_t n = std::min<uint64_t>(length, size - offset);
    r = MapChain(node, entry, map);
    if (r == 0) {
        r = TransferFile(map, offset, static_cast<uint8_t*>(data), n, false);
    }
    if (r == 0) {
        done = size_t(n);
    }
    return r;
}

int CFatVolume::GrowChain(SFatNode& node, uint8_t* entry, SChainMap& map, uint64_t size)
{
    const uint32_t cs = mGeometry.clusterBytes;
    // The needed count rounds up: 5000 bytes with 4096-byte clusters need 2 clusters.
    const uint32_t needed = uint32_t((size + cs - 1) / cs);
    if (needed <= map.length) {
        return 0;
    }
    // last is the chain's last cluster, or 0 for an empty file.
    uint32_t last = map.runs.empty() ? 0 : map.runs.back().first + map.runs.back().count - 1;
    // A chain cut short and not yet written so grows only once its shorter
    // entry is on the volume: the volume's FAT never gets a new link there
    // while the entry still gives the old size.
    int r = last != 0 && mFat.IsLagging(last) ? mWriteBack.Commit() : 0;
    if (r == 0) {
        r = mWriteBack.MakeRoom(needed - map.length);
    }
    if (r != 0) {
        return r;
    }
    while (map.length < needed) {
        uint32_t cluster = 0;
        r = mFat.Allocate(last != 0 ? last + 1 : 0, cluster);
        if (r != 0) {
            return r;
        }
        if (last != 0) {
            // Each new cluster is linked from the one before, or, for an empty file, named in the
            // entry.
            mFat.Set(last, cluster);
        } else {
            SetEntryCluster(entry, cluster);
            map.first = cluster;
        }
        // A cluster right after the last one extends the last run; otherwise a new run starts at
        // file index map.length.
        if (!map.runs.empty() && last + 1 == cluster) {
            ++map.runs.back().count;
        } else {
            map.runStart.push_back(map.length);
            map.runs.push_back({cluster, 1});
        }
        ++map.length;
        last = cluster;
    }
    // The other open files of this file map its chain again; this one is
    // up to date.
    map.generation = ++node.generation;
    return 0;
}

int CFatVolume::FileWrite(SFatNode& node, SChainMap& map, uint64_t offset, const void* data, size_t length,
                          size_t& done)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    int r = CheckWriting();
    if (r != 0) {
        return r;
    }
    // The check is written as a subtraction so that offset + length, which must fit the 32-bit
    // size field, cannot overflow.
    if (offset > kMaxFileSize || length > kMaxFileSize - offset) {
        return EFBIG;
    }
    std::shared_ptr<CFatDirectory> holder;
    uint8_t* entry = NodeEntry(node, holder);
    if (entry == nullptr) {
        return EIO;
    }
    // A zero-length write changes nothing, not even the times.
    if (length == 0) {
        return 0;
    }
    const uint64_t size = LoadLE32(entry + kEntrySize);
    const uint64_t end = offset + length;
    r = MapChain(node, entry, map);
    // A size larger than the chain can hold gives EIO before any cluster is allocated.
    if (r == 0 && size > uint64_t(map.length) * mGeometry.clusterBytes) {
        r = EIO; // the size goes past the chain
    }
    if (r == 0) {
        r = GrowChain(node, entry, map, end);
    }
    // The gap between the old end and the write reads as zeros.
    if (r == 0 && offset > size) {
        // The gap from the old end up to the write is zeroed: size 100 and offset 5000 zero 4900
        // bytes.
        r = TransferFile(map, size, nullptr, offset - size, true);
    }
    // Past the file's new end, the rest of the last sector belongs to
    // nobody: it is written as zeros rather than read first.
    if (r == 0) {
        // zeroTail holds when the write reaches the old end or goes past it.
        r = TransferFile(map, offset, static_cast<uint8_t*>(const_cast<void*>(data)), length, true, end >= size);
    }
    if (r != 0) {
        return r;
    }
    // The entry follows the data; it reaches the volume after the FAT does.
    if (end > size) {
        // A write only ever grows the size; a write inside the file leaves it unchanged.
        StoreLE32(entry + kEntrySize, uint32_t(end));
    }
    StampEntryWrite(entry);
    // A removed file's entry has no holder, so it is not written.
    if (holder) {
        holder->MarkDirty(node.slot, node.slot);
    }
    done = length;
    return 0;
}

int CFatVolume::FileTruncate(SFatNode& node, uint64_t newSize)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    int r = CheckWriting();
    if (r != 0) {
        return r;
    }
    if (newSize > kMaxFileSize) {
        return EFBIG;
    }
    std::shared_ptr<CFatDirectory> holder;
    uint8_t* entry = NodeEntry(node, holder);
    if (entry == nullptr) {
        return EIO;
    }
    const uint64_t size = LoadLE32(entry + kEntrySize);
    if (newSize == size) {
        return 0;
    }
    SChainMap map;
    // The first cluster is masked to 28 bits on FAT32 and to 16 bits otherwise.
    const uint32_t first = EntryCluster(entry) & (mGeometry.type == EFatType::Fat32 ? 0x0FFFFFFF : 0xFFFF);
    if (newSize > size) {
        r = MapChain(node, entry, map);
        if (r == 0 && size > uint64_t(map.length) * mGeometry.clusterBytes) {
            r = EIO;
        }
        if (r == 0) {
            r = GrowChain(node, entry, map, newSize);
        }
        if (r == 0) {
            // The grown part is zeroed so that it reads as zeros.
            r = TransferFile(map, size, nullptr, newSize - size, true);
        }
        if (r != 0) {
            return r;
        }
        StoreLE32(entry + kEntrySize, uint32_t(newSize));
        StampEntryWrite(entry);
        if (holder) {
            holder->MarkDirty(node.slot, node.slot);
        }
        return 0;
    }
    // Shorter: the clusters given up are held until the entry is written.
    const uint32_t keep = uint32_t((newSize + mGeometry.clusterBytes - 1) / mGeometry.clusterBytes);
    if (keep > 0) {
        r = MapChain(node, entry, map);
        if (r != 0) {
            return r;
        }
    }
    // The entry changes here, before the FAT chain is cut or freed.
    StoreLE32(entry + kEntrySize, uint32_t(newSize));
    if (keep == 0) {
        SetEntryCluster(entry, 0);
    }
    StampEntryWrite(entry);
    if (holder) {
        holder->MarkDirty(node.slot, node.slot);
    }
    if (keep == 0) {
        if (mGeometry.IsDataCluster(first)) {
            mFat.FreeChainLater(first);
        }
    } else if (keep < map.length) {
        // This walks back to the run holding file cluster keep − 1. With starts 0 and 3 and keep
        // 2, it stops at run 0 and cuts after cluster first + 1.
        size_t k = map.runs.size() - 1;
        while (map.runStart[k] >= keep) {
            --k;
        }
        mFat.ShortenChain(map.runs[k].first + (keep - 1 - map.runStart[k]));
    }
    // Bumping the generation makes every handle's map rebuild on its next use.
    ++node.generation;
    mWriteBack.Changed();
    return 0;
}

int CFatVolume::FileFlush(SFatNode& node)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    int r = CheckWriting();
    if (r != 0) {
        // On a read-only volume, a flush simply succeeds.
        return r == EROFS ? 0 : r;
    }
    std::shared_ptr<CFatDirectory> holder;
    if (NodeEntry(node, holder) == nullptr) {
        return EIO;
    }
    r = mWriteBack.Commit();
    return r == 0 ? mIo.Flush() : r;
}

int CFatVolume::FileSetTimes(SFatNode& node, const STime* modified, const STime* accessed)
{
    return ChangeNodeEntry(node, [&](uint8_t* entry) { StampEntryTimes(entry, modified, accessed); });
}

int CFatVolume::FileSetAttributes(SFatNode& node, bool readOnly, bool hidden, bool system)
{
    return ChangeNodeEntry(node, [&](uint8_t* entry) { MarkEntryAttributes(entry, readOnly, hidden, system); });
}

void CFatVolume::FileClose(SFatNode& node, bool wrote)
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    // The count drops before the early return, so even a detached or read-only volume keeps it
    // balanced.
    const int left = --node.openCount;
    if (mDetached || mReadOnly) {
        return;
    }
    if (node.removed && left == 0) {
        // This is the last close of a file removed while open, so the chain held since Release can
        // now go.
        const uint32_t first = EntryCluster(node.orphan.data());
        if (mGeometry.IsDataCluster(first)) {
            mFat.FreeChainLater(first);
        }
        node.removed = false; // freed once
    }
    if (wrote) {
        // An error here has no caller; what failed stays for the next flush.
        (void)mWriteBack.CommitOutsideLock(lock);
    }
}

} // namespace Qvt::Fs::Fat
