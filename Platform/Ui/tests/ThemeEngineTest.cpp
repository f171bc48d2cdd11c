// The theme engine: a skin packed by Python's zlib decodes to its sheet and
// becomes the application's look; damaged skins of every kind are refused
// and change nothing; the built-in look is Fusion without a sheet. Every
// look draws disabled text grey.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Ui/ThemeEngine.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Ui {
namespace {

using Bytes = std::vector<unsigned char>;

// The sheet carries a non-ASCII comment so that its UTF-8 bytes must pass through packing and
// decoding unchanged.
const std::string kSheet =
    "QLabel:disabled { color: rgb(128, 128, 128); }\n/* 蓝色 */ QMenuBar { background: #D8E4F8; }\n";

// The skin as Python packs it: the header's four words, then zlib level 9.
Bytes PackedByPython(const std::string& sheet)
{
    // Writes the sheet to a file and runs the QVT_PYTHON interpreter on it. The header written is
    // four little-endian 32-bit words: magic, version 1, raw length and the CRC-32 of the raw
    // text. A zlib level-9 stream follows.
    const std::string folder = Qvt::test::StateRootPath();
    const std::string in = folder + "/sheet.qss";
    const std::string out = folder + "/skin.bin";
    std::ofstream(in, std::ios::binary) << sheet;
    const Qvt::test::CommandResult packed = Qvt::test::RunCommand(
        std::string(QVT_PYTHON) +
        " -c \"import struct, sys, zlib; d = open(sys.argv[1], 'rb').read(); "
        "open(sys.argv[2], 'wb').write(struct.pack('<IIII', 0x4E4B5351, 1, len(d), zlib.crc32(d)) + "
        "zlib.compress(d, 9))\" " +
        in + " " + out);
    // A failed pack is reported with the command's output, and the test goes on to read whatever
    // file exists.
    EXPECT_EQ(packed.exitCode, 0) << packed.output;
    std::ifstream file(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

void PutWord(Bytes& skin, size_t offset, uint32_t value)
{
    // Writes a word little-endian, lowest byte first. For example, 0x01020304 at offset 8 becomes
    // 04 03 02 01 at bytes 8 to 11.
    for (int i = 0; i < 4; ++i)
        skin[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

Bytes Packed(uint32_t length, uint32_t crc, const std::string& deflated)
{
    // Builds the header by hand with a length and CRC chosen by the caller, so each damage case
    // can make one field wrong on its own.
    Bytes skin(kSkinHeaderBytes + deflated.size());
    PutWord(skin, 0, kSkinMagic);
    PutWord(skin, 4, kSkinFormatVersion);
    PutWord(skin, 8, length);
    PutWord(skin, 12, crc);
    std::copy(deflated.begin(), deflated.end(), skin.begin() + kSkinHeaderBytes);
    return skin;
}

std::string Deflated(const std::string& text)
{
    // compressBound sizes the buffer for the worst case, compress2 sets size to the bytes actually
    // written, and the resize trims the string to them.
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
              9);
    out.resize(size);
    return out;
}

uint32_t Crc(const std::string& text)
{
    // Seeding with 0 starts a fresh CRC-32, the same value Python's zlib.crc32 gives for the whole
    // text.
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

bool DisabledTextIsGrey()
{
    const QPalette palette = QApplication::palette();
    return palette.color(QPalette::Disabled, QPalette::WindowText) == QColor(128, 128, 128) &&
           palette.color(QPalette::Disabled, QPalette::Text) == QColor(128, 128, 128);
}

TEST(ThemeEngine, ASkinPackedByPythonBecomesTheApplicationsLook)
{
    test::TestApplication();
    const Bytes skin = PackedByPython(kSheet);
    std::string sheet;
    // Decoding must give back exactly the text Python packed, byte for byte.
    ASSERT_TRUE(DecodeSkin(skin.data(), skin.size(), sheet));
    EXPECT_EQ(sheet, kSheet);

    ASSERT_TRUE(LoadSkinTheme(skin.data(), skin.size()));
    EXPECT_EQ(qApp->styleSheet(), QString::fromStdString(kSheet));
    EXPECT_TRUE(DisabledTextIsGrey());

    // The built-in look clears the sheet and switches to Fusion, and disabled text must stay grey
    // there too.
    SelectBuiltInTheme();
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_TRUE(DisabledTextIsGrey());
}

TEST(ThemeEngine, DamagedSkinsAreRefusedAndChangeNothing)
{
    test::TestApplication();
    const std::string deflated = Deflated(kSheet);
    const auto length = static_cast<uint32_t>(kSheet.size());
    // This sound skin is built from the same parts as every damaged case. The check at the end
    // confirms it decodes, so each refusal comes from the one change its case makes.
    const Bytes good = Packed(length, Crc(kSheet), deflated);

    struct SCase {
        const char* what;
        Bytes skin;
    };
    std::vector<SCase> cases;
    cases.push_back({"empty", {}});
    // The first 16 bytes are the four header words with no stream.
    cases.push_back({"a header alone", Bytes(good.begin(), good.begin() + 16)});
    cases.push_back({"cut in the stream", Bytes(good.begin(), good.end() - 5)});
    Bytes magic = good;
    // Flipping the lowest bit of the first byte alters the magic word only.
    magic[0] ^= 1;
    cases.push_back({"another magic", magic});
    Bytes version = good;
    PutWord(version, 4, 2);
    cases.push_back({"another version", version});
    cases.push_back({"a length too long", Packed(length + 1, Crc(kSheet), deflated)});
    cases.push_back({"a length too short", Packed(length - 1, Crc(kSheet), deflated)});
    // The length is over the limit even though the stream itself is sound.
    cases.push_back({"a length over the limit", Packed(kMaxSkinSheetBytes + 1, Crc(kSheet), deflated)});
    cases.push_back({"another CRC", Packed(length, Crc(kSheet) ^ 1, deflated)});
    cases.push_back({"bytes after the stream", Packed(length, Crc(kSheet), deflated + "x")});
    cases.push_back({"no zlib stream", Packed(length, Crc(kSheet), kSheet)});

    // A different valid skin is loaded first, so any look change caused by a refused skin would
    // show.
    const Bytes before = PackedByPython("QWidget { color: #123456; }");
    ASSERT_TRUE(LoadSkinTheme(before.data(), before.size()));
    const QString look = qApp->styleSheet();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The sheet is filled beforehand to show that a refused decode leaves it empty.
        std::string sheet = "left over";
        EXPECT_FALSE(DecodeSkin(c.skin.data(), c.skin.size(), sheet));
        EXPECT_TRUE(sheet.empty());
        EXPECT_FALSE(LoadSkinTheme(c.skin.data(), c.skin.size()));
        EXPECT_EQ(qApp->styleSheet(), look);
    }
    std::string sheet;
    EXPECT_TRUE(DecodeSkin(good.data(), good.size(), sheet)) << "the cases' source is sound";
    // The built-in look is put back so later tests do not inherit this skin.
    SelectBuiltInTheme();
}

} // namespace
} // namespace Qvt::Ui
