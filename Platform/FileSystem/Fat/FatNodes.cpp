/*
 * Keeps one shared node per folder entry under the entry's SlotKey, all behind one mutex: For
 * makes a node on first sight with the next id, Take drops one whose entry left its folder, and
 * Move rekeys one after a rename so its id and open count carry over.
 */
#include "Platform/FileSystem/Fat/FatNodes.h"

namespace Qvt::Fs::Fat {

std::shared_ptr<SFatNode> CFatNodes::For(const CFatDirectory& folder, uint32_t slot)
{
    std::lock_guard<std::mutex> guard(mLock);
    // operator[] inserts an empty pointer for a key not yet seen, which the check below fills.
    std::shared_ptr<SFatNode>& node = mNodes[folder.SlotKey(slot)];
    if (!node) {
        node = std::make_shared<SFatNode>();
        node->id = mNextId++;
        node->folderCluster = folder.firstCluster;
        node->slot = slot;
    }
    return node;
}

std::shared_ptr<SFatNode> CFatNodes::Take(uint64_t key)
{
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mNodes.find(key);
    if (found == mNodes.end()) {
        return nullptr;
    }
    std::shared_ptr<SFatNode> node = std::move(found->second);
    mNodes.erase(found);
    return node;
}

void CFatNodes::Move(uint64_t oldKey, const CFatDirectory& folder, uint32_t slot)
{
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mNodes.find(oldKey);
    if (found == mNodes.end()) {
        return;
    }
    std::shared_ptr<SFatNode> node = std::move(found->second);
    mNodes.erase(found);
    node->folderCluster = folder.firstCluster;
    node->slot = slot;
    mNodes[folder.SlotKey(slot)] = std::move(node);
}

} // namespace Qvt::Fs::Fat
