// ISO images from xorriso, from our own ISO builder and made by hand, read
// through the file system and through tools that read ISO 9660 on their own:
// xorriso (listing by -find, contents by osirrox) and libarchive's bsdtar
// (listing by -t, contents by -xO). Joliet names are read with Rock Ridge
// off in the tools, since the platform's file system never read it; the
// primary hierarchy with Joliet off too. A missing tool fails the test:
// scripts/install-deps installs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/FileSystem/Iso/IsoFileSystem.h"
#include "Platform/FileSystem/Iso/tests/IsoForge.h"
#include "Platform/FileSystem/Iso/tests/IsoWalk.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestStreams.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::WalkedTree;

// How many files the folder of several blocks holds.
constexpr int kManyFiles = 90;

// 2023-06-15 10:30:00 UTC: every source file's and folder's time.
constexpr int64_t kSourceTime = 1686825000;

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Shell(const std::string& command)
{
    const test::CommandResult result = test::RunCommand(command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

// Standard output only (the tools talk on standard error).
std::string ShellOut(const std::string& command)
{
    return Shell(command + " 2>/dev/null");
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A file of `size` bytes that tells its name and position apart.
std::string Pattern(const std::string& name, size_t size)
{
    uint32_t seed = 2166136261u;
    for (char c : name)
        seed = (seed ^ uint8_t(c)) * 16777619u;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

enum class EHierarchy { Joliet, Primary };

// How each tool is told to read a hierarchy.
std::string XorrisoReading(EHierarchy hierarchy)
{
    return hierarchy == EHierarchy::Joliet ? "xorriso -local_charset UTF-8 -read_fs norock"
                                           : "xorriso -read_fs ecma119 -ecma119_map stripped";
}

std::string BsdtarReading(EHierarchy hierarchy)
{
    return hierarchy == EHierarchy::Joliet ? "bsdtar --options 'iso9660:!rockridge'"
                                           : "bsdtar --options 'iso9660:!joliet,iso9660:!rockridge'";
}

std::set<std::string> XorrisoFind(const std::string& image, EHierarchy hierarchy, const char* type)
{
    std::set<std::string> paths;
    for (const std::string& line :
         Lines(ShellOut(XorrisoReading(hierarchy) + " -indev " + Quoted(image) + " -find / -type " + type))) {
        if (line.size() > 2 && line.front() == '\'' && line.back() == '\'' && line != "'/'")
            paths.insert(line.substr(1, line.size() - 2));
    }
    return paths;
}

class IsoOracleTest : public testing::Test {
protected:
    IsoOracleTest() : root(test::StateRootPath() + "/iso"), source(root + "/src")
    {
        ::mkdir(root.c_str(), 0755);
        ::mkdir(source.c_str(), 0755);
    }

    void MakeFile(const std::string& relative, size_t size)
    {
        std::string folder;
        for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
            ::mkdir((source + "/" + relative.substr(0, slash)).c_str(), 0755);
        std::ofstream(source + "/" + relative, std::ios::binary) << Pattern(relative, size);
    }

    // The tree every image of these tests holds: Chinese names (表 has the
    // code page 936 trail byte 0x5C), a folder six levels down, a file with
    // no extension, an empty file, files across several sectors and a folder
    // whose records fill several blocks.
    void MakeSourceTree()
    {
        for (int n = 0; n < kManyFiles; ++n)
            MakeFile("many/报告-" + std::to_string(1000 + n) + "-a-name-long-enough-to-fill-blocks.txt", n);
        MakeFile("报告.txt", 100);
        MakeFile("资料/表.bin", 100000);
        MakeFile("资料/深/一/二/三/四/noext", 1);
        MakeFile("资料/empty.dat", 0);
        MakeFile("large.bin", 3u << 20);
        MakeFile("Mixed Case.Txt", 2049);
        Shell("find " + Quoted(source) + " -exec touch -h -d @" + std::to_string(kSourceTime) + " {} +");
    }

    std::unique_ptr<Fs::IFileSystem> Mount(const std::string& image, uint32_t sectorSize = 2048)
    {
        int error = 0;
        std::shared_ptr<Fs::IVolume> volume = Fs::OpenImageFileVolume(image, sectorSize, true, error);
        EXPECT_EQ(error, 0);
        if (!volume)
            return nullptr;
        auto fileSystem = Fs::OpenIsoFileSystem(volume, error);
        EXPECT_EQ(error, 0) << image;
        return fileSystem;
    }

    // Our walk of the image equals what xorriso and bsdtar list and read.
    void ExpectToolsAgree(const std::string& image, EHierarchy hierarchy, const WalkedTree& tree)
    {
        std::set<std::string> folders;
        std::set<std::string> files;
        for (const auto& [path, walked] : tree) {
            EXPECT_EQ(walked.error, 0) << path;
            (walked.attributes.folder ? folders : files).insert(path);
            if (!walked.attributes.folder) {
                EXPECT_EQ(walked.data.size(), walked.attributes.size) << path;
            }
        }
        EXPECT_EQ(XorrisoFind(image, hierarchy, "d"), folders);
        EXPECT_EQ(XorrisoFind(image, hierarchy, "f"), files);

        const std::string extracted = root + "/osirrox" + std::to_string(++extractions);
        ShellOut(XorrisoReading(hierarchy) + " -osirrox on -indev " + Quoted(image) + " -extract / " +
                 Quoted(extracted));
        std::set<std::string> listed;
        for (const std::string& line : Lines(ShellOut(BsdtarReading(hierarchy) + " -tf " + Quoted(image)))) {
            if (line != "." && line != "./")
                listed.insert("/" + (line.back() == '/' ? line.substr(0, line.size() - 1) : line));
        }
        std::set<std::string> all = folders;
        all.insert(files.begin(), files.end());
        EXPECT_EQ(listed, all);
        const std::string unpacked = root + "/bsdtar" + std::to_string(extractions);
        ::mkdir(unpacked.c_str(), 0755);
        ShellOut(BsdtarReading(hierarchy) + " -xf " + Quoted(image) + " -C " + Quoted(unpacked));
        for (const std::string& path : files) {
            const std::string& ours = tree.at(path).data;
            EXPECT_TRUE(Contents(extracted + path) == ours) << "osirrox differs: " << path;
            EXPECT_TRUE(Contents(unpacked + path) == ours) << "bsdtar differs: " << path;
        }
    }

    // Files hold their sources' bytes and time.
    void ExpectSources(const WalkedTree& tree)
    {
        size_t compared = 0;
        for (const auto& [path, walked] : tree) {
            if (walked.attributes.folder)
                continue;
            EXPECT_TRUE(walked.data == Contents(source + path)) << path;
            EXPECT_EQ(walked.attributes.modified.seconds, kSourceTime) << path;
            ++compared;
        }
        EXPECT_EQ(compared, 6u + kManyFiles);
    }

    std::string root;
    std::string source;
    int extractions = 0;
};

TEST_F(IsoOracleTest, XorrisoJolietImageReadsAsTheToolsReadIt)
{
    MakeSourceTree();
    const std::string image = root + "/joliet.iso";
    // Recorded in local time at GMT+08:00, so that the offset matters.
    Shell("TZ=Asia/Shanghai xorriso -as mkisofs -J -V 'BACKUP_2023' -o " + Quoted(image) + " " + Quoted(source));
    // The same image on volumes of other sector sizes.
    for (const uint32_t sectorSize : {2048u, 512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        auto fileSystem = Mount(image, sectorSize);
        ASSERT_TRUE(fileSystem);
        EXPECT_STREQ(fileSystem->TypeName(), "CDFS");
        EXPECT_TRUE(fileSystem->IsReadOnly());
        EXPECT_EQ(fileSystem->Label(), "BACKUP_2023");
        Fs::SSpace space;
        ASSERT_EQ(fileSystem->Space(space), 0);
        struct stat status {};
        ::stat(image.c_str(), &status);
        EXPECT_EQ(space.blockBytes, 2048u);
        EXPECT_EQ(space.totalBlocks, uint64_t(status.st_size) / 2048);
        EXPECT_EQ(space.freeBlocks, 0u);
        const WalkedTree tree = test::WalkFileSystem(*fileSystem);
        ExpectSources(tree);
        if (sectorSize == 2048)
            ExpectToolsAgree(image, EHierarchy::Joliet, tree);
    }
}

TEST_F(IsoOracleTest, XorrisoPrimaryImageReadsAsTheToolsReadIt)
{
    MakeSourceTree();
    for (const char* level : {"1", "2", "3"}) {
        SCOPED_TRACE(level);
        const std::string image = root + "/primary" + level + ".iso";
        Shell("TZ=America/New_York xorriso -as mkisofs -iso-level " + std::string(level) + " -V LEVEL" + level +
              " -o " + Quoted(image) + " " + Quoted(source));
        auto fileSystem = Mount(image);
        ASSERT_TRUE(fileSystem);
        EXPECT_EQ(fileSystem->Label(), std::string("LEVEL") + level);
        const WalkedTree tree = test::WalkFileSystem(*fileSystem);
        ExpectToolsAgree(image, EHierarchy::Primary, tree);
        for (const auto& [path, walked] : tree) {
            if (!walked.attributes.folder) {
                EXPECT_EQ(walked.attributes.modified.seconds, kSourceTime) << path;
            }
        }
    }
}

TEST_F(IsoOracleTest, BuilderImageReadsAsTheToolsReadIt)
{
    MakeSourceTree();
    IsoBuilderSeams seams{&IsoHostFileSource(), [] { return int64_t(1709294400); },
                          [](int64_t time, std::tm& local) {
                              local = IsoUtcTime(time + 8 * 3600);
                              return true;
                          }};
    const std::string image = root + "/builder.iso";
    IsoBuilderReset(seams);
    IsoSetOption(0, "资料光盘");
    IsoAddPath("\\contents", source);
    IsoBuildLayout();
    {
        test::IsoFileSink sink(image);
        IsoWriteImage(&sink);
        sink.Close();
    }
    IsoBuilderFree();

    auto fileSystem = Mount(image);
    ASSERT_TRUE(fileSystem);
    EXPECT_EQ(fileSystem->Label(), "资料光盘");
    const WalkedTree tree = test::WalkFileSystem(*fileSystem);
    ExpectSources(tree);
    ExpectToolsAgree(image, EHierarchy::Joliet, tree);
}

// A multi-extent file, a hidden file and a name without extension, made by
// hand since neither writer makes a multi-extent file short of 4 GiB.
TEST_F(IsoOracleTest, HandMadeImageReadsAsTheToolsReadIt)
{
    for (const bool joliet : {true, false}) {
        SCOPED_TRACE(joliet ? "Joliet" : "primary");
        const std::string image = root + (joliet ? "/forged-joliet.iso" : "/forged-primary.iso");
        const test::CIsoForge forge = test::ForgeSample(joliet);
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(forge.image.data()), std::streamsize(forge.image.size()));
        auto fileSystem = Mount(image);
        ASSERT_TRUE(fileSystem);
        EXPECT_EQ(fileSystem->Label(), joliet ? "样本" : "SAMPLE");
        const WalkedTree tree = test::WalkFileSystem(*fileSystem);
        ExpectToolsAgree(image, joliet ? EHierarchy::Joliet : EHierarchy::Primary, tree);

        struct Expected {
            const char* joliet;
            const char* primary;
            int file;
            size_t size;
            bool hidden;
        };
        const Expected expected[] = {
            {"/报告.txt", "/READ.TXT", 0, 100, false},     {"/表.bin", "/MULTI.BIN", 1, 9144, false},
            {"/hidden.txt", "/HIDDEN.TXT", 2, 5, true},    {"/readme", "/README", 3, 0, false},
            {"/资料/b.txt", "/DATA/B.TXT", 4, 2049, false},
        };
        std::set<uint64_t> ids{1};
        for (const Expected& file : expected) {
            const std::string path = joliet ? file.joliet : file.primary;
            ASSERT_EQ(tree.count(path), 1u) << path;
            const test::SWalked& walked = tree.at(path);
            EXPECT_EQ(walked.data, test::SampleBytes(file.file, file.size)) << path;
            EXPECT_EQ(walked.attributes.hidden, file.hidden) << path;
            EXPECT_TRUE(walked.attributes.readOnly) << path;
            EXPECT_EQ(walked.attributes.modified.seconds, test::kForgeTime) << path;
            EXPECT_TRUE(ids.insert(walked.attributes.id).second) << path;
        }
        EXPECT_EQ(tree.size(), 6u);
        // The ids stay the same from one look-up to the next.
        Fs::SFileAttributes attributes;
        ASSERT_EQ(fileSystem->Stat(joliet ? "/资料/b.txt" : "/DATA/B.TXT", attributes), 0);
        EXPECT_EQ(attributes.id, tree.at(joliet ? "/资料/b.txt" : "/DATA/B.TXT").attributes.id);
        ASSERT_EQ(fileSystem->Stat("/", attributes), 0);
        EXPECT_EQ(attributes.id, 1u);
        EXPECT_TRUE(attributes.folder);
    }
}

} // namespace
} // namespace Qvt
