// One directory of an ISO 9660 hierarchy, read from its data: the files and
// folders it holds under the names a user sees, each with where its data
// lies. A record that breaks the format (one that straddles a block, one too
// short for its name) makes the whole directory unreadable; a file whose
// data cannot be read (past the volume's end, a multi-extent chain that does
// not end, interleaved) is kept, marked damaged, so that only opening it fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/Iso/IsoRecords.h"

namespace Qvt::Fs::Iso {

// A run of a file's data on the volume, in bytes.
struct SIsoExtent {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct SIsoEntry {
    std::string name;
    SFileAttributes attributes;
    std::vector<SIsoExtent> extents; // a folder: its one directory extent
    bool damaged = false;
};

struct SIsoDirectory {
    std::vector<SIsoEntry> entries; // in the order of their records, one per name
    std::unordered_map<std::string, size_t> byName;
    std::unordered_map<std::string, size_t> byFoldedName; // ASCII letters in lower case

    // The entry named `name`: the exact name, else the first that differs
    // only in ASCII case (the platform looked names up without case); null
    // when none.
    const SIsoEntry* Find(const std::string& name) const;
};

// The largest directory read: bounds the memory one directory takes.
constexpr uint64_t kLargestDirectoryBytes = 4u << 20;

// A name with its ASCII letters in lower case.
std::string FoldAsciiCase(std::string name);

// Reads a directory from its data `bytes`, which lie at byte `position` of a
// volume of `volumeBytes`. Joliet names when `joliet`. False when a record is
// malformed.
bool ParseIsoDirectory(std::span<const uint8_t> bytes, uint64_t position, uint64_t volumeBytes, bool joliet,
                       SIsoDirectory& directory);

// An entry for the directory that `record` (a root record) describes; false
// when the record is not a usable directory of that volume.
bool IsoRootEntry(const SDirectoryRecord& record, uint64_t volumeBytes, SIsoEntry& root);

} // namespace Qvt::Fs::Iso
