// How files and folders enter a build's tree: image paths, folders read from
// disk, merging, relocation of deep folders, and the refusals that replace
// silent omissions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"

namespace Qvt {
namespace {

using test::Cp936;

// The tree as sorted lines: "\A\B\" for a directory, "\A\B\c.txt" for a
// file, "\A\x (relocated)" for a folder moved into the relocation folder.
std::vector<std::string> Render(const IsoDirectory* root)
{
    // Entries are rendered from each directory's entry list, and the walk then descends through
    // `firstChild`. Each child's path is therefore built from the chain of subdirectory lists, not
    // from the entries. A relocated folder's contents appear under the folder that holds it in
    // those lists.
    std::vector<std::string> lines;
    std::function<void(const IsoDirectory*, const std::string&)> walk = [&](const IsoDirectory* directory,
                                                                             const std::string& prefix) {
        for (const IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
            // The "." and ".." entries of every directory would only add noise, so they are
            // skipped.
            if (entry->IsDotOrDotDot())
                continue;
            std::string name;
            EXPECT_TRUE(Text::Utf8FromCp936(entry->Name(), name).IsntError());
            const std::string path = prefix + "\\" + name;
            // A relocated entry is tagged instead of ending in "\", so that a folder left behind
            // as a relocation entry can be told apart from a real subdirectory.
            if (entry->IsRelocated())
                lines.push_back(path + " (relocated)");
            else
                lines.push_back(entry->IsDirectory() ? path + "\\" : path);
        }
        for (const IsoDirectory* child = directory->firstChild; child != nullptr; child = child->next) {
            std::string name;
            EXPECT_TRUE(Text::Utf8FromCp936(child->Name(), name).IsntError());
            walk(child, prefix + "\\" + name);
        }
    };
    // The root's prefix is empty, so every top-level line starts with a single "\".
    walk(root, "");
    // Entries enter at the head of their list, so the lines are sorted to make the comparison
    // independent of insertion order. Two directories with the same path give two equal lines.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// An image path of `levels` nested folders d1\d2\...
std::string Nested(int levels)
{
    // For example, Nested(3) is "\d1\d2\d3", with a leading backslash and none at the end.
    std::string path;
    for (int i = 1; i <= levels; ++i)
        path += "\\d" + std::to_string(i);
    return path;
}

// Every line of a chain of nested folders down to `levels`.
std::vector<std::string> NestedLines(int levels)
{
    // For example, NestedLines(2) is {"\d1\", "\d1\d2\"}: one directory line per level, as Render
    // prints them.
    std::vector<std::string> lines;
    for (int i = 1; i <= levels; ++i)
        lines.push_back(Nested(i) + "\\");
    return lines;
}

class IsoTreeTest : public testing::Test {
protected:
    IsoTreeTest()
    {
        // Every test builds over this one in-memory source. Each case of the table test gets a
        // fresh builder, but the files stay the same.
        files.AddFile("/x/y.doc", 10);
        files.AddFile("/x/c.txt", 1);
        files.AddFile("/x/d.txt", 2);
        files.AddFile("/x/e.txt", 3);
        files.AddFile("/Photos/p1.jpg", 4);
        files.AddFile("/Photos/sub/s1.jpg", 5);
        files.AddFile("/Other/o.txt", 6);
        files.AddFile("/Other/sub/s2.jpg", 7);
        files.AddFile("/Other/sub/deeper/s3.jpg", 7);
        // 0x7FFFFFFE is the largest size accepted, and /big/too, one byte larger, is refused.
        files.AddFile("/big/largest", 0x7FFFFFFE);
        files.AddFile("/big/too", 0x7FFFFFFF);
        files.AddFile("/locked.txt", 1);
        // This file is listed but cannot be opened.
        files.MakeUnreadable("/locked.txt");
        files.AddFolder("/sealed");
        files.MakeUnreadable("/sealed");
        files.AddOther("/fifo");
        files.AddFile("/scan/ok.txt", 1);
        files.AddFile("/scan/locked.txt", 1);
        files.MakeUnreadable("/scan/locked.txt");
        // A name that itself holds a backslash, which the image path syntax would read as a
        // separator.
        files.AddFile("/odd/a\\b.txt", 1);
        // A file named "sub" that meets the folder /Photos/sub or /Other/sub when both are read
        // into the same directory.
        files.AddFile("/clash/sub", 1);
        files.AddFile("/tree/l1/l2/f.txt", 8);
        // Two disk folders named rr_moved, used to show that they stay apart from the relocation
        // folder.
        files.AddFile("/mine/rr_moved/a.txt", 1);
        files.AddFile("/more/rr_moved/b.txt", 1);
    }

    test::IsoMemoryFileSource files;
};

TEST_F(IsoTreeTest, AddPathBuildsTheTreeOrRefuses)
{
    using Adds = std::vector<std::pair<std::string, std::string>>;
    using Lines = std::vector<std::string>;
    // A case either succeeds and is checked against `tree`, or is refused and is checked against
    // `failure`. An empty `failure` means success is expected.
    struct Case {
        const char* title;
        Adds adds;
        Lines tree;           // when the adds succeed
        // A refusal is matched either by its whole message or by its numeric code, depending on
        // which exception carries it.
        std::string failure = {}; // the refusal's text, or "ISO <code>"
    };
    std::vector<Case> cases = {
        {"folders are made once and reused; case matters",
         {{"\\A\\B\\c.txt", "/x/c.txt"}, {"\\A\\B\\d.txt", "/x/d.txt"}, {"\\a\\B\\e.txt", "/x/e.txt"}},
         {"\\A\\", "\\A\\B\\", "\\A\\B\\c.txt", "\\A\\B\\d.txt", "\\a\\", "\\a\\B\\", "\\a\\B\\e.txt"}},
        {"an empty image path takes the source's name",
         {{"", "/x/y.doc"}},
         {"\\y.doc"}},
        {"an image path ending in \\ names the folder only",
         {{"\\Docs\\", "/x/y.doc"}},
         {"\\Docs\\", "\\Docs\\y.doc"}},
        {"an image path without a leading \\",
         {{"Docs\\renamed.doc", "/x/y.doc"}},
         {"\\Docs\\", "\\Docs\\renamed.doc"}},
        {"a folder's contents land where its image path's folder is",
         {{"\\Docs\\Pics", "/Photos"}},
         {"\\Docs\\", "\\Docs\\p1.jpg", "\\Docs\\sub\\", "\\Docs\\sub\\s1.jpg"}},
        {"two folders with a subfolder of one name share it",
         {{"\\M\\", "/Photos"}, {"\\M\\", "/Other"}},
         {"\\M\\", "\\M\\o.txt", "\\M\\p1.jpg", "\\M\\sub\\", "\\M\\sub\\deeper\\", "\\M\\sub\\deeper\\s3.jpg",
          "\\M\\sub\\s1.jpg", "\\M\\sub\\s2.jpg"}},
        {"a folder merges into a directory made from an image path",
         {{"\\sub\\made.txt", "/x/c.txt"}, {"", "/Photos"}},
         {"\\p1.jpg", "\\sub\\", "\\sub\\made.txt", "\\sub\\s1.jpg"}},
        {"the largest file",
         {{"\\big", "/big/largest"}},
         {"\\big"}},
        {"33 nested image folders",
         {{Nested(33) + "\\f", "/x/c.txt"}},
         [] {
             // 33 levels of image folders are still accepted, while the next case, with 34, is
             // refused.
             Lines lines = NestedLines(33);
             lines.push_back(Nested(33) + "\\f");
             return lines;
         }()},
        {"a 34th level", {{Nested(34) + "\\f", "/x/c.txt"}}, {}, "ISO 14"},
        {"folders read from disk below level 33 move to rr_moved",
         {{Nested(32) + "\\", "/tree"}},
         [] {
             // d1..d32 plus l1 make 33 levels, so l2 would be the 34th. It stays as a relocation
             // entry in l1, and its tree moves under \rr_moved.
             Lines lines = NestedLines(32);
             lines.push_back(Nested(32) + "\\l1\\");
             lines.push_back(Nested(32) + "\\l1\\l2 (relocated)");
             lines.insert(lines.end(), {"\\rr_moved\\", "\\rr_moved\\l2\\", "\\rr_moved\\l2\\f.txt"});
             return lines;
         }()},
        {"a second folder merges into a relocated one",
         {{Nested(33) + "\\", "/Photos"}, {Nested(33) + "\\", "/Other"}},
         [] {
             // Photos/sub and Other/sub would both sit at level 34. The second one merges into the
             // already relocated sub, so all three of its files end up together under
             // \rr_moved\sub.
             Lines lines = NestedLines(33);
             lines.insert(lines.end(), {Nested(33) + "\\o.txt", Nested(33) + "\\p1.jpg",
                                        Nested(33) + "\\sub (relocated)", "\\rr_moved\\", "\\rr_moved\\sub\\",
                                        "\\rr_moved\\sub\\deeper\\", "\\rr_moved\\sub\\deeper\\s3.jpg",
                                        "\\rr_moved\\sub\\s1.jpg", "\\rr_moved\\sub\\s2.jpg"});
             return lines;
         }()},
        {"an image folder named rr_moved is not the relocation folder",
         {{Nested(33) + "\\", "/Photos"}, {"\\rr_moved\\mine.txt", "/x/c.txt"}},
         [] {
             // The two "\rr_moved\" lines are two distinct root directories: the one made from the
             // image path, which holds mine.txt, and the relocation folder, which holds sub.
             Lines lines = NestedLines(33);
             lines.insert(lines.end(), {Nested(33) + "\\p1.jpg", Nested(33) + "\\sub (relocated)",
                                        "\\rr_moved\\", "\\rr_moved\\", "\\rr_moved\\mine.txt",
                                        "\\rr_moved\\sub\\", "\\rr_moved\\sub\\s1.jpg"});
             std::sort(lines.begin(), lines.end());
             return lines;
         }()},
        {"a folder named rr_moved read into the root is not the relocation folder",
         {{"", "/mine"}, {Nested(33) + "\\", "/Photos"}, {"", "/more"}},
         [] {
             // The rr_moved folders of /mine and /more merge into a single ordinary folder,
             // holding a.txt and b.txt. The relocation folder is a second root directory with the
             // same name.
             Lines lines = NestedLines(33);
             lines.insert(lines.end(), {Nested(33) + "\\p1.jpg", Nested(33) + "\\sub (relocated)",
                                        "\\rr_moved\\", "\\rr_moved\\", "\\rr_moved\\a.txt",
                                        "\\rr_moved\\b.txt", "\\rr_moved\\sub\\", "\\rr_moved\\sub\\s1.jpg"});
             return lines;
         }()},
        // What was left out without a word is now refused.
        {"a missing source", {{"\\m", "/missing"}}, {}, "打开文件/missing失败"},
        {"an unreadable file", {{"\\l", "/locked.txt"}}, {}, "打开文件/locked.txt失败"},
        {"an unreadable file inside a folder", {{"", "/scan"}}, {}, "打开文件/scan/locked.txt失败"},
        {"a folder that cannot be listed", {{"\\s\\", "/sealed"}}, {}, "打开文件夹/sealed失败"},
        {"a file of 0x7FFFFFFF bytes", {{"\\t", "/big/too"}}, {}, "文件/big/too超过2GB，不能加入光盘镜像"},
        {"neither file nor folder", {{"\\f", "/fifo"}}, {}, "文件/fifo不是普通文件，不能加入光盘镜像"},
        {"a scanned folder meeting a file of its name",
         {{"", "/clash"}, {"", "/Photos"}}, {}, "文件夹/Photos/sub与同名文件冲突"},
        {"a scanned folder meeting a file added after a folder of its name",
         {{"", "/Photos"}, {"\\sub", "/x/c.txt"}, {"", "/Other"}}, {}, "文件夹/Other/sub与同名文件冲突"},
        // Names the image cannot hold.
        {"a character outside code page 936",
         {{"\\😀.txt", "/x/c.txt"}}, {}, "名称😀.txt含有光盘镜像不支持的字符"},
        {"a control character", {{"\\a\tb", "/x/c.txt"}}, {}, "名称a\tb含有光盘镜像不支持的字符"},
        {"invalid UTF-8", {{"\\a\xFF", "/x/c.txt"}}, {}, "名称a\xEF\xBF\xBD含有光盘镜像不支持的字符"},
        {"an empty folder name", {{"\\A\\\\b", "/x/c.txt"}}, {}, "名称含有光盘镜像不支持的字符"},
        {"a folder named ..", {{"\\..\\b", "/x/c.txt"}}, {}, "名称..含有光盘镜像不支持的字符"},
        {"a file named .", {{"\\A\\.", "/x/c.txt"}}, {}, "名称.含有光盘镜像不支持的字符"},
        {"a listed name holding \\", {{"", "/odd"}}, {}, "名称a\\b.txt含有光盘镜像不支持的字符"},
    };

    // Each case gets its own builder, so one case's tree never leaks into the next. The adds stop
    // at the first one that throws.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
        std::string failure;
        try {
            for (const auto& [imagePath, sourcePath] : c.adds)
                builder->AddPath(imagePath, sourcePath);
        } catch (const Ui::Exception& e) {
            failure = e.Message();
        } catch (const ISOException& e) {
            failure = "ISO " + std::to_string(e.Code());
        }
        // This is checked on success too, where both strings are empty.
        EXPECT_EQ(failure, c.failure);
        if (c.failure.empty()) {
            Lines expected = c.tree;
            // The expected lines are sorted to match Render's order. Cases can therefore list
            // their lines in any order.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Render(builder->Root()), expected);
        }
    }
}

TEST_F(IsoTreeTest, EntriesCarryTheirSourceSizeAndPriority)
{
    test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
    builder->AddPath("\\A\\y.doc", "/x/y.doc");
    builder->AddPath("\\A\\", "/Photos");
    // A is made by the first add, from its image path. /Photos then merges into it, so A mixes a
    // made directory with entries read from disk.
    IsoDirectory* a = test::IsoChild(builder->Root(), "A");
    ASSERT_NE(a, nullptr);

    // A made directory records its image path as its source and is dated and prioritised as made.
    // The scanned sub, below, records its disk path.
    const IsoDirEntry* made = test::IsoEntry(builder->Root(), "A");
    EXPECT_EQ(made->priority, kIsoPriorityMade);
    EXPECT_EQ(std::string(made->sourcePath.Text()), "\\A");
    EXPECT_EQ(std::string(made->record.identifier), "A");
    // The directory and its entry in the parent point at each other: `self` here, and `owner` for
    // the file checked below.
    EXPECT_EQ(a->self, made);
    EXPECT_EQ(a->depth, 1u);
    EXPECT_EQ(std::string(a->wholeName.Text()), "\\A");

    const IsoDirEntry* file = test::IsoEntry(a, "y.doc");
    EXPECT_EQ(file->priority, kIsoPriorityFromDisk);
    EXPECT_EQ(file->dataSize, 10u);
    // ISO 9660 stores the data length in both byte orders: little-endian 10,0,0,0, followed by
    // big-endian 0,0,0,10.
    EXPECT_EQ(std::vector<uint8_t>(file->record.dataLength, file->record.dataLength + 8),
              (std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0, 10}));
    EXPECT_EQ(std::string(file->sourcePath.Text()), "/x/y.doc");
    EXPECT_FALSE(file->IsDirectory());
    EXPECT_EQ(file->owner, a);

    const IsoDirEntry* scanned = test::IsoEntry(a, "sub");
    EXPECT_TRUE(scanned->IsDirectory());
    EXPECT_EQ(scanned->priority, kIsoPriorityFromDisk);
    IsoDirectory* sub = test::IsoChild(a, "sub");
    ASSERT_NE(sub, nullptr);
    // A scanned directory's wholeName is its disk path, while a made one's is its image path ("\A"
    // above).
    EXPECT_EQ(std::string(sub->wholeName.Text()), "/Photos/sub");
    EXPECT_EQ(sub->self, scanned);
    EXPECT_EQ(sub->depth, 2u);
    EXPECT_EQ(sub->parent, a);

    // Entries enter at the head of their directory; subdirectories at the
    // end of the list.
    EXPECT_EQ(test::IsoNames(a), (std::vector<std::string>{"sub", "p1.jpg", "y.doc", ".", ".."}));
}

TEST_F(IsoTreeTest, DatesComeFromDiskOrTheBuildTime)
{
    // Each folder and file is given a distinct time, so every date checked below shows which item
    // it came from.
    files.AddFolder("/dated", 1000000000);
    files.AddFolder("/dated/inner", 1100000000);
    files.AddFile("/dated/inner/f", 1, 1200000000);
    const int64_t buildTime = test::kIsoTestBuildTime;
    const auto date = test::IsoUtcDateBytes;
    const auto dateOf = [](const IsoDirEntry* entry) {
        return std::vector<uint8_t>(entry->record.date, entry->record.date + 7);
    };

    // Without a folder scanned into the root, its time is the build time.
    test::IsoBuilderPtr filesOnly = test::MakeIsoBuilder(test::IsoTestSeams(files));
    filesOnly->AddPath("\\made\\f", "/dated/inner/f");
    EXPECT_EQ(filesOnly->RootDiskTime(), buildTime);
    // The directory "made" comes from an image path, so both its entry and its "." carry the build
    // time. The file inside keeps its own disk time.
    EXPECT_EQ(dateOf(test::IsoEntry(filesOnly->Root(), "made")), date(buildTime));
    IsoDirectory* made = test::IsoChild(filesOnly->Root(), "made");
    EXPECT_EQ(dateOf(test::IsoEntry(made, ".")), date(buildTime));
    EXPECT_EQ(dateOf(test::IsoEntry(made, "f")), date(1200000000));

    // A folder read into the root gives the root its time; its "." and ".."
    // below carry their folders' times.
    test::IsoBuilderPtr scanned = test::MakeIsoBuilder(test::IsoTestSeams(files));
    scanned->AddPath("", "/dated");
    // Reading /dated into the root makes the root take /dated's time.
    EXPECT_EQ(scanned->RootDiskTime(), 1000000000);
    EXPECT_EQ(dateOf(test::IsoEntry(scanned->Root(), ".")), date(1000000000));
    EXPECT_EQ(dateOf(test::IsoEntry(scanned->Root(), "..")), date(1000000000));
    IsoDirectory* inner = test::IsoChild(scanned->Root(), "inner");
    EXPECT_EQ(dateOf(test::IsoEntry(inner, ".")), date(1100000000));
    // An inner directory's ".." carries its parent's time, here the root's time of 1000000000.
    EXPECT_EQ(dateOf(test::IsoEntry(inner, "..")), date(1000000000));
    EXPECT_EQ(dateOf(test::IsoEntry(scanned->Root(), "inner")), date(1100000000));
}

TEST_F(IsoTreeTest, ScannedPathsStopAt260Bytes)
{
    // A folder of 255 bytes and a name of 3 make 260 with the separator and
    // the terminator; a name of 4 passes it.
    const std::string folder = "/" + std::string(254, 'p');
    files.AddFile(folder + "/abc", 1);
    test::IsoBuilderPtr fits = test::MakeIsoBuilder(test::IsoTestSeams(files));
    // "/" plus 254 bytes is 255. Adding "/abc" gives 259, and the terminator brings it to exactly
    // 260.
    fits->AddPath("", folder);
    EXPECT_NE(test::IsoEntry(fits->Root(), "abc"), nullptr);

    files.AddFile(folder + "/abcd", 1);
    test::IsoBuilderPtr tooLong = test::MakeIsoBuilder(test::IsoTestSeams(files));
    try {
        // With "/abcd" the path needs 261 bytes, so the scan is refused with a code and an empty
        // message.
        tooLong->AddPath("", folder);
        FAIL() << "no exception";
    } catch (const ISOException& e) {
        EXPECT_EQ(e.Code(), eIsoFailure_PathTooLong);
        EXPECT_STREQ(e.what(), "");
    }
}

TEST_F(IsoTreeTest, VolumeIdentifierAndProgress)
{
    test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
    // A new builder starts with "CDROM".
    EXPECT_STREQ(builder->VolumeIdentifier().Text(), "CDROM");
    builder->SetVolumeIdentifier("光盘 1");
    // The identifier is stored as code page 936 bytes, not as the UTF-8 it was given.
    EXPECT_EQ(std::string(builder->VolumeIdentifier().Text()), Cp936("光盘 1"));
    builder->SetVolumeIdentifier("");
    EXPECT_STREQ(builder->VolumeIdentifier().Text(), "");
    // A control character and a character outside code page 936 are both refused.
    EXPECT_THROW(builder->SetVolumeIdentifier("disc\n"), Ui::Exception);
    EXPECT_THROW(builder->SetVolumeIdentifier("😀"), Ui::Exception);

    // Without a callback, ReportProgress returns 0 and records nothing.
    EXPECT_EQ(builder->ReportProgress(1, 50, "x"), 0); // no callback
    // The vector is static so that the captureless lambda below can reach it.
    static std::vector<std::string> seen;
    seen.clear();
    builder->SetProgressCallback([](char kind, int value, const std::string& text) -> char {
        // `kind` is a char, and std::to_string promotes it to int, so kind 3 is shown as "3".
        seen.push_back(std::to_string(kind) + "/" + std::to_string(value) + "/" + text);
        // The answer 1 is turned into Ui::EAbort. Any other answer, such as 2 here, is returned
        // unchanged.
        return value == 99 ? 1 : 2;
    });
    EXPECT_EQ(builder->ReportProgress(3, 7, "文件"), 2);
    EXPECT_THROW(builder->ReportProgress(1, 99, ""), Ui::EAbort);
    // The call that aborts is still recorded, because the callback runs before the throw.
    EXPECT_EQ(seen, (std::vector<std::string>{"3/7/文件", "1/99/"}));
}

} // namespace
} // namespace Qvt
