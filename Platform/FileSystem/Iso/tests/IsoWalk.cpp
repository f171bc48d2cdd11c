// Walking a whole file system.
#include "Platform/FileSystem/Iso/tests/IsoWalk.h"

#include <algorithm>
#include <vector>

namespace Qvt::test {
namespace {

// Each read asks for at most 64 KiB, so the buffer stays this size however large a file claims to
// be.
constexpr size_t kReadChunk = 1 << 16;

void ReadWhole(Fs::IFileSystem& fileSystem, const std::string& path, uint64_t largestRead, SWalked& file)
{
    std::unique_ptr<Fs::IOpenFile> open;
    // A failed open leaves its error in `file` and no data.
    if ((file.error = fileSystem.Open(path, false, open)) != 0)
        return;
    std::vector<char> buffer(kReadChunk);
    while (file.data.size() < largestRead) {
        size_t done = 0;
        // Asks for the smaller of a chunk and what is left under `largestRead`: with a limit of
        // 100000, reads of 65536 then 34464 bytes.
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), largestRead - file.data.size()));
        // Reads at the offset of the bytes gathered so far; a read that returns no bytes ends the
        // file without an error.
        if ((file.error = open->Read(file.data.size(), buffer.data(), want, done)) != 0 || done == 0)
            return;
        file.data.append(buffer.data(), done);
    }
}

void WalkFolder(Fs::IFileSystem& fileSystem, const std::string& path, size_t& budget, uint64_t largestRead,
                WalkedTree& tree)
{
    std::vector<Fs::SFolderEntry> entries;
    // The root walks as "" so children join as "/name"; its own listing error goes unrecorded,
    // since the tree holds no root entry.
    const int error = fileSystem.List(path.empty() ? "/" : path, entries);
    if (error != 0) {
        if (!path.empty())
            tree[path].error = error;
        return;
    }
    for (const Fs::SFolderEntry& entry : entries) {
        // The budget is shared by reference through the recursion, so it bounds entries over the
        // whole walk; once spent, every remaining entry is skipped.
        if (budget == 0)
            return;
        --budget;
        const std::string child = path + "/" + entry.name;
        SWalked& walked = tree[child];
        walked.attributes = entry.attributes;
        if (entry.attributes.folder)
            WalkFolder(fileSystem, child, budget, largestRead, tree);
        else
            ReadWhole(fileSystem, child, largestRead, walked);
    }
}

} // namespace

WalkedTree WalkFileSystem(Fs::IFileSystem& fileSystem, size_t budget, uint64_t largestRead)
{
    WalkedTree tree;
    WalkFolder(fileSystem, "", budget, largestRead, tree);
    return tree;
}

} // namespace Qvt::test
