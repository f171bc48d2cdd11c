#include "QvtCoreDLL/IsoBuilder/IsoNames.h"

#include <gtest/gtest.h>

#include <string>

#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"

namespace Qvt {
namespace {

using test::Cp936;

std::string Translate(const std::string& name, bool isDirectory)
{
    IsoIdentifierText identifier;
    IsoTranslateName(name, isDirectory, identifier);
    return identifier;
}

TEST(IsoTranslateName, LongNameRules)
{
    struct Case {
        const char* name; // UTF-8
        bool isDirectory;
        const char* identifier;
    };
    const Case cases[] = {
        // The rules' own table.
        {"readme.txt", false, "README.TXT;1"},
        {"Makefile", false, "MAKEFILE.;1"},
        {"my file.doc", false, "MY FILE.DOC;1"},
        {"a.b.c", false, "A_B.C;1"},
        {".profile", false, "_PROFILE.;1"},
        {"report(1).txt", false, "REPORT 1 .TXT;1"},
        {"文件.doc", false, "____.DOC;1"},
        {"Program Files", true, "PROGRAM FILES"},
        {"lib1.2.3", true, "LIB1_2.3"},
        {"rr_moved", true, "RR_MOVED"},
        // An extension over 16 characters leaves 15 before the dot; the 31
        // characters then end inside the extension.
        {"abcdefghijklmnopqrst.abcdefghijklmnopqrs", false, "ABCDEFGHIJKLMNO.ABCDEFGHIJKLMNO;1"},
        // A 40-character name with .html: 26 characters, the dot, HTML.
        {"abcdefghijklmnopqrstuvwxyz0123456789.html", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ.HTML;1"},
        // Without an extension: 29 characters stay, 30 and 31 lose the last
        // one to the dot, longer names keep 30.
        {"abcdefghijklmnopqrstuvwxyz012", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012.;1"},
        {"abcdefghijklmnopqrstuvwxyz0123", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012.;1"},
        {"abcdefghijklmnopqrstuvwxyz01234", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123.;1"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123.;1"},
        // Directories keep 31 characters, the dot counted.
        {"abcdefghijklmnopqrstuvwxyz0123456789", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        {"x.abcdefghijklmnopqrstuvwxyz0123456789", true, "X.ABCDEFGHIJKLMNOPQRSTUVWXYZ012"},
        // A leading dot becomes "_"; the extension's dot stays.
        {".hidden.txt", false, "_HIDDEN.TXT;1"},
        // A last dot followed by "~", or ending the name, gives way to the one
        // before it; later dots before the room runs out become "_".
        {"notes.txt.~1~", false, "NOTES.TXT_~1~;1"},
        {"archive.tar.", false, "ARCHIVE.TAR_;1"},
        {"...", false, "_._;1"},
        // Bytes of double-byte characters become "_", whatever they are:
        // 乗 is 81 5C, and 0x5C is not an identifier character.
        {"乗.txt", false, "_ .TXT;1"},
        {"中", true, "__"},
        {"a#b-c~d$e", true, "A#B-C~D E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Translate(Cp936(c.name), c.isDirectory), c.identifier);
    }
}

TEST(IsoTranslateName, DotEntriesAreSingleBytes)
{
    IsoIdentifierText identifier;
    EXPECT_EQ(IsoTranslateName(".", true, identifier), 1u);
    EXPECT_EQ(identifier[0], 0);
    EXPECT_EQ(IsoTranslateName("..", true, identifier), 1u);
    EXPECT_EQ(identifier[0], 1);
    EXPECT_EQ(identifier[1], 0);
}

TEST(IsoCompareIdentifiers, SemicolonThenDotThenBytes)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"A.B;1", "A_B;1", -1},
        {"A-B", "A.B", 1},  // "." sorts before every other byte but ";"
        {"A;1", "A.B;1", -1},
        {"AB", "AB.C", -1}, // a prefix first
        {"A.B", "A.B;1", -1},
        {"A.B;1", "A.B;2", 0}, // versions are not compared
        {" A", "A", -1},
        {"_", "A", 1},
        {"\xC1", "A", 1}, // unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int forward = IsoCompareIdentifiers(c.a, c.b);
        const int backward = IsoCompareIdentifiers(c.b, c.a);
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign);
        EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
    }
}

TEST(IsoClashReplacement, CutsBaseAndExtensionToTwentyEight)
{
    struct Case {
        const char* identifier;
        unsigned index;
        bool isFile;
        const char* replacement;
    };
    const Case cases[] = {
        {"README.TXT;1", 0, true, "README000.TXT;1"},
        {"PROGRAM FILES", 9, false, "PROGRAM FILES009"},
        {"A.B", 10, true, "A00A.B;1"},          // the version follows the entry that takes it
        {"A.B;1", 35, false, "A00Z.B"},
        {"____.;1", 36, true, "____010.;1"},
        {"____.;1", kIsoSuffixCount - 1, true, "____ZZZ.;1"},
        // 26 + ".HTML" is over 28: the base keeps 23.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.HTML;1", 0, true, "ABCDEFGHIJKLMNOPQRSTUVW000.HTML;1"},
        // The extension starts at the first dot.
        {"A_B.C.D;1", 0, true, "A_B000.C.D;1"},
        // An extension of 29 or 30 characters leaves no base and is cut to 28.
        {"X.ABCDEFGHIJKLMNOPQRSTUVWXYZ012", 0, false, "000.ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},
        {"XY.ABCDEFGHIJKLMNOPQRSTUVWXYZ01", 0, false, "000.ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},
        // A leading dot followed by another: the extension starts at the last.
        {".A.B", 0, false, ".A000.B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        IsoIdentifierText out;
        IsoMakeReplacement(IsoSplitForSuffix(c.identifier), c.index, c.isFile, out);
        EXPECT_EQ(std::string(out), c.replacement);
        EXPECT_LE(IsoIdentifierKey(out).size(), kIsoNameMax);
    }
}

} // namespace
} // namespace Qvt
