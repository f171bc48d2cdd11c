// Images of real files against tools that read ISO 9660 on their own: xorriso
// (the layout, both hierarchies, the descriptors, extraction), libcdio's
// iso-info and iso-read, and libarchive's bsdtar. A missing tool fails the
// test: scripts/install-deps installs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoImageSupport.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestReader.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestStreams.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

// Runs a shell command; its standard output, and its exit status in `status`.
std::string Shell(const std::string& command, int& status)
{
    std::string output;
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        output.append(buffer, n);
    status = ::pclose(pipe);
    return output;
}

std::string Shell(const std::string& command)
{
    int status = 0;
    std::string output = Shell(command, status);
    EXPECT_EQ(status, 0) << command;
    return output;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A file of `size` bytes whose bytes tell its name and position apart.
std::string Pattern(const std::string& name, size_t size)
{
    std::string bytes(size, '\0');
    uint32_t h = 2166136261u;
    for (char c : name)
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    for (size_t i = 0; i < size; ++i) {
        h = h * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(h >> 16);
    }
    return bytes;
}

// Where a record lies and how long it is.
struct Placed {
    uint32_t extent;
    uint32_t size;
    bool operator==(const Placed&) const = default;
};
using PlacedByPath = std::map<std::string, Placed>;

PlacedByPath ByPath(const std::vector<test::IsoReadRecord>& records)
{
    PlacedByPath placed;
    for (const test::IsoReadRecord& record : records)
        placed[record.path] = {record.extent, record.size};
    return placed;
}

// xorriso's "-exec report_lba" lines: the files with their first sector and
// size.
PlacedByPath XorrisoLbas(const std::string& output)
{
    PlacedByPath placed;
    for (const std::string& text : Lines(output)) {
        unsigned extent = 0;
        unsigned size = 0;
        int name = 0;
        if (std::sscanf(text.c_str(), "File data lba: %*u , %u , %*u , %u , '%n", &extent, &size, &name) == 2 &&
            name > 0 && text.back() == '\'')
            placed[text.substr(name, text.size() - name - 1)] = {extent, size};
    }
    return placed;
}

// iso-info's long listing: kind, sector, size, date and name of each record,
// "." and ".." left out.
struct Listed {
    char kind;
    uint32_t extent;
    uint32_t size;
    std::string date; // "Mon DD YYYY hh:mm:ss"
    std::string name;
};

std::vector<Listed> IsoInfoListing(const std::string& output)
{
    constexpr size_t kDateLength = 20;
    std::vector<Listed> listed;
    for (const std::string& text : Lines(output)) {
        char kind = 0;
        unsigned extent = 0;
        unsigned size = 0;
        int date = 0;
        if (std::sscanf(text.c_str(), "  %c [LSN %u] %u %n", &kind, &extent, &size, &date) != 3 || date == 0 ||
            (kind != '-' && kind != 'd') || text.size() < date + kDateLength + 2)
            continue;
        const std::string name = text.substr(date + kDateLength + 2);
        if (name != "." && name != "..")
            listed.push_back({kind, extent, size, text.substr(date, kDateLength), name});
    }
    return listed;
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// A file's name as libcdio and libarchive show ISO 9660 names: no version,
// no trailing dot.
std::string WithoutVersion(std::string name)
{
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0)
        name.resize(name.size() - 2);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// 2023-06-15 10:30:00 UTC, the time of every file and folder on disk.
constexpr int64_t kDiskTime = 1686825000;

class IsoOracleTest : public testing::Test {
protected:
    IsoOracleTest() : root(test::StateRootPath() + "/oracle"), source(root + "/src"), image(root + "/image.iso")
    {
        ::mkdir(root.c_str(), 0755);
        ::mkdir(source.c_str(), 0755);
        for (const char* tool : {"xorriso", "iso-info", "iso-read", "bsdtar"}) {
            int status = 0;
            Shell(std::string("command -v ") + tool, status);
            EXPECT_EQ(status, 0) << tool << " is missing: run scripts/install-deps";
        }
    }
    ~IsoOracleTest() override { IsoBuilderFree(); }

    // Makes the folders of `relative` under the source folder.
    void MakeFolders(const std::string& relative)
    {
        for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
            ::mkdir((source + "/" + relative.substr(0, slash)).c_str(), 0755);
        ::mkdir((source + "/" + relative).c_str(), 0755);
    }

    void MakeFile(const std::string& relative, size_t size)
    {
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            MakeFolders(relative.substr(0, slash));
        std::ofstream(source + "/" + relative, std::ios::binary) << Pattern(relative, size);
    }

    // A file at `relative` under the source folder, added at `imagePath`
    // (names separated by "\"), which is then its Joliet path.
    void AddFile(const std::string& imagePath, const std::string& relative, size_t size)
    {
        MakeFile(relative, size);
        adds.emplace_back(imagePath, source + "/" + relative);
        std::string joliet = imagePath;
        std::replace(joliet.begin(), joliet.end(), '\\', '/');
        sources[joliet] = source + "/" + relative;
    }

    // Builds the image into its file and reads it back.
    void Build(const std::string& volumeIdentifier)
    {
        Shell("find " + Quoted(source) + " -exec touch -h -d @" + std::to_string(kDiskTime) + " {} +");
        IsoBuilderReset(seams);
        IsoSetOption(0, volumeIdentifier);
        for (const auto& [imagePath, path] : adds)
            IsoAddPath(imagePath, path);
        IsoBuildLayout();
        for (const IsoWriteItem& item : IsoCurrentLayout()->FilesToWrite())
            laidOut.insert({item.firstSector, item.size});
        test::IsoFileSink sink(image);
        IsoWriteImage(&sink);
        sink.Close();
        const std::string bytes = Contents(image);
        volume = test::IsoReadImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, problems);
        EXPECT_EQ(problems, std::vector<std::string>{});

        // The source of each ISO 9660 file: its Joliet twin's (they share
        // the data); empty files and the plain records of relocated folders
        // have none.
        std::map<uint32_t, std::string> byExtent;
        for (const test::IsoReadRecord& file : volume.joliet.files) {
            ASSERT_EQ(sources.count(file.path), 1u) << file.path;
            if (file.size != 0)
                byExtent[file.extent] = sources[file.path];
        }
        for (const test::IsoReadRecord& file : volume.iso.files)
            isoSources[file.path] = file.size != 0 ? byExtent.at(file.extent) : "";
    }

    // Every file under `folder` (extracted by a tool) equals its source; the
    // names are those of `expected` (relative path -> source, "" for empty).
    void ExpectExtracted(const std::string& folder, const std::map<std::string, std::string>& expected)
    {
        std::set<std::string> found;
        for (const std::string& path : Lines(Shell("cd " + Quoted(folder) + " && find . -type f"))) {
            const std::string relative = path.substr(1);
            found.insert(relative);
            const auto source = expected.find(relative);
            if (source == expected.end()) {
                ADD_FAILURE() << "extracted but not expected: " << relative;
                continue;
            }
            EXPECT_EQ(Contents(folder + relative), source->second.empty() ? "" : Contents(source->second))
                << relative;
        }
        for (const auto& [relative, path] : expected)
            EXPECT_EQ(found.count(relative), 1u) << "not extracted: " << relative;
    }

    std::string root;
    std::string source;
    std::string image;
    // A fixed clock, and UTC+08:00, so that the tools' UTC shows the offset
    // at work.
    IsoBuilderSeams seams{&IsoHostFileSource(), [] { return test::kIsoTestBuildTime; }, test::IsoFixedZone(8)};
    std::vector<std::pair<std::string, std::string>> adds;
    std::map<std::string, std::string> sources;    // Joliet path -> source file
    std::map<std::string, std::string> isoSources; // ISO 9660 path -> source file ("" when empty)
    std::set<std::pair<uint32_t, uint32_t>> laidOut;
    test::IsoReadVolume volume;
    std::vector<std::string> problems;
};

TEST_F(IsoOracleTest, ToolsReadWhatTheLayoutSays)
{
    // The name rules' table, clashes and code page 936 names.
    AddFile("\\readme.txt", "names/readme.txt", 100);
    AddFile("\\README.TXT", "names/README.TXT", 70000);
    AddFile("\\Makefile", "names/Makefile", 1);
    AddFile("\\my file.doc", "names/my file.doc", 0);
    AddFile("\\a.b.c", "names/a.b.c", 2049);
    AddFile("\\.profile", "names/.profile", 3);
    AddFile("\\report(1).txt", "names/report(1).txt", 4);
    AddFile("\\中文.doc", "names/gbk.doc", 5);
    AddFile("\\Program Files\\app.exe", "names/app.exe", 4096);
    AddFile("\\lib1.2.3\\lib.so", "names/lib.so", 6);
    AddFile("\\a.b\\in.txt", "names/in.txt", 7);
    AddFile("\\A.b", "names/A.b", 8); // clashes with the folder a.b in ISO 9660 only
    AddFile("\\文档\\说明.txt", "names/说明.txt", 32768);
    // 33 levels made from image paths.
    std::string nested;
    for (int level = 1; level <= 33; ++level)
        nested += "\\" + std::to_string(level);
    AddFile(nested + "\\bottom.txt", "levels/bottom.txt", 9);
    // A folder scanned from disk whose folders lie deeper than the image
    // allows: they move into "rr_moved" in ISO 9660 and stay in Joliet.
    std::string deep = "deep";
    std::string joliet = "/scan";
    for (int level = 1; level <= 36; ++level) {
        deep += "/d";
        joliet += "/d";
    }
    MakeFile(deep + "/leaf.txt", 10);
    MakeFile("deep/top.txt", 11);
    adds.emplace_back("\\scan\\ignored", source + "/deep");
    sources[joliet + "/leaf.txt"] = source + "/" + deep + "/leaf.txt";
    sources["/scan/top.txt"] = source + "/deep/top.txt";
    const std::string volumeIdentifier = "我的光盘数据备份二〇二四年三月一日档案";
    Build(volumeIdentifier);
    ASSERT_EQ(problems, std::vector<std::string>{});
    ASSERT_FALSE(HasFailure());

    // The test reader's view matches the layout.
    std::set<std::pair<uint32_t, uint32_t>> read;
    for (const test::IsoReadRecord& file : volume.iso.files) {
        if (file.size != 0)
            read.insert({file.extent, file.size});
    }
    EXPECT_EQ(read, laidOut);
    EXPECT_EQ(test::IsoFind(volume.iso, "/README000.TXT;1").size, 70000u);
    EXPECT_EQ(test::IsoFind(volume.iso, "/A000.B;1").size, 8u);
    EXPECT_TRUE(test::IsoFind(volume.iso, "/RR_MOVED").directory);
    EXPECT_EQ(test::IsoFind(volume.joliet, "/中文.doc").size, 5u);

    // xorriso: names, first sectors and sizes of both hierarchies.
    const std::string indev = " -indev " + Quoted(image);
    EXPECT_EQ(XorrisoLbas(Shell("xorriso -read_fs ecma119 -ecma119_map unmapped" + indev +
                                " -find / -exec report_lba --")),
              ByPath(volume.iso.files));
    EXPECT_EQ(XorrisoLbas(Shell("xorriso -local_charset UTF-8" + indev + " -find / -exec report_lba --")),
              ByPath(volume.joliet.files));

    // The descriptors: identifiers and dates (2024-03-01 20:00 at +08:00;
    // xorriso shows the digits as written, iso-info below the UTC time of
    // each record).
    const std::string pvd = Shell("xorriso" + indev + " -pvd_info");
    const std::string cp936 = test::Cp936(volumeIdentifier).substr(0, 32);
    EXPECT_NE(pvd.find("Volume Id    : " + cp936 + "\n"), std::string::npos) << pvd;
    EXPECT_NE(pvd.find("System Id    : Win32\n"), std::string::npos) << pvd;
    EXPECT_NE(pvd.find("Creation Time: 2024030120000000\n"), std::string::npos) << pvd;
    EXPECT_NE(pvd.find("Expir. Time  : 0000000000000000\n"), std::string::npos) << pvd;

    // iso-info, in both hierarchies: every record's sector, size and UTC
    // date (files keep their disk time).
    const std::string isoInfo = "TZ=UTC iso-info --no-header -l -i " + Quoted(image);
    for (const bool useJoliet : {true, false}) {
        SCOPED_TRACE(useJoliet ? "Joliet" : "ISO 9660");
        const std::string output = Shell(isoInfo + (useJoliet ? "" : " --no-joliet"));
        const std::string shown = useJoliet ? "我的光盘数据备份二〇二四年三月一" : cp936;
        EXPECT_NE(output.find("Volume      : " + shown + "\n"), std::string::npos);
        const test::IsoReadHierarchy& hierarchy = useJoliet ? volume.joliet : volume.iso;
        std::multiset<std::tuple<char, uint32_t, uint32_t, std::string>> listed;
        std::multiset<std::tuple<char, uint32_t, uint32_t, std::string>> expected;
        for (const Listed& record : IsoInfoListing(output)) {
            // libcdio cuts Joliet folder names of more than ASCII.
            const bool showName = record.kind == '-' || IsAscii(record.name);
            listed.insert({record.kind, record.extent, record.size, showName ? record.name : ""});
            if (record.kind == '-') {
                EXPECT_EQ(record.date, "Jun 15 2023 10:30:00") << record.name;
            }
        }
        for (const auto* records : {&hierarchy.files, &hierarchy.directories}) {
            for (const test::IsoReadRecord& record : *records) {
                if (record.path == "/")
                    continue;
                std::string name = BaseName(record.path);
                if (!useJoliet) {
                    name = WithoutVersion(name);
                    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                }
                const bool showName = !record.directory || IsAscii(name);
                expected.insert({record.directory ? 'd' : '-', record.extent, record.size, showName ? name : ""});
            }
        }
        EXPECT_EQ(listed, expected);
    }

    // Extraction by ISO 9660 names.
    std::map<std::string, std::string> isoNames;
    std::map<std::string, std::string> isoNamesWithoutVersion;
    for (const auto& [path, file] : isoSources) {
        isoNames[path] = file;
        isoNamesWithoutVersion[path.substr(0, path.rfind('/') + 1) + WithoutVersion(BaseName(path))] = file;
        const std::string out = root + "/iso-read.out";
        Shell("iso-read -i " + Quoted(image) + " -e " + Quoted(path) + " -o " + Quoted(out));
        EXPECT_EQ(Contents(out), file.empty() ? "" : Contents(file)) << path;
    }
    Shell("xorriso -osirrox on -read_fs ecma119 -ecma119_map unmapped" + indev + " -extract / " +
          Quoted(root + "/xorriso-iso"));
    ExpectExtracted(root + "/xorriso-iso", isoNames);
    Shell("mkdir " + Quoted(root + "/bsdtar-iso") + " && bsdtar --options 'iso9660:!joliet' -xf " + Quoted(image) +
          " -C " + Quoted(root + "/bsdtar-iso"));
    ExpectExtracted(root + "/bsdtar-iso", isoNamesWithoutVersion);

    // Extraction by Joliet names.
    Shell("xorriso -osirrox on -local_charset UTF-8" + indev + " -extract / " + Quoted(root + "/xorriso-joliet"));
    ExpectExtracted(root + "/xorriso-joliet", sources);
    Shell("mkdir " + Quoted(root + "/bsdtar-joliet") + " && bsdtar -xf " + Quoted(image) + " -C " +
          Quoted(root + "/bsdtar-joliet"));
    ExpectExtracted(root + "/bsdtar-joliet", sources);
}

// A ";" in a name is "_" in the Joliet hierarchy: readers take a ";" for the
// start of a version and cut the name there ("ends;1" would become "ends",
// the name of another file beside it) or change it. Every tool shows the
// names as the image holds them and extracts each file whole.
using IsoJolietSemicolon = IsoOracleTest;

TEST_F(IsoJolietSemicolon, IsAnUnderscoreThatEveryToolShows)
{
    const std::pair<const char*, const char*> names[] = {
        {"name with spaces; and.dots.txt", "name with spaces_ and.dots.txt"},
        {"ends;1", "ends_1"},
        {"ends", "ends"},
        {"报告;第二版.txt", "报告_第二版.txt"},
    };
    size_t size = 10;
    for (const auto& [name, joliet] : names) {
        AddFile("\\文件夹\\" + std::string(name), "semicolon/" + std::to_string(size), size);
        sources["/文件夹/" + std::string(joliet)] = sources.extract("/文件夹/" + std::string(name)).mapped();
        size += 100;
    }
    Build("CDROM");
    ASSERT_FALSE(HasFailure());

    const std::string indev = " -indev " + Quoted(image);
    EXPECT_EQ(XorrisoLbas(Shell("xorriso -local_charset UTF-8" + indev + " -find / -exec report_lba --")),
              ByPath(volume.joliet.files));
    std::set<std::string> listed;
    for (const Listed& record : IsoInfoListing(Shell("iso-info --no-header -l -i " + Quoted(image))))
        listed.insert(record.name);
    for (const auto& [name, joliet] : names)
        EXPECT_EQ(listed.count(joliet), 1u) << joliet;
    Shell("xorriso -osirrox on -local_charset UTF-8" + indev + " -extract / " + Quoted(root + "/xorriso-joliet"));
    ExpectExtracted(root + "/xorriso-joliet", sources);
    Shell("mkdir " + Quoted(root + "/bsdtar-joliet") + " && bsdtar -xf " + Quoted(image) + " -C " +
          Quoted(root + "/bsdtar-joliet"));
    ExpectExtracted(root + "/bsdtar-joliet", sources);
}

// A tree of empty files has no file data: the image would end on its last
// Joliet directory, and xorriso reads one block past a directory. The
// image ends in 150 sectors of padding instead, and every tool loads it.
using IsoTrailingPadding = IsoOracleTest;

TEST_F(IsoTrailingPadding, AnImageOfEmptyFilesEndsInPaddingAndXorrisoLoadsIt)
{
    AddFile("\\报告.txt", "empty/report.txt", 0);
    AddFile("\\资料\\表.txt", "empty/table.txt", 0);
    AddFile("\\资料\\表\\空.txt", "empty/none.txt", 0);
    Build("EMPTY");
    const IsoLayout& layout = *IsoCurrentLayout();
    const uint32_t padding = layout.FragmentFirstSector(IsoLayout::kFragmentCount - 1);
    EXPECT_EQ(padding, layout.FragmentFirstSector(IsoLayout::kFragmentCount - 2)) << "no file data";
    EXPECT_EQ(IsoGetTotalSectors(), padding + 150);
    EXPECT_EQ(Contents(image).size(), size_t{padding + 150} * 2048);

    const std::string listed = Shell("xorriso -local_charset UTF-8 -indev " + Quoted(image) + " -find / -type f");
    std::vector<std::string> files = Lines(listed);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"'/报告.txt'", "'/资料/表.txt'", "'/资料/表/空.txt'"}));
}

// With file data behind the directories, the image ends on the data.
TEST_F(IsoTrailingPadding, FileDataEndsTheImageWithoutPadding)
{
    AddFile("\\报告.txt", "data/report.txt", 3000);
    Build("DATA");
    const IsoLayout& layout = *IsoCurrentLayout();
    EXPECT_EQ(IsoGetTotalSectors(), layout.FragmentFirstSector(IsoLayout::kFragmentCount - 2) + 2);
    EXPECT_EQ(IsoGetTotalSectors(), layout.FragmentFirstSector(IsoLayout::kFragmentCount - 1));
}

} // namespace
} // namespace Qvt
