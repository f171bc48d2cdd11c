// Names as the platform stored them on a Chinese system, read back from the
// volume's own bytes and judged by mtools and fsck.fat: short names alone
// where they fit (code page 936, case bits), long names with ~N tails
// otherwise, look-up without case, and names FAT cannot hold refused.
#include <gtest/gtest.h>

#include "Base/LittleEndian.h"
#include "Platform/FileSystem/Fat/FatBootSector.h"
#include "Platform/FileSystem/Fat/FatNames.h"
#include "Platform/FileSystem/Fat/tests/FatTestSupport.h"

namespace Qvt::test::fat {
namespace {

struct SNameCase {
    const char* name;
    const char* shortName; // the 11 bytes of the short entry
    uint8_t caseBits;
    bool longName;
};

const SNameCase kNames[] = {
    {"readme.txt", "README  TXT", 0x18, false},
    {"NOTES.TXT", "NOTES   TXT", 0x00, false},
    {"data.BIN", "DATA    BIN", 0x08, false},
    {"Mixed.txt", "MIXED   TXT", 0x00, true},
    {"报告.txt", "\xB1\xA8\xB8\xE6    TXT", 0x10, false},
    {"资料", "\xD7\xCA\xC1\xCF       ", 0x00, false},
    {"表.doc", "\xB1\xED      DOC", 0x10, false},
    {"誠.doc", "\xD5\x5C      DOC", 0x10, false}, // the trail byte is 0x5C, no backslash
    {"Long file name.txt", "LONGFI~1TXT", 0x00, true},
    {"Long file name 2.txt", "LONGFI~2TXT", 0x00, true},
    {"报告书第一份.txt", "\xB1\xA8\xB8\xE6\xCA\xE9~1TXT", 0x00, true},
    {"报告书第二份.txt", "\xB1\xA8\xB8\xE6\xCA\xE9~2TXT", 0x00, true},
    {"a+b.txt", "A_B~1   TXT", 0x00, true},
    {".profile", "PROFIL~1   ", 0x00, true},
    {"x.tar.gz", "X~1     GZ ", 0x00, true},
};

// The short entries of the fixed root folder (FAT12/16), read from the
// image's bytes: for each, whether long-name entries with its checksum
// stand before it.
struct SRawEntry {
    std::string shortName;
    uint8_t caseBits;
    bool longName;
};

std::vector<SRawEntry> RawRootEntries(const std::string& image)
{
    const std::vector<uint8_t> bytes = ReadHostFile(image);
    const uint32_t bps = LoadLE16(&bytes[11]);
    const uint64_t root = (LoadLE16(&bytes[14]) + uint64_t(bytes[16]) * LoadLE16(&bytes[22])) * bps;
    const uint32_t count = LoadLE16(&bytes[17]);
    std::vector<SRawEntry> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &bytes[root + i * 32];
        if (e[0] == 0) {
            break;
        }
        if (e[0] == 0xE5 || e[11] == 0x0F || (e[11] & 0x08) != 0) {
            continue;
        }
        const bool longName = i > 0 && e[-32 + 11] == 0x0F && e[-32] != 0xE5 &&
                              e[-32 + 13] == Fs::Fat::ShortNameChecksum(e);
        out.push_back({std::string(reinterpret_cast<const char*>(e), 11), e[12], longName});
    }
    return out;
}

class FatNames : public testing::Test {
protected:
    void SetUp() override
    {
        image = TestPath("names.img");
        ASSERT_TRUE(MakeVolume(image, {"names", 16, 8192, 1, 512, 0}));
        int error = 0;
        fs = MountImage(image, error);
        ASSERT_TRUE(fs) << error;
    }

    void CreateWith(const std::string& path, const std::string& text)
    {
        std::unique_ptr<Fs::IOpenFile> f;
        ASSERT_EQ(fs->Create(path, f), 0) << path;
        size_t done = 0;
        ASSERT_EQ(f->Write(0, text.data(), text.size(), done), 0);
        model[path] = SModelFile{false, std::vector<uint8_t>(text.begin(), text.end())};
    }

    std::string image;
    std::unique_ptr<Fs::IFileSystem> fs;
    Model model;
};

TEST_F(FatNames, StoresShortAndLongNamesAsThePlatformDid)
{
    for (const SNameCase& c : kNames) {
        CreateWith(std::string("/") + c.name, c.name);
    }
    ASSERT_EQ(fs->Detach(), 0);
    fs.reset();

    const std::vector<SRawEntry> raw = RawRootEntries(image);
    for (const SNameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        const SRawEntry* found = nullptr;
        for (const SRawEntry& e : raw) {
            found = e.shortName == c.shortName ? &e : found;
        }
        ASSERT_NE(found, nullptr) << "no short entry \"" << c.shortName << "\"";
        EXPECT_EQ(found->caseBits, c.caseBits);
        EXPECT_EQ(found->longName, c.longName);
    }
    EXPECT_EQ(raw.size(), std::size(kNames));
    EXPECT_TRUE(FsckAccepts(image));
    EXPECT_TRUE(MtoolsTreeMatches(image, model));
}

TEST_F(FatNames, FindsNamesWithoutCaseAndByTheirShortName)
{
    CreateWith("/Case.txt", "one");
    CreateWith("/Long file name.txt", "two");
    std::unique_ptr<Fs::IOpenFile> f;
    EXPECT_EQ(fs->Create("/CASE.TXT", f), EEXIST);
    EXPECT_EQ(fs->MakeFolder("/case.txt"), EEXIST);
    Fs::SFileAttributes a;
    EXPECT_EQ(fs->Stat("/cAsE.tXt", a), 0);
    EXPECT_EQ(fs->Stat("/LONGFI~1.TXT", a), 0);
    EXPECT_EQ(a.size, 3u);
    EXPECT_EQ(fs->Stat("/long FILE name.TXT", a), 0);

    // A rename that only changes case keeps the file and takes the new case.
    ASSERT_EQ(fs->Rename("/Case.txt", "/CASE.txt"), 0);
    model["/CASE.txt"] = model["/Case.txt"];
    model.erase("/Case.txt");
    std::vector<Fs::SFolderEntry> entries;
    ASSERT_EQ(fs->List("/", entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].name == "CASE.txt" || entries[1].name == "CASE.txt");

    ASSERT_EQ(fs->Detach(), 0);
    fs.reset();
    EXPECT_TRUE(FsckAccepts(image));
    EXPECT_TRUE(MtoolsTreeMatches(image, model));
}

TEST_F(FatNames, RefusesNamesFatCannotHold)
{
    struct SRefused {
        std::string name;
        int error;
    };
    const SRefused refused[] = {
        {"a*b", EINVAL}, {"a?b", EINVAL}, {"a<b", EINVAL}, {"a>b", EINVAL}, {"a|b", EINVAL},
        {"a\"b", EINVAL}, {"a:b", EINVAL}, {"a\\b", EINVAL}, {"tab\tx", EINVAL}, {"bell\x07", EINVAL},
        {"trailing.", EINVAL}, {"trailing ", EINVAL}, {"报告.", EINVAL}, {"bad\xFF" "utf8", EINVAL},
        {std::string(256, 'x'), ENAMETOOLONG}, {std::string(128, 'x') + std::string(128 * 3 / 3, 'y'), ENAMETOOLONG},
    };
    for (const SRefused& r : refused) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<Fs::IOpenFile> f;
        EXPECT_EQ(fs->Create("/" + r.name, f), r.error);
        EXPECT_EQ(fs->MakeFolder("/" + r.name), r.error);
    }
    // 255 units is the longest name; 255 Chinese characters are 255 units too.
    std::string chinese;
    for (int i = 0; i < 255; ++i) {
        chinese += "表";
    }
    CreateWith("/" + std::string(255, 'n'), "longest");
    CreateWith("/" + chinese, "longest chinese");
    std::unique_ptr<Fs::IOpenFile> f;
    EXPECT_EQ(fs->Create("/" + chinese + "表", f), ENAMETOOLONG);

    // A path deeper than the platform reached.
    std::string folder;
    for (int i = 0; i < 4; ++i) {
        folder += "/" + std::string(50, char('a' + i));
        ASSERT_EQ(fs->MakeFolder(folder), 0) << folder;
        model[folder] = SModelFile{true, {}};
    }
    EXPECT_EQ(fs->MakeFolder(folder + "/" + std::string(50, 'e')), ENAMETOOLONG);
    EXPECT_EQ(fs->Create(folder + "/" + std::string(53, 'e'), f), ENAMETOOLONG);
    CreateWith(folder + "/" + std::string(52, 'e'), "deep");

    std::vector<Fs::SFolderEntry> entries;
    ASSERT_EQ(fs->List("/", entries), 0);
    EXPECT_EQ(entries.size(), 3u); // nothing refused was stored in another form
    ASSERT_EQ(fs->Detach(), 0);
    fs.reset();
    EXPECT_TRUE(FsckAccepts(image));

    // mtools 4.0.32 cannot copy the longest names out (no host name holds
    // 255 Chinese characters): the library reads them, mtools the rest.
    int error = 0;
    fs = MountImage(image, error);
    ASSERT_TRUE(fs) << error;
    for (const std::string& path : {"/" + std::string(255, 'n'), "/" + chinese}) {
        Fs::SFileAttributes a;
        EXPECT_EQ(fs->Stat(path, a), 0);
        EXPECT_EQ(a.size, model[path].data.size());
        EXPECT_EQ(fs->Remove(path), 0);
        model.erase(path);
    }
    ASSERT_EQ(fs->Detach(), 0);
    fs.reset();
    EXPECT_TRUE(MtoolsTreeMatches(image, model));
}

// Folders whose short names end a character in a 0x5C trail byte, with
// files, folders and long names under them: fsck.fat judges the volume
// whole (on its copy without those bytes) and mtools reads every file back.
// On the volume itself fsck.fat takes each such name for a bad one, and a
// folder of many (here 40 of 42) for a damaged folder it would drop.
using FatBackslashTrails = FatNames;

TEST_F(FatBackslashTrails, AVolumeHoldingThemIsJudgedWhole)
{
    for (const std::string folder : {"/誠", "/誠/乗", "/俓 长的文件夹名字", "/俓 长的文件夹名字/子"}) {
        ASSERT_EQ(fs->MakeFolder(folder), 0) << folder;
        model[folder] = SModelFile{true, {}};
    }
    for (int i = 0; i < 40; ++i) {
        const std::string folder = "/誠/乗" + std::to_string(i);
        ASSERT_EQ(fs->MakeFolder(folder), 0);
        model[folder] = SModelFile{true, {}};
        CreateWith(folder + "/俓.txt", std::string(1500, 'y'));
        CreateWith(folder + "/誠 long name 俓.txt", std::string(700, 'z'));
    }
    for (const std::string file : {"/誠/報告.txt", "/誠/乗/俓.doc", "/誠/乗/一个很长的中文文件名.txt",
                                   "/俓 长的文件夹名字/子/誠.txt", "/俓 长的文件夹名字/readme.txt"}) {
        CreateWith(file, std::string(700, 'x') + file);
    }
    ASSERT_EQ(fs->Detach(), 0);
    fs.reset();
    EXPECT_NE(FsckCopy(image), image);
    EXPECT_TRUE(FsckAccepts(image));
    EXPECT_TRUE(MtoolsTreeMatches(image, model));
}

} // namespace
} // namespace Qvt::test::fat
