/*
 * Keeps a sorted map from lexically normal paths to nodes, each holding a status, a readable flag
 * and stored bytes, and answers the builder's status, listing and open calls from it. Every public
 * method first passes its path through Normal, so "/a/./b" and "/a/b" reach one node. Each opened
 * file shares a counter with the source, raising it when made and lowering it when destroyed, so
 * OpenNow tells how many are still open.
 */
#include "QvtCoreDLL/IsoBuilder/tests/IsoMemoryFileSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Qvt::test {
namespace {

class MemoryFile final : public IsoSourceFile {
public:
    // The counter is held by shared_ptr, so a file that outlives its source still has a live count
    // to lower.
    MemoryFile(const std::string& content, uint64_t size, std::shared_ptr<uint32_t> openNow)
        : mContent(content), mSize(size), mOpenNow(std::move(openNow))
    {
        ++*mOpenNow;
    }
    ~MemoryFile() override { --*mOpenNow; }

    int64_t Read(void* buffer, size_t count, int&) override
    {
        // mPosition never passes mSize, so the subtraction cannot wrap; at the end done is 0 and
        // Read returns 0.
        const uint64_t done = std::min<uint64_t>(count, mSize - mPosition);
        auto* out = static_cast<char*>(buffer);
        for (uint64_t i = 0; i < done; ++i) {
            const uint64_t at = mPosition + i;
            // Bytes past the stored content read as zero: a 5-byte file with content "ab" reads a,
            // b, 0, 0, 0.
            out[i] = at < mContent.size() ? mContent[at] : 0;
        }
        mPosition += done;
        return static_cast<int64_t>(done);
    }

    bool Size(uint64_t& size, int&) override
    {
        size = mSize;
        return true;
    }

private:
    std::string mContent;
    uint64_t mSize;
    uint64_t mPosition = 0;
    std::shared_ptr<uint32_t> mOpenNow;
};

} // namespace

IsoMemoryFileSource::IsoMemoryFileSource()
{
    AddFolder("/");
}

std::string IsoMemoryFileSource::Normal(const std::string& path)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The <= lets a path ending in "/" yield one last empty name, dropped like "."; "/a/./b/../c/"
    // becomes "/a/c".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        if (name == "..") {
            // A ".." at the root is ignored, so "/../x" is "/x".
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    std::string normal;
    for (const std::string& name : names)
        normal += "/" + name;
    return normal.empty() ? "/" : normal;
}

IsoMemoryFileSource::Node& IsoMemoryFileSource::Make(const std::string& path, IsoFileKind kind,
                                                     int64_t modificationTime)
{
    const std::string normal = Normal(path);
    // Ancestors are added only when absent, keeping their existing dates and flags; for "/a/b/c"
    // these are "/a" and "/a/b".
    for (size_t slash = normal.find('/', 1); slash != std::string::npos; slash = normal.find('/', slash + 1))
        mNodes.try_emplace(normal.substr(0, slash), Node{{IsoFileKind::Folder, 0, 0}, true, {}});
    Node& node = mNodes[normal];
    // The node itself is replaced whole, so adding a path again makes it readable again and resets
    // its content.
    node = Node{{kind, 0, modificationTime}, true, {}};
    return node;
}

void IsoMemoryFileSource::AddFolder(const std::string& path, int64_t modificationTime)
{
    Make(path, IsoFileKind::Folder, modificationTime);
}

void IsoMemoryFileSource::AddFile(const std::string& path, uint64_t size, int64_t modificationTime,
                                  std::string content)
{
    Node& node = Make(path, IsoFileKind::Regular, modificationTime);
    node.status.size = size;
    node.content = std::move(content);
}

void IsoMemoryFileSource::AddOther(const std::string& path)
{
    Make(path, IsoFileKind::Other, 0);
}

void IsoMemoryFileSource::MakeUnreadable(const std::string& path)
{
    mNodes.at(Normal(path)).readable = false;
}

void IsoMemoryFileSource::Remove(const std::string& path)
{
    mNodes.erase(Normal(path));
}

bool IsoMemoryFileSource::Status(const std::string& path, IsoFileStatus& status)
{
    const auto node = mNodes.find(Normal(path));
    if (node == mNodes.end())
        return false;
    status = node->second.status;
    return true;
}

bool IsoMemoryFileSource::List(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    const std::string folder = Normal(path);
    const auto node = mNodes.find(folder);
    if (node == mNodes.end() || node->second.status.kind != IsoFileKind::Folder || !node->second.readable)
        return false;
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    // The keys are sorted, so everything under the folder follows the prefix in one run; names
    // holding a further "/" lie deeper and are skipped, and names come out in byte order.
    for (auto it = mNodes.lower_bound(prefix); it != mNodes.end() && it->first.starts_with(prefix); ++it) {
        const std::string name = it->first.substr(prefix.size());
        if (!name.empty() && name.find('/') == std::string::npos)
            names.push_back(name);
    }
    return true;
}

std::unique_ptr<IsoSourceFile> IsoMemoryFileSource::Open(const std::string& path, int& error)
{
    const auto node = mNodes.find(Normal(path));
    if (node == mNodes.end() || !node->second.readable || node->second.status.kind != IsoFileKind::Regular) {
        // A missing node gives ENOENT; one that exists but is unreadable, a folder or another kind
        // gives EACCES.
        error = node == mNodes.end() ? ENOENT : EACCES;
        return nullptr;
    }
    // Counts successful opens only and never goes down.
    ++mOpens;
    return std::make_unique<MemoryFile>(node->second.content, node->second.status.size, mOpenNow);
}

} // namespace Qvt::test
