// The files and folders of an attached FAT volume as the view numbers them:
// one node per folder entry that was looked at, keyed by the entry's place
// on the volume, holding the number the view reports, how many opens it
// has, and the entry itself once it was removed while open. A rename hands
// the node to the entry's new place, so an open file keeps its number.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/FileSystem/Fat/FatDirectory.h"
#include "Platform/FileSystem/Fat/FatTable.h"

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

// The nodes, shared by the volume's readers (a lock of its own).
class CFatNodes {
public:
    // The node of the entry at `slot` of `folder`, made on first sight.
    std::shared_ptr<SFatNode> For(const CFatDirectory& folder, uint32_t slot);
    // Forgets the node of the entry at `key` (a folder's SlotKey), which is
    // gone from its folder: the node, or null when there was none.
    std::shared_ptr<SFatNode> Take(uint64_t key);
    // The node of the entry at `oldKey` now stands for the entry at `slot`
    // of `folder`.
    void Move(uint64_t oldKey, const CFatDirectory& folder, uint32_t slot);

private:
    std::mutex mLock;
    std::unordered_map<uint64_t, std::shared_ptr<SFatNode>> mNodes;
    uint64_t mNextId = 2; // 1 is the root's
};

} // namespace Qvt::Fs::Fat
