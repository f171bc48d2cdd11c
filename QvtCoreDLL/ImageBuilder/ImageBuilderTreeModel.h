// The image builder window's tree, without Qt: the folders and files a new
// CD image will hold. Nothing is copied while the tree is composed; each
// entry records where its data lies on disk and the name it takes in the
// image. Every decision of the window is made here: what may be added and
// under which name, renaming, deleting, the totals, the status bar's texts,
// the question before the tree is discarded, and the walk that hands the
// files to the ISO 9660 builder. The window shows the tree and asks the
// user through the sink.
//
// Names are UTF-8. A name in the image must not be empty, must hold none of
// \ / : * ? < > |, and must be one the ISO 9660 builder takes (code page 936,
// no control characters); names read from disk and typed names pass the same
// rule. Names are unique within a folder, compared exactly (letter case
// counts). Source paths are host paths.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/IsoFileSource.h"

namespace Qvt {

struct DirInfoNode;

// One entry of a folder: a file or a folder of the image.
struct FileInfoNode {
    bool isDir = false;
    std::string filePath;        // the source on disk; empty for a folder made in the window
    std::string currentFileName; // the name in the image
    std::string fileTime;        // "yyyy-mm-dd hh:mm", local time
    uint64_t fileSize = 0;       // a file's bytes
    std::unique_ptr<DirInfoNode> dirNode; // a folder's own node
    // What the window shows for the entry's type; it fills them when it
    // first lists the entry.
    std::string typeName;
    int imageIndex = -1;
};

// One folder of the image; the root is the image itself.
struct DirInfoNode {
    DirInfoNode* parent = nullptr; // null for the root
    FileInfoNode* self = nullptr;  // its entry in the parent's list; null for the root
    // The folder's entries in the order they were added, folders and files
    // mixed.
    std::vector<std::unique_ptr<FileInfoNode>> fileInfolist;
    // How many folder entries there are: they head the file list, in list
    // order, and a new folder is listed after them.
    int lastDirIndex = 0;
    // The entries by name.
    std::unordered_map<std::string_view, FileInfoNode*> byName;
};

// A message box the model wants shown: UTF-8 text and caption, and the
// message-box flags of Platform/Ui/MessageBox.h (buttons and icon).
struct SBuilderMessage {
    std::string text;
    std::string caption;
    uint32_t flags = 0;

    bool operator==(const SBuilderMessage&) const = default;
};

// What the model needs of the window.
class IImageBuilderSink {
public:
    virtual ~IImageBuilderSink() = default;
    // Shows the box and answers the button pressed (IDOK, IDCANCEL, IDYES, ...).
    virtual int Ask(const SBuilderMessage& message) = 0;
    // The status bar's texts changed: the status text or the totals.
    virtual void StatusChanged() = 0;
    // A folder joined the tree: its node is new, its parent's is not.
    virtual void FolderAdded(DirInfoNode& folder) = 0;
    // A folder and everything below it are about to leave the tree.
    virtual void FolderRemoving(DirInfoNode& folder) = 0;
    // Called after every entry of a long operation, so that the application
    // keeps handling its events.
    virtual void Pump() = 0;
};

class ImageBuilderTreeModel {
public:
    // A new, empty tree. `clock` answers seconds since 1970 (the time of
    // folders made in the window and the root's name); none reads the
    // system's clock.
    explicit ImageBuilderTreeModel(IImageBuilderSink& sink, IsoFileSource& files = IsoHostFileSource(),
                                   std::function<int64_t()> clock = {});
    ~ImageBuilderTreeModel();
    ImageBuilderTreeModel(const ImageBuilderTreeModel&) = delete;
    ImageBuilderTreeModel& operator=(const ImageBuilderTreeModel&) = delete;

    // Frees the whole tree and starts a new one: the root named after the
    // current time ("YYYYMMDD_HHMM"), the totals zero, not modified, and
    // the status text saying the window is ready.
    void NewTree();

    DirInfoNode& Root() { return *mRoot; }
    // The root's name: the image's name, its volume identifier.
    const std::string& RootName() const { return mRootName; }

    bool IsModified() const { return mIsModified; }
    void SetModified(bool modified) { mIsModified = modified; }
    uint64_t TotalFileSize() const { return mTotalFileSize; }
    uint32_t TotalDirCount() const { return mTotalDirCount; }
    uint32_t TotalFileCount() const { return mTotalFileCount; }

    // The status bar's four panels: the status text, the total size, the
    // folder count and the file count.
    const std::string& StatusText() const { return mStatusText; }
    std::array<std::string, 4> StatusPanels() const;
    // The list's selection changed: the status text tells how many entries
    // are selected and what their files hold; empty without a selection.
    void SelectionChanged(std::span<const FileInfoNode* const> selected);

    // ---- Adding -----------------------------------------------------------
    // Adds files and folders from disk to `folder`, one path after another.
    // A path that is not found is skipped; one whose name the folder holds
    // asks whether to skip it (OK) or to end the operation (Cancel); a
    // folder is added with everything below it (symbolic links followed).
    // What cannot enter the image is refused: a name outside the rule, a
    // file of 0x7FFFFFFF bytes or more, anything neither file nor folder, a
    // folder that cannot be listed or that is already on the scan's path (a
    // link cycle); one box at the end lists the refusals (the first 20 and
    // how many there were). The status text is empty afterwards. Answers
    // false when the user ended the operation.
    bool AddPaths(DirInfoNode& folder, std::span<const std::string> paths);

    // A new, empty folder in `folder`, named "新建文件夹", or "新建文件夹 (n)"
    // with the first n from 2 that is free.
    FileInfoNode& CreateFolder(DirInfoNode& folder);

    // ---- Renaming ---------------------------------------------------------
    // The text typed over a folder's tree node: for the root any text but an
    // empty one, taken as it is and not a change of the tree; below it a name
    // under the rule that no other entry of the parent holds. A refusal is
    // shown and answers false; the old name stays.
    bool RenameFolder(DirInfoNode& folder, const std::string& text);
    // The text typed over an entry of `folder`'s list, under the same rule.
    bool RenameEntry(DirInfoNode& folder, FileInfoNode& entry, const std::string& text);

    // ---- Deleting ---------------------------------------------------------
    // Takes the entries out of `folder`, a folder entry with everything
    // below it.
    void DeleteEntries(DirInfoNode& folder, std::span<FileInfoNode* const> entries);
    // Takes a folder below the root out of its parent, and answers the
    // parent.
    DirInfoNode& DeleteFolder(DirInfoNode& folder);

    // ---- Reading ----------------------------------------------------------
    // The folder's entries as the file list shows them: the folders, then the
    // files, each in list order.
    static std::vector<FileInfoNode*> ListOrder(const DirInfoNode& folder);
    static FileInfoNode* Find(const DirInfoNode& folder, std::string_view name);
    // Whether `name` may name an entry of the image.
    static bool IsValidName(std::string_view name);

    // Every file of the tree, depth first in list order, with its path in the
    // image ("\" before each component) and its source path. Folders give
    // nothing of their own, so a folder without files beneath it stays out
    // of the image.
    using FileVisitor = std::function<void(const std::string& imagePath, const std::string& sourcePath)>;
    void ForEachFile(const FileVisitor& visit) const;

    // ---- Discarding -------------------------------------------------------
    // Before the tree is closed or replaced: when it has changed, asks
    // whether to save it first. Yes runs `save` (which clears the modified
    // mark when it succeeds), No drops the changes, Cancel keeps them.
    // Answers whether the tree may go, i.e. it is no longer modified.
    bool ApplyDiscardRule(const std::function<void()>& save);

private:
    struct SScan;

    bool AddPath(DirInfoNode& folder, const std::string& path, SScan& scan);
    void AddFromDisk(DirInfoNode& folder, const std::string& path, std::string_view name,
                     const IsoFileStatus& status, SScan& scan);
    void ScanFolder(DirInfoNode& node, const std::string& path, const std::vector<std::string>& names, SScan& scan);
    FileInfoNode& Append(DirInfoNode& folder, std::unique_ptr<FileInfoNode> entry);
    DirInfoNode& AttachNode(FileInfoNode& entry, DirInfoNode& parent);
    void Remove(DirInfoNode& folder, std::span<FileInfoNode* const> entries);
    void CountOut(const FileInfoNode& entry);
    bool Refuse(const std::string& text, const std::string& caption);
    int64_t Now() const;

    IImageBuilderSink& mSink;
    IsoFileSource& mFiles;
    std::function<int64_t()> mClock;
    std::unique_ptr<DirInfoNode> mRoot;
    std::string mRootName;
    bool mIsModified = false;
    uint64_t mTotalFileSize = 0;
    uint32_t mTotalDirCount = 0;
    uint32_t mTotalFileCount = 0;
    std::string mStatusText;
};

} // namespace Qvt
