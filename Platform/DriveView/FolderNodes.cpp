/*
 * Keeps the kernel's table of nodes. Each node number maps to an SNode holding its file-system id,
 * its parent and name, the (parent, name) spellings it was looked up by, a lookup count and its
 * open folder files, and mById maps ids back to numbers. Found adds lookups and spellings, Forget
 * and Closed release them, and DropIfUnheld erases a node that is left with no lookups and no open
 * files; the root is never erased. The table is guarded by mMutex; each open file's own mutex is
 * taken only after the table lock has been released.
 */
#include "Platform/DriveView/FolderNodes.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace Qvt::DriveView {
namespace {

// Deeper than any path the file systems allow: a chain of parents this long
// is a fault of the table, not a path.
constexpr int kDeepest = 1024;

// The path of `name` in the folder at `folder`.
std::string Joined(const std::string& folder, const std::string& name)
{
    // The root's path already ends in a slash: Joined("/", "a") gives "/a", and Joined("/a", "b")
    // gives "/a/b".
    return folder.size() > 1 ? folder + "/" + name : folder + name;
}

} // namespace

CFolderNodes::CFolderNodes()
{
    SNode& root = mNodes[kRoot];
    root.id = 1;
    root.folder = true;
    mById[root.id] = kRoot;
}

bool CFolderNodes::PathLocked(uint64_t node, std::string& path) const
{
    std::vector<const std::string*> names;
    // The walk fails on a missing node, on a removed node (id 0) or after kDeepest links, which
    // also stops a loop of parents.
    for (int depth = 0; node != kRoot; ++depth) {
        const auto found = mNodes.find(node);
        if (found == mNodes.end() || found->second.id == 0 || depth == kDeepest)
            return false;
        names.push_back(&found->second.name);
        node = found->second.parent;
    }
    path.clear();
    // The names were gathered from the leaf upward, so they are joined in reverse: b under a under
    // the root gives "/a/b".
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        path += "/" + **name;
    if (path.empty())
        path = "/";
    return true;
}

bool CFolderNodes::PathOf(uint64_t node, std::string& path) const
{
    std::lock_guard lock(mMutex);
    return PathLocked(node, path);
}

bool CFolderNodes::PathIn(uint64_t parent, const std::string& name, std::string& path) const
{
    std::lock_guard lock(mMutex);
    if (!PathLocked(parent, path))
        return false;
    path = Joined(path, name);
    return true;
}

bool CFolderNodes::Removed(uint64_t node) const
{
    std::lock_guard lock(mMutex);
    const auto found = mNodes.find(node);
    return found == mNodes.end() || found->second.id == 0;
}

uint64_t CFolderNodes::Found(uint64_t parent, const std::string& name, const Fs::SFileAttributes& attributes)
{
    std::lock_guard lock(mMutex);
    // A known id is the same node however it is reached: its count rises and the new spelling is
    // added once, but its parent and name stay.
    if (const auto known = mById.find(attributes.id); known != mById.end()) {
        SNode& node = mNodes[known->second];
        ++node.lookups;
        const std::pair<uint64_t, std::string> spelling(parent, name);
        if (std::find(node.spellings.begin(), node.spellings.end(), spelling) == node.spellings.end())
            node.spellings.push_back(spelling);
        return known->second;
    }
    const uint64_t number = mNext++;
    SNode& node = mNodes[number];
    node.id = attributes.id;
    node.parent = parent;
    node.name = name;
    node.spellings.emplace_back(parent, name);
    node.folder = attributes.folder;
    node.lookups = 1;
    mById[attributes.id] = number;
    return number;
}

void CFolderNodes::Forget(uint64_t node, uint64_t count)
{
    std::lock_guard lock(mMutex);
    const auto found = mNodes.find(node);
    if (node == kRoot || found == mNodes.end())
        return;
    // The count is clamped, so forgetting more lookups than were made leaves zero instead of
    // wrapping.
    found->second.lookups -= std::min(count, found->second.lookups);
    DropIfUnheld(node);
}

void CFolderNodes::DropIfUnheld(uint64_t node)
{
    const auto found = mNodes.find(node);
    if (node == kRoot || found == mNodes.end() || found->second.lookups != 0 || !found->second.files.empty())
        return;
    // The id is unmapped only if it still points here, because after RemovedId or TakeBack it may
    // be gone or belong to another node.
    if (const auto mapped = mById.find(found->second.id); mapped != mById.end() && mapped->second == node)
        mById.erase(mapped);
    mNodes.erase(found);
}

void CFolderNodes::RemovedId(uint64_t id, KernelNames& stale)
{
    std::lock_guard lock(mMutex);
    const auto mapped = mById.find(id);
    if (mapped == mById.end())
        return;
    const uint64_t number = mapped->second;
    mById.erase(mapped);
    SNode& node = mNodes[number];
    // Id 0 marks the node as removed for PathLocked and Removed; the node stays as long as it has
    // lookups or open files.
    node.id = 0;
    std::move(node.spellings.begin(), node.spellings.end(), std::back_inserter(stale));
    node.spellings.clear();
    DropIfUnheld(number);
}

void CFolderNodes::MovedId(uint64_t id, uint64_t parent, const std::string& name, KernelNames& stale)
{
    std::lock_guard lock(mMutex);
    const auto mapped = mById.find(id);
    if (mapped == mById.end())
        return;
    SNode& node = mNodes[mapped->second];
    node.parent = parent;
    node.name = name;
    // Every spelling other than the new one becomes stale; the assign below then keeps only the
    // new spelling.
    for (auto& spelling : node.spellings)
        if (spelling.first != parent || spelling.second != name)
            stale.push_back(std::move(spelling));
    node.spellings.assign(1, {parent, name});
}

void CFolderNodes::Opened(const std::shared_ptr<SFolderFile>& file)
{
    std::lock_guard lock(mMutex);
    mNodes[file->node].files.push_back(file);
}

void CFolderNodes::Closed(const SFolderFile& file)
{
    // The file of the file system closes with the last hold on `file`,
    // after the table is let go.
    std::shared_ptr<SFolderFile> closing;
    const uint64_t node = file.node;
    std::lock_guard lock(mMutex);
    const auto found = mNodes.find(node);
    if (found == mNodes.end())
        return;
    std::vector<std::shared_ptr<SFolderFile>>& files = found->second.files;
    const auto held = std::find_if(files.begin(), files.end(), [&](const auto& open) { return open.get() == &file; });
    if (held == files.end())
        return;
    closing = std::move(*held);
    files.erase(held);
    DropIfUnheld(node);
}

int CFolderNodes::OnOpenFiles(uint64_t node, const std::function<int(Fs::IOpenFile&)>& call) const
{
    // The holds are copied under the table lock and called without it, so a slow call does not
    // hold up the table.
    std::vector<std::shared_ptr<SFolderFile>> files;
    {
        std::lock_guard lock(mMutex);
        if (const auto found = mNodes.find(node); found != mNodes.end())
            files = found->second.files;
    }
    // The result is 0 from the first call that succeeds, otherwise the last call's error, or
    // ENOENT when there is no file to call.
    int error = ENOENT;
    for (const std::shared_ptr<SFolderFile>& open : files) {
        std::lock_guard lock(open->mutex);
        if (open->file && (error = call(*open->file)) == 0)
            return 0;
    }
    return error;
}

void CFolderNodes::LetGo()
{
    std::vector<std::shared_ptr<SFolderFile>> files;
    {
        std::lock_guard lock(mMutex);
        for (const auto& [number, node] : mNodes)
            files.insert(files.end(), node.files.begin(), node.files.end());
    }
    for (const std::shared_ptr<SFolderFile>& open : files) {
        std::lock_guard lock(open->mutex);
        // Each file is emptied under its own mutex, so a call still running in OnOpenFiles
        // finishes first; the entries stay in place for Closed.
        open->file.reset();
        open->letGo = true;
        std::lock_guard readers(open->readersMutex);
        open->readers.clear();
    }
}

void CFolderNodes::TakeBack(Fs::IFileSystem* fileSystem, bool written, SKernelNews& news)
{
    std::lock_guard lock(mMutex);
    // Ids are rebuilt from nothing: each node found again at its path is mapped to the id the file
    // system gives now.
    mById.clear();
    news.pages = written;
    // A path is made of the names the kernel knows; a folder that is no
    // more takes what it held with it.
    std::vector<uint64_t> numbers;
    for (auto& [number, node] : mNodes) {
        numbers.push_back(number);
        const bool wasThere = node.id != 0;
        std::string path = "/";
        bool found = fileSystem != nullptr && wasThere;
        if (found && number != kRoot) {
            found = PathLocked(node.parent, path);
            path = Joined(path, node.name);
        }
        Fs::SFileAttributes attributes;
        // A node is found again only if its path exists, it is still a folder or still not one,
        // and no node checked earlier in this pass already took the id.
        found = found && fileSystem->Stat(path, attributes) == 0 && attributes.folder == node.folder &&
                mById.count(attributes.id) == 0;
        if (found) {
            node.id = attributes.id;
            mById[node.id] = number;
        } else if (number != kRoot) {
            // The root keeps its old id even when it is not found.
            node.id = 0;
        }
        // A file not found again is gone under every name; one found again
        // keeps its own name, and what the volume file wrote may have given
        // its other names (a short name) to another file.
        if (number != kRoot && (!found || written)) {
            for (auto& spelling : node.spellings)
                if (!found || spelling.first != node.parent || spelling.second != node.name)
                    news.entries.push_back(std::move(spelling));
            node.spellings.clear();
            if (found)
                node.spellings.emplace_back(node.parent, node.name);
        }
        // With `written` every node is reported; otherwise only the nodes that were not found
        // again.
        if (written || !found)
            news.nodes.push_back(number);
    }
    // Nodes are dropped after the loop, since erasing them inside the range-for over mNodes would
    // break it.
    for (const uint64_t number : numbers)
        DropIfUnheld(number);
}

} // namespace Qvt::DriveView
