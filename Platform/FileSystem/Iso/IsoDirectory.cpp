// Reading one directory of an ISO 9660 hierarchy into named entries.
#include "Platform/FileSystem/Iso/IsoDirectory.h"

#include <algorithm>
#include <optional>

namespace Qvt::Fs::Iso {
namespace {

// Where a record's data lies, in bytes: after its extended attribute record.
SIsoExtent DataOf(const SDirectoryRecord& record)
{
    // The extent and the attribute record length are both in blocks; widening before the sum keeps
    // the product from overflowing 32 bits. With extent 20 and one attribute block, the data
    // starts at block 21.
    return {(uint64_t(record.extent) + record.attributeBlocks) * kBlockBytes, record.dataLength};
}

bool OnVolume(const SIsoExtent& extent, uint64_t volumeBytes)
{
    // An empty extent counts as on the volume wherever it points; the subtraction form keeps
    // offset + length from wrapping.
    return extent.length == 0 || (extent.offset <= volumeBytes && extent.length <= volumeBytes - extent.offset);
}

// The entry a record starts; its name is left empty when none can be made.
SIsoEntry EntryOf(const SDirectoryRecord& record, uint64_t id, uint64_t volumeBytes, bool joliet)
{
    SIsoEntry entry;
    const bool folder = (record.flags & kDirectoryFlag) != 0;
    entry.name = joliet ? JolietName(record.identifier) : PrimaryName(record.identifier, folder);
    SFileAttributes& attributes = entry.attributes;
    attributes.folder = folder;
    attributes.size = record.dataLength;
    attributes.id = id;
    attributes.modified = attributes.accessed = attributes.created = record.recorded;
    attributes.readOnly = true;
    attributes.hidden = (record.flags & kHiddenFlag) != 0;
    entry.extents.push_back(DataOf(record));
    // A damaged entry is still returned with its name, so it is listed. A folder is damaged when
    // it is empty, larger than kLargestDirectoryBytes or split over extents.
    entry.damaged = record.interleaved || !OnVolume(entry.extents.back(), volumeBytes) ||
                    (folder && (record.dataLength == 0 || record.dataLength > kLargestDirectoryBytes ||
                                (record.flags & kMultiExtentFlag) != 0));
    return entry;
}

// Collects a directory's entries, joining the records of multi-extent files.
class CEntryCollector {
public:
    CEntryCollector(SIsoDirectory& directory, uint64_t volumeBytes, bool joliet)
        : m_directory(directory), m_volumeBytes(volumeBytes), m_joliet(joliet)
    {
    }

    void Take(const SDirectoryRecord& record, uint64_t id)
    {
        // While a chain is open, the next record continues it only if it carries the same
        // identifier bytes and is not a folder.
        if (m_chain) {
            if (!SameIdentifier(record) || (record.flags & kDirectoryFlag) != 0) {
                // The chain ended without its last record.
                m_chain->damaged = true;
                // The record that broke the chain is not dropped: it falls through below and is
                // taken as a new entry.
                Finish();
            } else {
                const SIsoExtent extent = DataOf(record);
                m_chain->extents.push_back(extent);
                // The file's size is the sum of its extents' lengths.
                m_chain->attributes.size += extent.length;
                m_chain->damaged = m_chain->damaged || record.interleaved || !OnVolume(extent, m_volumeBytes);
                if ((record.flags & kMultiExtentFlag) == 0)
                    Finish();
                return;
            }
        }
        // Tested only after the chain check, so such a record also ends an open chain.
        if (IsSelfOrParent(record.identifier) || (record.flags & kAssociatedFlag) != 0)
            return;
        SIsoEntry entry = EntryOf(record, id, m_volumeBytes, m_joliet);
        // Multi-extent folders are not chained; EntryOf has already marked them damaged.
        if ((record.flags & kMultiExtentFlag) != 0 && !entry.attributes.folder) {
            m_chain = std::move(entry);
            m_chainIdentifier.assign(record.identifier.begin(), record.identifier.end());
            return;
        }
        Add(std::move(entry));
    }

    // Must follow the last Take. A chain still open when the records run out is added, marked
    // damaged.
    void End()
    {
        if (m_chain) {
            m_chain->damaged = true;
            Finish();
        }
    }

private:
    bool SameIdentifier(const SDirectoryRecord& record) const
    {
        return std::equal(record.identifier.begin(), record.identifier.end(), m_chainIdentifier.begin(),
                          m_chainIdentifier.end());
    }

    void Finish()
    {
        // Reset after the move so that m_chain reads as empty again.
        Add(std::move(*m_chain));
        m_chain.reset();
    }

    // Keeps the first entry of each name; a record whose name cannot be
    // served is left out.
    void Add(SIsoEntry entry)
    {
        // Both maps keep the first index for a key, since emplace does not replace. Of README and
        // Readme, a folded lookup of readme finds whichever came first.
        if (entry.name.empty() || m_directory.byName.count(entry.name) != 0)
            return;
        // The index is taken before push_back, so it is the new entry's position.
        m_directory.byName.emplace(entry.name, m_directory.entries.size());
        m_directory.byFoldedName.emplace(FoldAsciiCase(entry.name), m_directory.entries.size());
        m_directory.entries.push_back(std::move(entry));
    }

    SIsoDirectory& m_directory;
    uint64_t m_volumeBytes;
    bool m_joliet;
    std::optional<SIsoEntry> m_chain;
    std::vector<uint8_t> m_chainIdentifier;
};

} // namespace

const SIsoEntry* SIsoDirectory::Find(const std::string& name) const
{
    if (const auto found = byName.find(name); found != byName.end())
        return &entries[found->second];
    if (const auto found = byFoldedName.find(FoldAsciiCase(name)); found != byFoldedName.end())
        return &entries[found->second];
    return nullptr;
}

std::string FoldAsciiCase(std::string name)
{
    // Only the bytes A to Z change; bytes of 0x80 and up, such as UTF-8 sequences, stay as they
    // are.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return name;
}

bool ParseIsoDirectory(std::span<const uint8_t> bytes, uint64_t position, uint64_t volumeBytes, bool joliet,
                       SIsoDirectory& directory)
{
    CEntryCollector collector(directory, volumeBytes, joliet);
    for (size_t block = 0; block < bytes.size(); block += kBlockBytes) {
        // The last block may be partial, so its end is clipped to the data.
        const size_t end = std::min<size_t>(bytes.size(), block + kBlockBytes);
        // A record never crosses a block's end; a zero length byte pads the
        // rest of the block.
        for (size_t at = block; at < end && bytes[at] != 0; at += bytes[at]) {
            SDirectoryRecord record;
            // One malformed record fails the whole directory; entries collected before it remain
            // in `directory`.
            if (!ParseDirectoryRecord(bytes.subspan(at, end - at), record))
                return false;
            // The record's byte position on the volume serves as the entry's id.
            collector.Take(record, position + at);
        }
    }
    collector.End();
    return true;
}

bool IsoRootEntry(const SDirectoryRecord& record, uint64_t volumeBytes, SIsoEntry& root)
{
    if ((record.flags & kDirectoryFlag) == 0)
        return false;
    root = EntryOf(record, 1, volumeBytes, false);
    // The root has no name of its own in a path. A damaged root is refused rather than kept.
    root.name.clear();
    return !root.damaged;
}

} // namespace Qvt::Fs::Iso
