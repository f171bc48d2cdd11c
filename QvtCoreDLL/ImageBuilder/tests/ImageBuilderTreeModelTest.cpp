// The image builder's tree over real files (and, for what a real file system
// cannot show cheaply, over one in memory): adding with its questions and
// refusals, new folders, renaming, deleting, the totals and texts, the
// discard question, and the walk whose names the ISO 9660 builder takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/ImageBuilder/ImageBuilderTreeModel.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/IsoBuilder/IsoRefusals.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoMemoryFileSource.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Ui;

// 2021-03-04 05:06:07 UTC.
constexpr int64_t kNow = 1614834367;

// Sink that records every question, status text, added or removed folder name and pump count; Ask
// takes answers from `answers` in order and returns IDOK once they run out, so a test that queues
// nothing accepts every question.
class CRecordingSink final : public IImageBuilderSink {
public:
    int Ask(const SBuilderMessage& message) override
    {
        asked.push_back(message);
        if (answers.empty())
            return IDOK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Reads the text back from `model`, so `model` must be set before the model reports any
    // status.
    void StatusChanged() override { statusTexts.push_back(model->StatusText()); }
    void FolderAdded(DirInfoNode& folder) override { added.push_back(folder.self->currentFileName); }
    void FolderRemoving(DirInfoNode& folder) override { removing.push_back(folder.self->currentFileName); }
    void Pump() override { ++pumps; }

    const ImageBuilderTreeModel* model = nullptr;
    std::deque<int> answers;
    std::vector<SBuilderMessage> asked;
    std::vector<std::string> statusTexts;
    std::vector<std::string> added;
    std::vector<std::string> removing;
    uint32_t pumps = 0;
};

// Names in ListOrder, the order the list shows, where folders come before files.
std::vector<std::string> Names(const DirInfoNode& folder)
{
    std::vector<std::string> names;
    for (const FileInfoNode* entry : ImageBuilderTreeModel::ListOrder(folder))
        names.push_back(entry->currentFileName);
    return names;
}

class ImageBuilderTree : public ::testing::Test {
protected:
    // Defaults to the host file system, and the in-memory fixture passes its own source; the clock
    // always answers kNow, so new folders and the root's name get fixed times.
    explicit ImageBuilderTree(IsoFileSource& files = IsoHostFileSource())
        : mSource(test::StateRootPath() + "/src"), mModel(mSink, files, [] { return kNow; })
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The sink reads status through the model, so it must point back at it before any call.
        mSink.model = &mModel;
        std::filesystem::create_directories(mSource);
    }
    // Frees the ISO builder after tests that laid out an image, so its state does not reach the
    // next test.
    ~ImageBuilderTree() override { IsoBuilderFree(); }

    // A file of `size` bytes below the source folder (sparse), last written
    // at `time`.
    std::string File(const std::string& relative, uint64_t size = 0, int64_t time = kNow)
    {
        const std::string path = mSource + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // ftruncate sets the size without writing data, so a file of gigabytes costs no disk
        // space; both the access and the modification time are then set to `time`, which fixes the
        // date the tree shows.
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        const timespec times[2] = {{time, 0}, {time, 0}};
        EXPECT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        return path;
    }
    std::string Folder(const std::string& relative)
    {
        const std::string path = mSource + "/" + relative;
        std::filesystem::create_directories(path);
        return path;
    }

    bool Add(DirInfoNode& folder, std::vector<std::string> paths) { return mModel.AddPaths(folder, paths); }
    DirInfoNode& Sub(DirInfoNode& folder, const std::string& name)
    {
        // Looks a folder up by its name in the image and returns its sub-tree.
        FileInfoNode* entry = ImageBuilderTreeModel::Find(folder, name);
        EXPECT_TRUE(entry != nullptr && entry->isDir) << name;
        return *entry->dirNode;
    }
    std::map<std::string, std::string> Walk() const
    {
        std::map<std::string, std::string> files;
        // Collects each file's image path with its host path; a repeated image path fails the
        // test, since two files cannot share one.
        mModel.ForEachFile([&](const std::string& image, const std::string& source) {
            EXPECT_TRUE(files.emplace(image, source).second) << image;
        });
        return files;
    }

    std::string mSource;
    CRecordingSink mSink;
    // Declared after mSink, so the sink exists before the model that takes it by reference.
    ImageBuilderTreeModel mModel;
};

TEST_F(ImageBuilderTree, AFolderFromDiskBringsEverythingBelowItFoldersListedFirst)
{
    // One day older than kNow, so its time shows the previous day.
    File("b.txt", 3, kNow - 86400);
    File("a/x.bin", 5);
    Folder("a/e");
    File("c.txt");

    // The trailing slash still gives the folder the name "src".
    EXPECT_TRUE(Add(mModel.Root(), {mSource + "/"}));
    DirInfoNode& src = Sub(mModel.Root(), "src");
    EXPECT_EQ(Names(src), (std::vector<std::string>{"a", "b.txt", "c.txt"}));
    // lastDirIndex counts the folders at the front of the list: 1 here, for "a".
    EXPECT_EQ(src.lastDirIndex, 1);
    EXPECT_EQ(Names(Sub(src, "a")), (std::vector<std::string>{"e", "x.bin"}));
    // Folders are reported as the scan adds them, each parent before its sub-folders.
    EXPECT_EQ(mSink.added, (std::vector<std::string>{"src", "a", "e"}));
    EXPECT_EQ(src.self->filePath, mSource);

    const FileInfoNode& b = *ImageBuilderTreeModel::Find(src, "b.txt");
    EXPECT_EQ(b.filePath, mSource + "/b.txt");
    EXPECT_EQ(b.fileSize, 3u);
    // Shown as "YYYY-MM-DD HH:MM" in UTC, because the fixture sets TZ.
    EXPECT_EQ(b.fileTime, "2021-03-03 05:06");

    // Folders src, a and e make 3; files b.txt, x.bin and c.txt make 3; bytes 3 + 5 + 0 make 8.
    EXPECT_EQ(mModel.TotalDirCount(), 3u);
    EXPECT_EQ(mModel.TotalFileCount(), 3u);
    EXPECT_EQ(mModel.TotalFileSize(), 8u);
    EXPECT_TRUE(mModel.IsModified());
    // The scan names each folder it enters; the status is empty at the end.
    EXPECT_NE(std::find(mSink.statusTexts.begin(), mSink.statusTexts.end(), "扫描目录" + mSource + "/a"),
              mSink.statusTexts.end());
    // Panels: status, total size, folder count, file count; 8 bytes already show as 1 KB.
    EXPECT_EQ(mModel.StatusPanels(), (std::array<std::string, 4>{"", "总共: 1 KB", "文件夹: 3", "文件: 3"}));
    // The scan pumps events while it works, at least five times for this small tree.
    EXPECT_GE(mSink.pumps, 5u);
    EXPECT_TRUE(mSink.asked.empty());
}

TEST_F(ImageBuilderTree, TheWalkGivesOnlyFilesUnderTheirNamesInTheImage)
{
    File("a/x.bin", 5);
    File("a/deep/y.txt", 1);
    // An empty folder holds no file, so the walk leaves it out, as it leaves out the new folder
    // below.
    Folder("empty");
    File("top.txt", 2);
    ASSERT_TRUE(Add(mModel.Root(), {mSource + "/a", mSource + "/empty", mSource + "/top.txt"}));
    mModel.CreateFolder(mModel.Root());
    DirInfoNode& a = Sub(mModel.Root(), "a");
    ASSERT_TRUE(mModel.RenameFolder(Sub(a, "deep"), "深"));
    ASSERT_TRUE(mModel.RenameEntry(mModel.Root(), *ImageBuilderTreeModel::Find(mModel.Root(), "top.txt"), "顶.txt"));

    // Image paths start with a backslash and use the renamed names, while host paths stay the
    // originals.
    EXPECT_EQ(Walk(), (std::map<std::string, std::string>{{"\\a\\x.bin", mSource + "/a/x.bin"},
                                                           {"\\a\\深\\y.txt", mSource + "/a/deep/y.txt"},
                                                           {"\\顶.txt", mSource + "/top.txt"}}));
}

TEST_F(ImageBuilderTree, EveryNameTheTreeTakesTheIsoBuilderTakesToo)
{
    // Names from disk: GBK characters, spaces, punctuation the rule allows,
    // a long name; names typed over entries; a new folder; a root name with
    // Chinese text.
    for (const char* name : {"中文 名称.txt", "a;1", "#x&y%z!", "~$tmp.doc", "。、，.txt", "lǜ ü é.txt",
                             "name with  two  spaces.", ".hidden"})
        File(std::string("set/") + name, 7);
    // A 200-character name goes in beside the names listed above.
    File(std::string("set/") + std::string(200, 'n'), 1);
    ASSERT_TRUE(Add(mModel.Root(), {mSource + "/set"}));
    DirInfoNode& set = Sub(mModel.Root(), "set");
    ASSERT_TRUE(mModel.RenameEntry(set, *ImageBuilderTreeModel::Find(set, "a;1"), "乗り物 ×2 (copy)"));
    FileInfoNode& made = mModel.CreateFolder(set);
    ASSERT_TRUE(mModel.RenameEntry(set, made, "新建 [1]"));
    ASSERT_TRUE(mModel.RenameFolder(mModel.Root(), "光盘 2024"));
    // No name may be refused or questioned at any step.
    for (const SBuilderMessage& message : mSink.asked)
        ADD_FAILURE() << message.text;

    // Lays out as the save action does: reset, the root's name as option 0, every file, layout.
    IsoBuilderReset();
    IsoSetOption(0, mModel.RootName());
    size_t files = 0;
    mModel.ForEachFile([&](const std::string& image, const std::string& source) {
        IsoAddPath(image, source);
        ++files;
    });
    IsoBuildLayout();
    // Nine files: the eight named ones plus the long one; the new folder adds none.
    EXPECT_EQ(files, 9u);
    EXPECT_GT(IsoGetTotalSectors(), 0u);
}

TEST_F(ImageBuilderTree, NewFoldersAreNumberedAndListedAfterTheFoldersBeforeThem)
{
    File("f.txt");
    ASSERT_TRUE(Add(mModel.Root(), {mSource + "/f.txt"}));
    // Cleared so the check below shows that CreateFolder alone sets the mark.
    mModel.SetModified(false);
    for (int i = 0; i < 3; ++i)
        mModel.CreateFolder(mModel.Root());

    // The second and third new folders get " (2)" and " (3)"; folders come first, in the order
    // they were made.
    EXPECT_EQ(Names(mModel.Root()), (std::vector<std::string>{"新建文件夹", "新建文件夹 (2)", "新建文件夹 (3)", "f.txt"}));
    EXPECT_EQ(mModel.Root().lastDirIndex, 3);
    const FileInfoNode& made = *ImageBuilderTreeModel::Find(mModel.Root(), "新建文件夹 (2)");
    EXPECT_TRUE(made.isDir);
    // A folder made in the tree has no host source.
    EXPECT_TRUE(made.filePath.empty());
    EXPECT_EQ(made.fileTime, "2021-03-04 05:06");
    EXPECT_EQ(mModel.TotalDirCount(), 3u);
    EXPECT_TRUE(mModel.IsModified());
    // The root's name comes from the clock: kNow as YYYYMMDD_HHMM.
    EXPECT_EQ(mModel.RootName(), "20210304_0506");
    EXPECT_EQ(mSink.added, (std::vector<std::string>{"新建文件夹", "新建文件夹 (2)", "新建文件夹 (3)"}));
}

TEST_F(ImageBuilderTree, ANameTheFolderHoldsAsksOnceAndCancelEndsTheOperation)
{
    File("b.txt");
    File("other/b.txt");
    File("a.txt");
    File("c.txt");
    const std::vector<std::string> chosen{mSource + "/a.txt", mSource + "/other/b.txt", mSource + "/c.txt"};
    // Asked once, for other/b.txt, because the root already holds b.txt.
    const SBuilderMessage question{"文件名b.txt已经存在，此文件将被忽略", "文件名重复", MB_OKCANCEL | MB_ICONINFORMATION};

    struct SCase {
        int answer;
        bool goesOn;
        std::vector<std::string> names;
    };
    // Both cases add a.txt before the question; IDOK skips the duplicate and adds c.txt, IDCANCEL
    // stops before c.txt and AddPaths answers false.
    for (const SCase& c : {SCase{IDOK, true, {"b.txt", "a.txt", "c.txt"}}, SCase{IDCANCEL, false, {"b.txt", "a.txt"}}}) {
        SCOPED_TRACE(c.answer);
        CRecordingSink sink;
        ImageBuilderTreeModel model(sink);
        sink.model = &model;
        ASSERT_TRUE(model.AddPaths(model.Root(), std::vector<std::string>{mSource + "/b.txt"}));
        sink.answers = {c.answer};
        EXPECT_EQ(model.AddPaths(model.Root(), chosen), c.goesOn);
        EXPECT_EQ(sink.asked, std::vector<SBuilderMessage>{question});
        EXPECT_EQ(Names(model.Root()), c.names);
        // The b.txt already in the tree keeps its host path either way.
        EXPECT_EQ(ImageBuilderTreeModel::Find(model.Root(), "b.txt")->filePath, mSource + "/b.txt");
    }
}

TEST_F(ImageBuilderTree, TheRootOfTheFileSystemHasNoNameToAdd)
{
    // "/" has no last name to use, so it is refused with a warning, yet AddPaths still answers
    // true; the tree stays empty and unmodified.
    EXPECT_TRUE(Add(mModel.Root(), {"/"}));
    EXPECT_EQ(mSink.asked,
              (std::vector<SBuilderMessage>{{"不能添加没有文件名的目录/", "失败提示", MB_OK | MB_ICONWARNING}}));
    EXPECT_TRUE(mModel.Root().fileInfolist.empty());
    EXPECT_FALSE(mModel.IsModified());
}

TEST_F(ImageBuilderTree, RenamesKeepTheRule)
{
    const std::string badFile = "文件名不能含有 \\, /, :, *, ?, <, >, | 等            \t字符";
    const std::string badFolder = "目录名不能含有 \\, /, :, *, ?, <, >, |等字符";
    enum ETarget { ListFile, ListFolder, TreeFolder, TreeRoot };
    struct SCase {
        ETarget target;
        std::string text;
        std::string refusal; // empty: accepted
        std::string caption;
    };
    // Files and folders renamed in the list both get the file rule and its text, a folder renamed
    // in the tree gets the folder text, and the root gets only the emptiness check.
    const SCase cases[] = {
        {ListFile, "A.txt", "", ""}, // letter case makes another name
        {ListFile, "中文;1.txt", "", ""},
        {ListFile, "a.txt", "目录中已经有文件a.txt", "错误"}, // confirmed unchanged
        {ListFile, "b.txt", "目录中已经有文件b.txt", "错误"},
        {ListFile, "dir", "目录中已经有文件dir", "错误"},
        {ListFile, "a?.txt", badFile, "错误"},
        {ListFile, "x|y", badFile, "错误"},
        {ListFile, "emoji😀.txt", badFile, "错误"},
        {ListFile, "tab\there", badFile, "错误"},
        {ListFile, "..", badFile, "错误"},
        {ListFile, "", "请为文件名输入字符，因为它不能为空", "提示"},
        {ListFolder, "DIR", "", ""},
        {ListFolder, "a.txt", "目录中已经有文件a.txt", "错误"},
        {ListFolder, "d*", badFile, "错误"},
        {TreeFolder, "Dir", "", ""},
        {TreeFolder, "dir", "目录中已经有文件dir", "错误"},
        {TreeFolder, "d:x", badFolder, "错误"},
        {TreeFolder, "", "请为修改项输入字符，因为它不能为空", "提示"},
        {TreeRoot, "a?b<c>", "", ""}, // the root keeps only the emptiness check
        {TreeRoot, "", "请为修改项输入字符，因为它不能为空", "提示"},
    };
    File("a.txt");
    File("b.txt");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        CRecordingSink sink;
        ImageBuilderTreeModel model(sink);
        sink.model = &model;
        DirInfoNode& root = model.Root();
        ASSERT_TRUE(model.AddPaths(root, std::vector<std::string>{mSource + "/a.txt", mSource + "/b.txt"}));
        // Each case starts from a fresh model holding a.txt, b.txt and a folder "dir", with the
        // modified mark cleared after setup.
        model.RenameEntry(root, model.CreateFolder(root), "dir");
        model.SetModified(false);
        const std::string before = model.RootName();

        bool accepted = false;
        std::string after;
        switch (c.target) {
        case ListFile:
        case ListFolder: {
            // ListFile renames a.txt and ListFolder renames dir, both through RenameEntry.
            FileInfoNode& entry = *ImageBuilderTreeModel::Find(root, c.target == ListFile ? "a.txt" : "dir");
            accepted = model.RenameEntry(root, entry, c.text);
            after = entry.currentFileName;
            break;
        }
        case TreeFolder: {
            FileInfoNode& entry = *ImageBuilderTreeModel::Find(root, "dir");
            accepted = model.RenameFolder(*entry.dirNode, c.text);
            after = entry.currentFileName;
            break;
        }
        case TreeRoot:
            accepted = model.RenameFolder(root, c.text);
            after = model.RootName();
            break;
        }

        const bool refused = !c.refusal.empty();
        EXPECT_EQ(accepted, !refused);
        if (refused) {
            EXPECT_EQ(sink.asked, (std::vector<SBuilderMessage>{{c.refusal, c.caption, MB_OK | MB_ICONERROR}}));
            // A refused rename leaves the old name: a.txt, dir, or the root's earlier name.
            EXPECT_EQ(after, c.target == TreeRoot ? before : c.target == ListFile ? "a.txt" : "dir");
        } else {
            EXPECT_TRUE(sink.asked.empty());
            EXPECT_EQ(after, c.text);
            // The accepted name is found in the root's list, except the root's own name, which is
            // no entry.
            EXPECT_EQ(ImageBuilderTreeModel::Find(root, c.text) != nullptr, c.target != TreeRoot);
        }
        // A new name below the root is a change of the tree; the image's name is not.
        EXPECT_EQ(model.IsModified(), accepted && c.target != TreeRoot);
    }
}

TEST_F(ImageBuilderTree, DeletingAFolderTakesItsWholeSubtreeOutOfTheTotals)
{
    File("keep.txt", 10);
    File("d/one.bin", 100);
    File("d/sub/two.bin", 1000);
    File("d/sub/deeper/three.bin", 10000);
    Folder("d/sub/empty");
    ASSERT_TRUE(Add(mModel.Root(), {mSource + "/keep.txt", mSource + "/d"}));
    ASSERT_EQ(mModel.TotalDirCount(), 4u);
    ASSERT_EQ(mModel.TotalFileCount(), 4u);
    // Bytes 10 + 100 + 1000 + 10000 = 11110; folders d, sub, deeper and empty make 4.
    ASSERT_EQ(mModel.TotalFileSize(), 11110u);
    DirInfoNode& d = Sub(mModel.Root(), "d");
    mModel.SetModified(false);

    // From the list: the nested folder.
    FileInfoNode* sub = ImageBuilderTreeModel::Find(d, "sub");
    // DeleteEntries takes a span of entries, here one pointer.
    mModel.DeleteEntries(d, {&sub, 1});
    EXPECT_EQ(mSink.removing, std::vector<std::string>{"sub"});
    EXPECT_EQ(Names(d), std::vector<std::string>{"one.bin"});
    EXPECT_EQ(d.lastDirIndex, 0);
    // Removing sub also drops deeper and empty: folders 4 to 1, files 4 to 2, bytes 11110 to 110.
    EXPECT_EQ(mModel.TotalDirCount(), 1u);
    EXPECT_EQ(mModel.TotalFileCount(), 2u);
    EXPECT_EQ(mModel.TotalFileSize(), 110u);
    EXPECT_TRUE(mModel.IsModified());

    // From the tree: the folder itself; its parent is shown next.
    EXPECT_EQ(&mModel.DeleteFolder(d), &mModel.Root());
    EXPECT_EQ(Names(mModel.Root()), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(mModel.Root().lastDirIndex, 0);
    // With d gone, only keep.txt remains and no folder is left.
    EXPECT_EQ(mModel.TotalDirCount(), 0u);
    EXPECT_EQ(mModel.TotalFileCount(), 1u);
    EXPECT_EQ(mModel.TotalFileSize(), 10u);
    // The name is free again.
    EXPECT_TRUE(Add(mModel.Root(), {mSource + "/d"}));
    EXPECT_TRUE(mSink.asked.empty());
}

TEST_F(ImageBuilderTree, WhatTheImageCannotHoldIsRefusedInOneBox)
{
    const std::string set = Folder("set");
    File("set/a\\b");
    File("set/c:d");
    // A name with a four-byte UTF-8 character, then one holding a byte that is not valid UTF-8.
    File("set/e\xF0\x9F\x98\x80");
    File("set/f\xFF");
    // 0x7FFFFFFF bytes is refused as too large while 0x7FFFFFFE is accepted.
    File("set/huge", 0x7FFFFFFF);
    File("set/largest", 0x7FFFFFFE);
    File("set/plain.txt", 1);
    ASSERT_EQ(::mkfifo((set + "/fifo").c_str(), 0644), 0);
    // A symlink to its own folder is reported as a loop; the dangling symlink appears in no line
    // and no entry.
    std::filesystem::create_directory_symlink(set, set + "/loop");
    std::filesystem::create_symlink(set + "/nowhere", set + "/dangling");

    EXPECT_TRUE(Add(mModel.Root(), {set}));
    // One line per refusal in the order the model reports them, joined by newlines in a single
    // warning box.
    const std::string lines[] = {
        IsoMessageBadName("a\\b"),
        IsoMessageBadName("c:d"),
        IsoMessageBadName("e\xF0\x9F\x98\x80"),
        IsoMessageNotRegular(set + "/fifo"),
        IsoMessageBadName("f\xFF"),
        IsoMessageTooLarge(set + "/huge"),
        "文件夹" + set + "/loop形成循环链接",
    };
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    EXPECT_EQ(mSink.asked, (std::vector<SBuilderMessage>{{text, "失败提示", MB_OK | MB_ICONWARNING}}));
    DirInfoNode& added = Sub(mModel.Root(), "set");
    EXPECT_EQ(Names(added), (std::vector<std::string>{"largest", "plain.txt"}));
    // Only largest and plain.txt remain: 0x7FFFFFFE + 1 = 0x7FFFFFFF bytes.
    EXPECT_EQ(mModel.TotalFileSize(), 0x7FFFFFFFu);
}

TEST_F(ImageBuilderTree, TotalsPastFourGibibytesStayWhole)
{
    std::vector<std::string> paths;
    for (const char* name : {"1.bin", "2.bin", "3.bin"})
        paths.push_back(File(name, 0x7FFFFFFE));
    ASSERT_TRUE(Add(mModel.Root(), paths));
    // 3 × 2147483646 = 6442450938, past 2^32, so the total needs 64 bits.
    EXPECT_EQ(mModel.TotalFileSize(), 3 * uint64_t{0x7FFFFFFE});
    // 6442450938 / 2^30 is just under 6, shown as 6.00 GB.
    EXPECT_EQ(mModel.StatusPanels()[1], "总共: 6.00 GB");

    std::vector<const FileInfoNode*> selected;
    for (const auto& entry : mModel.Root().fileInfolist)
        selected.push_back(entry.get());
    selected.push_back(&mModel.CreateFolder(mModel.Root())); // a folder counts, its size does not
    // The status counts every selected entry but sums only file sizes.
    mModel.SelectionChanged(selected);
    EXPECT_EQ(mModel.StatusText(), "选定4个对象(共计6.00 GB)");
    mModel.SelectionChanged({});
    EXPECT_EQ(mModel.StatusText(), "");
}

TEST_F(ImageBuilderTree, TheQuestionBeforeDiscardingAChangedTree)
{
    struct SCase {
        bool modified;
        int answer;
        bool saveSucceeds;
        bool asked;
        bool saved;
        bool goesOn;
    };
    // Unmodified goes on without asking; Yes saves and goes on only if the save cleared the mark;
    // No goes on without saving; Cancel stops.
    const SCase cases[] = {
        {false, IDYES, true, false, false, true},
        {true, IDYES, true, true, true, true},
        {true, IDYES, false, true, true, false}, // a failed or cancelled save keeps the window
        {true, IDNO, true, true, false, true},
        {true, IDCANCEL, true, true, false, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modified << " " << c.answer << " " << c.saveSucceeds);
        mSink.asked.clear();
        mSink.answers = {c.answer};
        mModel.SetModified(c.modified);
        bool saved = false;
        EXPECT_EQ(mModel.ApplyDiscardRule([&] {
            saved = true;
            if (c.saveSucceeds)
                mModel.SetModified(false);
        }),
                  c.goesOn);
        EXPECT_EQ(saved, c.saved);
        // A tree still modified afterwards means the window stays, so the mark is the opposite of
        // goesOn.
        EXPECT_EQ(mModel.IsModified(), !c.goesOn);
        if (c.asked)
            EXPECT_EQ(mSink.asked, (std::vector<SBuilderMessage>{{"镜像文件已经修改但还没有保存，是否保存修改后的镜像文件?",
                                                                   "保存提示", MB_YESNOCANCEL | MB_ICONQUESTION}}));
        else
            EXPECT_TRUE(mSink.asked.empty());
    }
}

// ---- Over a file system in memory ------------------------------------------

class ImageBuilderTreeInMemory : public ImageBuilderTree {
protected:
    // Runs the whole fixture over the in-memory source.
    ImageBuilderTreeInMemory() : ImageBuilderTree(mFiles) {}
    test::IsoMemoryFileSource mFiles;
};

TEST_F(ImageBuilderTreeInMemory, AFolderThatCannotBeListedIsRefusedAndVanishedPathsAreSkipped)
{
    mFiles.AddFile("/m/x", 4);
    mFiles.AddFolder("/m/locked");
    mFiles.AddFile("/m/locked/inside", 1);
    mFiles.MakeUnreadable("/m/locked");
    // /gone and /m/gone do not exist and are skipped without a message; only the unreadable folder
    // produces a line.
    ASSERT_TRUE(Add(mModel.Root(), {"/gone", "/m", "/m/gone"}));
    EXPECT_EQ(mSink.asked, (std::vector<SBuilderMessage>{
                               {IsoMessageFolderFailed("/m/locked"), "失败提示", MB_OK | MB_ICONWARNING}}));
    EXPECT_EQ(Names(mModel.Root()), std::vector<std::string>{"m"});
    EXPECT_EQ(Names(Sub(mModel.Root(), "m")), std::vector<std::string>{"x"});
    // Only m counts, since the locked folder is left out.
    EXPECT_EQ(mModel.TotalDirCount(), 1u);
}

TEST_F(ImageBuilderTreeInMemory, ALongListOfRefusalsEndsWithItsCount)
{
    std::string text;
    // Twenty-five entries, p10 to p34; the box lists the first twenty refusals, then an ellipsis
    // with the full count.
    for (int i = 10; i < 35; ++i) {
        const std::string path = "/pipes/p" + std::to_string(i);
        mFiles.AddOther(path);
        if (i < 30)
            text += IsoMessageNotRegular(path) + "\n";
    }
    ASSERT_TRUE(Add(mModel.Root(), {"/pipes"}));
    EXPECT_EQ(mSink.asked, (std::vector<SBuilderMessage>{{text + "……(共25项)", "失败提示", MB_OK | MB_ICONWARNING}}));
}

TEST_F(ImageBuilderTreeInMemory, AFolderOfAHundredThousandEntries)
{
    mFiles.AddFolder("/big");
    for (int i = 0; i < 100000; ++i)
        mFiles.AddFile("/big/f" + std::to_string(i), 1);
    ASSERT_TRUE(Add(mModel.Root(), {"/big"}));
    DirInfoNode& big = Sub(mModel.Root(), "big");
    EXPECT_EQ(big.fileInfolist.size(), 100000u);
    EXPECT_EQ(mModel.TotalFileCount(), 100000u);
    EXPECT_NE(ImageBuilderTreeModel::Find(big, "f99999"), nullptr);
    // Even among 100000 files a new folder gets the plain name and is listed first.
    EXPECT_EQ(mModel.CreateFolder(big).currentFileName, "新建文件夹");
    EXPECT_EQ(ImageBuilderTreeModel::ListOrder(big).front()->currentFileName, "新建文件夹");
}

} // namespace
} // namespace Qvt
