/*
 * Holds the image builder's tree and every rule the window applies to it, with no Qt involved.
 * AddPaths walks disk paths through AddPath, AddFromDisk and ScanFolder, carrying one SScan that
 * stacks the folders being scanned and collects refusals for a single box at the end. Every
 * insertion goes through Append and AttachNode, and every removal goes through Remove and
 * CountOut. Each of these keeps the entry list, the name map, lastDirIndex and the totals in step.
 * The sink is told of status changes, folders joining and leaving, and is pumped during long
 * walks. ForEachFile finally hands each file, with its image path, to the builder.
 */
#include "QvtCoreDLL/ImageBuilder/ImageBuilderTreeModel.h"

#include <cstdio>
#include <ctime>
#include <unordered_set>
#include <utility>

#include "Base/QvtAssert.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoRefusals.h"
#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt {
namespace {

using namespace Ui;

// Fixed texts of the boxes and the status bar, all shown through the sink.
constexpr char kReady[] = "准备就绪, 可以开始添加文件/文件夹";
constexpr char kNewFolder[] = "新建文件夹";
constexpr char kDiscardQuestion[] = "镜像文件已经修改但还没有保存，是否保存修改后的镜像文件?";
constexpr char kEmptyFolderName[] = "请为修改项输入字符，因为它不能为空";
constexpr char kBadFolderName[] = "目录名不能含有 \\, /, :, *, ?, <, >, |等字符";
constexpr char kEmptyFileName[] = "请为文件名输入字符，因为它不能为空";
constexpr char kBadFileName[] = "文件名不能含有 \\, /, :, *, ?, <, >, | 等            \t字符";
constexpr char kNameTaken[] = "目录中已经有文件";
constexpr char kFailureCaption[] = "失败提示";
// More refusals than this end the box with their count.
constexpr size_t kRefusalsShown = 20;

// Converts seconds since 1970 to local time. If localtime_r fails, it falls back to the start of
// the epoch; tm_mday must be set to 1 because a zeroed tm would mean day 0.
std::tm LocalTime(int64_t time)
{
    const time_t t = static_cast<time_t>(time);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
        local = std::tm{};
        local.tm_mday = 1;
        local.tm_year = 70;
    }
    return local;
}

// "yyyy-mm-dd hh:mm": the time of an entry.
std::string TimeText(int64_t time)
{
    // tm_year counts from 1900 and tm_mon from 0, which is why 1900 and 1 are added here and in
    // RootNameAt.
    const std::tm local = LocalTime(time);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

// "YYYYMMDD_HHMM": the name of a new image.
std::string RootNameAt(int64_t time)
{
    const std::tm local = LocalTime(time);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return text;
}

// Formats through the core's byte-size formatter into a fixed 32-byte buffer whose size is passed
// along.
std::string ByteSizeText(uint64_t size)
{
    char text[32];
    Core::QvtFormatByteSize(size, text, sizeof text);
    return text;
}

// When there is no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is kept. For
// example, "/a/b" gives "b" and "/" gives "".
std::string_view LastComponent(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

// Joins with exactly one '/': "/" plus "x" gives "/x", and "/a" plus "x" gives "/a/x". The folder
// path must not be empty.
std::string ChildPath(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// "/a/b//" as "/a/b"; the root stays "/".
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Called only with at least one refusal. With 25 refusals, the text holds the first 20 lines
// followed by a line carrying the count 25.
SBuilderMessage RefusalsMessage(const std::vector<std::string>& refusals)
{
    std::string text;
    for (size_t i = 0; i < refusals.size() && i < kRefusalsShown; ++i) {
        text += refusals[i];
        text += '\n';
    }
    if (refusals.size() > kRefusalsShown)
        text += "……(共" + std::to_string(refusals.size()) + "项)\n";
    // Drops the final '\n', which every branch above leaves in place.
    text.pop_back();
    return {std::move(text), kFailureCaption, MB_OK | MB_ICONWARNING};
}

} // namespace

// What one add operation carries from path to path.
struct ImageBuilderTreeModel::SScan {
    // Device and inode of each folder the scan is inside.
    std::vector<std::pair<uint64_t, uint64_t>> folders;
    // One text per refused path, shown together once the whole operation ends.
    std::vector<std::string> refusals;

    // An inode of 0 counts as unknown, so it never matches and never reports a cycle.
    bool Inside(const IsoFileStatus& status) const
    {
        if (status.inode == 0)
            return false;
        for (const auto& [device, inode] : folders) {
            if (device == status.device && inode == status.inode)
                return true;
        }
        return false;
    }
};

// mClock may be empty; in that case Now reads std::time instead.
ImageBuilderTreeModel::ImageBuilderTreeModel(IImageBuilderSink& sink, IsoFileSource& files,
                                             std::function<int64_t()> clock)
    : mSink(sink), mFiles(files), mClock(std::move(clock))
{
    NewTree();
}

ImageBuilderTreeModel::~ImageBuilderTreeModel() = default;

void ImageBuilderTreeModel::NewTree()
{
    // Replacing mRoot frees the previous tree, so the totals are reset to match the empty one.
    mRoot = std::make_unique<DirInfoNode>();
    mRootName = RootNameAt(Now());
    mIsModified = false;
    mTotalFileSize = 0;
    mTotalDirCount = 0;
    mTotalFileCount = 0;
    mStatusText = kReady;
}

std::array<std::string, 4> ImageBuilderTreeModel::StatusPanels() const
{
    return {mStatusText, "总共: " + ByteSizeText(mTotalFileSize), "文件夹: " + std::to_string(mTotalDirCount),
            "文件: " + std::to_string(mTotalFileCount)};
}

void ImageBuilderTreeModel::SelectionChanged(std::span<const FileInfoNode* const> selected)
{
    // Folders add 0 bytes. Two files of 100 and 200 bytes plus one folder give a count of 3 and a
    // size of 300.
    mStatusText.clear();
    if (!selected.empty()) {
        uint64_t size = 0;
        for (const FileInfoNode* entry : selected)
            size += entry->isDir ? 0 : entry->fileSize;
        mStatusText = "选定" + std::to_string(selected.size()) + "个对象(共计" + ByteSizeText(size) + ")";
    }
    mSink.StatusChanged();
}

// ---- Adding ----------------------------------------------------------------

bool ImageBuilderTreeModel::AddPaths(DirInfoNode& folder, std::span<const std::string> paths)
{
    // One SScan spans every path, so refusals from all paths land in one box. The loop stops at
    // the first path that answers false.
    SScan scan;
    bool goOn = true;
    for (auto path = paths.begin(); goOn && path != paths.end(); ++path)
        goOn = AddPath(folder, *path, scan);
    // Clears the "scanning" text left behind by AddFromDisk before the refusal box appears.
    mStatusText.clear();
    mSink.StatusChanged();
    if (!scan.refusals.empty())
        mSink.Ask(RefusalsMessage(scan.refusals));
    return goOn;
}

// One path the user chose: false when the user ended the operation.
bool ImageBuilderTreeModel::AddPath(DirInfoNode& folder, const std::string& chosen, SScan& scan)
{
    // Trims trailing slashes so that "/a/b/" is named "b". A path the file source cannot stat is
    // skipped without a word.
    const std::string path = WithoutTrailingSlashes(chosen);
    IsoFileStatus status;
    if (path.empty() || !mFiles.Status(path, status))
        return true;
    const std::string_view name = LastComponent(path);
    // Answering Cancel ends the whole operation; any other answer skips only this path.
    if (Find(folder, name) != nullptr) {
        const SBuilderMessage question{"文件名" + IsoForDisplay(name) + "已经存在，此文件将被忽略", "文件名重复",
                                       MB_OKCANCEL | MB_ICONINFORMATION};
        return mSink.Ask(question) != IDCANCEL;
    }
    // Only the root path "/" reaches this check with an empty name.
    if (name.empty()) {
        mSink.Ask({"不能添加没有文件名的目录" + IsoForDisplay(chosen), kFailureCaption, MB_OK | MB_ICONWARNING});
        return true;
    }
    AddFromDisk(folder, path, name, status, scan);
    return true;
}

void ImageBuilderTreeModel::AddFromDisk(DirInfoNode& folder, const std::string& path, std::string_view name,
                                        const IsoFileStatus& status, SScan& scan)
{
    // Anything neither a regular file nor a folder is refused before its name is even checked.
    if (status.kind == IsoFileKind::Other) {
        scan.refusals.push_back(IsoMessageNotRegular(path));
        return;
    }
    if (!IsValidName(name)) {
        scan.refusals.push_back(IsoMessageBadName(name));
        return;
    }
    auto entry = std::make_unique<FileInfoNode>();
    entry->filePath = path;
    entry->currentFileName = name;
    entry->fileTime = TimeText(status.modificationTime);

    // A file is refused before it is appended if it is too large, so the totals never count it.
    if (status.kind == IsoFileKind::Regular) {
        if (status.size > IsoSettings::kLargestFile) {
            scan.refusals.push_back(IsoMessageTooLarge(path));
            return;
        }
        entry->fileSize = status.size;
        // Totals and the modified mark change only after Append succeeds. If Append throws, the
        // model is left untouched.
        Append(folder, std::move(entry));
        ++mTotalFileCount;
        mTotalFileSize += status.size;
        mIsModified = true;
        return;
    }

    // A folder the scan is inside would be entered again and again.
    if (scan.Inside(status)) {
        scan.refusals.push_back("文件夹" + IsoForDisplay(path) + "形成循环链接");
        return;
    }
    std::vector<std::string> names;
    // A folder is listed before it is attached, so one that cannot be listed never enters the
    // tree.
    if (!mFiles.List(path, names)) {
        scan.refusals.push_back(IsoMessageFolderFailed(path));
        return;
    }
    mStatusText = "扫描目录" + IsoForDisplay(path);
    mSink.StatusChanged();
    entry->isDir = true;
    // The folder joins its parent and FolderAdded fires before any child is scanned, so the window
    // first sees the node empty.
    DirInfoNode& node = AttachNode(Append(folder, std::move(entry)), folder);
    ++mTotalDirCount;
    mIsModified = true;
    mSink.FolderAdded(node);

    // Pushes this folder for the duration of its own scan only. Popping it afterwards lets a
    // sibling path reach the same folder again without being called a cycle.
    scan.folders.emplace_back(status.device, status.inode);
    ScanFolder(node, path, names, scan);
    scan.folders.pop_back();
}

// The names of one disk folder differ, so none is asked about.
void ImageBuilderTreeModel::ScanFolder(DirInfoNode& node, const std::string& path,
                                       const std::vector<std::string>& names, SScan& scan)
{
    // Reserving both containers avoids rehashing byName while its keys are views into entries'
    // names.
    node.fileInfolist.reserve(names.size());
    node.byName.reserve(names.size());
    for (const std::string& name : names) {
        const std::string child = ChildPath(path, name);
        IsoFileStatus status;
        // A child that cannot be stat'ed is skipped silently; Pump still runs for each name.
        if (mFiles.Status(child, status))
            AddFromDisk(node, child, name, status, scan);
        mSink.Pump();
    }
}

FileInfoNode& ImageBuilderTreeModel::CreateFolder(DirInfoNode& folder)
{
    // Tries the base name, then " (2)", " (3)" and so on. If the base name and " (2)" are both
    // taken, the folder gets " (3)". filePath stays empty.
    std::string name = kNewFolder;
    for (int n = 2; Find(folder, name) != nullptr; ++n)
        name = std::string(kNewFolder) + " (" + std::to_string(n) + ")";
    auto entry = std::make_unique<FileInfoNode>();
    entry->isDir = true;
    entry->currentFileName = std::move(name);
    entry->fileTime = TimeText(Now());
    FileInfoNode& added = Append(folder, std::move(entry));
    DirInfoNode& node = AttachNode(added, folder);
    ++mTotalDirCount;
    mIsModified = true;
    mSink.FolderAdded(node);
    mSink.StatusChanged();
    return added;
}

FileInfoNode& ImageBuilderTreeModel::Append(DirInfoNode& folder, std::unique_ptr<FileInfoNode> entry)
{
    // The reference stays valid after the move, because the vector owns the entry by pointer and
    // its address never changes.
    FileInfoNode& added = *entry;
    folder.fileInfolist.push_back(std::move(entry));
    // The map key is a view into added.currentFileName. If inserting it throws, the entry is
    // popped again so that list and map keep matching.
    try {
        folder.byName.emplace(added.currentFileName, &added);
    } catch (...) {
        folder.fileInfolist.pop_back();
        throw;
    }
    // lastDirIndex counts the folder entries; Remove decrements it the same way.
    if (added.isDir)
        ++folder.lastDirIndex;
    return added;
}

DirInfoNode& ImageBuilderTreeModel::AttachNode(FileInfoNode& entry, DirInfoNode& parent)
{
    // The parent and self links are what RenameFolder and DeleteFolder follow upward.
    entry.dirNode = std::make_unique<DirInfoNode>();
    entry.dirNode->parent = &parent;
    entry.dirNode->self = &entry;
    return *entry.dirNode;
}

// ---- Renaming --------------------------------------------------------------

bool ImageBuilderTreeModel::Refuse(const std::string& text, const std::string& caption)
{
    // Always answers false, so callers can return its result as the refusal itself.
    mSink.Ask({text, caption, MB_OK | MB_ICONERROR});
    return false;
}

bool ImageBuilderTreeModel::RenameFolder(DirInfoNode& folder, const std::string& text)
{
    if (text.empty())
        return Refuse(kEmptyFolderName, "提示");
    // The root only changes the volume name. It skips the name rule and does not set the modified
    // mark.
    if (folder.parent == nullptr) {
        mRootName = text;
        return true;
    }
    if (!IsValidName(text))
        return Refuse(kBadFolderName, "错误");
    return RenameEntry(*folder.parent, *folder.self, text);
}

bool ImageBuilderTreeModel::RenameEntry(DirInfoNode& folder, FileInfoNode& entry, const std::string& text)
{
    if (text.empty())
        return Refuse(kEmptyFileName, "提示");
    if (!IsValidName(text))
        return Refuse(kBadFileName, "错误");
    // Confirming the old name finds the entry itself.
    if (Find(folder, text) != nullptr)
        return Refuse(kNameTaken + text, "错误");
    // The map key views entry.currentFileName. The node is therefore extracted under the old name,
    // the new name is swapped in, and the key is repointed to it before reinserting. Changing the
    // string in place would leave the key in the wrong bucket.
    std::string name = text;
    auto filed = folder.byName.extract(entry.currentFileName);
    entry.currentFileName.swap(name);
    filed.key() = entry.currentFileName;
    folder.byName.insert(std::move(filed));
    mIsModified = true;
    return true;
}

// ---- Deleting --------------------------------------------------------------

void ImageBuilderTreeModel::DeleteEntries(DirInfoNode& folder, std::span<FileInfoNode* const> entries)
{
    Remove(folder, entries);
}

DirInfoNode& ImageBuilderTreeModel::DeleteFolder(DirInfoNode& folder)
{
    // The root has no parent entry to remove it from.
    QVT_ASSERT(folder.parent != nullptr && "a folder below the root");
    DirInfoNode& parent = *folder.parent;
    // Copied into a local so the one-element span has an address to point at.
    FileInfoNode* const entry = folder.self;
    Remove(parent, {&entry, 1});
    return parent;
}

void ImageBuilderTreeModel::Remove(DirInfoNode& folder, std::span<FileInfoNode* const> entries)
{
    // Collects the doomed pointers before anything is freed, so erase_if can match them
    // afterwards.
    std::unordered_set<const FileInfoNode*> doomed(entries.begin(), entries.end());
    for (FileInfoNode* entry : entries) {
        // The window is warned while the folder's node still exists.
        if (entry->isDir)
            mSink.FolderRemoving(*entry->dirNode);
        CountOut(*entry);
        // The map entry is erased while its key's string is still alive. erase_if then destroys
        // the entries together with their subtrees.
        folder.byName.erase(entry->currentFileName);
        if (entry->isDir)
            --folder.lastDirIndex;
        mIsModified = true;
    }
    std::erase_if(folder.fileInfolist, [&](const auto& entry) { return doomed.contains(entry.get()); });
    mSink.StatusChanged();
}

// Takes the entry and everything below it out of the totals.
void ImageBuilderTreeModel::CountOut(const FileInfoNode& entry)
{
    // Recurses through a folder's list so that every file and folder beneath it leaves the totals.
    // The subtree's own maps are not touched, since they are freed with it.
    if (!entry.isDir) {
        --mTotalFileCount;
        mTotalFileSize -= entry.fileSize;
    } else {
        --mTotalDirCount;
        for (const auto& child : entry.dirNode->fileInfolist)
            CountOut(*child);
    }
    mSink.Pump();
}

// ---- Reading ---------------------------------------------------------------

std::vector<FileInfoNode*> ImageBuilderTreeModel::ListOrder(const DirInfoNode& folder)
{
    // Two passes. A list of [f1, D1, f2, D2] is shown as [D1, D2, f1, f2].
    std::vector<FileInfoNode*> rows;
    rows.reserve(folder.fileInfolist.size());
    for (const auto& entry : folder.fileInfolist) {
        if (entry->isDir)
            rows.push_back(entry.get());
    }
    for (const auto& entry : folder.fileInfolist) {
        if (!entry->isDir)
            rows.push_back(entry.get());
    }
    return rows;
}

FileInfoNode* ImageBuilderTreeModel::Find(const DirInfoNode& folder, std::string_view name)
{
    const auto found = folder.byName.find(name);
    return found != folder.byName.end() ? found->second : nullptr;
}

bool ImageBuilderTreeModel::IsValidName(std::string_view name)
{
    // A cheap check for the forbidden characters first. IsoEncodeName then refuses by throwing
    // Ui::Exception.
    if (name.empty() || name.find_first_of("\\/:*?<>|") != std::string_view::npos)
        return false;
    // The builder's own check of names, the same for typed names and names
    // read from disk: "\" is refused above either way.
    try {
        IsoEncodeName(name, true);
        return true;
    } catch (const Ui::Exception&) {
        return false;
    }
}

namespace {

// A single prefix buffer is shared through the recursion: each folder appends its name and '\',
// then cuts it back to `kept`. A file "a.txt" in folder "D" is reported as "\D\a.txt". A folder
// with no files below it never reaches `visit`.
void WalkFiles(const DirInfoNode& folder, std::string& prefix, const ImageBuilderTreeModel::FileVisitor& visit)
{
    for (const auto& entry : folder.fileInfolist) {
        if (!entry->isDir) {
            visit(prefix + entry->currentFileName, entry->filePath);
            continue;
        }
        QVT_ASSERT(entry->dirNode != nullptr && !entry->currentFileName.empty());
        const size_t kept = prefix.size();
        prefix += entry->currentFileName;
        prefix += '\\';
        WalkFiles(*entry->dirNode, prefix, visit);
        prefix.resize(kept);
    }
}

} // namespace

void ImageBuilderTreeModel::ForEachFile(const FileVisitor& visit) const
{
    std::string prefix = "\\";
    WalkFiles(*mRoot, prefix, visit);
}

// ---- Discarding ------------------------------------------------------------

bool ImageBuilderTreeModel::ApplyDiscardRule(const std::function<void()>& save)
{
    // An unmodified tree may always go, without asking.
    if (!mIsModified)
        return true;
    switch (mSink.Ask({kDiscardQuestion, "保存提示", MB_YESNOCANCEL | MB_ICONQUESTION})) {
    case IDYES:
        // If save fails and leaves the mark set, the answer below is false and the tree is kept.
        save();
        break;
    case IDNO:
        mIsModified = false;
        break;
    // Cancel, or any other answer, leaves the mark set, so the answer is false.
    default:
        break;
    }
    return !mIsModified;
}

// ---- Time ------------------------------------------------------------------

int64_t ImageBuilderTreeModel::Now() const
{
    // Uses the injected clock when one is given, otherwise the system time in seconds.
    return mClock ? mClock() : static_cast<int64_t>(std::time(nullptr));
}

} // namespace Qvt
