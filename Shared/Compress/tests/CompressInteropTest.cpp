// Interop with Python's zlib: what we deflate, in block and in stream mode and
// at every level, inflates there, and what it deflates inflates here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Shared/Compress/CompressZlib114.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;

// Writes the whole vector in binary. The temporary stream closes the file at the end of the
// statement, before the oracle reads it.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& data)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
}

// Reads the file back byte for byte; a file that cannot be opened gives an empty vector, which
// ItsStreamsInflateHere checks for.
std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PythonZlib : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(mFolder); }

    // Runs the Python script at QVT_ZLIB_ORACLE with a command and the exchange folder, each path
    // in single quotes for the shell; a nonzero exit fails the test.
    void RunOracle(const char* command)
    {
        const std::string line = std::string("python3 '") + QVT_ZLIB_ORACLE + "' " + command + " '" +
                                 mFolder.string() + "'";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    std::vector<uint8_t> BlockCompress(int32_t level, const std::vector<uint8_t>& data)
    {
        CCompressZlib114 zip;
        EXPECT_TRUE(zip.Init(level, false).IsntError());
        // Sized by the zlib bound, so even data that does not compress fits in one call; the
        // vector is then cut to the length Compress reports.
        std::vector<uint8_t> out(zip.GetCompressBound(static_cast<uint32_t>(data.size())));
        uint32_t length = static_cast<uint32_t>(out.size());
        EXPECT_TRUE(zip.Compress(out.data(), length, data.data(), static_cast<uint32_t>(data.size())).IsntError());
        out.resize(length);
        return out;
    }

    // The folder through which the oracle and the tests exchange files.
    const fs::path mFolder = fs::path(test::StateRootPath()) / "interop";
    const std::vector<uint8_t> mInput = test::TextBytes(300000, 21);
};

TEST_F(PythonZlib, InflatesOurBlocksAndStreamsAtEveryLevel)
{
    const auto block = test::TextBytes(102400, 22);
    const std::vector<uint8_t> oneByte{0x5A};
    // Levels 0 to 5 reach each branch of ZlibLevel; 0 and 3 both take zlib's default.
    for (int32_t level = 0; level <= 5; ++level) {
        const std::string tag = std::to_string(level);
        WriteFile(mFolder / ("block" + tag + ".z"), BlockCompress(level, block));
        // A one-byte input checks the smallest block, since Compress asserts on an empty one.
        WriteFile(mFolder / ("byte" + tag + ".z"), BlockCompress(level, oneByte));

        CCompressZlib114 zip;
        ASSERT_TRUE(zip.Init(level, true).IsntError());
        const auto run = test::DriveStream(
            [&](auto&&... args) { return zip.StreamCompress(args...); }, [&] { return zip.IsStreamEnd(); },
            mInput, 4096, 4096);
        ASSERT_TRUE(run.error.IsntError()) << level;
        WriteFile(mFolder / ("stream" + tag + ".z"), run.output);
    }

    // After this, each .z written above must have a .z.out beside it that holds the original
    // bytes.
    RunOracle("inflate");

    for (int32_t level = 0; level <= 5; ++level) {
        const std::string tag = std::to_string(level);
        EXPECT_EQ(ReadFile(mFolder / ("block" + tag + ".z.out")), block) << level;
        EXPECT_EQ(ReadFile(mFolder / ("byte" + tag + ".z.out")), oneByte) << level;
        EXPECT_EQ(ReadFile(mFolder / ("stream" + tag + ".z.out")), mInput) << level;
    }
}

TEST_F(PythonZlib, ItsStreamsInflateHere)
{
    WriteFile(mFolder / "input", mInput);
    RunOracle("deflate");

    CCompressZlib114 block;
    // Two instances are needed because block calls assert that stream mode is off and stream calls
    // assert that it is on; the level plays no part in inflating.
    ASSERT_TRUE(block.Init(3, false).IsntError());
    CCompressZlib114 stream;
    ASSERT_TRUE(stream.Init(3, true).IsntError());
    // -1 is zlib's default level. The oracle's deflate run must leave one py<level>.z per level,
    // all made from the same input.
    for (int zlibLevel : {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        const auto compressed = ReadFile(mFolder / ("py" + std::to_string(zlibLevel) + ".z"));
        ASSERT_FALSE(compressed.empty()) << zlibLevel;

        // Block mode inflates the whole 300000-byte stream in one call, so the output buffer is
        // exactly the input's size.
        std::vector<uint8_t> out(mInput.size());
        uint32_t length = static_cast<uint32_t>(out.size());
        ASSERT_TRUE(block.Uncompress(out.data(), length, compressed.data(),
                                     static_cast<uint32_t>(compressed.size())).IsntError()) << zlibLevel;
        EXPECT_EQ(length, mInput.size());
        EXPECT_EQ(out, mInput) << zlibLevel;

        // Each file starts a fresh stream on the same instance.
        ASSERT_TRUE(stream.ResetStream().IsntError());
        const auto run = test::DriveStream(
            [&](auto&&... args) { return stream.StreamUncompress(args...); },
            [&] { return stream.IsStreamEnd(); }, compressed, 4096, 65536);
        ASSERT_TRUE(run.error.IsntError()) << zlibLevel;
        EXPECT_EQ(run.output, mInput) << zlibLevel;
    }
}

// Block output is zlib's at the mapped level, byte for byte, as Python makes
// it with the same library in the same run: 1 -> 1, 2 -> 4, 4 -> 8, 5 -> 9,
// and 0 and 3 zlib's default (Python's -1).
TEST_F(PythonZlib, LevelsMapToZlibLevels)
{
    WriteFile(mFolder / "input", mInput);
    RunOracle("deflate");

    struct Case {
        int32_t level;
        int zlibLevel;
    };
    // The bytes can match only when both sides use the same zlib at the same level, so equality
    // checks the level mapping.
    for (const Case c : {Case{0, -1}, Case{1, 1}, Case{2, 4}, Case{3, -1}, Case{4, 8}, Case{5, 9}})
        EXPECT_EQ(BlockCompress(c.level, mInput), ReadFile(mFolder / ("py" + std::to_string(c.zlibLevel) + ".z")))
            << "level " << c.level;
}

} // namespace
} // namespace Qvt
