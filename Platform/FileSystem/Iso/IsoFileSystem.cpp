// The ISO 9660 file system: mounting reads the volume descriptor set and
// picks the hierarchy (Joliet first), paths are resolved a directory at a
// time from the root record, and directories once read are kept in a cache
// of bounded size. Nothing on the volume is trusted: every length and extent
// is checked before it is used, and a directory that names one of the
// directories above it (a loop) answers EIO.
#include "Platform/FileSystem/Iso/IsoFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "Platform/FileSystem/Iso/IsoDirectory.h"
#include "Platform/FileSystem/Iso/IsoMedium.h"
#include "Platform/FileSystem/Iso/IsoRecords.h"

namespace Qvt::Fs {
namespace Iso {
namespace {

// A larger sector than any medium has: such a volume is not a CD's.
constexpr uint32_t kLargestSectorSize = 1u << 16;
// How many descriptors a set may hold before its terminator; a set that
// runs on is read no further.
constexpr uint64_t kMostDescriptors = 64;
// The directories kept once read, in bytes of memory (roughly).
constexpr uint64_t kDirectoryCacheBytes = 64u << 20;

class CIsoOpenFile final : public IOpenFile {
public:
    CIsoOpenFile(std::shared_ptr<CIsoMedium> medium, SIsoEntry entry)
        : m_medium(std::move(medium)), m_entry(std::move(entry))
    {
    }

    int Attributes(SFileAttributes& attributes) override
    {
        if (m_medium->Detached())
            return EIO;
        attributes = m_entry.attributes;
        return 0;
    }

    // The bytes asked for, in one volume read for each run of extents that
    // lie one after another on the volume.
    int Read(uint64_t offset, void* data, size_t length, size_t& done) override
    {
        done = 0;
        if (m_medium->Detached())
            return EIO;
        const uint64_t size = m_entry.attributes.size;
        if (offset >= size)
            return 0;
        const uint64_t want = std::min<uint64_t>(length, size - offset);
        auto* out = static_cast<uint8_t*>(data);
        SIsoExtent run;
        const auto readRun = [&]() {
            if (run.length == 0)
                return 0;
            const int error = m_medium->Read(run.offset, out, size_t(run.length));
            out += run.length;
            return error;
        };
        uint64_t fileAt = 0;
        for (const SIsoExtent& extent : m_entry.extents) {
            const uint64_t extentEnd = fileAt + extent.length;
            if (extentEnd > offset && fileAt < offset + want) {
                const uint64_t from = std::max(offset, fileAt) - fileAt;
                const uint64_t to = std::min(offset + want, extentEnd) - fileAt;
                const uint64_t at = extent.offset + from;
                if (run.length > 0 && run.offset + run.length == at) {
                    run.length += to - from;
                } else {
                    if (readRun() != 0)
                        return EIO;
                    run = {at, to - from};
                }
            }
            fileAt = extentEnd;
        }
        if (readRun() != 0)
            return EIO;
        done = size_t(want);
        return 0;
    }

    int Write(uint64_t, const void*, size_t, size_t& done) override
    {
        done = 0;
        return Refused();
    }
    int Truncate(uint64_t) override { return Refused(); }
    int SetTimes(const STime*, const STime*) override { return Refused(); }
    int SetAttributes(bool, bool, bool) override { return Refused(); }
    int Flush() override { return m_medium->Detached() ? EIO : 0; }

private:
    int Refused() const { return m_medium->Detached() ? EIO : EROFS; }

    std::shared_ptr<CIsoMedium> m_medium;
    const SIsoEntry m_entry;
};

// What mounting found: the descriptor of the hierarchy served and the
// primary descriptor's figures.
struct SIsoVolumeInfo {
    bool joliet = false;
    std::string label;
    uint32_t serialNumber = 0;
    uint64_t totalBlocks = 0;
    SIsoEntry root;
};

class CIsoFileSystem final : public IFileSystem {
public:
    CIsoFileSystem(std::shared_ptr<CIsoMedium> medium, SIsoVolumeInfo info)
        : m_medium(std::move(medium)), m_info(std::move(info))
    {
    }

    // Whether the root directory reads.
    bool RootReads()
    {
        std::shared_ptr<const SIsoDirectory> root;
        return Directory(m_info.root, root) == 0;
    }

    const char* TypeName() const override { return "CDFS"; }
    bool IsReadOnly() const override { return true; }
    std::string Label() const override { return m_info.label; }
    uint32_t SerialNumber() const override { return m_info.serialNumber; }

    int Space(SSpace& space) override
    {
        if (m_medium->Detached())
            return EIO;
        space = {};
        space.blockBytes = kBlockBytes;
        space.totalBlocks = m_info.totalBlocks;
        space.freeBlocks = 0;
        return 0;
    }

    int Stat(const std::string& path, SFileAttributes& attributes) override
    {
        SIsoEntry entry;
        if (int error = Resolve(path, entry))
            return error;
        attributes = entry.attributes;
        return 0;
    }

    int List(const std::string& path, std::vector<SFolderEntry>& entries) override
    {
        entries.clear();
        SIsoEntry folder;
        if (int error = Resolve(path, folder))
            return error;
        if (!folder.attributes.folder)
            return ENOTDIR;
        std::shared_ptr<const SIsoDirectory> directory;
        if (int error = Directory(folder, directory))
            return error;
        entries.reserve(directory->entries.size());
        for (const SIsoEntry& entry : directory->entries)
            entries.push_back({entry.name, entry.attributes});
        return 0;
    }

    int Open(const std::string& path, bool write, std::unique_ptr<IOpenFile>& file) override
    {
        file.reset();
        SIsoEntry entry;
        if (int error = Resolve(path, entry))
            return error;
        if (entry.attributes.folder)
            return EISDIR;
        if (write)
            return EROFS;
        if (entry.damaged)
            return EIO;
        file = std::make_unique<CIsoOpenFile>(m_medium, std::move(entry));
        return 0;
    }

    int Create(const std::string&, std::unique_ptr<IOpenFile>& file) override
    {
        file.reset();
        return Refused();
    }
    int Remove(const std::string&) override { return Refused(); }
    int Rename(const std::string&, const std::string&) override { return Refused(); }
    int MakeFolder(const std::string&) override { return Refused(); }
    int RemoveFolder(const std::string&) override { return Refused(); }
    int SetTimes(const std::string&, const STime*, const STime*) override { return Refused(); }
    int SetAttributes(const std::string&, bool, bool, bool) override { return Refused(); }

    int Flush() override { return m_medium->Detached() ? EIO : 0; }

    int Detach() override
    {
        if (m_medium->Detached())
            return EIO;
        m_medium->Detach();
        std::lock_guard guard(m_cacheLock);
        m_cache.clear();
        return 0;
    }

private:
    int Refused() const { return m_medium->Detached() ? EIO : EROFS; }

    // The entry at `path`, a directory at a time from the root.
    int Resolve(const std::string& path, SIsoEntry& entry)
    {
        if (m_medium->Detached())
            return EIO;
        if (path.empty() || path.front() != '/')
            return EINVAL;
        const SIsoEntry* current = &m_info.root;
        std::shared_ptr<const SIsoDirectory> owner; // holds `current`
        std::vector<uint64_t> above{m_info.root.extents.front().offset};
        for (size_t start = 1; start <= path.size();) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            const std::string name = path.substr(start, end - start);
            start = end + 1;
            if (name.empty())
                continue;
            if (!current->attributes.folder)
                return ENOTDIR;
            std::shared_ptr<const SIsoDirectory> directory;
            if (int error = Directory(*current, directory))
                return error;
            const SIsoEntry* child = directory->Find(name);
            if (child == nullptr)
                return ENOENT;
            if (child->attributes.folder) {
                const uint64_t at = child->extents.front().offset;
                if (std::find(above.begin(), above.end(), at) != above.end())
                    return EIO;
                above.push_back(at);
            }
            owner = std::move(directory);
            current = child;
        }
        entry = *current;
        return 0;
    }

    // The entries of `folder`, from the cache or read now.
    int Directory(const SIsoEntry& folder, std::shared_ptr<const SIsoDirectory>& directory)
    {
        if (folder.damaged)
            return EIO;
        const SIsoExtent& extent = folder.extents.front();
        {
            std::lock_guard guard(m_cacheLock);
            if (const auto found = m_cache.find(extent.offset); found != m_cache.end()) {
                directory = found->second;
                return 0;
            }
        }
        std::vector<uint8_t> bytes(extent.length);
        if (m_medium->Read(extent.offset, bytes.data(), bytes.size()) != 0)
            return EIO;
        auto parsed = std::make_shared<SIsoDirectory>();
        if (!ParseIsoDirectory(bytes, extent.offset, m_medium->Bytes(), m_info.joliet, *parsed))
            return EIO;
        // What the directory takes in memory: its entries, their names and
        // the extents of multi-extent files.
        uint64_t cost = sizeof(SIsoDirectory);
        for (const SIsoEntry& entry : parsed->entries)
            cost += sizeof(SIsoEntry) + 2 * entry.name.size() + entry.extents.size() * sizeof(SIsoExtent) + 64;
        std::lock_guard guard(m_cacheLock);
        if (m_cachedBytes + cost > kDirectoryCacheBytes) {
            m_cache.clear();
            m_cachedBytes = 0;
        }
        if (m_cache.emplace(extent.offset, parsed).second)
            m_cachedBytes += cost;
        directory = std::move(parsed);
        return 0;
    }

    const std::shared_ptr<CIsoMedium> m_medium;
    const SIsoVolumeInfo m_info;
    std::mutex m_cacheLock;
    std::unordered_map<uint64_t, std::shared_ptr<const SIsoDirectory>> m_cache;
    uint64_t m_cachedBytes = 0;
};

// The volume descriptors that mounting needs: the first primary one and the
// first Joliet one of the set.
struct SDescriptorSet {
    std::vector<uint8_t> primary;
    std::vector<uint8_t> joliet;
};

// Reads the set from block 16 on: ENODEV when block 16 holds no descriptor,
// EIO when it cannot be read or the set has no primary descriptor.
int ReadDescriptorSet(CIsoMedium& medium, SDescriptorSet& set)
{
    std::vector<uint8_t> block(kBlockBytes);
    for (uint64_t n = 0; n < kMostDescriptors; ++n) {
        const uint64_t offset = (kFirstDescriptorBlock + n) * kBlockBytes;
        if (!medium.Holds(offset, kBlockBytes)) {
            if (n == 0)
                return ENODEV;
            break;
        }
        if (medium.Read(offset, block.data(), block.size()) != 0)
            return EIO;
        uint8_t type = 0;
        if (!DescriptorType(block.data(), type)) {
            if (n == 0)
                return ENODEV;
            break;
        }
        if (type == kTerminator)
            break;
        if (type == kPrimary && set.primary.empty())
            set.primary = block;
        if (type == kSupplementary && set.joliet.empty() && IsJolietDescriptor(block.data()))
            set.joliet = block;
    }
    return set.primary.empty() ? EIO : 0;
}

// The volume as seen through one descriptor's hierarchy; false when its root
// record is not a directory on the volume.
bool VolumeThrough(const std::vector<uint8_t>& descriptor, const std::vector<uint8_t>& primary, bool joliet,
                   uint64_t volumeBytes, SIsoVolumeInfo& info)
{
    SDirectoryRecord record;
    const std::span<const uint8_t> rootRecord(descriptor.data() + Descriptor::kRootRecord,
                                              Descriptor::kRootRecordBytes);
    if (!ParseDirectoryRecord(rootRecord, record) || !IsoRootEntry(record, volumeBytes, info.root))
        return false;
    info.joliet = joliet;
    const uint8_t* identifier = descriptor.data() + Descriptor::kVolumeIdentifier;
    info.label = joliet ? JolietLabel(identifier, Descriptor::kVolumeIdentifierBytes)
                        : PrimaryLabel(identifier, Descriptor::kVolumeIdentifierBytes);
    info.serialNumber = DescriptorSerialNumber(descriptor.data());
    info.totalBlocks = LoadLe32(primary.data() + Descriptor::kVolumeSpaceSize);
    return true;
}

// Mounts the volume: the descriptor set, then Joliet's hierarchy when it
// reads, else the primary one.
std::unique_ptr<IFileSystem> MountIso(std::shared_ptr<IVolume> volume, int& error)
{
    error = ENODEV;
    if (!volume || volume->SectorSize() == 0 || volume->SectorSize() > kLargestSectorSize)
        return nullptr;
    auto medium = std::make_shared<CIsoMedium>(std::move(volume));
    SDescriptorSet set;
    if ((error = ReadDescriptorSet(*medium, set)) != 0)
        return nullptr;
    error = EIO;
    if (LoadLe16(set.primary.data() + Descriptor::kLogicalBlockSize) != kBlockBytes)
        return nullptr;
    for (const bool joliet : {true, false}) {
        const std::vector<uint8_t>& descriptor = joliet ? set.joliet : set.primary;
        SIsoVolumeInfo info;
        if (descriptor.empty() || !VolumeThrough(descriptor, set.primary, joliet, medium->Bytes(), info))
            continue;
        auto fileSystem = std::make_unique<CIsoFileSystem>(medium, std::move(info));
        if (fileSystem->RootReads()) {
            error = 0;
            return fileSystem;
        }
    }
    return nullptr;
}

} // namespace
} // namespace Iso

std::unique_ptr<IFileSystem> OpenIsoFileSystem(std::shared_ptr<IVolume> volume, int& error)
{
    return Iso::MountIso(std::move(volume), error);
}

} // namespace Qvt::Fs
