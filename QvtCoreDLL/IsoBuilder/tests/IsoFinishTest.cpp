// The finishing passes: distinct ISO 9660 identifiers, both orders, record,
// directory and path-table sizes, and the Joliet duplicates that stop a build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"

namespace Qvt {
namespace {

using Strings = std::vector<std::string>;

class IsoFinishTest : public testing::Test {
protected:
    IsoFinishTest() { files.AddFile("/f", 1); }

    // A build holding a file of every name, added in order, in the root.
    test::IsoBuilderPtr BuildWithFiles(const Strings& names)
    {
        test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
        for (const std::string& name : names)
            builder->AddPath("\\" + name, "/f");
        return builder;
    }

    test::IsoMemoryFileSource files;
};

TEST_F(IsoFinishTest, IsoOrderPutsDotsFirstAndTheDotBeforeOtherBytes)
{
    test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
    for (const char* name : {"a_b", "ab\\x", "a-b", "a\\x", "a.b"})
        builder->AddPath(std::string("\\") + name, "/f");
    builder->FinishTree();
    EXPECT_EQ(test::IsoIdentifiers(builder->Root()),
              (Strings{".", "..", "A", "A.B;1", "A-B.;1", "AB", "A_B.;1"}));
}

TEST_F(IsoFinishTest, JolietOrderComparesWholeCharacters)
{
    test::IsoBuilderPtr builder = BuildWithFiles({"阿", "中x", "b", "埃", "中文", "B"});
    builder->FinishTree();
    // B and b by their letters; 中x before 中文 because x is below 文, never
    // by the pair D0 CE that straddles 中 and 文; 埃 (B0 A3) before 阿 (B0 A2)
    // because U+57C3 is below U+963F.
    EXPECT_EQ(test::IsoJolietNames(builder->Root()), (Strings{".", "..", "B", "b", "中x", "中文", "埃", "阿"}));
    // The ISO 9660 order is kept beside it.
    EXPECT_EQ(test::IsoIdentifiers(builder->Root()).front(), ".");
    EXPECT_EQ(test::IsoIdentifiers(builder->Root()).size(), 8u);
}

TEST_F(IsoFinishTest, ClashesKeepTheFirstOrTheMadeDirectory)
{
    struct Case {
        const char* title;
        std::vector<std::pair<std::string, std::string>> adds; // image path, source
        Strings identifiers; // of the root, ISO 9660 order, without "." and ".."
    };
    const Case cases[] = {
        {"the name added first keeps its identifier",
         {{"\\readme.txt", "/f"}, {"\\README.TXT", "/f"}},
         {"README.TXT;1", "README000.TXT;1"}},
        {"a made directory keeps it against a file added before",
         {{"\\a.b", "/f"}, {"\\a.b\\x", "/f"}},
         {"A.B", "A000.B;1"}},
        {"and against a file added after",
         {{"\\a.b\\x", "/f"}, {"\\a.b", "/f"}},
         {"A.B", "A000.B;1"}},
        {"40 characters with .html: 23 of them beside the suffix",
         {{"\\abcdefghijklmnopqrstuvwxyz012345678.html", "/f"},
          {"\\abcdefghijklmnopqrstuvwxyz012345679.html", "/f"}},
         {"ABCDEFGHIJKLMNOPQRSTUVW000.HTML;1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ.HTML;1"}},
        {"a directory with a 30-character extension",
         {{"\\x.abcdefghijklmnopqrstuvwxyz0123456789\\f", "/f"},
          {"\\x.abcdefghijklmnopqrstuvwxyz0123456788\\f", "/f"}},
         {"000.ABCDEFGHIJKLMNOPQRSTUVWXYZ0", "X.ABCDEFGHIJKLMNOPQRSTUVWXYZ012"}},
        {"a replacement that is taken moves on",
         {{"\\readme.txt", "/f"}, {"\\README.TXT", "/f"}, {"\\readme000.txt", "/f"}},
         {"README.TXT;1", "README000.TXT;1", "README001.TXT;1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
        for (const auto& [imagePath, source] : c.adds)
            builder->AddPath(imagePath, source);
        // Where the long names agree, Joliet refuses the build after the ISO
        // 9660 pass is done; the identifiers are in place either way.
        try {
            builder->FinishTree();
        } catch (const Ui::Exception&) {
        }
        Strings identifiers = test::IsoIdentifiers(builder->Root());
        identifiers.erase(identifiers.begin(), identifiers.begin() + 2);
        EXPECT_EQ(identifiers, c.identifiers);
    }
}

// Names of two characters whose bytes are all 0xA1 or above, so that every
// one translates to "____.;1". (Characters whose second byte is below 0x80
// keep it: 丂 is 81 40, which gives "_@".)
std::string ChineseName(uint32_t index)
{
    static const std::vector<std::string> characters = [] {
        std::vector<std::string> found;
        for (int lead = 0xB0; lead <= 0xF7; ++lead) {
            for (int trail = 0xA1; trail <= 0xFE; ++trail) {
                const char bytes[] = {static_cast<char>(lead), static_cast<char>(trail)};
                std::string utf8;
                if (Text::Utf8FromCp936(std::string_view(bytes, 2), utf8).IsntError())
                    found.push_back(utf8);
            }
        }
        return found;
    }();
    return characters[index / 2000] + characters[index % 2000];
}

TEST_F(IsoFinishTest, SuffixesCountUpToZZZAndThenFail)
{
    // The first name added keeps ____.;1; each later one, from the last,
    // takes the next suffix, 46656 of them in all.
    constexpr uint32_t kNames = kIsoSuffixCount + 1;
    test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
    for (uint32_t i = 0; i < kNames; ++i)
        builder->AddPath("\\" + ChineseName(i), "/f");
    builder->FinishTree();
    const auto identifierOfName = [&](uint32_t i) {
        return std::string(test::IsoEntry(builder->Root(), ChineseName(i))->record.identifier);
    };
    EXPECT_EQ(identifierOfName(0), "____.;1");
    EXPECT_EQ(identifierOfName(kNames - 1), "____000.;1");
    EXPECT_EQ(identifierOfName(kNames - 10), "____009.;1");
    EXPECT_EQ(identifierOfName(kNames - 11), "____00A.;1");
    EXPECT_EQ(identifierOfName(kNames - 36), "____00Z.;1");
    EXPECT_EQ(identifierOfName(kNames - 37), "____010.;1");
    EXPECT_EQ(identifierOfName(1), "____ZZZ.;1");

    // One name more finds no suffix left.
    test::IsoBuilderPtr full = test::MakeIsoBuilder(test::IsoTestSeams(files));
    for (uint32_t i = 0; i <= kNames; ++i)
        full->AddPath("\\" + ChineseName(i), "/f");
    try {
        full->FinishTree();
        FAIL() << "no exception";
    } catch (const ISOException& e) {
        EXPECT_EQ(e.Code(), eIsoFailure_NoFreeSuffix);
    }
}

TEST_F(IsoFinishTest, RecordAndPathTableSizes)
{
    test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
    builder->AddPath("\\A\\f", "/f");
    builder->AddPath("\\Program Files\\f", "/f");
    builder->AddPath("\\中\\f", "/f");
    builder->AddPath("\\ab", "/f");
    builder->FinishTree();

    // ISO 9660: the root's "." 9 (10 once even), then 8 + length, padded.
    EXPECT_EQ(builder->PathTableSize(), 10u + (8 + 1 + 1) + (8 + 13 + 1) + (8 + 2));
    // Joliet: the root's "." 10, then 8 + bytes of UCS-2.
    EXPECT_EQ(builder->JolietPathTableSize(), 10u + (8 + 2) + (8 + 26) + (8 + 2));

    struct Expected {
        const char* name;
        uint8_t identifierLength, recordLength;
        uint16_t jolietRecordLength;
    };
    const Expected expected[] = {
        {".", 1, 34, 34},  {"..", 1, 34, 34}, {"A", 1, 34, 36},
        {"ab", 5, 38, 38}, // AB.;1
        {"Program Files", 13, 46, 60}, {"中", 2, 36, 36},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const IsoDirEntry* entry = test::IsoEntry(builder->Root(), e.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->record.identifierLength, e.identifierLength);
        EXPECT_EQ(entry->record.length, e.recordLength);
        EXPECT_EQ(entry->jolietRecordLength, e.jolietRecordLength);
    }
    EXPECT_EQ(builder->Root()->size, 34u + 34 + 34 + 38 + 46 + 36);
    EXPECT_EQ(builder->Root()->jolietSize, 34u + 34 + 36 + 38 + 60 + 36);
}

TEST_F(IsoFinishTest, ARecordNeverEndsOnASectorBoundary)
{
    // "." and ".." take 68 bytes; files fileNN.t (FILENN.T;1) take 44 each.
    // 44 of them end at 2004; a 45th would end exactly at 2048 and goes to
    // the next sector instead.
    const auto build = [&](int count) {
        Strings names;
        for (int i = 0; i < count; ++i)
            names.push_back("file" + std::string(1, static_cast<char>('A' + i / 10)) + std::to_string(i % 10) + ".t");
        test::IsoBuilderPtr builder = BuildWithFiles(names);
        builder->FinishTree();
        return builder;
    };
    EXPECT_EQ(build(44)->Root()->size, 2004u);
    test::IsoBuilderPtr builder = build(45);
    EXPECT_EQ(builder->Root()->size, 2048u + 44);
    // Joliet records of 50 bytes: the 40th would cross at 2068.
    EXPECT_EQ(builder->Root()->jolietSize, 2048u + 6 * 50);
}

TEST_F(IsoFinishTest, JolietNamesAreSixtyFourCharacters)
{
    // 40 Chinese characters that first differ at the 33rd are distinct.
    std::string common;
    for (int i = 0; i < 32; ++i)
        common += "字";
    std::string tail;
    for (int i = 0; i < 7; ++i)
        tail += "字";
    test::IsoBuilderPtr distinct = BuildWithFiles({common + "甲" + tail, common + "乙" + tail});
    EXPECT_NO_THROW(distinct->FinishTree());

    // 70 characters that differ after the 64th are one Joliet name.
    const std::string name64(64, 'n');
    test::IsoBuilderPtr same = BuildWithFiles({name64 + "aaaaaa", name64 + "bbbbbb"});
    try {
        same->FinishTree();
        FAIL() << "no exception";
    } catch (const Ui::Exception& e) {
        EXPECT_EQ(e.Message(), "Joliet tree sort failed\n/f\n/f");
    }
}

TEST_F(IsoFinishTest, JolietDuplicatesNameBothSources)
{
    files.AddFile("/one/Report.doc", 1);
    files.AddFile("/two/Report.doc", 1);
    test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
    builder->AddPath("\\Docs\\", "/one/Report.doc");
    builder->AddPath("\\Docs\\", "/two/Report.doc");
    try {
        builder->FinishTree();
        FAIL() << "no exception";
    } catch (const Ui::Exception& e) {
        EXPECT_EQ(e.Message(), "Joliet tree sort failed\n/one/Report.doc\n/two/Report.doc");
    }
    // Names that differ only in case are two Joliet names.
    test::IsoBuilderPtr cases = BuildWithFiles({"report.doc", "Report.doc"});
    EXPECT_NO_THROW(cases->FinishTree());
}

TEST_F(IsoFinishTest, RelocationFolderIsOnlyInTheIsoTree)
{
    files.AddFile("/deep/l1/l2/f.txt", 1);
    std::string nested;
    for (int i = 1; i <= 32; ++i)
        nested += "\\d" + std::to_string(i);
    test::IsoBuilderPtr builder = test::MakeIsoBuilder(test::IsoTestSeams(files));
    builder->AddPath(nested + "\\", "/deep");
    builder->FinishTree();

    IsoDirectory* relocation = builder->RelocationDirectory();
    ASSERT_NE(relocation, nullptr);
    EXPECT_TRUE(relocation->IsHiddenFromJoliet());
    EXPECT_EQ(relocation->jolietEntries, nullptr);
    EXPECT_EQ(test::IsoIdentifiers(builder->Root()), (Strings{".", "..", "D1", "RR_MOVED"}));
    // In Joliet order the hidden entry comes after the sorted ones.
    EXPECT_EQ(test::IsoJolietNames(builder->Root()), (Strings{".", "..", "d1", "rr_moved"}));
    const IsoDirEntry* relocationEntry = test::IsoEntry(builder->Root(), "rr_moved");
    EXPECT_EQ(relocationEntry->priority, kIsoPriorityMade);
    EXPECT_TRUE(relocationEntry->IsHiddenFromJoliet());

    // l2 is counted once in each path table: as L2 under RR_MOVED, and in
    // Joliet at its first place (its record lies in the relocation folder).
    uint32_t iso = 10 + (8 + 8) + (8 + 2) + (8 + 2); // root, RR_MOVED, L2, L1
    uint32_t joliet = 10 + (8 + 4) + (8 + 4);       // root, l2, l1
    for (int i = 1; i <= 32; ++i) {
        const uint32_t length = static_cast<uint32_t>(std::to_string(i).size()) + 1;
        iso += 8 + length + (length & 1);
        joliet += 8 + 2 * length;
    }
    EXPECT_EQ(builder->PathTableSize(), iso);
    EXPECT_EQ(builder->JolietPathTableSize(), joliet);
}

} // namespace
} // namespace Qvt
