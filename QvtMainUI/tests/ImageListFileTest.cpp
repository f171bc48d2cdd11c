// The image list file: what an export writes, byte for byte as Python's
// cp936 codec encodes the expected text; an export read back gives the same
// paths in order; and what an import takes from files of every shape.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Win32/IniDocument.h"
#include "QvtMainUI/ImageListFile.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using Strings = std::vector<std::string>;
using Win32::CIniDocument;

// The list's paths as the test writes and compares them.
std::vector<CUtf8Text> Utf8(const std::vector<std::string>& texts)
{
    // Each string becomes one path in the same order, so the keys the writer numbers follow the
    // test's list.
    std::vector<CUtf8Text> paths;
    for (const std::string& text : texts)
        paths.emplace_back(text);
    return paths;
}

// Takes each path's bytes back out as plain strings, so gtest can compare and print whole lists on
// a mismatch.
std::vector<std::string> Texts(const std::vector<CUtf8Text>& paths)
{
    std::vector<std::string> texts;
    for (const CUtf8Text& path : paths)
        texts.push_back(path.Bytes());
    return texts;
}

// `utf8` in code page 936 as Python's codec encodes it.
std::string PythonCp936(const std::string& utf8)
{
    // Both files sit in the state root and each call overwrites them. The UTF-8 text goes out in
    // binary mode, so no newline translation touches the \r\n and lone \n the expected text
    // carries.
    const std::string in = test::StateRootPath() + "/expected.txt";
    const std::string out = test::StateRootPath() + "/expected.cp936";
    std::ofstream(in, std::ios::binary) << utf8;
    // Python reads with newline="" so every line end stays as written, then encodes the whole text
    // with its cp936 codec. A character the codec cannot encode makes the exit code nonzero, and
    // the check below reports Python's output.
    const test::CommandResult ran = test::RunCommand(std::string("'") + QVT_PYTHON +
                                                     "' -c 'import sys; open(sys.argv[2], \"wb\").write("
                                                     "open(sys.argv[1], encoding=\"utf-8\", newline=\"\").read()"
                                                     ".encode(\"cp936\"))' '" +
                                                     in + "' '" + out + "'");
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    // Reads the encoded file whole as raw bytes, which is what the document's Bytes() is compared
    // with.
    std::ifstream encoded(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(encoded), {});
}

// The product's own converter, used to build input files. A failed conversion fails the test, but
// `bytes` is still returned as the converter left it.
std::string Cp936(const std::string& utf8)
{
    std::string bytes;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, bytes).IsntError());
    return bytes;
}

TEST(ImageListFile, AnExportIsTheExpectedTextInCodePage936AndReadsBackInOrder)
{
    // One Chinese path, one with a space and one with quotes inside: the export must write each
    // value as given, with no quoting or escaping added.
    const Strings paths = {"Z:\\镜像\\工作.QVT", "Z:\\home\\a b\\Setup.ISO", "D:\\\"quoted\".qvt"};
    CIniDocument file;
    ASSERT_EQ(WriteImageList(file, Utf8(paths)), CErrorState());
    // The warning section comes ahead of the two lists, and its value ends in \n\n before the \r\n
    // line end. Count is the number of paths, and the keys run from 0 to Count-1 in list order.
    EXPECT_EQ(file.Bytes(), PythonCp936("[警告信息]\r\n"
                                        "警告=请不要随意修改此文件，除非你是计算机专家!!!\n\n\r\n"
                                        "[Images]\r\n"
                                        "Count=3\r\n"
                                        "[ImageLocation]\r\n"
                                        "0=Z:\\镜像\\工作.QVT\r\n"
                                        "1=Z:\\home\\a b\\Setup.ISO\r\n"
                                        "2=D:\\\"quoted\".qvt\r\n"));
    // The exported bytes read back through a fresh document give the same paths in key order.
    EXPECT_EQ(Texts(ReadImageList(CIniDocument(file.Bytes()))), paths);

    // Into a file that held more: its entries stay unless overwritten.
    CIniDocument longer(Cp936("[ImageLocation]\r\n0=Z:\\old0\r\n5=Z:\\old5\r\n[Mine]\r\nx=1\r\n"));
    // One path is written into a document that already held keys 0 and 5 under ImageLocation and a
    // section of its own.
    ASSERT_EQ(WriteImageList(longer, Utf8({"Z:\\new0"})), CErrorState());
    EXPECT_EQ(longer.Value("ImageLocation", "0"), "Z:\\new0");
    // Key 5 lies above the new count of 1, so the write leaves it in place but the read below
    // never reaches it.
    EXPECT_EQ(longer.Value("ImageLocation", "5"), "Z:\\old5");
    EXPECT_EQ(longer.Value("Mine", "x"), "1");
    EXPECT_EQ(Texts(ReadImageList(longer)), Strings{"Z:\\new0"});
}

TEST(ImageListFile, AnImportTakesThePresentKeysBelowTheCount)
{
    // The keys are out of line order on purpose: the read goes by key number from 0 upward, so
    // these lines still give a, b, c.
    const std::string lines = "[ImageLocation]\r\n1=Z:\\b\r\n0=Z:\\a\r\n2=Z:\\c\r\n";
    struct SCase {
        const char* what;
        std::string text;
        Strings paths;
    };
    // 2147483647, the largest 32-bit signed value, is taken, and the read then stops at the keys
    // that are present. 2147483648, one past it, gives nothing, as do negative and non-numeric
    // counts. Section and key names match without regard to case, with spaces around '=' trimmed.
    // A key must be plain digits after trimming, so " 3 " is taken but 00 and +1 are not. An empty
    // value, an undecodable path and a second equal key are each passed over, and surrounding
    // quotes are stripped.
    const SCase cases[] = {
        {"all three", "[Images]\r\nCount=3\r\n" + lines, {"Z:\\a", "Z:\\b", "Z:\\c"}},
        {"a count below the keys", "[images]\r\ncount = 2\r\n" + lines, {"Z:\\a", "Z:\\b"}},
        {"a count far above them", "[Images]\nCount=2147483647\n" + lines, {"Z:\\a", "Z:\\b", "Z:\\c"}},
        {"count 0", "[Images]\r\nCount=0\r\n" + lines, {}},
        {"a negative count", "[Images]\r\nCount=-3\r\n" + lines, {}},
        {"2^31", "[Images]\r\nCount=2147483648\r\n" + lines, {}},
        {"a count that is no number", "[Images]\r\nCount=three\r\n" + lines, {}},
        {"no Images section", lines, {}},
        {"the first of two sections", "[Images]\r\nCount=1\r\n[Images]\r\nCount=3\r\n" + lines, {"Z:\\a"}},
        {"keys that are no plain numbers",
         "[Images]\r\nCount=9\r\n[ImageLocation]\r\n00=Z:\\x\r\n+1=Z:\\y\r\n 3 =Z:\\three\r\n1=\r\nk=Z:\\z\r\n",
         {"Z:\\three"}},
        {"the first of two equal keys", "[Images]\r\nCount=9\r\n[ImageLocation]\r\n0=Z:\\first\r\n0=Z:\\second\r\n",
         {"Z:\\first"}},
        {"a path that does not decode", "[Images]\r\nCount=9\r\n[ImageLocation]\r\n0=Z:\\\xFF\r\n1=Z:\\ok\r\n",
         {"Z:\\ok"}},
        {"quoted paths", "[Images]\r\nCount=9\r\n[ImageLocation]\r\n0=\"Z:\\a b\"\r\n", {"Z:\\a b"}},
        {"a Chinese path", "[Images]\r\nCount=1\r\n[ImageLocation]\r\n0=" + Cp936("Z:\\镜像.iso") + "\r\n",
         {"Z:\\镜像.iso"}},
    };
    // SCOPED_TRACE names the failing case, since every case shares this one expectation.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Texts(ReadImageList(CIniDocument(c.text))), c.paths);
    }
}

} // namespace
} // namespace Qvt
