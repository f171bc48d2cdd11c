// The files and folders of the drive folder as the kernel knows them. Each
// file has one number for as long as the kernel holds it, whatever name it
// was reached by: the file system's own id of the file finds it, so every
// spelling of a FAT name (whose names are case-insensitive) is one file to
// the kernel, with one page cache and one set of attributes. The view
// reaches a file by the names it knows of it and of its folders; a file
// removed or replaced while open it reaches through its open files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::DriveView {

// An open file of the folder; the kernel may call one from several threads
// at once. The file system's open file serves one call at a time; reads
// that come while it is busy (the kernel reads ahead in several requests at
// once) go through further opens of the same file for reading, so that
// their transfers run side by side.
struct SFolderFile {
    uint64_t node = 0;
    bool write = false;
    std::mutex mutex;
    std::unique_ptr<Fs::IOpenFile> file; // null once let go with the volume
    std::atomic<bool> letGo{false};
    std::mutex readersMutex;
    std::vector<std::unique_ptr<Fs::IOpenFile>> readers; // free ones
    size_t readerCount = 0;
    std::atomic<bool> inUse{true}; // see CViewSession::FileOpened
};

// Names the kernel may hold a file by: each the number of its folder and the
// name in it.
using KernelNames = std::vector<std::pair<uint64_t, std::string>>;

// What the kernel is to forget after the volume came back: entries of
// folders by name, and the attributes (with `pages`, the cached bytes too)
// of files by number.
struct SKernelNews {
    KernelNames entries;
    std::vector<uint64_t> nodes;
    bool pages = false;
};

class CFolderNodes {
public:
    static constexpr uint64_t kRoot = 1;

    CFolderNodes();
    CFolderNodes(const CFolderNodes&) = delete;
    CFolderNodes& operator=(const CFolderNodes&) = delete;

    // Held shared by every call that reaches files by path, alone by the
    // calls that remove or move names, so that the paths the view makes
    // hold for the call that uses them.
    std::shared_mutex& Names() { return mNames; }

    // The path of `node` ("/" for the root), or of `name` in the folder
    // `parent`; false when the file has none (removed, or unknown).
    bool PathOf(uint64_t node, std::string& path) const;
    bool PathIn(uint64_t parent, const std::string& name, std::string& path) const;
    // Whether `node` is a file that was removed (or is no more) while the
    // kernel or an open file still holds it.
    bool Removed(uint64_t node) const;

    // The number of the file with `attributes` found as `name` in the
    // folder `parent`; the kernel holds it once more, and may keep it
    // under that name.
    uint64_t Found(uint64_t parent, const std::string& name, const Fs::SFileAttributes& attributes);
    // The kernel let go of `count` of its holds on `node`.
    void Forget(uint64_t node, uint64_t count);
    // The file with the file system's `id` was removed, or moved to `name`
    // in the folder `parent`. `stale` gets the names the kernel may still
    // hold it by that are no longer its own: the kernel moves or drops
    // only the one the call came through, and a FAT file has others (each
    // spelling of its name, its short name).
    void RemovedId(uint64_t id, KernelNames& stale);
    void MovedId(uint64_t id, uint64_t parent, const std::string& name, KernelNames& stale);

    // An open file of `file.node`, kept by the node until Closed.
    void Opened(const std::shared_ptr<SFolderFile>& file);
    void Closed(const SFolderFile& file);
    // Runs `call` on the open files of `node` in turn (each under its own
    // mutex) until one answers 0; ENOENT when none does or it has none.
    [[nodiscard]] int OnOpenFiles(uint64_t node, const std::function<int(Fs::IOpenFile&)>& call) const;

    // The volume goes to the volume file: every open file (none in use)
    // closes its file of the file system, whose answers from now on are
    // EIO.
    void LetGo();
    // The volume came back with `fileSystem` (or none): each file the
    // kernel holds is found again by its path, under the number the kernel
    // knows; one not found is no more. `news` is what the kernel must
    // forget (with its pages where the volume was `written`).
    void TakeBack(Fs::IFileSystem* fileSystem, bool written, SKernelNews& news);

private:
    struct SNode {
        uint64_t id = 0; // the file system's; 0 once removed
        uint64_t parent = 0;
        std::string name;
        KernelNames spellings; // every name the kernel found it by
        bool folder = false;
        uint64_t lookups = 0;
        std::vector<std::shared_ptr<SFolderFile>> files;
    };

    // The path of `node`; the mutex held.
    bool PathLocked(uint64_t node, std::string& path) const;
    // Drops `node` when neither the kernel nor an open file holds it.
    void DropIfUnheld(uint64_t node);

    std::shared_mutex mNames;
    mutable std::mutex mMutex;
    std::unordered_map<uint64_t, SNode> mNodes;
    std::unordered_map<uint64_t, uint64_t> mById; // the file system's id -> node
    uint64_t mNext = kRoot + 1;
};

} // namespace Qvt::DriveView
