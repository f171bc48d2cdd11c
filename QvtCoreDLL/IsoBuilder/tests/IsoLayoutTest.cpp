// The layout: fragments and sectors, directories that fill or span sectors,
// files of no or one byte, the path-table order, relocated folders in both
// hierarchies and the limits of sector and path-table numbers. Each image is
// also read back by the test reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoImageSupport.h"

namespace Qvt {
namespace {

using test::IsoFind;
using test::IsoPaths;

class IsoLayoutTest : public test::IsoImageTest {};

TEST_F(IsoLayoutTest, FragmentsFollowEachOther)
{
    files.AddFile("/f.txt", 5000);
    Build([] { IsoAddPath("\\d\\f.txt", "/f.txt"); });
    const IsoLayout& layout = *IsoCurrentLayout();
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"Initial padding", 0},
        {"Primary Volume Descriptor", 16},
        {"Joliet Volume Descriptor", 17},
        {"End Volume Descriptor", 18},
        {"Version block", 19},
        {"Path table", 20},
        {"Joliet path table", 24},
        {"Directory tree", 28},
        {"Joliet directory tree", 30},
        {"Directory tree cleanup", 32},
        {"File data", 32},
        {"Trailing padding", 35},
    };
    std::vector<std::pair<std::string, uint32_t>> fragments;
    for (size_t i = 0; i < IsoLayout::kFragmentCount; ++i)
        fragments.emplace_back(layout.FragmentName(i), layout.FragmentFirstSector(i));
    EXPECT_EQ(fragments, expected);
    EXPECT_EQ(IsoGetTotalSectors(), 35u);
    EXPECT_EQ(volume.iso.lPathTable, 20u);
    EXPECT_EQ(volume.iso.mPathTable, 22u);
    EXPECT_EQ(volume.joliet.lPathTable, 24u);
    EXPECT_EQ(volume.joliet.mPathTable, 26u);
    EXPECT_EQ(IsoFind(volume.iso, "/D").extent, 29u);
    EXPECT_EQ(IsoFind(volume.joliet, "/d").extent, 31u);
    EXPECT_EQ(IsoFind(volume.iso, "/D/F.TXT;1").extent, 32u);
    EXPECT_EQ(IsoFind(volume.joliet, "/d/f.txt").extent, 32u);
}

TEST_F(IsoLayoutTest, SmallFilesTakeWholeSectorsAndEmptyOnesNone)
{
    files.AddFile("/a", 0);
    files.AddFile("/b", 1);
    files.AddFile("/c", 0);
    files.AddFile("/d", 2048);
    files.AddFile("/e", 2049);
    files.AddFile("/linked", 7, 0, "same");
    Build([] {
        for (const char* name : {"a", "b", "c", "d", "e"})
            IsoAddPath(std::string("\\") + name, std::string("/") + name);
        // One file twice: stored twice.
        IsoAddPath("\\x", "/linked");
        IsoAddPath("\\y", "/linked");
    });
    const uint32_t first = IsoFind(volume.iso, "/A.;1").extent;
    EXPECT_EQ(first, 30u);
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"/A.;1", first}, {"/B.;1", first}, {"/C.;1", first + 1}, {"/D.;1", first + 1},
        {"/E.;1", first + 2}, {"/X.;1", first + 4}, {"/Y.;1", first + 5},
    };
    for (const auto& [path, extent] : expected)
        EXPECT_EQ(IsoFind(volume.iso, path).extent, extent) << path;
    EXPECT_EQ(IsoGetTotalSectors(), first + 6);
    EXPECT_TRUE(IsoCurrentLayout()->FilesToWrite().empty());
}

TEST_F(IsoLayoutTest, DirectoriesThatFillOrSpanSectors)
{
    // "." and ".." (68 bytes) and 45 records of 44 bytes fill exactly 2048
    // bytes: the last record starts a second sector.
    for (int i = 0; i < 45; ++i)
        files.AddFile("/full/f" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i) + ".txt", 1);
    // 300 files: several sectors in both hierarchies.
    for (int i = 0; i < 300; ++i)
        files.AddFile("/many/a rather long file name " + std::to_string(i) + ".txt", 1);
    Build([] {
        IsoAddPath("\\full\\x", "/full");
        IsoAddPath("\\many\\x", "/many");
    });
    EXPECT_EQ(IsoFind(volume.iso, "/FULL").size, 4096u);
    // The last record opens the second sector.
    const uint8_t* second = &sink.image[size_t{IsoFind(volume.iso, "/FULL").extent + 1} * 2048];
    EXPECT_EQ(second[0], 44);
    EXPECT_EQ(std::string(second + 33, second + 44), "F0044.TXT;1");
    EXPECT_EQ(volume.iso.files.size(), 345u);
    EXPECT_EQ(volume.joliet.files.size(), 345u);
    EXPECT_GE(IsoFind(volume.iso, "/MANY").size, 8u * 2048);     // 300 records of 62 to 66 bytes
    EXPECT_GE(IsoFind(volume.joliet, "/many").size, 15u * 2048); // of 100 to 104 bytes
}

TEST_F(IsoLayoutTest, PathTablesSortWhatTheDiscListsInCreationOrder)
{
    files.AddFile("/f", 1);
    Build([] {
        for (const char* path : {"\\b\\y\\f", "\\b\\x\\f", "\\a\\z\\f", "\\c\\f", "\\b\\x\\w\\f"})
            IsoAddPath(path, "/f");
    });
    // On the disc: the walk in creation order.
    std::vector<uint32_t> extents;
    for (const char* path : {"/B", "/B/Y", "/B/X", "/B/X/W", "/A", "/A/Z", "/C"})
        extents.push_back(IsoFind(volume.iso, path).extent);
    EXPECT_TRUE(std::is_sorted(extents.begin(), extents.end()));
    // In the tables: by parent number, then by identifier.
    EXPECT_EQ(IsoPaths(volume.iso.directories),
              (std::vector<std::string>{"/", "/A", "/B", "/C", "/A/Z", "/B/X", "/B/Y", "/B/X/W"}));
    EXPECT_EQ(IsoPaths(volume.joliet.directories),
              (std::vector<std::string>{"/", "/a", "/b", "/c", "/a/z", "/b/x", "/b/y", "/b/x/w"}));
    const std::vector<uint32_t> parents = {1, 1, 1, 1, 2, 3, 3, 6};
    for (size_t i = 0; i < parents.size(); ++i) {
        EXPECT_EQ(volume.iso.directories[i].parentNumber, parents[i]) << i;
        EXPECT_EQ(volume.joliet.directories[i].parentNumber, parents[i]) << i;
    }
}

TEST_F(IsoLayoutTest, JolietPathTablesOrderLongNames)
{
    files.AddFile("/f", 1);
    // ISO 9660 orders the identifiers, Joliet the long names: "ab" before
    // "a_" in one, after it in the other, and a Chinese name last.
    Build([] {
        for (const char* path : {"\\中\\f", "\\a_\\f", "\\ab\\f", "\\a\\f"})
            IsoAddPath(path, "/f");
    });
    EXPECT_EQ(IsoPaths(volume.iso.directories), (std::vector<std::string>{"/", "/A", "/AB", "/A_", "/__"}));
    EXPECT_EQ(IsoPaths(volume.joliet.directories), (std::vector<std::string>{"/", "/a", "/a_", "/ab", "/中"}));
}

TEST_F(IsoLayoutTest, JolietOrdersWholeCharactersInDirectoriesAndPathTables)
{
    files.AddFile("/f", 1);
    // Names that share their first double-byte character: the next
    // character decides (A, U+0041, before 档, U+6863), in the directory
    // records, which the reader checks, and in the path tables alike.
    Build([] {
        for (const char* path : {"\\文档\\f", "\\文A\\f", "\\文档.txt", "\\文A.txt"})
            IsoAddPath(path, "/f");
    });
    EXPECT_EQ(IsoPaths(volume.joliet.directories), (std::vector<std::string>{"/", "/文A", "/文档"}));
}

TEST_F(IsoLayoutTest, RelocatedFoldersInBothHierarchies)
{
    // Disk folders 36 deep below \scan: those below the 32nd level move.
    std::string deep = "/deep";
    for (int level = 1; level <= 36; ++level) {
        deep += "/d" + std::to_string(level);
        files.AddFile(deep + "/f.txt", 100);
    }
    Build([] { IsoAddPath("\\scan\\x", "/deep"); });

    // ISO 9660: the 32nd folder (at depth 33) holds a plain record for the
    // next one, which lies in RR_MOVED with the rest of the chain below it.
    std::string isoPath = "/SCAN";
    for (int level = 1; level <= 32; ++level)
        isoPath += "/D" + std::to_string(level);
    const test::IsoReadRecord& stub = IsoFind(volume.iso, isoPath + "/D33");
    EXPECT_FALSE(stub.directory);
    EXPECT_EQ(stub.size, 0u);
    const test::IsoReadRecord& moved = IsoFind(volume.iso, "/RR_MOVED/D33");
    EXPECT_TRUE(moved.directory);
    EXPECT_TRUE(IsoFind(volume.iso, "/RR_MOVED/D33/D34/D35/D36/F.TXT;1").size == 100);
    EXPECT_EQ(IsoFind(volume.iso, "/RR_MOVED/D33").parentNumber, IsoFind(volume.iso, "/RR_MOVED").pathTableNumber);

    // Joliet: the chain unbroken, no rr_moved; the moved folder's ".." (the
    // reader checks it) and its path-table parent are its first holder.
    std::string jolietPath = "/scan";
    for (int level = 1; level <= 36; ++level)
        jolietPath += "/d" + std::to_string(level);
    EXPECT_EQ(IsoFind(volume.joliet, jolietPath + "/f.txt").extent,
              IsoFind(volume.iso, "/RR_MOVED/D33/D34/D35/D36/F.TXT;1").extent);
    for (const test::IsoReadRecord& directory : volume.joliet.directories)
        EXPECT_EQ(directory.path.find("rr_moved"), std::string::npos);
    const std::string holder = jolietPath.substr(0, jolietPath.find("/d33"));
    EXPECT_EQ(IsoFind(volume.joliet, holder + "/d33").parentNumber, IsoFind(volume.joliet, holder).pathTableNumber);
    EXPECT_EQ(volume.iso.directories.size(), 1u + 1 + 36 + 1);
    EXPECT_EQ(volume.joliet.directories.size(), 1u + 1 + 36);
}

TEST_F(IsoLayoutTest, AnImageOfMoreThan32BitSectorsIsRefused)
{
    // 4096 files of 0x7FFFFFFE bytes need 2^32 sectors, plus the metadata.
    for (int i = 0; i < 4096; ++i)
        files.AddFile("/big/" + std::to_string(i), 0x7FFFFFFE);
    IsoBuilderReset(seams);
    IsoAddPath("\\x", "/big");
    try {
        IsoBuildLayout();
        FAIL() << "laid out";
    } catch (const Ui::Exception& e) {
        EXPECT_EQ(e.Message(), "光盘镜像太大，不能超过8TB");
    }
    // 4095 of them fit, near the end of the sector numbers.
    files.Remove("/big/0");
    IsoBuilderReset(seams);
    IsoAddPath("\\x", "/big");
    IsoBuildLayout();
    EXPECT_EQ(IsoGetTotalSectors(), 4095u * 1048576 + IsoCurrentLayout()->FilesToWrite().front().firstSector);
}

TEST_F(IsoLayoutTest, PathTableParentsAbove65535AreRefused)
{
    // 256 folders of 256 folders: the first level takes the numbers 2 to
    // 257, the second 258 to 65793 in order, so the folder (254, 253) is
    // number 65535 and (254, 254) number 65536. A child of the first fits
    // the table's 16-bit parent field, a child of the second does not.
    files.AddFile("/f", 1);
    for (const int parent : {253, 254}) {
        SCOPED_TRACE(parent);
        IsoBuilderReset(seams);
        for (int i = 0; i < 256; ++i) {
            for (int j = 0; j < 256; ++j) {
                const std::string path = "\\" + std::to_string(100 + i) + "\\" + std::to_string(100 + j);
                IsoAddPath(path + (i == 254 && j == parent ? "\\child\\f" : "\\f"), "/f");
            }
        }
        if (parent == 253) {
            EXPECT_NO_THROW(IsoBuildLayout());
            continue;
        }
        try {
            IsoBuildLayout();
            FAIL() << "laid out";
        } catch (const ISOException& e) {
            EXPECT_EQ(e.Code(), eIsoFailure_PathTableParent);
        }
    }
}

} // namespace
} // namespace Qvt
